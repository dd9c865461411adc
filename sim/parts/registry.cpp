/*
 * Turns part descriptions, written on a command line or in a JSON file, into typed and checked
 * values from which a part can be built. Both syntaxes end in the same PartSpec, a kind with
 * key/value texts. configure_part() finds the kind, and PartConfig parses the texts by key type,
 * fills in defaults and throws WiringError at the first mistake. The list of kinds comes from
 * kinds.def and serves lookup, error messages and help alike. In the JSON path, WiringReader
 * receives parser callbacks and uses its nesting depth to decide what each token means.
 */
#include "parts/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "io/input_file.h"
#include "parts/values.h"

namespace sim {

// kinds.def is included twice with different meanings of PART_KIND: here to declare one function
// per kind, and in part_kinds() to take their addresses. An entry x there therefore needs a
// function x_kind() in this namespace.
#define PART_KIND(x) const PartKind& x##_kind();
#include "parts/kinds.def"
#undef PART_KIND

namespace {

// Kept outside the kinds' own key lists, so find_key() and key_names() add it by hand. It has no
// default, so has("name") is false unless the user gave it.
const KeySpec kNameKey("name", ValueType::Raw, "a unique name for the part (summary, Board::part)");

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? sep : "") + items[i];
  return s;
}

// The result points into kind.keys or at kNameKey, so it is good for as long as the kind is. The
// shared name key is tried first and would hide a kind's own key of that name.
const KeySpec* find_key(const PartKind& kind, const std::string& name) {
  if (name == kNameKey.name) return &kNameKey;
  for (const KeySpec& k : kind.keys)
    if (k.name == name) return &k;
  return nullptr;
}

std::string key_names(const PartKind& kind) {
  std::vector<std::string> names;
  for (const KeySpec& k : kind.keys) names.push_back(k.name);
  names.push_back(kNameKey.name);
  return join(names, ", ");
}

std::string kind_names() {
  std::vector<std::string> names;
  for (const PartKind* k : part_kinds()) names.push_back(k->name);
  return join(names, ", ");
}

std::string label_of(const std::string& where, const std::string& kind) {
  return where.empty() ? kind : where + " " + kind;
}

// The variant alternative returned here is what one() and many() later test, so a new ValueType
// needs a case here that matches the getter its parts will use. Bad text leaves as ValueError, to
// which the caller adds the part and key.
PartConfig::Value parse_item(const KeySpec& key, const std::string& text) {
  switch (key.type) {
    case ValueType::Pin:
      return values::parse_pin(text);
    case ValueType::Time:
      return values::parse_time(text);
    case ValueType::Number:
      return values::parse_si(text);
    case ValueType::Integer:
      return values::parse_integer(text);
    case ValueType::Bool:
      return values::parse_bool(text);
    case ValueType::Text:
      return values::parse_text(text);
    case ValueType::Choice:
      if (std::find(key.choices.begin(), key.choices.end(), text) == key.choices.end())
        throw values::ValueError("'" + text + "' is not one of " + join(key.choices, ", "));
      return text;
    case ValueType::Path:
      if (text.empty()) throw values::ValueError("an empty file name");
      return text;
    case ValueType::Raw:
      return text;
  }
  return text;
}

const char* type_word(const KeySpec& k) {
  switch (k.type) {
    case ValueType::Pin:
      return "PIN";
    case ValueType::Time:
      return "TIME";
    case ValueType::Number:
      return "NUMBER";
    case ValueType::Integer:
      return "INT";
    case ValueType::Bool:
      return "0|1";
    case ValueType::Text:
      return "TEXT";
    case ValueType::Path:
      return "FILE";
    // No fixed word fits a choice; null tells describe_part_kinds() to print the choices
    // themselves, joined with '|'.
    case ValueType::Choice:
      return nullptr;
    case ValueType::Raw:
      return "VALUE";
  }
  return "VALUE";
}

}  // namespace

