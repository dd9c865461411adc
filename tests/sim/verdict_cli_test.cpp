// Verdicts from the command line: expected and forbidden console texts,
// scenario files (every example's own, and broken ones), faults, JUnit
// reports and the exit-status table that README.md and --help show.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_text.h"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;

// A private folder for a test's files.
struct TempDir {
  // Within one process only the tag tells folders apart, so two objects alive together need
  // different tags.
  explicit TempDir(const std::string& tag)
      : path(fs::temp_directory_path() / ("lpc2103-verdict-" + std::to_string(::getpid()) + "-" + tag)) {
    fs::create_directories(path);
  }
  // Runs also when an ASSERT leaves the test early. Logs and reports have to be read before the
  // object goes out of scope.
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// exit_code is -1 when the command did not exit normally, a value none of the tests expects.
struct SimRun {
  int exit_code;
  std::string err;
};

// Runs the simulator (ended by timeout(1) after a minute of wall time,
// whatever happens) and returns its status and standard error.
SimRun run_sim(const std::string& args, const fs::path& dir) {
  const fs::path err = dir / "err.txt";
  // args is pasted into a shell command, which is why texts with spaces carry single quotes in the
  // tables below. If the minute runs out, timeout reports 124, or 137 after the KILL that follows
  // 5 s later; no case expects either, so a hang shows up as a wrong status.
  const std::string cmd = "timeout -k 5 60 " + std::string(LPC2103_SIM_PATH) + " " + args +
                          " --console none </dev/null >/dev/null 2>" + err.string();
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(err)};
}

// Builds the image argument and adds --wiring only for an example whose folder has a wiring.json.
// assertPin's image is named by a macro of its own, the others are found by name in EXAMPLES_DIR.
std::string example(const std::string& name, bool wired = true) {
  std::string args = name == "assertPin" ? std::string(ASSERTPIN_ELF) : std::string(EXAMPLES_DIR) + "/" + name + ".elf";
  const fs::path wiring = fs::path(LIBARM7_SOURCE_DIR) / "examples" / name / "wiring.json";
  if (wired && fs::exists(wiring)) args += " --wiring " + wiring.string();
  return args;
}
std::string fault_program() { return std::string(TEST_PROGRAMS_DIR) + "/fault_undef.elf"; }

// ---- Expected and forbidden texts ----

struct TextCase {
  // Also becomes part of the test's name and of its temporary folder's name, so it must be unique
  // and made of letters, digits and underscores.
  const char* name;
  std::string args;
  int exit_code;
  const char* message;  // part of standard error
};
// GoogleTest finds this overload by the argument's type and shows the name in its messages;
// otherwise it would dump the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
class ConsoleTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConsoleTexts, JudgeTheRun) {
  const TextCase& c = GetParam();
  TempDir dir(c.name);
  const SimRun r = run_sim(c.args, dir.path);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // This has force for the cases with --time 5s: had the run gone on after its verdict, the
  // summary would give the full five seconds. Cases with a shorter limit cannot show that text.
  EXPECT_EQ(r.err.find("5.000000 s simulated"), std::string::npos) << "a verdict ends the run at once\n" << r.err;
}

// The statuses used here are 0 for a pass or an unjudged run, 2 for a mistake in the options, 3
// for a fault, 4 for a failed expectation and 5 for time running out. Expected texts are met in
// order: in "peer said: world" the wanted "world" is found, but "peer said" stands before it and
// no longer counts, hence "after 1 of 2 texts". The fault program appears three times because its
// status depends on the options: 3 when judged, 5 with --allow-faults, 0 when nothing is expected.
const TextCase kTextCases[] = {
    {"ExpectedTextsInOrderEndTheRun", example("serial") + " --time 5s --expect-text 'peer said' --expect-text world", 0,
     "the console showed the 2 expected texts by "},
    {"OutOfOrderIsNotMet", example("serial") + " --time 100ms --expect-text world --expect-text 'peer said'", 5,
     "expected the console to show \"peer said\" (after 1 of 2 texts); its last line: \"peer said: world\"; the "
     "run's time ran out at 100 ms simulated"},
    {"TimeRunsOutBeforeTheText", example("calendar") + " --time 50ms --expect-text 'a Friday\\n'", 5,
     "expected the console to show \"a Friday\\n\"; its last line: \"2024-02-29 is day 60 of the year, a "
     "Thursday\"; the run's time ran out at 50 ms simulated"},
    {"NothingShown", example("calendar") + " --time 200us --expect-text day", 5, "its last line: (nothing shown)"},
    {"ForbiddenTextFailsAtOnce", example("calendar") + " --time 5s --fail-text Thursday", 4,
     "expectation failed: the console showed \"Thursday\" (--fail-text)"},
    {"AFaultFailsAJudgedRun", fault_program() + " --time 1s --expect-text never", 3,
     "stopped on a fault: undefined instruction"},
    {"AllowedFaultsRunOn", fault_program() + " --time 50ms --allow-faults --expect-text never", 5,
     "the run's time ran out at 50 ms"},
    {"UnjudgedFaultsRunOnAsBefore", fault_program() + " --time 50ms", 0, "faults"},
    {"JunitNeedsAVerdict", example("calendar") + " --time 1ms --junit r.xml", 2, "--junit reports on --scenario"},
    {"EmptyExpectedText", example("calendar") + " --expect-text ''", 2, "--expect-text needs a text"},
};
INSTANTIATE_TEST_SUITE_P(Cli, ConsoleTexts, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleTextsJunit, OneTestCaseForTheTexts) {
  TempDir dir("texts-junit");
  const fs::path xml = dir.path / "r.xml";
  // Friday does not come within the 50 ms, so the run ends with 5 and the report must carry one
  // failure. The quotes around the text are looked for as &quot; because they stand inside an XML
  // attribute.
  const SimRun r = run_sim(example("calendar") + " --time 50ms --expect-text Friday --junit " + xml.string(), dir.path);
  EXPECT_EQ(r.exit_code, 5) << r.err;
  const std::string report = slurp(xml);
  EXPECT_NE(report.find("<testsuites name=\"lpc2103-sim\" tests=\"1\" failures=\"1\""), std::string::npos) << report;
  EXPECT_NE(report.find("<testcase name=\"console texts\""), std::string::npos) << report;
  EXPECT_NE(report.find("<failure message=\"expectation failed: expected the console to show &quot;Friday&quot;"),
            std::string::npos)
      << report;
}

