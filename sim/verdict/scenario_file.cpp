/*
 * Turns the YAML text of a scenario into a Scenario, or throws a ScenarioError for the first
 * problem found, with its file, line and column where known. load_scenario() reads the file and
 * hands its text to parse_scenario(), which runs read_scenario() and converts leftover yaml-cpp
 * exceptions. read_scenario() checks the top-level keys, then reads the settings, the wiring and
 * last the steps, since each step may inherit the scenario's timeout. Which keys are accepted
 * comes from the tables scenario_top_keys(), scenario_step_keys() and scenario_actions(), while
 * the meaning of each value is coded in parse_step().
 */
#include "verdict/scenario_file.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parts/values.h"

namespace sim {

namespace {

constexpr std::size_t kMaxFileBytes = 4u << 20;

// Carries the file name so that every conversion can report where a bad value stands. Both fail()
// overloads throw and are marked noreturn, so callers rely on nothing running after them.
class Reader {
 public:
  explicit Reader(std::string file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const YAML::Mark& mark, const std::string& message) const {
    std::string where = file_;
    if (mark.line >= 0) where += ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
    throw ScenarioError(where + ": " + message);
  }
  [[noreturn]] void fail(const YAML::Node& node, const std::string& message) const { fail(node.Mark(), message); }

  std::string scalar(const YAML::Node& node, const std::string& key) const {
    if (!node.IsScalar()) fail(node, "'" + key + "' needs a single value");
    return node.Scalar();
  }

  template <class F>
  auto parsed(const YAML::Node& node, const std::string& key, F parse) const {
    // Stays outside the try block, so the already located error of scalar() cannot be caught below
    // and given a second prefix.
    const std::string text = scalar(node, key);
    try {
      return parse(text);
    } catch (const std::exception& e) {
      fail(node, "'" + key + "': " + e.what());
    }
  }

  Time time(const YAML::Node& n, const std::string& key) const {
    const Time t = parsed(n, key, values::parse_time);
    // Every time in a scenario passes here, so timeouts, delays and windows are all greater than 0
    // once loaded.
    if (t <= 0) fail(n, "'" + key + "' must be longer than 0");
    return t;
  }
  int pin(const YAML::Node& n, const std::string& key) const { return parsed(n, key, values::parse_pin); }
  double number(const YAML::Node& n, const std::string& key) const { return parsed(n, key, values::parse_si); }
  std::int64_t integer(const YAML::Node& n, const std::string& key) const {
    return parsed(n, key, values::parse_integer);
  }
  bool flag(const YAML::Node& n, const std::string& key) const {
    // Compares the text as written, so the match is case-sensitive and "True" is refused.
    const std::string v = scalar(n, key);
    if (v == "true" || v == "yes" || v == "1") return true;
    if (v == "false" || v == "no" || v == "0") return false;
    fail(n, "'" + key + "' is true or false, not '" + v + "'");
  }

