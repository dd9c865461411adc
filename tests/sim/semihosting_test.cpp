// ARM semihosting: the program's calls performed by the host (text on
// handles 1 and 2, the simulated clocks, errno) and the run ended with
// the program's status; off, or for an SWI of the program's own, the SWI
// goes to the program's vector as before.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/board.h"
#include "console/console.h"
#include "engines.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(TEST_PROGRAMS_DIR) + "/semihosting_calls.elf";
constexpr sim::Time kLimit = 2 * sim::kSecond;
constexpr std::uint32_t kApplicationExit = 0x20026;      // ADP_Stopped_ApplicationExit
constexpr std::uint32_t kRunTimeErrorUnknown = 0x20023;  // ADP_Stopped_RunTimeErrorUnknown

// The program on a board with a silent console, stopped at main, where
// `request` and its values may be set.
struct ProgramRun {
  sim::Board board;
  sim::Console* console = nullptr;
  std::string out, err;

  explicit ProgramRun(bool semihosting, sim::CoreKind core = sim::BoardOptions{}.core) : board(options(core)) {
    board.load(kProgram);
    // The start-up clears the program's globals: set them from main on.
    board.run_to(board.symbol("main"), kLimit);
    sim::ConsoleConfig cc;
    cc.mode = sim::ConsoleMode::None;
    console = &sim::attach_console(board, cc);
    if (semihosting)
      board.enable_semihosting([this](int handle, std::string_view b) { (handle == 2 ? err : out) += b; });
  }
  static sim::BoardOptions options(sim::CoreKind core) {
    sim::BoardOptions o;
    o.core = core;
    return o;
  }
  void set(const char* global, std::uint32_t v) { board.write32(board.symbol(global), v); }
  std::uint32_t get(const char* global) const { return board.read32(board.symbol(global)); }
  bool run() {
    return board.run_until([this] { return board.program_ended(); }, kLimit);
  }
};

// On either engine.
class SemihostingCalls : public ::testing::TestWithParam<sim::CoreKind> {};

TEST_P(SemihostingCalls, EveryCallInArmAndThumbState) {
  ProgramRun r(true, GetParam());
  r.set("exit_code", 42);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.out, "A-write0\nto stdout\nfrom thumb\n");
  EXPECT_EQ(r.err, "to stderr\n");
  EXPECT_EQ(r.get("good_write_result"), 0u);    // nothing left unwritten
  EXPECT_EQ(r.get("bad_handle_result"), 4u);    // all four bytes left unwritten
  EXPECT_EQ(r.get("bad_handle_errno"), EBADF);  // a handle that is not open
  EXPECT_EQ(r.get("tickfreq"), 1000000000u);    // nanosecond ticks
  EXPECT_EQ(r.get("elapsed_result"), 0u);
  // The clocks agree with one another and with the board's time.
  const std::uint64_t elapsed_ns = std::uint64_t{r.board.read32(r.board.symbol("elapsed"))} |
                                   std::uint64_t{r.board.read32(r.board.symbol("elapsed") + 4)} << 32;
  const std::uint64_t end_ns = r.board.now() / sim::kNanosecond;
  EXPECT_GT(elapsed_ns, 0u);
  EXPECT_LE(elapsed_ns, end_ns);
  EXPECT_LT(end_ns - elapsed_ns, 1000000u);  // within a millisecond of the end
  EXPECT_GT(r.get("clock_cs"), 0u);
  EXPECT_EQ(r.get("clock_cs"), elapsed_ns / 10000000u);
  EXPECT_EQ(r.get("time_s"), elapsed_ns / 1000000000u);
  // The run ended at the call: the console shows what came before it only.
  const sim::Semihosting& sh = *r.board.semihosting();
  ASSERT_TRUE(sh.exit().has_value());
  EXPECT_EQ(sh.status(), 42);
  EXPECT_EQ(sh.exit()->reason, kApplicationExit);
  EXPECT_TRUE(sh.exit()->extended);
  EXPECT_EQ(r.console->output(), "started\n");
  // And it stays ended: running on does not run the program.
  const std::uint64_t insns = r.board.cpu().instructions();
  r.board.run_for(10 * sim::kMillisecond);
  EXPECT_EQ(r.board.cpu().instructions(), insns);
  EXPECT_EQ(r.console->output(), "started\n");
}

INSTANTIATE_TEST_SUITE_P(Engines, SemihostingCalls, ::testing::ValuesIn(sim::kEngines), sim::EngineName());