// ---- Registry -----------------------------------------------------------

const std::vector<const PartKind*>& part_kinds() {
  // Built on the first call. The order of kinds.def becomes the order in the help and in the
  // "kinds:" lists of error messages.
  static const std::vector<const PartKind*> kinds = {
#define PART_KIND(x) &x##_kind(),
#include "parts/kinds.def"
#undef PART_KIND
  };
  return kinds;
}

const PartKind* find_part_kind(const std::string& name) {
  for (const PartKind* k : part_kinds())
    if (k->name == name) return k;
  return nullptr;
}

PartConfig configure_part(const PartSpec& request) {
  const PartKind* kind = find_part_kind(request.kind);
  if (!kind)
    throw WiringError(label_of(request.where, request.kind.empty() ? "''" : request.kind) + ": unknown part kind '" +
                      request.kind + "' (kinds: " + kind_names() + ")");
  return PartConfig(*kind, request);
}

// ---- PartConfig ---------------------------------------------------------

PartConfig::PartConfig(const PartKind& kind, const PartSpec& request)
    : kind_(&kind), label_(label_of(request.where, kind.name)) {
  // Items are collected in a local vector first, and fail() throws, so values_ never holds a
  // half-parsed list. A key that is not a list still gets a vector, with exactly one item.
  auto store = [&](const KeySpec& k, const std::string& text) {
    std::vector<Value> items;
    try {
      if (k.list) {
        for (const std::string& item : values::split_list(text)) items.push_back(parse_item(k, item));
      } else {
        items.push_back(parse_item(k, text));
      }
    } catch (const values::ValueError& e) {
      fail(k.name, e.what());
    }
    values_[k.name] = std::move(items);
  };
  for (const auto& [key, text] : request.values) {
    const KeySpec* k = find_key(kind, key);
    if (!k) throw WiringError(label_ + ": unknown key '" + key + "' (keys: " + key_names(kind) + ")");
    // PartSpec keeps repeated keys as separate pairs, so a repeat from either syntax is caught
    // here rather than the later value silently winning.
    if (given_.count(key)) fail(key, "given twice");
    store(*k, text);
    given_[key] = true;
  }
  // Runs after the user's values so that given_ shows which keys are still open. Defaults are
  // texts and take the same parser: an unset delay becomes the Time parsed from "0".
  for (const KeySpec& k : kind.keys) {
    if (given_.count(k.name)) continue;
    if (k.required) fail(k.name, "is required (" + k.help + ")");
    // An optional key with an empty default gets no entry at all, so a part must ask has() before
    // it reads such a key.
    if (!k.default_value.empty()) store(k, k.default_value);
  }
}

bool PartConfig::has(const std::string& key) const { return values_.count(key) != 0; }
// Differs from has() for defaults: with delay left out of a pulse, has("delay") is true and
// given("delay") is false.
bool PartConfig::given(const std::string& key) const { return given_.count(key) != 0; }

void PartConfig::fail(const std::string& key, const std::string& message) const {
  throw WiringError(label_ + ": key '" + key + "': " + message);
}

const std::vector<PartConfig::Value>& PartConfig::values_of(const std::string& key) const {
  auto it = values_.find(key);
  // A logic_error, not a WiringError, because the user's input cannot be blamed: the part read a
  // key it should have tested with has().
  if (it == values_.end()) throw std::logic_error(label_ + ": key '" + key + "' has no value (and no default)");
  return it->second;
}

template <class T>
T PartConfig::one(const std::string& key) const {
  const auto& v = values_of(key);
  // The type must match exactly, with no conversion between, say, an integer and a double.
  // std::holds_alternative also needs T to occur just once in Value, so the variant's types must
  // stay distinct.
  if (v.size() != 1 || !std::holds_alternative<T>(v[0]))
    throw std::logic_error(label_ + ": key '" + key + "' read as the wrong type");
  return std::get<T>(v[0]);
}