  // Separators are dropped before the digits are paired: "A1 b2,03" gives the three bytes A1, B2
  // and 03, and "1 23 4" is read as 12 34. An empty value or an odd number of digits is refused.
  std::string bytes_hex(const YAML::Node& n) const {
    std::string digits;
    for (char c : scalar(n, "hex")) {
      if (std::isxdigit(static_cast<unsigned char>(c)))
        digits.push_back(c);
      else if (c != ' ' && c != ',' && c != ':')
        fail(n, "'hex': '" + std::string(1, c) + "' is not a hexadecimal digit");
    }
    if (digits.empty() || digits.size() % 2 != 0) fail(n, "'hex' needs whole bytes, two digits each");
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
  }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// Returns a pointer into the table of actions, or nullptr when the key names no action;
// parse_step() uses that to tell the action from its options.
const ScenarioActionDoc* find_action(const std::string& key) {
  for (const auto& a : scenario_actions())
    if (key == a.key) return &a;
  return nullptr;
}

// "name" is accepted up front because the table lists only the further keys of an action.
bool takes(const ScenarioActionDoc& a, const std::string& key) {
  if (key == "name") return true;
  for (const char* k : a.keys)
    if (key == k) return true;
  return false;
}

bool known_step_key(const std::string& key) {
  for (const auto& k : scenario_step_keys())
    if (key == k.key) return true;
  return false;
}

// The bytes of `text` or `hex` (exactly one of them).
std::string step_bytes(const Reader& r, const YAML::Node& step, const YAML::Node& subject, const char* action) {
  // A missing key yields a node that tests false. `subject` serves only to place the error when
  // neither key is given. Both ways out refuse empty input, so the result holds at least one byte.
  const YAML::Node text = step["text"], hex = step["hex"];
  if (text && hex) r.fail(hex, "give 'text' or 'hex', not both");
  if (!text && !hex) r.fail(subject, std::string(action) + " needs 'text' or 'hex'");
  if (hex) return r.bytes_hex(hex);
  std::string bytes = r.parsed(text, "text", values::parse_text);
  if (bytes.empty()) r.fail(text, "'text' is empty");
  return bytes;
}

bool level_value(const Reader& r, const YAML::Node& n) {
  const std::string v = r.scalar(n, "level");
  if (v == "0") return false;
  if (v == "1") return true;
  r.fail(n, "'level' is 0 or 1, not '" + v + "'");
}

// Goes over the keys twice, then converts the values. The first pass finds the single action and
// refuses unknown keys; the second checks the other keys against that action. `sc` must already
// hold its final timeout, and `index` counts from 0.
ScenarioStep parse_step(const Reader& r, const YAML::Node& node, std::size_t index, const Scenario& sc) {
  if (!node.IsMap()) r.fail(node, "a step is a mapping of keys, e.g. {wait-text: ready}");
  const ScenarioActionDoc* action = nullptr;
  YAML::Node subject;
  for (const auto& kv : node) {
    const std::string key = kv.first.Scalar();
    if (const ScenarioActionDoc* a = find_action(key)) {
      if (action) r.fail(kv.first, "a step has one action: '" + std::string(action->key) + "' and '" + key + "'");
      action = a;
      subject = kv.second;
    } else if (!known_step_key(key)) {
      r.fail(kv.first, "unknown key '" + key + "' in a step");
    }
  }
  if (!action) r.fail(node, "the step has no action (wait-text, check-pin, ...)");
  // Needs a pass of its own because an option may stand before the action in the mapping, and
  // whether it is allowed is known only once the action is.
  for (const auto& kv : node) {
    const std::string key = kv.first.Scalar();
    if (key != action->key && !takes(*action, key))
      r.fail(kv.first, std::string(action->key) + " takes no '" + key + "'");
  }
  ScenarioStep s;
  s.action = action->action;
  s.line = node.Mark().line + 1;
  s.column = node.Mark().column + 1;
  // The default name counts from 1: index 0 with wait-text gives "step 1 (wait-text)".
  s.name = node["name"] ? r.scalar(node["name"], "name")
                        : "step " + std::to_string(index + 1) + " (" + std::string(action->key) + ")";
  // Set for every step, including those that do not wait.
  s.timeout = node["timeout"] ? r.time(node["timeout"], "timeout") : sc.timeout;
  const std::string key = action->key;
  // Fetches a mandatory key, or fails at the action's value, as a missing key has no position of
  // its own. After it returns, node[k] can be used to place later errors about that value.
  auto need = [&](const char* k) {
    const YAML::Node n = node[k];
    if (!n) r.fail(subject, key + " needs '" + k + "'");
    return n;
  };
  // Has a case for each StepAction and no default, so compiler warnings about unhandled
  // enumerators can point out a newly added action.
  switch (s.action) {
    case StepAction::WaitText:
    case StepAction::SendText:
      s.text = r.parsed(subject, key, values::parse_text);
      if (s.text.empty()) r.fail(subject, key + " needs a text");
      break;
    case StepAction::WaitPin:
      s.pin = r.pin(subject, key);
      // Exactly one of `level` and `edge` is set in the step afterwards, so the one that holds a
      // value tells which kind of wait it is.
      if (node["level"] && node["edge"]) r.fail(node["edge"], "give 'level' or 'edge', not both");
      if (node["level"]) {
        s.level = level_value(r, node["level"]);
      } else if (node["edge"]) {
        const std::string e = r.scalar(node["edge"], "edge");
        if (e == "rising")
          s.edge = PinEdge::Rising;
        else if (e == "falling")
          s.edge = PinEdge::Falling;
        else if (e == "any")
          s.edge = PinEdge::Any;
        else
          r.fail(node["edge"], "'edge' is rising, falling or any, not '" + e + "'");
      } else {
        r.fail(subject, "wait-pin needs 'level' or 'edge'");
      }
      break;
    case StepAction::WaitUart:
      s.part = r.scalar(subject, key);
      // A wait for a number of bytes sets `count` and leaves `text` empty; a wait for given bytes
      // does the reverse.
      if (node["count"]) {
        if (node["text"] || node["hex"]) r.fail(node["count"], "give 'count' or 'text'/'hex', not both");
        s.count = r.integer(node["count"], "count");
        if (*s.count < 1) r.fail(node["count"], "'count' must be at least 1");
      } else {
        s.text = step_bytes(r, node, subject, "wait-uart");
      }
      break;
    case StepAction::SetLevel: {
      s.part = r.scalar(subject, key);
      // Has three states, so level_value(), which knows just 0 and 1, does not serve here.
      const std::string v = r.scalar(need("level"), "level");
      if (v == "0")
        s.drive = DriveLevel::Low;
      else if (v == "1")
        s.drive = DriveLevel::High;
      else if (v == "z" || v == "Z")
        s.drive = DriveLevel::Released;
      else
        r.fail(node["level"], "'level' is 0, 1 or z, not '" + v + "'");
      break;
    }
    case StepAction::SetVolts:
      s.part = r.scalar(subject, key);
      s.volts = r.number(need("volts"), "volts");
      break;
    case StepAction::UartSend:
      s.part = r.scalar(subject, key);
      s.text = step_bytes(r, node, subject, "uart-send");
      break;
    case StepAction::Delay:
      s.duration = r.time(subject, key);
      break;
    case StepAction::CheckPin:
      s.pin = r.pin(subject, key);
      s.level = level_value(r, need("level"));
      break;
    case StepAction::CheckSignal:
      s.pin = r.pin(subject, key);
      s.duration = r.time(need("window"), "window");
      if (node["freq"]) s.freq = r.number(node["freq"], "freq");
      if (node["duty"]) s.duty = r.number(node["duty"], "duty");
      if (node["tone"]) s.tone = r.number(node["tone"], "tone");
      // Any combination of the three measurements is allowed, but with none of them the step would
      // have nothing to compare.
      if (!s.freq && !s.duty && !s.tone) r.fail(subject, "check-signal needs 'freq', 'duty' or 'tone'");
      if (node["tolerance"]) s.tolerance = r.number(node["tolerance"], "tolerance");
      // The default of 1.0 passes this test, so a failure always stems from a key that was given
      // and has a position to report.
      if (s.tolerance < 0) r.fail(node["tolerance"], "'tolerance' cannot be negative");
      break;
    case StepAction::CheckUart: {
      s.pin = r.pin(subject, key);
      if (node["baud"]) {
        const std::int64_t b = r.integer(node["baud"], "baud");
        constexpr std::int64_t kMaxBaud = 10000000;
        // Checked while still 64 bits wide: after the narrowing below, 4294967297 would look like
        // 1.
        if (b < 1 || b > kMaxBaud) r.fail(node["baud"], "'baud' must be 1 to 10000000");
        s.baud = static_cast<std::uint32_t>(b);
      }
      s.text = step_bytes(r, node, subject, "check-uart");
      break;
    }
    case StepAction::CheckGlobal: {
      s.symbol = r.scalar(subject, key);
      if (node["width"]) {
        const std::int64_t w = r.integer(node["width"], "width");
        if (w != 8 && w != 16 && w != 32) r.fail(node["width"], "'width' is 8, 16 or 32");
        s.width = static_cast<unsigned>(w);
      }
      s.value = r.integer(need("value"), "value");
      // Spans the signed and the unsigned range together, as the step does not say which one the
      // variable uses. Width 8 gives -128 to 255, so both -56 and 200 are accepted and 256 is not.
      // The 64-bit shift matters for width 32, where the upper limit is 4294967295. The width must
      // be read before this point.
      const std::int64_t lo = -(std::int64_t{1} << (s.width - 1)), hi = (std::int64_t{1} << s.width) - 1;
      if (s.value < lo || s.value > hi)
        r.fail(node["value"], "'value' does not fit in " + std::to_string(s.width) + " bits");
      break;
    }
    case StepAction::CheckEeprom: {
      s.part = r.scalar(subject, key);
      const std::int64_t a = r.integer(need("address"), "address");
      if (a < 0) r.fail(node["address"], "'address' cannot be negative");
      s.address = static_cast<std::uint32_t>(a);
      s.text = step_bytes(r, node, subject, "check-eeprom");
      break;
    }
    case StepAction::CheckFlash: {
      const std::int64_t a = r.integer(subject, key);
      if (a < 0) r.fail(subject, "the address cannot be negative");
      s.address = static_cast<std::uint32_t>(a);
      s.text = step_bytes(r, node, subject, "check-flash");
      break;
    }
    case StepAction::CheckFigure:
      s.part = r.scalar(subject, key);
      s.figure = r.scalar(need("figure"), "figure");
      // Kept as written; no check that it is a number takes place here.
      s.text = r.scalar(need("value"), "value");
      if (node["tolerance"]) s.tolerance = r.number(node["tolerance"], "tolerance");
      if (s.tolerance < 0) r.fail(node["tolerance"], "'tolerance' cannot be negative");
      break;
    case StepAction::CheckViolations:
      s.part = r.scalar(subject, key);
      // Without `count` the step expects 0 violations. The field is always set here, unlike in
      // wait-uart, where an empty one has a meaning.
      s.count = node["count"] ? r.integer(node["count"], "count") : 0;
      if (*s.count < 0) r.fail(node["count"], "'count' cannot be negative");
      break;
  }
  return s;
}

// Splits an entry into its kind and its other key-value pairs, kept in the order of the file.
// Which keys a kind accepts is left to configure_part().
PartSpec parse_wiring_entry(const Reader& r, const YAML::Node& node, std::size_t index) {
  if (!node.IsMap()) r.fail(node, "a wiring entry is a mapping, e.g. {part: pulse, pin: L4, high: 1ms, low: 1ms}");
  PartSpec entry;
  const YAML::Mark m = node.Mark();
  entry.where = r.file() + ":" + std::to_string(m.line + 1) + ":" + std::to_string(m.column + 1) + ": wiring entry " +
                std::to_string(index + 1) + ":";
  for (const auto& kv : node) {
    const std::string key = kv.first.Scalar();
    const std::string value = r.scalar(kv.second, key);
    if (key == "part")
      entry.kind = value;
    else
      entry.values.emplace_back(key, value);
  }
  if (entry.kind.empty()) r.fail(node, "the wiring entry has no 'part' (its kind)");
  // The result is discarded: the call is a trial that makes a wrong entry fail while loading. Its
  // message is passed on unchanged under the error type that callers of the loader expect.
  try {
    (void)configure_part(entry);
  } catch (const WiringError& e) {
    throw ScenarioError(e.what());
  }
  return entry;
}

Scenario read_scenario(const std::string& text, const std::string& file) {
  const Reader r(file);
  YAML::Node root;
  try {
    // Empty text loads as a null node, which the mapping check below refuses.
    root = YAML::Load(text);
  } catch (const YAML::ParserException& e) {
    r.fail(e.mark, e.msg);
  }
  if (!root.IsMap()) r.fail(root, "a scenario is a mapping with 'steps' (and 'name', 'wiring', ...)");
  for (const auto& kv : root) {
    const std::string key = kv.first.Scalar();
    bool known = false;
    for (const auto& k : scenario_top_keys()) known |= key == k.key;
    if (!known) {
      std::string hint;
      // Catches a step written at the top level, such as `delay: 5ms` beside `steps`, and tells
      // the reader where it belongs.
      if (find_action(key)) hint = " (a step: put it in a list under 'steps')";
      r.fail(kv.first, "unknown key '" + key + "'" + hint);
    }
  }
  Scenario sc;
  sc.file = file;
  // For "tests/boot.yaml" the default name is "boot".
  sc.name = root["name"] ? r.scalar(root["name"], "name") : std::filesystem::path(file).stem().string();
  // Must come before the steps are parsed, because parse_step() copies this value into each step
  // without a timeout of its own.
  if (root["timeout"]) sc.timeout = r.time(root["timeout"], "timeout");
  if (root["allow-faults"]) sc.allow_faults = r.flag(root["allow-faults"], "allow-faults");
  if (const YAML::Node w = root["wiring"]) {
    if (!w.IsSequence()) r.fail(w, "'wiring' is a list of parts");
    for (std::size_t i = 0; i < w.size(); ++i) sc.wiring.push_back(parse_wiring_entry(r, w[i], i));
  }
  const YAML::Node steps = root["steps"];
  if (!steps) r.fail(root, "the scenario has no 'steps'");
  if (!steps.IsSequence() || steps.size() == 0) r.fail(steps, "'steps' is a list of at least one step");
  for (std::size_t i = 0; i < steps.size(); ++i) sc.steps.push_back(parse_step(r, steps[i], i, sc));
  return sc;
}

}  // namespace

// Opens nothing: `file` is used for messages and the default name. A ScenarioError from the checks
// passes through unchanged.
Scenario parse_scenario(const std::string& text, const std::string& file) {
  try {
    return read_scenario(text, file);
  } catch (const YAML::Exception& e) {
    // A node of an unexpected shape that the checks above let through.
    Reader(file).fail(e.mark, e.msg);
  }
}
Scenario load_scenario(const std::string& path) {
  std::error_code ec;
  // The error_code overloads report trouble as a return value, so it ends in a ScenarioError and
  // not in a filesystem exception. Directories and pipes are refused before anything is read.
  if (!std::filesystem::is_regular_file(path, ec))
    throw ScenarioError(path + ": " + (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file"));
  // A file of exactly 4194304 bytes is still accepted. If the size cannot be determined,
  // file_size() returns the largest possible value, and the file is refused here too.
  if (std::filesystem::file_size(path, ec) > kMaxFileBytes)
    throw ScenarioError(path + ": larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An empty file sets the fail state of `text`, not of `in`, so it gets as far as
  // parse_scenario() and is refused there.
  text << in.rdbuf();
  if (!in && !in.eof()) throw ScenarioError(path + ": cannot be read (" + std::strerror(errno) + ")");
  return parse_scenario(text.str(), path);
}

}  // namespace sim
