// Scenario files: what the loader reads from a file, the errors it names
// by line and column, and the reference in docs/testing.md, which lists
// exactly the actions and keys the loader takes.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "file_text.h"
#include "verdict/scenario_file.h"

namespace {

using sim::parse_scenario;
using sim::ScenarioError;
using sim::StepAction;

// One document mixes block and flow style so that both forms of a step are read. The asserted
// positions depend on the layout of this literal: the first step begins on its seventh line, and
// its first key follows two spaces, a dash and a space, hence column 5. A line added above `steps`
// shifts them.
TEST(ScenarioFile, ReadsEveryPartOfAScenario) {
  const sim::Scenario sc = parse_scenario(
      "name: serial check\n"
      "timeout: 250ms\n"
      "allow-faults: yes\n"
      "wiring:\n"
      "  - {part: uart, name: peer, rx: L3, tx: L2, baud: 9600}\n"
      "steps:\n"
      "  - name: greeting\n"
      "    wait-text: \"ready\\n\"\n"
      "  - check-signal: P0.9\n"
      "    window: 20ms\n"
      "    freq: 1k\n"
      "    duty: 50\n"
      "    tolerance: 2\n"
      "  - {check-global: counter, width: 16, value: -2}\n"
      "  - {check-eeprom: e, address: 0x10, hex: '62 6f 61'}\n"
      "  - {wait-pin: RXD0, level: 0, timeout: 3ms}\n",
      "dir/serial.yaml");
  EXPECT_EQ(sc.name, "serial check");
  EXPECT_EQ(sc.timeout, 250 * sim::kMillisecond);
  EXPECT_TRUE(sc.allow_faults);
  ASSERT_EQ(sc.wiring.size(), 1u);
  EXPECT_EQ(sc.wiring[0].kind, "uart");
  // The entry has five keys; `part` became the kind, so name, rx, tx and baud are left.
  EXPECT_EQ(sc.wiring[0].values.size(), 4u);
  ASSERT_EQ(sc.steps.size(), 5u);
  EXPECT_EQ(sc.steps[0].action, StepAction::WaitText);
  EXPECT_EQ(sc.steps[0].name, "greeting");
  // The C++ literal passes a backslash and an n to YAML, whose double quotes turn them into a
  // newline.
  EXPECT_EQ(sc.steps[0].text, "ready\n");
  EXPECT_EQ(sc.steps[0].timeout, 250 * sim::kMillisecond) << "the scenario's timeout";
  EXPECT_EQ(sc.steps[0].line, 7);
  EXPECT_EQ(sc.steps[0].column, 5);
  // A step without a name gets one from its position, counted from 1, and its action: index 1
  // gives "step 2".
  EXPECT_EQ(sc.steps[1].name, "step 2 (check-signal)");
  EXPECT_EQ(sc.steps[1].pin, 9);
  EXPECT_EQ(sc.steps[1].duration, 20 * sim::kMillisecond);
  EXPECT_EQ(*sc.steps[1].freq, 1000.0);
  EXPECT_EQ(*sc.steps[1].duty, 50.0);
  EXPECT_EQ(sc.steps[1].tolerance, 2.0);
  EXPECT_FALSE(sc.steps[1].tone);
  EXPECT_EQ(sc.steps[2].width, 16u);
  EXPECT_EQ(sc.steps[2].value, -2);
  EXPECT_EQ(sc.steps[3].address, 0x10u);
  // `hex` ends up in the same field as `text`, as raw bytes: 62 6f 61 are the characters b, o, a.
  EXPECT_EQ(sc.steps[3].text, "boa");
  EXPECT_EQ(sc.steps[4].pin, 1) << "RXD0 is P0.1";
  EXPECT_EQ(*sc.steps[4].level, false);
  // A step's own timeout wins over the scenario's 250 ms, which the first step inherited.
  EXPECT_EQ(sc.steps[4].timeout, 3 * sim::kMillisecond);
}

// JSON goes through the same call as YAML. Neither `name` nor `timeout` is given, so this test
// covers both defaults.
TEST(ScenarioFile, JsonIsAcceptedAndTheNameDefaultsToTheFile) {
  const sim::Scenario sc =
      parse_scenario("{\"steps\": [{\"delay\": \"5ms\"}, {\"wait-pin\": \"L4\", \"edge\": \"rising\"}]}", "a/b.json");
  // The folder and the extension are dropped from "a/b.json".
  EXPECT_EQ(sc.name, "b");
  ASSERT_EQ(sc.steps.size(), 2u);
  EXPECT_EQ(sc.steps[0].duration, 5 * sim::kMillisecond);
  EXPECT_EQ(sc.steps[1].pin, 20) << "logical pin 4 is P0.20";
  EXPECT_EQ(*sc.steps[1].edge, sim::PinEdge::Rising);
  EXPECT_EQ(sc.steps[1].timeout, sim::kSecond) << "the default timeout";
}

// A scenario the loader must refuse, with the position and wording of the refusal.
struct ErrorCase {
  const char* name;
  const char* text;
  const char* message;  // how the message starts
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failure would print the struct's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
class ScenarioFileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScenarioFileErrors, NameTheLineAndColumn) {
  try {
    parse_scenario(GetParam().text, "s.yaml");
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    // `rfind` with position 0 can match at the very start or not at all, which makes this a prefix
    // test. Text after the listed part may change without breaking a case.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().message, 0), 0u) << e.what();
  }
}

const ErrorCase kErrors[] = {
    {"Syntax", "steps:\n  - {wait-text: a\n", "s.yaml:3:1: end of map flow not found"},
    {"NotAMapping", "- delay: 1ms\n", "s.yaml:1:1: a scenario is a mapping with 'steps' (and 'name', 'wiring', ...)"},
    {"NoSteps", "name: x\n", "s.yaml:1:1: the scenario has no 'steps'"},
    {"EmptySteps", "steps: []\n", "s.yaml:1:8: 'steps' is a list of at least one step"},
    {"UnknownTopKey", "name: x\nstep: []\n", "s.yaml:2:1: unknown key 'step'"},
    {"StepAtTheTop", "delay: 1ms\nsteps: [{delay: 1ms}]\n",
     "s.yaml:1:1: unknown key 'delay' (a step: put it in a list under 'steps')"},
    {"UnknownStepKey", "steps:\n  - delay: 1ms\n    colour: red\n", "s.yaml:3:5: unknown key 'colour' in a step"},
    {"NoAction", "steps:\n  - name: x\n", "s.yaml:2:5: the step has no action (wait-text, check-pin, ...)"},
    {"TwoActions", "steps:\n  - {delay: 1ms, send-text: a}\n",
     "s.yaml:2:18: a step has one action: 'delay' and 'send-text'"},
    {"KeyOfAnotherAction", "steps:\n  - delay: 1ms\n    level: 1\n", "s.yaml:3:5: delay takes no 'level'"},
    {"BadTime", "steps:\n  - delay: 5 parsecs\n",
     "s.yaml:2:12: 'delay': '5 parsecs' is not a time (a number and a unit: ns, us, ms, s)"},
    {"BadPin", "steps:\n  - {check-pin: L99, level: 1}\n",
     "s.yaml:2:17: 'check-pin': unknown pin 'L99': logical pins are L0 to L23"},
    {"MissingKey", "steps:\n  - check-pin: L4\n", "s.yaml:2:16: check-pin needs 'level'"},
    {"BadLevel", "steps:\n  - {check-pin: L4, level: high}\n", "s.yaml:2:28: 'level' is 0 or 1, not 'high'"},
    {"TextAndHex", "steps:\n  - {uart-send: p, text: a, hex: '61'}\n", "s.yaml:2:34: give 'text' or 'hex', not both"},
    {"OddHex", "steps:\n  - {check-flash: 0, hex: '123'}\n", "s.yaml:2:27: 'hex' needs whole bytes, two digits each"},
    {"WidthOutOfRange", "steps:\n  - {check-global: v, width: 12, value: 0}\n", "s.yaml:2:30: 'width' is 8, 16 or 32"},
    {"ValueTooWide", "steps:\n  - {check-global: v, width: 8, value: 256}\n",
     "s.yaml:2:40: 'value' does not fit in 8 bits"},
    {"SignalWithoutFigure", "steps:\n  - {check-signal: L4, window: 1ms}\n",
     "s.yaml:2:20: check-signal needs 'freq', 'duty' or 'tone'"},
    {"WiringOfAnUnknownKind", "wiring:\n  - {part: toaster, pin: L4}\nsteps: [{delay: 1ms}]\n",
     "s.yaml:2:5: wiring entry 1: toaster: unknown part kind 'toaster'"},
    {"WiringWithoutKind", "wiring:\n  - {pin: L4}\nsteps: [{delay: 1ms}]\n",
     "s.yaml:2:5: the wiring entry has no 'part' (its kind)"},
};
// The case names become test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(All, ScenarioFileErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// No position exists for a file that was not opened, so the message holds just the path and the
// reason, and it is compared whole.
TEST(ScenarioFile, AFileThatCannotBeReadIsNamed) {
  try {
    sim::load_scenario("/nonexistent/s.yaml");
    FAIL();
  } catch (const ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/s.yaml: no such file");
  }
}

// docs/testing.md's reference: a table row "| `KEY` | ..." for every
// action, step key and top-level key, and none that the loader lacks.
std::set<std::string> rows_of(const std::string& doc, const std::string& heading) {
  const auto at = doc.find(heading);
  EXPECT_NE(at, std::string::npos) << heading;
  // EXPECT_NE records the failure but goes on, and the ASSERT macros cannot be used in a function
  // that returns a value, so the early return is written out.
  if (at == std::string::npos) return {};
  // The section runs to the next line that starts with `#`, whatever the heading's level, or to
  // the end of the document. The search starts behind the heading itself.
  const auto end = doc.find("\n#", at + heading.size());
  const std::string section = doc.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::set<std::string> keys;
  // The newline ties the match to the start of a line, and the backquotes skip the table's header
  // and separator rows. Keys are matched as lower-case letters and hyphens, so a key with a digit
  // would need a wider class.
  const std::regex row(R"(\n\| `([a-z-]+)`)");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it)
    keys.insert((*it)[1]);
  return keys;
}

TEST(ScenarioReference, TheDocumentListsExactlyTheLoadersKeys) {
  const std::string doc = test_files::slurp(std::string(LIBARM7_SOURCE_DIR) + "/docs/testing.md");
  std::set<std::string> top, actions, keys;
  // The expected sets come from the loader's own tables, so a key added there without a row in the
  // document fails here. Order does not matter, and a row listed twice goes unnoticed.
  for (const auto& k : sim::scenario_top_keys()) top.insert(k.key);
  for (const auto& a : sim::scenario_actions()) actions.insert(a.key);
  for (const auto& k : sim::scenario_step_keys()) keys.insert(k.key);
  EXPECT_EQ(rows_of(doc, "### Scenario keys"), top);
  EXPECT_EQ(rows_of(doc, "### Actions"), actions);
  EXPECT_EQ(rows_of(doc, "### Step keys"), keys);
}

}  // namespace
