// The registry of part kinds and the wiring syntax.
//
// Each kind is one PartKind: name, one-line help, its keys and a factory.
// Everything that makes parts goes through it: the command line's
// `--part KIND:key=value,...`, the JSON wiring file (`--wiring FILE`: a
// list of objects such as {"part": "pulse", "pin": "L4", "high": "150us"}),
// `--help` and Board::attach(kind, values). Values are parsed once, by type
// (parts/values.h), before any part is made; errors name the part and the
// key: "--part pulse: key 'high': '15x' is not a time (...)".
//
// Every kind also takes the key `name` (a unique name for the part on its
// board: in the summary and for Board::part()).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/time.h"
#include "parts/part.h"

namespace sim {

// A wiring mistake: an unknown kind or key, a bad or missing value, a pin
// that does not exist, a net driven push-pull by two parts, a bad file.
class WiringError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ValueType {
  Pin,      // P0.n, n, TXD0, RXD0, Ln
  Time,     // 150us, 2.5ms, 0
  Number,   // SI suffixes: 10k, 100n, 4.7u
  Integer,  // decimal or 0x hex
  Bool,     // 0 or 1
  Text,     // C escapes resolved
  Path,     // a file name, taken as it is
  Choice,   // one of KeySpec::choices
  Raw,      // taken as it is; the part parses it (with the values.h parsers)
};

// One key of a kind: KeySpec("high", ValueType::Time, "time high").needed(),
// KeySpec("delay", ValueType::Time, "time before the first edge").defaults("0").
struct KeySpec {
  std::string name;
  ValueType type;
  std::string help;
  std::string default_value;  // as text; "" and not required: no value
  bool required = false;
  std::string unit;                  // shown in --help ("s", "ohm", "F", "baud")
  bool list = false;                 // items separated by ';'
  std::vector<std::string> choices;  // ValueType::Choice
  // ValueType::Path: what a run does with the file (its claims check that
  // no two uses clash and lock an image that is read and written back).
  enum class FileUse { Reads, Writes, ReadsAndWrites } file_use = FileUse::ReadsAndWrites;

  KeySpec(std::string name_, ValueType type_, std::string help_)
      : name(std::move(name_)), type(type_), help(std::move(help_)) {}
  KeySpec needed() const {
    KeySpec k = *this;
    k.required = true;
    return k;
  }
  KeySpec defaults(std::string v) const {
    KeySpec k = *this;
    k.default_value = std::move(v);
    return k;
  }
  KeySpec units(std::string u) const {
    KeySpec k = *this;
    k.unit = std::move(u);
    return k;
  }
  KeySpec listed() const {
    KeySpec k = *this;
    k.list = true;
    return k;
  }
  KeySpec reads() const {
    KeySpec k = *this;
    k.file_use = FileUse::Reads;
    return k;
  }
  KeySpec writes() const {
    KeySpec k = *this;
    k.file_use = FileUse::Writes;
    return k;
  }
  KeySpec one_of(std::vector<std::string> c) const {
    KeySpec k = *this;
    k.choices = std::move(c);
    return k;
  }
};

class PartConfig;

struct PartKind {
  std::string name;
  std::string help;
  std::vector<KeySpec> keys;
  std::function<std::unique_ptr<Part>(PartContext&, const PartConfig&)> make;
};

// Key/value texts as written, in order.
using PartValues = std::vector<std::pair<std::string, std::string>>;

// One part as written by the user, before it is checked.
struct PartSpec {
  std::string kind;
  PartValues values;
  // Where it was written, to start messages: "--part", "w.json: entry 2:".
  std::string where;
};

// The values of one part, parsed and checked against its kind.
class PartConfig {
 public:
  using Value = std::variant<int, Time, double, std::int64_t, bool, std::string>;

  // Parses and checks `request` (WiringError naming the part and key).
  PartConfig(const PartKind& kind, const PartSpec& request);

  const PartKind& kind() const { return *kind_; }
  // "--part pulse": the start of messages about this part.
  const std::string& label() const { return label_; }
  // True when the key was given or has a default.
  bool has(const std::string& key) const;
  // True when the key was given explicitly.
  bool given(const std::string& key) const;

  // Reading a key as another type than its description gives, or a key
  // without a value and default, is a programming error (std::logic_error).
  int pin(const std::string& key) const;
  Time time(const std::string& key) const;
  double number(const std::string& key) const;
  std::int64_t integer(const std::string& key) const;
  bool flag(const std::string& key) const;
  // Text, Path, Choice and Raw values.
  std::string text(const std::string& key) const;
  // List keys.
  std::vector<int> pins(const std::string& key) const;
  std::vector<Time> times(const std::string& key) const;
  std::vector<double> numbers(const std::string& key) const;
  std::vector<std::int64_t> integers(const std::string& key) const;
  std::vector<std::string> texts(const std::string& key) const;

  // Throws WiringError "LABEL: key 'KEY': MESSAGE" (for checks a part
  // makes itself, e.g. a range).
  [[noreturn]] void fail(const std::string& key, const std::string& message) const;

 private:
  const std::vector<Value>& values_of(const std::string& key) const;
  template <class T>
  T one(const std::string& key) const;
  template <class T>
  std::vector<T> many(const std::string& key) const;

  const PartKind* kind_;
  std::string label_;
  std::map<std::string, std::vector<Value>> values_;
  std::map<std::string, bool> given_;
};

// All kinds, in --help order.
const std::vector<const PartKind*>& part_kinds();
// nullptr when there is no such kind.
const PartKind* find_part_kind(const std::string& name);
// Checks a request against the registry: WiringError for an unknown kind or a
// bad value.
PartConfig configure_part(const PartSpec& request);

// "pulse:pin=L4,high=150us,low=350us" (WiringError when malformed).
PartSpec parse_part_spec(const std::string& text, const std::string& where = "--part");
// The JSON list of part objects in `text`; `file` names it in messages.
std::vector<PartSpec> parse_wiring(const std::string& text, const std::string& file);
// Reads and parses a wiring file.
std::vector<PartSpec> load_wiring(const std::string& path);

// The kinds and their keys, for --help.
std::string describe_part_kinds();

}  // namespace sim