// Also accepts a key that is not a list and returns its one item; one() in turn accepts a list
// that happens to hold a single item.
template <class T>
std::vector<T> PartConfig::many(const std::string& key) const {
  std::vector<T> out;
  for (const Value& v : values_of(key)) {
    if (!std::holds_alternative<T>(v)) throw std::logic_error(label_ + ": key '" + key + "' read as the wrong type");
    out.push_back(std::get<T>(v));
  }
  return out;
}

int PartConfig::pin(const std::string& key) const { return one<int>(key); }
Time PartConfig::time(const std::string& key) const { return one<Time>(key); }
double PartConfig::number(const std::string& key) const { return one<double>(key); }
std::int64_t PartConfig::integer(const std::string& key) const { return one<std::int64_t>(key); }
bool PartConfig::flag(const std::string& key) const { return one<bool>(key); }
std::string PartConfig::text(const std::string& key) const { return one<std::string>(key); }
std::vector<int> PartConfig::pins(const std::string& key) const { return many<int>(key); }
std::vector<Time> PartConfig::times(const std::string& key) const { return many<Time>(key); }
std::vector<double> PartConfig::numbers(const std::string& key) const { return many<double>(key); }
std::vector<std::int64_t> PartConfig::integers(const std::string& key) const { return many<std::int64_t>(key); }
std::vector<std::string> PartConfig::texts(const std::string& key) const { return many<std::string>(key); }

// ---- Wiring syntax ------------------------------------------------------

PartSpec parse_part_spec(const std::string& text, const std::string& where) {
  PartSpec request;
  request.where = where;
  // Only the first colon separates the kind, so values may contain colons. Without one, substr(0,
  // npos) takes the whole text as the kind.
  const std::size_t colon = text.find(':');
  request.kind = text.substr(0, colon);
  if (request.kind.empty())
    throw WiringError(where + ": '" + text + "' names no part kind; write KIND:key=value,... (kinds: " + kind_names() +
                      ")");
  // "pulse" and "pulse:" both mean no keys; missing required ones are reported later by
  // PartConfig.
  if (colon == std::string::npos || colon + 1 == text.size()) return request;
  const std::string rest = text.substr(colon + 1);
  std::size_t start = 0;
  for (;;) {
    // Commas split before anything else is looked at, so a value cannot hold a bare one. A
    // trailing comma yields an empty last item, which fails the key=value test.
    const std::size_t comma = rest.find(',', start);
    const std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // The first '=' splits, so "a=b=c" gives key a and value "b=c". An empty value passes here and
    // is left to the key's parser.
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0)
      throw WiringError(label_of(where, request.kind) + ": '" + item + "' is not key=value");
    request.values.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return request;
}

namespace {

using nlohmann::json;

// Builds the part requests of a wiring file while the JSON is read, so that
// every value keeps the text the user wrote (a count of 30 digits stays 30
// digits, not a rounded double) and a key written twice is seen (a JSON
// object would keep only one of them). The first mistake is kept and the
// rest only read through, so that text that is not JSON at all is reported
// as such: error() says what it was.
class WiringReader final : public nlohmann::json_sax<json> {
 public:
  WiringReader(const std::string& text, const std::string& file) : text_(text), file_(file) {}

  std::vector<PartSpec>& specs() { return specs_; }
  const std::string& error() const { return error_; }

