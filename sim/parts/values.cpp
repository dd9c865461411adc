/*
 * Parses the text of part keys into typed values and formats times for display. Each parser
 * accepts the whole text or throws ValueError; its subclass ValueOutOfRange marks well-formed text
 * whose value is too large. Times are built in integer picoseconds and integers are checked before
 * each digit is added, while SI numbers go through double. Pins and C escapes are handed to other
 * parsers, whose invalid_argument becomes ValueError, so a caller has one type to catch.
 */
#include "parts/values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "chip/pins.h"
#include "parts/c_escapes.h"

namespace sim::values {

namespace {

// Splits "12.5us" into "12.5" and "us". The number is digits with at most
// one point and at least one digit, optionally after a '-'.
bool split_number(const std::string& text, bool allow_sign, std::string& number, std::string& rest) {
  std::size_t i = 0;
  if (allow_sign && i < text.size() && text[i] == '-') ++i;
  std::size_t digits = 0, points = 0;
  // Takes the whole run of digits and points and judges it afterwards: "1.2.3s" yields "1.2.3" and
  // fails on its two points, while ".5" and "5." pass.
  while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
    if (text[i] == '.')
      ++points;
    else
      ++digits;
    ++i;
  }
  number = text.substr(0, i);
  rest = text.substr(i);
  return digits > 0 && points <= 1;
}

}  // namespace

Time parse_time(const std::string& text) {
  const std::string what = "'" + text + "' is not a time (a number and a unit: ns, us, ms, s)";
  // Only this exact text may omit the unit; "0.0" goes on and is refused for lack of one.
  if (text == "0") return 0;
  std::string number, unit;
  if (!split_number(text, false, number, unit)) throw ValueError(what);
  // Picoseconds per unit, as a power of ten.
  int unit_digits = -1;
  if (unit == "s")
    unit_digits = 12;
  else if (unit == "ms")
    unit_digits = 9;
  else if (unit == "us")
    unit_digits = 6;
  else if (unit == "ns")
    unit_digits = 3;
  // Still -1 for an unknown or empty unit.
  if (unit_digits < 0) throw ValueError(what);
  // Worked out digit by digit in picoseconds, so that a number of any
  // length is exact or refused as too long, never an overflow.
  const std::string too_long = "time '" + text + "' is too long (at most " + std::to_string(kMaxTime / kSecond) + " s)";
  const std::size_t point = number.find('.');
  const std::string whole = number.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
  // 128 bits because kMaxTime times ten does not fit in 64; the check after each digit keeps the
  // next step in range.
  unsigned __int128 ps = 0;
  auto add_digit = [&](char c) {
    ps = ps * 10 + static_cast<unsigned>(c - '0');
    if (ps > kMaxTime) throw ValueOutOfRange(too_long);
  };
  for (char c : whole) add_digit(c);
  // Appends exactly unit_digits digits, padding with zeros: "2.5us" gives 2, then 500000, which is
  // 2500000 ps.
  for (int i = 0; i < unit_digits; ++i) add_digit(static_cast<std::size_t>(i) < fraction.size() ? fraction[i] : '0');
  // Rounded to the nearest picosecond, halves up.
  if (fraction.size() > static_cast<std::size_t>(unit_digits) && fraction[unit_digits] >= '5') {
    ++ps;
    if (ps > kMaxTime) throw ValueOutOfRange(too_long);
  }
  return static_cast<Time>(ps);
}

double parse_si(const std::string& text) {
  const std::string what =
      "'" + text + "' is not a number (digits with an optional SI suffix p n u m k M G, e.g. 10k, 100n)";
  // A plain decimal number (an exponent too, as JSON writes small values),
  // then the suffix.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '.'))
    throw ValueError(what);
  const std::size_t x = text.find_first_of("xX");
  if (x != std::string::npos) throw ValueError(what);  // no hex floats
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The finite check refuses "-inf", which passes the first-character test, and "1e999", which
  // overflows.
  if (end == text.c_str() || !std::isfinite(v)) throw ValueError(what);
  // Whatever strtod left must equal one suffix exactly, so "10kHz" and "10 k" are refused.
  const std::string suffix = end;
  double scale = 1;
  if (suffix.empty())
    scale = 1;
  else if (suffix == "p")
    scale = 1e-12;
  else if (suffix == "n")
    scale = 1e-9;
  else if (suffix == "u")
    scale = 1e-6;
  else if (suffix == "m")
    scale = 1e-3;
  else if (suffix == "k")
    scale = 1e3;
  else if (suffix == "M")
    scale = 1e6;
  else if (suffix == "G")
    scale = 1e9;
  else
    throw ValueError(what);
  return v * scale;
}

std::int64_t parse_integer(const std::string& text) {
  const std::string what = "'" + text + "' is not an integer (decimal or 0x hex)";
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  int base = 10;
  // The sign comes before the prefix, so "-0x10" is -16. A bare "0x" leaves no digits and is
  // refused below, as are "" and "-".
  if (text.size() > i + 1 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) throw ValueError(what);
  // The same limit holds for both signs, so negating the result cannot overflow.
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (std::isdigit(static_cast<unsigned char>(c)))
      d = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (d < 0) throw ValueError(what);
    // Tests v * base + d against the limit without computing it. For v = 922337203685477580 in
    // decimal, a 7 still fits and an 8 is refused.
    if (v > (kLimit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
      throw ValueOutOfRange("integer '" + text + "' is too large");
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

bool parse_bool(const std::string& text) {
  if (text == "0") return false;
  if (text == "1") return true;
  throw ValueError("'" + text + "' is not 0 or 1");
}

int parse_pin(const std::string& text) {
  try {
    return chip::parse_pin(text);
  } catch (const std::invalid_argument& e) {
    throw ValueError(e.what());
  }
}

std::string parse_text(const std::string& text) {
  try {
    return parse_c_escapes(text);
  } catch (const std::invalid_argument& e) {
    throw ValueError(e.what());
  }
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  std::size_t start = 0;
  for (;;) {
    // Empty items are kept: "a;;b" gives three items and "a;" gives two, the last one empty.
    const std::size_t semi = text.find(';', start);
    items.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return items;
}

std::string format_time(Time t) {
  struct Unit {
    Time scale;
    const char* name;
  };
  constexpr Unit kUnits[] = {{kSecond, "s"}, {kMillisecond, "ms"}, {kMicrosecond, "us"}, {kNanosecond, "ns"}};
  for (const Unit& u : kUnits) {
    // Units run from large to small and the first that fits wins; nanoseconds take whatever is
    // left, so 500 ps shows as "0.5 ns".
    if (t >= u.scale || u.scale == kNanosecond) {
      char buf[48];
      // Six significant digits, for display only: 1234567 ns shows as "1.23457 ms".
      std::snprintf(buf, sizeof buf, "%.6g %s", static_cast<double>(t) / static_cast<double>(u.scale), u.name);
      return buf;
    }
  }
  return "0 s";
}

}  // namespace sim::values