// A judged run that a signal ends has not passed: 128 + the signal. The
// signal comes after a second of wall time, whatever the run has reached;
// the outcome does not depend on when.
TEST(ConsoleTextsInterrupted, AJudgedRunEndedByCtrlCFails) {
  TempDir dir("interrupted");
  const fs::path err = dir.path / "err.txt";
  // --preserve-status makes timeout hand on the simulator's own status instead of its 124, which
  // is what the check below is about. No --time is given and the text never appears, so the signal
  // is what ends the run.
  const std::string cmd = "timeout --preserve-status -s INT 1 " + std::string(LPC2103_SIM_PATH) + " " +
                          example("assertPin") + " --console none --expect-text never </dev/null >/dev/null 2>" +
                          err.string();
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << slurp(err);
  // SIGINT is 2, so the status is 130.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << slurp(err);
  EXPECT_NE(slurp(err).find("run interrupted (Ctrl-C)"), std::string::npos) << slurp(err);
}

// ---- Every example's own scenario ----

class ExampleScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleScenario, PassesAndIsReported) {
  const std::string name = GetParam();
  TempDir dir("example-" + name);
  const fs::path xml = dir.path / "report.xml";
  // The 5 s are an upper limit only; the scenario is expected to finish the run earlier with its
  // own verdict.
  const SimRun r = run_sim(example(name) + " --strict --time 5s --scenario " LIBARM7_SOURCE_DIR "/examples/" + name +
                               "/scenario.yaml --junit " + xml.string(),
                           dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("': passed in "), std::string::npos) << r.err;
  const std::string report = slurp(xml);
  EXPECT_NE(report.find("tests=\"1\" failures=\"0\""), std::string::npos) << report;
  EXPECT_NE(report.find("<testcase name=\""), std::string::npos) << report;
  // Looked for as well as the failures count, so a report whose summary and body disagree does not
  // pass.
  EXPECT_EQ(report.find("<failure"), std::string::npos) << report;
  EXPECT_NE(report.find("<property name=\"simulated_time\""), std::string::npos) << report;
}

// Every example folder that holds a scenario, found in the tree, so a new
// example's scenario runs without being listed here.
std::vector<std::string> examples_with_scenarios() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(LIBARM7_SOURCE_DIR) / "examples"))
    if (fs::exists(entry.path() / "scenario.yaml")) names.push_back(entry.path().filename().string());
  // A directory is listed in no particular order; sorting keeps the order of the tests the same
  // from one machine to the next.
  std::sort(names.begin(), names.end());
  return names;
}
// The folder's name is used as the test's name unchanged, so an example with a scenario needs a
// name of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, ExampleScenario, ::testing::ValuesIn(examples_with_scenarios()),
                         [](const auto& info) { return info.param; });

// A program of examples/ (a folder with a main.cpp) has its scenario.
TEST(ExampleScenarioList, EveryExampleHasOne) {
  // Counts the programs as it checks them, because a loop over a folder without any main.cpp would
  // check nothing and pass.
  std::size_t programs = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(LIBARM7_SOURCE_DIR) / "examples")) {
    if (!fs::exists(entry.path() / "main.cpp")) continue;
    ++programs;
    EXPECT_TRUE(fs::exists(entry.path() / "scenario.yaml")) << entry.path() << " has no scenario.yaml";
  }
  EXPECT_GE(programs, 12u) << "the examples were not found";
}

// ---- A broken example fails its scenario, naming the step ----

struct BrokenCase {
  // Names the temporary folder too, so it has to be unique within the table.
  const char* name;
  std::string image;
  const char* scenario;
  int exit_code;
  const char* message;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }
