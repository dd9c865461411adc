// A session as the command line runs it, driven from C++: its phases, its
// stop conditions and its exit statuses.
#include "session/session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "console/console.h"
#include "peripherals/pinconnect.h"
#include "file_text.h"

namespace {

using namespace sim;

RunConfig assertpin(Time duration) {
  RunConfig c;
  c.image = ASSERTPIN_ELF;
  c.duration = duration;
  c.console.mode = ConsoleChoice::Mode::None;
  c.progress = Progress::Off;
  c.pins = {9};
  return c;
}

// The board stops at the first instruction boundary at or after a time.
void expect_stopped_at(Board& board, Time t) {
  EXPECT_GE(board.now(), t);
  EXPECT_LT(board.now(), t + kMicrosecond);
}

// Ends the run when the console has shown `text`.
class ConsoleText : public StopCondition {
 public:
  explicit ConsoleText(std::string text) : text_(std::move(text)) {}
  std::optional<Stop> on_console(std::string_view bytes) override {
    seen_ += bytes;
    if (seen_.find(text_) == std::string::npos) return std::nullopt;
    return Stop{RunEnd::Interrupted, "saw '" + text_ + "'"};
  }

 private:
  std::string text_, seen_;
};

// Ends the run at the first slice that ends at or after `at`.
class AtTime : public StopCondition {
 public:
  explicit AtTime(Time at) : at_(at) {}
  std::optional<Stop> after_slice(Board& board) override {
    ++slices;
    if (board.now() < at_) return std::nullopt;
    return Stop{RunEnd::Error, ""};
  }
  int slices = 0;

 private:
  Time at_;
};

TEST(Session, ARunReachesItsTimeAndSaysSo) {
  std::ostringstream err;
  Session s(assertpin(20 * kMillisecond), err);
  const RunResult r = s.execute();
  EXPECT_EQ(r.end, RunEnd::TimeLimit);
  EXPECT_EQ(r.exit_status, 0);
  expect_stopped_at(s.board(), 20 * kMillisecond);
  EXPECT_NE(err.str().find("0.020000 s simulated"), std::string::npos) << err.str();
  EXPECT_EQ(r.summary, err.str());
}

TEST(Session, AConsoleConditionEndsTheRunAtTheByteThatMetIt) {
  std::ostringstream err;
  Session s(assertpin(10 * kSecond), err);
  s.add_stop_condition(std::make_unique<ConsoleText>("beginning of program"));
  const RunResult r = s.execute();
  EXPECT_EQ(r.end, RunEnd::Interrupted);
  EXPECT_NE(err.str().find("lpc2103-sim: saw 'beginning of program'\n"), std::string::npos) << err.str();
  // 21 bytes at 19200 baud 8N1 (10 bits each) take about 11 ms; the run
  // stops right after the last one, far before its time.
  ASSERT_NE(s.console(), nullptr);
  const std::string& out = s.console()->output();
  EXPECT_EQ(out.substr(out.size() - 20), "beginning of program");
  EXPECT_LT(s.board().now(), 100 * kMillisecond);
}

TEST(Session, ASliceConditionIsAskedAfterEverySliceAndItsEndStands) {
  std::ostringstream err;
  Session s(assertpin(kSecond), err);
  auto cond = std::make_unique<AtTime>(5 * kMillisecond);
  AtTime* at = cond.get();
  s.add_stop_condition(std::move(cond));
  const RunResult r = s.execute();
  EXPECT_EQ(r.end, RunEnd::Error);
  EXPECT_EQ(r.exit_status, 1);
  // Slices of 1 ms: the fifth ends at 5 ms.
  EXPECT_EQ(at->slices, 5);
  expect_stopped_at(s.board(), 5 * kMillisecond);
}

TEST(Session, ThePhasesRunInStepsAsOneRunDoes) {
  std::ostringstream err;
  Session s(assertpin(30 * kMillisecond), err);
  ASSERT_TRUE(s.prepare());
  s.run_until(10 * kMillisecond);
  EXPECT_FALSE(s.stopped());
  expect_stopped_at(s.board(), 10 * kMillisecond);
  s.run();
  EXPECT_TRUE(s.stopped());
  EXPECT_EQ(s.finish().end, RunEnd::TimeLimit);
  expect_stopped_at(s.board(), 30 * kMillisecond);
}

TEST(Session, ABadImageEndsBeforeTheRunWithAMessageAndNoSummary) {
  std::ostringstream err;
  RunConfig c = assertpin(kSecond);
  c.image = "/nonexistent/prog.elf";
  Session s(c, err);
  const RunResult r = s.execute();
  EXPECT_EQ(r.end, RunEnd::Error);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(err.str().find("cannot open image"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("simulated"), std::string::npos) << err.str();
}

// Unix conventions: 0 success, 2 a usage error, 128 + N a death by signal N.
TEST(ExitStatuses, TheTableFollowsUnixConventionsAndReadmeShowsIt) {
  EXPECT_EQ(exit_status(RunEnd::TimeLimit), 0);
  EXPECT_EQ(exit_status(RunEnd::Interrupted), 0);
  EXPECT_EQ(exit_status(RunEnd::Usage), 2);
  EXPECT_EQ(exit_row(RunEnd::EndedAtOnce).status + SIGINT, 130);
  const std::string readme = test_files::slurp(std::string(LIBARM7_SOURCE_DIR) + "/README.md");
  std::istringstream lines(exit_status_help());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_NE(readme.find("  " + line + "\n"), std::string::npos) << "README.md lacks the exit status line\n" << line;
  }
  EXPECT_EQ(n, static_cast<int>(std::size(kExitTable)));
}

}  // namespace

// A conversion of a channel whose pin is in a digital function is a
// violation the summary names, with the first one's time.
TEST(Session, TheSummaryCountsConversionsOfAPinInADigitalFunction) {
  constexpr std::uint32_t kPINSEL0 = 0x00;
  constexpr std::uint32_t kAd0_3Function = 0x300000;  // P0.10's PINSEL0 field, AD0.3 when set
  std::ostringstream err;
  RunConfig c = assertpin(kSecond);
  c.image = std::string(TEST_PROGRAMS_DIR) + "/fwlib.elf";
  Session s(c, err);
  ASSERT_TRUE(s.prepare());
  s.run_until(50 * kMillisecond);
  PinConnect& pc = s.board().pinconnect();
  pc.write(kPINSEL0, pc.read(kPINSEL0) & ~kAd0_3Function);
  s.board().call("AD", {3});
  s.board().call("AD", {3});
  const RunResult r = s.finish();
  EXPECT_NE(r.summary.find("ADC: 2 conversions of a pin in a digital function (violations), first at "),
            std::string::npos)
      << r.summary;
}