  // Returning true tells the parser to go on. Once failed_ is set, the callbacks return at once
  // and leave the collected state alone.
  bool null() override { return failed_ || scalar(std::nullopt); }
  // Written as "1" or "0", the spelling that Bool keys take on the command line.
  bool boolean(bool v) override { return failed_ || scalar(std::string(v ? "1" : "0")); }
  bool number_integer(number_integer_t v) override { return failed_ || scalar(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return failed_ || scalar(std::to_string(v)); }
  // Takes the source text instead of the double. Whole numbers too large for 64 bits also arrive
  // here.
  bool number_float(number_float_t, const string_t& written) override { return failed_ || scalar(written); }
  bool string(string_t& v) override { return failed_ || scalar(v, true); }
  bool binary(binary_t&) override { return failed_ || scalar(std::nullopt); }

  bool start_object(std::size_t) override {
    if (failed_) return true;
    if (depth_ == 0) return fail(not_a_list());
    if (depth_ == 1) {
      ++depth_;
      specs_.push_back(PartSpec{});
      // The entry is pushed before this call because where() numbers it by the size of specs_; the
      // first one reads "entry 1".
      specs_.back().where = where();
      has_kind_ = false;
      return true;
    }
    return bad_value();
  }
  bool key(string_t& k) override {
    if (failed_) return true;
    key_ = k;
    // Only a repeated "part" needs catching here, since it goes into PartSpec::kind; other repeats
    // stay in values for PartConfig to find.
    if (k == kKindKey && has_kind_) return fail(where() + " key '" + kKindKey + "' given twice");
    return true;
  }
  bool end_object() override {
    if (failed_) return true;
    --depth_;
    // Checked at the closing brace because "part" may stand anywhere among the keys.
    if (!has_kind_) return fail(where() + " needs a \"part\" key naming the kind (kinds: " + kind_names() + ")");
    return true;
  }
  bool start_array(std::size_t) override {
    if (failed_) return true;
    // An array is allowed as the outer list (depth 0) or as a key's value (depth 2). At depth 1 it
    // stands where an object belongs, and at depth 3 it would be a list within a list.
    if (depth_ == 0 || depth_ == 2) {
      if (depth_ == 2 && key_ == kKindKey) return bad_kind();
      ++depth_;
      list_.clear();
      return true;
    }
    return depth_ == 1 ? not_an_object() : bad_value();
  }
  bool end_array() override {
    if (failed_) return true;
    --depth_;
    // Depth 2 after the decrement means a value's list has closed, not the outer one. ["1ms", 2]
    // becomes "1ms;2", the same form the command line uses for lists.
    if (depth_ == 2) specs_.back().values.emplace_back(key_, join(list_, ";"));
    return true;
  }

  // Not JSON: this is the error, whatever was found before it.
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
    // A number such as 1e400 is well-formed JSON but does not fit a double, so it gets a message
    // of its own with the line.
    if (e.id == kNumberOverflow)
      error_ = file_ + ": line " + std::to_string(line_at(position)) + ": the number " + token +
               " is out of range (numbers go to about 1.8e308)";
    else
      error_ = file_ + ": not valid JSON: " + e.what();
    failed_ = true;
    // Stops the parse and makes sax_parse() return false, whereas a wiring mistake lets it run to
    // the end with error() set.
    return false;
  }

 private:
  static constexpr const char* kKindKey = "part";
  static constexpr int kNumberOverflow = 406;
  std::string not_a_list() const {
    return file_ + ": expected a JSON list of part objects, e.g. [{\"part\": \"pulse\", \"pin\": \"L4\", ...}]";
  }