class BrokenScenario : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenScenario, FailsWithTheStepsName) {
  const BrokenCase& c = GetParam();
  TempDir dir(c.name);
  // The file's name takes no part in the expected scenario name: that comes from the "name:
  // broken" line in each text.
  const fs::path file = dir.path / "broken.yaml", xml = dir.path / "report.xml";
  { std::ofstream(file) << c.scenario; }
  // --time 5s stands before the image on purpose. The case TimeRunsOut adds its own --time 10ms
  // after it and relies on the later option winning.
  const SimRun r =
      run_sim("--time 5s " + c.image + " --scenario " + file.string() + " --junit " + xml.string(), dir.path);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  // The text stops at the colon after the file's name, since the line number that follows differs
  // between the cases.
  const std::string head = "lpc2103-sim: scenario 'broken': step 'the step' (" + file.string() + ":";
  EXPECT_NE(r.err.find(head), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  const std::string report = slurp(xml);
  EXPECT_NE(report.find("failures=\"1\""), std::string::npos) << report;
  EXPECT_NE(report.find("<failure message=\"step &apos;the step&apos;"), std::string::npos) << report;
}

// Every scenario names its failing step "the step", which the test looks for. A step's own timeout
// gives status 4, while the run's limit gives 5: in TimeRunsOut the 10 ms end the run long before
// the step's 1 s. WrongFrequency has a tolerance of 12 Hz, 1 % of the 1200 asked for, and the
// measured 1000 Hz is 200 Hz off.
const BrokenCase kBroken[] = {
    {"ChangedText", example("calendar"),
     "name: broken\nsteps:\n  - name: the step\n    wait-text: 'a Friday'\n    timeout: 100ms\n", 4,
     "expected the console to show \"a Friday\" within 100 ms"},
    {"WrongFrequency", example("hwpwm"),
     "name: broken\nsteps:\n  - {wait-text: PWM}\n  - name: the step\n    check-signal: P0.9\n    window: 10ms\n"
     "    freq: 1200\n",
     4, "expected a frequency of 1200 Hz +- 12 Hz, measured 1000 Hz"},
    {"AFault", fault_program(), "name: broken\nsteps:\n  - {name: the step, wait-text: ready, timeout: 100ms}\n", 3,
     "the program faulted: undefined instruction"},
    {"TimeRunsOut", example("calendar") + " --time 10ms",
     "name: broken\nsteps:\n  - {name: the step, wait-text: Thursday, timeout: 1s}\n", 5,
     "the run's time limit came first"},
};
INSTANTIATE_TEST_SUITE_P(Cli, BrokenScenario, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Several scenarios, each from reset ----

TEST(Scenarios, EachStartsFromResetAndHasItsTestCase) {
  TempDir dir("several");
  const fs::path a = dir.path / "a.yaml", b = dir.path / "b.yaml", xml = dir.path / "r.xml";
  // The text comes once, some 24 ms after reset: the second scenario sees
  // it only if the program started again.
  std::ofstream(a) << "name: first\nsteps: [{wait-text: Thursday, timeout: 100ms}]\n";
  // The first step must pass again after a reset, so that the failure reported is the second
  // step's, which waits 10 ms for a text that does not come.
  std::ofstream(b) << "name: second\nsteps: [{wait-text: Thursday, timeout: 100ms}, "
                      "{name: the step, wait-text: Friday, timeout: 10ms}]\n";
  // The first file is given twice and counts as two test cases, so with the second file the report
  // has three, one of them failed.
  const SimRun r = run_sim(example("calendar") + " --scenario " + a.string() + " --scenario " + a.string() +
                               " --scenario " + b.string() + " --junit " + xml.string(),
                           dir.path);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  const std::string report = slurp(xml);
  EXPECT_NE(report.find("tests=\"3\" failures=\"1\""), std::string::npos) << report;
  EXPECT_NE(report.find("<testcase name=\"second\""), std::string::npos) << report;
  EXPECT_NE(report.find("step &apos;the step&apos;"), std::string::npos) << report;
}

TEST(Scenarios, AMistakeInAFileRunsNothing) {
  TempDir dir("mistake");
  const fs::path good = dir.path / "good.yaml", bad = dir.path / "bad.yaml", xml = dir.path / "r.xml";
  // No name is given here, and the file is still meant to be a valid one; only the other file
  // holds the mistake.
  std::ofstream(good) << "steps: [{delay: 1ms}]\n";
  // The unknown key is on the third line after four spaces, which is the 3:5 expected in the
  // message.
  std::ofstream(bad) << "steps:\n  - delay: 1ms\n    colour: red\n";
  // The good file comes first, so if files were run as they are read, it would have been simulated
  // before the mistake was found.
  const SimRun r = run_sim(
      example("calendar") + " --scenario " + good.string() + " --scenario " + bad.string() + " --junit " + xml.string(),
      dir.path);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find(bad.string() + ":3:5: unknown key 'colour' in a step"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("simulated"), std::string::npos) << "nothing ran: " << r.err;
  EXPECT_FALSE(fs::exists(xml));
}

}  // namespace
