// Typed values of part keys, parsed in one place for the command line, the
// wiring file and the Board API. Each parser takes the whole text and
// throws ValueError with a message saying what the text is not, e.g.
// "'15x' is not a time (a number and a unit: ns, us, ms, s)"; the caller
// adds which part and key it was.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/time.h"

namespace sim::values {

class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// A well-formed value beyond what the simulator takes ("time ... is too long").
class ValueOutOfRange : public ValueError {
 public:
  using ValueError::ValueError;
};

// The longest time a key or a run takes: half the clock's range, so that
// now + a time never overflows (about 106 days).
inline constexpr Time kMaxTime = kTimeNever / 2;

// A time: a decimal number and a unit, ns, us, ms or s ("150us", "2.5ms");
// a bare "0" is zero. Rounded to the nearest picosecond, exact for a number
// of any length; longer than kMaxTime is refused as too long.
Time parse_time(const std::string& text);
// A number with an optional SI suffix: p n u m k M G ("10k", "100n",
// "4.7u", "1M", "-0.5", "3.3"). "m" is milli, "M" mega.
double parse_si(const std::string& text);
// An integer: decimal or 0x hex, optionally negative ("-3", "0xA5").
std::int64_t parse_integer(const std::string& text);
// 0 or 1.
bool parse_bool(const std::string& text);
// A port-0 pin as --pins names it: P0.n, n, TXD0, RXD0, logical Ln.
int parse_pin(const std::string& text);
// Text with C escapes (\n, \r, \x41, \101...).
std::string parse_text(const std::string& text);
// The items of a list separated by ';' (an empty text is an empty list).
std::vector<std::string> split_list(const std::string& text);

// Shows a time with a fitting unit: "150 us", "2.5 ms", "1 s", "0 s".
std::string format_time(Time t);

}  // namespace sim::values