  std::string where() const { return file_ + ": entry " + std::to_string(specs_.size()) + ":"; }
  std::string label() const {
    const PartSpec& s = specs_.back();
    // The kind is known only once its key has been read, so a bad value written before "part" is
    // reported by file and entry alone.
    return has_kind_ ? label_of(s.where, s.kind) : s.where;
  }
  std::size_t line_at(std::size_t position) const {
    // Clamped so that a position past the end cannot carry the count beyond the text.
    const std::size_t end = std::min(position, text_.size());
    return 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + static_cast<long>(end), '\n'));
  }
  // Keeps the first mistake; the rest of the text is only checked as JSON.
  bool fail(const std::string& message) {
    // Returns true so that a callback can end with "return fail(...)" and still keep the parser
    // going.
    if (!failed_) error_ = message;
    failed_ = true;
    return true;
  }
  bool not_an_object() {
    // A blank entry is added just so that where() counts it: a bare 5 after one good object is
    // reported as entry 2.
    specs_.push_back(PartSpec{});
    return fail(where() + " expected an object with a \"part\" key");
  }
  bool bad_kind() { return fail(where() + " needs a \"part\" key naming the kind (kinds: " + kind_names() + ")"); }
  bool bad_value() {
    return fail(label() + ": key '" + key_ + "': a value is a string, a number, true/false or a list of them");
  }

  // A value: nullopt for one that is none of string, number, true/false.
  bool scalar(const std::optional<std::string>& v, bool is_string = false) {
    switch (depth_) {
      case 0:
        return fail(not_a_list());
      case 1:
        return not_an_object();
      case 2:
        if (key_ == kKindKey) {
          if (!is_string) return bad_kind();
          // Only string() passes is_string, and it passes a value with it, so v is set here. An
          // empty name is accepted at this point and refused by configure_part().
          specs_.back().kind = *v;
          has_kind_ = true;
          return true;
        }
        if (!v) return bad_value();
        specs_.back().values.emplace_back(key_, *v);
        return true;
      default:
        if (!v) return bad_value();
        list_.push_back(*v);
        return true;
    }
  }

  // Both are references, so the strings given to the constructor must outlive the reader.
  const std::string& text_;
  const std::string& file_;
  std::vector<PartSpec> specs_;
  std::string error_;
  bool failed_ = false;
  int depth_ = 0;  // 1 in the list, 2 in an entry, 3 in a value's list
  std::string key_;
  bool has_kind_ = false;
  std::vector<std::string> list_;
};

}  // namespace

std::vector<PartSpec> parse_wiring(const std::string& text, const std::string& file) {
  WiringReader reader(text, file);
  bool ok = false;
  try {
    ok = json::sax_parse(text, &reader);
  } catch (const json::exception& e) {
    throw WiringError(file + ": not valid JSON: " + e.what());
  }
  // Both tests are needed: a syntax error makes ok false, while a wiring mistake in valid JSON
  // leaves ok true and only fills error().
  if (!ok || !reader.error().empty())
    throw WiringError(reader.error().empty() ? file + ": not valid JSON" : reader.error());
  return std::move(reader.specs());
}

std::vector<PartSpec> load_wiring(const std::string& path) {
  // 1 << 20 is 1048576 bytes, or 1 MiB.
  constexpr std::size_t kMaxWiringBytes = 1u << 20;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_input_file(path, kMaxWiringBytes, "wiring file");  // a regular file, never a device or FIFO
  } catch (const InputFileError& e) {
    // Rethrown as WiringError so that callers handle an unreadable file like any other wiring
    // mistake.
    throw WiringError(e.what());
  }
  return parse_wiring(std::string(bytes.begin(), bytes.end()), path);
}

std::string describe_part_kinds() {
  std::ostringstream o;
  for (const PartKind* kind : part_kinds()) {
    o << "  " << kind->name << ": " << kind->help << "\n";
    for (const KeySpec& k : kind->keys) {
      std::string form = k.name + "=";
      const char* word = type_word(k);
      form += word ? word : join(k.choices, "|");
      if (k.list) form += ";...";
      o << "      " << form;
      // Pads to column 24 so that the help texts line up. "high=TIME" has 9 characters and gets 15
      // spaces plus the separator; a longer form keeps just the separator.
      for (std::size_t n = form.size(); n < 24; ++n) o << ' ';
      o << ' ' << k.help;
      if (!k.unit.empty()) o << " [" << k.unit << "]";
      if (k.required)
        o << " (required)";
      else if (!k.default_value.empty())
        o << " (default " << k.default_value << ")";
      o << "\n";
    }
  }
  o << "  Every part also takes name=NAME. Times take ns, us, ms, s; numbers SI suffixes (10k, 100n);\n"
       "  a list inside one value is separated by ';'; write a comma inside a text as \\x2c.\n";
  return o.str();
}

}  // namespace sim