struct ExitCase {
  const char* name;
  std::uint32_t request;  // 0 SYS_EXIT_EXTENDED with `code`, 1 SYS_EXIT with `reason`
  std::uint32_t value;
  int status;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class SemihostingExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(SemihostingExit, RunEndsWithTheProgramsStatus) {
  const ExitCase& c = GetParam();
  ProgramRun r(true);
  r.set("request", c.request);
  r.set(c.request == 0 ? "exit_code" : "exit_reason", c.value);
  ASSERT_TRUE(r.run());
  EXPECT_EQ(r.board.semihosting()->status(), c.status);
  EXPECT_TRUE(r.board.semihosting()->error().empty());
}

// A status is what a shell sees of exit(code): its low byte, except that a
// failure never looks like success.
const ExitCase kExitCases[] = {
    {"ExtendedZero", 0, 0, 0},
    {"ExtendedThree", 0, 3, 3},
    {"ExtendedMinusOne", 0, 0xFFFFFFFF, 255},
    {"Extended256IsNotSuccess", 0, 256, 1},
    {"ApplicationExit", 1, kApplicationExit, 0},
    {"RunTimeError", 1, kRunTimeErrorUnknown, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, SemihostingExit, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Semihosting, UnsupportedCallEndsTheRunNamingIt) {
  ProgramRun r(true);
  r.set("request", 2);
  ASSERT_TRUE(r.run());
  const sim::Semihosting& sh = *r.board.semihosting();
  EXPECT_FALSE(sh.exit().has_value());
  EXPECT_EQ(sh.status(), 1);
  EXPECT_EQ(sh.error().rfind("unsupported semihosting call 0x01 (SYS_OPEN) at 0x", 0), 0u) << sh.error();
}

TEST(Semihosting, ProgramsOwnSwiGoesToItsVector) {
  ProgramRun r(true);
  r.set("request", 3);
  EXPECT_FALSE(r.run());
  EXPECT_EQ(r.console->output(), "started\nSoftware Int\r");
  EXPECT_FALSE(r.board.program_ended());
}

TEST(Semihosting, OffEverySwiGoesToTheProgramsVector) {
  ProgramRun r(false);
  r.board.run_for(kLimit);
  EXPECT_EQ(r.console->output(), "started\nSoftware Int\r");
  EXPECT_EQ(r.board.semihosting(), nullptr);
  EXPECT_GT(r.board.cpu().exceptions_entered(), 0u);
}

// The command line: --semihosting, text on standard output and error, and
// the program's status as the exit status.
struct CliRun {
  int status;
  std::string out, err;
};
CliRun run_cli(const std::string& args) {
  const fs::path dir = fs::temp_directory_path() / ("semihosting-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string cmd = "timeout 60 " + std::string(LPC2103_SIM_PATH) + " " + args + " </dev/null >" +
                          (dir / "out").string() + " 2>" + (dir / "err").string();
  const int st = std::system(cmd.c_str());
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  CliRun r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir / "out"), slurp(dir / "err")};
  fs::remove_all(dir);
  return r;
}

TEST(SemihostingCli, ProgramEndsTheRunWithItsStatus) {
  const CliRun r = run_cli(kProgram + " --semihosting --time 5s --console none");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "A-write0\nto stdout\nfrom thumb\n");
  EXPECT_EQ(r.err.rfind("to stderr\nlpc2103-sim: the program ended its run with status 0 at ", 0), 0u) << r.err;
}

// The program's word that it passed does not hide a text that was expected
// and never came: the run fails as when --time runs out first (status 5).
TEST(SemihostingCli, ExitBeforeAnExpectedTextFailsTheExpectation) {
  const CliRun r = run_cli(kProgram + " --semihosting --expect-text 'never printed' --time 5s --console none");
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("never printed"), std::string::npos) << r.err;
}

TEST(SemihostingCli, WithoutTheOptionTheRunGoesOnToItsEnd) {
  const CliRun r = run_cli(kProgram + " --time 100ms --console none");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("0.100000 s simulated"), std::string::npos) << r.err;
}

TEST(SemihostingCli, UnitTestExampleJudgesItself) {
  const CliRun r = run_cli(std::string(EXAMPLES_DIR) + "/unittest.elf --semihosting --time 10s");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* line : {"ok   clamp inside\n", "ok   bcd\n", "unittest: 0 failed\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the program ended its run with status 0"), std::string::npos) << r.err;
}

}  // namespace
