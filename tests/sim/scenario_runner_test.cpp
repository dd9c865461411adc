// Scenarios carried out on a board running the examples: every action
// passes where the program does what is expected, and a step that fails
// says which step, what it expected, what it saw and when.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "console/console.h"
#include "parts/registry.h"
#include "verdict/scenario_file.h"
#include "verdict/scenario_runner.h"

namespace {

using sim::ScenarioResult;

// One scenario run on a fresh board. In a case that is to fail, the failing step must be named
// `the step`, since the test looks for that name.
struct RunCase {
  const char* name;
  const char* image;   // an example, or a test program with a "programs/" prefix
  const char* wiring;  // the example's wiring file, or "" for none
  const char* scenario;
  const char* failure;  // nullptr: the scenario passes; else part of its message
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Maps a case's image to its ELF file. The prefix "programs/" is nine characters long, so
// `programs/fault_undef` becomes `fault_undef.elf` in the test programs' folder; other names are
// looked up among the examples, apart from assertPin, whose path comes from the build.
std::string image_path(const std::string& image) {
  if (image == "assertPin") return ASSERTPIN_ELF;
  if (image.rfind("programs/", 0) == 0) return std::string(TEST_PROGRAMS_DIR) + "/" + image.substr(9) + ".elf";
  return std::string(EXAMPLES_DIR) + "/" + image + ".elf";
}

// Builds the board in the order the runner relies on: image, console, the example's wiring, and
// then the scenario, whose own parts the runner attaches. The runner is declared last and so
// destroyed first, while the board it detaches those parts from still exists.
ScenarioResult run_case(const RunCase& c) {
  sim::Board board;
  board.load(image_path(c.image));
  sim::ConsoleConfig cc;
  // The console is silent but still attached, as `wait-text` steps match against its text.
  cc.mode = sim::ConsoleMode::None;
  sim::attach_console(board, cc);
  // Tests for the empty string, not for a null pointer: a case without wiring has to pass "".
  if (*c.wiring)
    for (const auto& entry : sim::load_wiring(std::string(LIBARM7_SOURCE_DIR) + "/examples/" + c.wiring))
      board.attach(entry);
  const sim::Scenario sc = sim::parse_scenario(c.scenario, "case.yaml");
  sim::ScenarioHost host;
  host.end = 5 * sim::kSecond;  // a bound for a test gone wrong
  sim::ScenarioRunner runner(board, sc, host);
  return runner.run();
}

class ScenarioRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ScenarioRun, PassesOrSaysWhatFailed) {
  const RunCase& c = GetParam();
  const ScenarioResult r = run_case(c);
  // A passing case ends here; what follows applies to expected failures.
  if (!c.failure) {
    EXPECT_TRUE(r.passed()) << r.message;
    return;
  }
  ASSERT_FALSE(r.passed());
  EXPECT_EQ(r.failed_step, "the step") << r.message;
  // The prefix stops before the line number, which differs from case to case.
  EXPECT_EQ(r.message.rfind("step 'the step' (case.yaml:", 0), 0u) << r.message;
  EXPECT_NE(r.message.find(c.failure), std::string::npos) << r.message;
  // The message must also say at what simulated time the step failed.
  EXPECT_NE(r.message.find(" simulated"), std::string::npos) << r.message;
}

// Some expected figures can be worked out from the scenario. A tolerance is a percentage of the
// wanted value: 5 with 2000 Hz gives +- 100 Hz. Four bytes from 0x7FFE (32766) would end at 32770,
// beyond the 32768 bytes of flash. `count: 7` is "hello" with its CR and LF, and 0x77 is the w of
// "world". In WaitPinEdgeAndLevel the pin falls at 1 ms and rises at 2 ms, so the third wait finds
// no edge left and reports level 1. Logical pin L7 appears in messages as P0.5.
const RunCase kCases[] = {
    // Waits and the console.
    {"WaitTextPasses", "calendar", "", "steps: [{wait-text: 'a Thursday', timeout: 100ms}]", nullptr},
    {"WaitTextTimesOutWithTheLastLine", "calendar", "",
     "steps: [{name: the step, wait-text: 'a Friday', timeout: 50ms}]",
     "expected the console to show \"a Friday\" within 50 ms; saw the console's last line \"2024-02-29 is day 60 of "
     "the year, a Thursday\""},
    {"WaitTextMatchesInOrder", "i2c", "i2c/wiring.json",
     "steps: [{wait-text: temperature}, {name: the step, wait-text: EEPROM, timeout: 100ms}]", "within 100 ms"},
    {"SendTextReachesTheProgram", "console", "console/wiring.json",
     "steps: [{wait-text: leaves}, {send-text: '@40000200\\r'}, {wait-text: '0007A120'}]", nullptr},
    // Pins and parts.
    {"SetLevelDrivesThePin", "calendar", "",
     "wiring: [{part: levels, name: button, pin: L7, at: '0:z'}]\n"
     "steps: [{check-pin: L7, level: 1}, {set-level: button, level: 0}, {check-pin: L7, level: 0},\n"
     "        {set-level: button, level: z}, {check-pin: L7, level: 1}]",
     nullptr},
    {"CheckPinSaysTheLevel", "calendar", "",
     "wiring: [{part: levels, name: button, pin: L7, at: '0:0'}]\n"
     "steps: [{delay: 1ms}, {name: the step, check-pin: L7, level: 1}]",
     "expected P0.5 at level 1; it is at 0"},
    {"WaitPinEdgeAndLevel", "calendar", "",
     "wiring: [{part: levels, pin: L7, at: '1ms:0;2ms:1'}]\n"
     "steps: [{wait-pin: L7, edge: falling, timeout: 5ms}, {wait-pin: L7, level: 1, timeout: 5ms},\n"
     "        {name: the step, wait-pin: L7, edge: any, timeout: 5ms}]",
     "expected an edge on P0.5 within 5 ms; saw level 1"},
    {"SetVoltsChangesWhatTheConverterReads", "analog", "analog/wiring.json",
     "steps: [{set-volts: supply, volts: 0.5}, {wait-text: 'channel 0: 155 of 1023, 500 mV'}]", nullptr},
    {"UartSendAndWaitUart", "serial", "",
     "wiring: [{part: uart, name: peer, rx: L3, tx: L2, baud: 9600}]\n"
     "steps: [{wait-uart: peer, count: 7, timeout: 100ms}, {delay: 2ms}, {uart-send: peer, text: world},\n"
     "        {wait-text: 'peer said: world'}]",
     nullptr},
    {"WaitUartSaysWhatArrived", "serial", "serial/wiring.json",
     "steps: [{name: the step, wait-uart: peer, text: goodbye, timeout: 100ms}]",
     "saw 7 bytes received: \"hello\\r\\n\" (68 65 6C 6C 6F 0D 0A)"},
    // Checks.
    {"CheckUartDecodesTheNet", "serial", "serial/wiring.json",
     "steps: [{wait-text: world}, {check-uart: L3, baud: 9600, hex: '68 65 6C 6C 6F'}]", nullptr},
    {"CheckUartAtAnotherRateSeesOtherBytes", "serial", "serial/wiring.json",
     "steps: [{wait-text: world}, {name: the step, check-uart: L3, baud: 19200, text: hello}]",
     "expected P0.21 to carry \"hello\" (68 65 6C 6C 6F) at 19200 baud; it carried"},
    {"CheckSignalMeasuresFrequencyAndDuty", "hwpwm", "",
     "steps: [{wait-text: PWM}, {check-signal: P0.8, window: 10ms, freq: 1000, duty: 25}]", nullptr},
    {"CheckSignalSaysWhatItMeasured", "hwpwm", "",
     "steps: [{wait-text: PWM}, {name: the step, check-signal: P0.9, window: 10ms, freq: 2000, tolerance: 5}]",
     "expected a frequency of 2000 Hz +- 100 Hz, measured 1000 Hz"},
    {"CheckSignalTone", "assertPin", "", "steps: [{delay: 50ms}, {check-signal: P0.9, window: 100ms, tone: 500}]",
     nullptr},
    {"CheckGlobalByName", "serial", "serial/wiring.json",
     "steps: [{wait-text: world}, {check-global: reply, width: 8, value: 0x77}]", nullptr},
    {"CheckGlobalSaysWhatItHolds", "shift", "shift/wiring.json",
     "steps: [{wait-text: shifted}, {name: the step, check-global: in_word, value: 0x3D}]",
     "to hold 61 (0x3D); it holds 60 (0x3C)"},
    {"CheckEepromSaysWhatItHolds", "i2c", "i2c/wiring.json",
     "steps: [{wait-text: temperature}, {name: the step, check-eeprom: i2c-eeprom, address: 0x10, text: boars}]",
     "expected 'i2c-eeprom' to hold \"boars\" (62 6F 61 72 73) from 0x10; it holds \"board\" (62 6F 61 72 64)"},
    {"CheckFlashOutsideTheFlash", "calendar", "", "steps: [{name: the step, check-flash: 0x7FFE, hex: '00 00 00 00'}]",
     "expected the flash to hold 4 bytes from 0x7FFE; it has 32768 bytes"},
    {"CheckViolationsCounts", "onewire", "onewire/wiring.json",
     "steps: [{wait-text: temperature, timeout: 2s}, {name: the step, check-violations: ds18b20, count: 1}]",
     "expected 'ds18b20' to count 1 timing violations; it counted 0"},
    {"CheckFigureOfAPart", "shift", "shift/wiring.json",
     "steps: [{wait-text: shifted}, {check-figure: switches, figure: words presented, value: 1},\n"
     "        {name: the step, check-figure: leds, figure: outputs, value: '0xA6'}]",
     "expected 'leds' to show outputs 0xA6; it shows outputs 0xA5"},
    // Faults.
    {"AFaultFailsTheStep", "programs/fault_undef", "", "steps: [{name: the step, wait-text: never, timeout: 100ms}]",
     "the program faulted: undefined instruction"},
    {"AllowedFaultsDoNotFail", "programs/fault_undef", "", "allow-faults: true\nsteps: [{delay: 20ms}]", nullptr},
};
// A single case can be picked with a filter such as
// `Steps/ScenarioRun.PassesOrSaysWhatFailed/CheckSignalTone`.
INSTANTIATE_TEST_SUITE_P(Steps, ScenarioRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names a scenario uses are checked before anything runs, at the step's
// line and column.
struct NameCase {
  const char* name;
  const char* scenario;
  // The whole message, unlike RunCase's `failure`, which is a part of one.
  const char* error;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
class ScenarioNames : public ::testing::TestWithParam<NameCase> {};

// These scenarios are well formed, so parsing succeeds; it takes the board's parts and the image's
// symbols to find the mistake. The error is therefore expected from `run()`, and parsing stays
// outside the `try` so that a parse error cannot pass for it.
TEST_P(ScenarioNames, AreCheckedBeforeTheRun) {
  sim::Board board;
  board.load(image_path("calendar"));
  sim::ConsoleConfig cc;
  cc.mode = sim::ConsoleMode::None;
  // The console is a part like others: it is the one listed in the message of MissingPart.
  sim::attach_console(board, cc);
  const sim::Scenario sc = sim::parse_scenario(GetParam().scenario, "n.yaml");
  sim::ScenarioRunner runner(board, sc);
  try {
    runner.run();
    FAIL() << "no error";
  } catch (const sim::ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().error);
  }
  // Loading and attaching take no simulated time, so a clock still at 0 shows that the names were
  // checked before the first instruction.
  EXPECT_EQ(board.now(), 0) << "nothing ran";
}

const NameCase kNameCases[] = {
    {"MissingPart", "steps:\n  - set-volts: pot\n    volts: 1",
     "n.yaml:2:5: set-volts: no part named 'pot' on the board (parts: console)"},
    {"PartOfAnotherKind", "wiring: [{part: levels, name: b, pin: L7, at: '0:z'}]\nsteps:\n  - {set-volts: b, volts: 1}",
     "n.yaml:3:5: set-volts: 'b' is a levels part, not an analog part"},
    {"MissingSymbol", "steps:\n  - {check-global: no_such_thing, value: 0}",
     "n.yaml:2:5: check-global: the image has no symbol 'no_such_thing'"},
    {"NoSuchFigure",
     "wiring: [{part: levels, name: b, pin: L7, at: '0:z'}]\nsteps:\n  - {check-figure: b, figure: x, value: 1}",
     "n.yaml:3:5: check-figure: 'b' has no figure 'x' (its figures: 'entries applied')"},
    {"NoTimingChecks", "wiring: [{part: levels, name: b, pin: L7, at: '0:z'}]\nsteps:\n  - {check-violations: b}",
     "n.yaml:3:5: check-violations: 'b' is a levels part, not a part that checks timing"},
};
INSTANTIATE_TEST_SUITE_P(Names, ScenarioNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The scenario's own parts are gone after it: the next scenario starts
// with the board's wiring only.
TEST(ScenarioWiring, OwnPartsAreDetachedAfterwards) {
  sim::Board board;
  board.load(image_path("calendar"));
  // The part pulls L7 low from time 0, so a part left behind would show in the pin's level as well
  // as in the list of parts.
  const sim::Scenario sc =
      sim::parse_scenario("wiring: [{part: levels, name: b, pin: L7, at: '0:0'}]\nsteps: [{delay: 1ms}]", "w.yaml");
  {
    // The block ends the runner's life before the board's. The part is still there once `run()`
    // has returned, so that a caller can look at it; it is the runner's destruction that detaches
    // it. Code that runs several scenarios on one board must let each runner go before it starts
    // the next.
    sim::ScenarioRunner runner(board, sc);
    EXPECT_TRUE(runner.run().passed());
    EXPECT_NE(board.part("b"), nullptr);
  }
  EXPECT_EQ(board.part("b"), nullptr);
  // Net 5 is P0.5, the pin that the wiring calls L7. Its return to high shows that the part's
  // drive went away too, not just its name.
  EXPECT_TRUE(board.net(5).level()) << "released: the pull-up holds it high";
}

}  // namespace
