// The match timers' PWM mode on their own: each output's edges stepped to
// one PCLK tick before and after, with and without a prescale; match values
// 0, at the period and beyond it; match registers changed during a cycle;
// counter writes and resets; stops; the 16-bit registers of timers 2 and 3;
// outputs outside PWM mode; and which pin each match output reaches.
#include <gtest/gtest.h>

#include <memory>

#include "model_fixture.h"
#include "peripherals/timer.h"

namespace sim {
namespace {

constexpr std::uint32_t kTCR = 0x04;
constexpr std::uint32_t kTC = 0x08;
constexpr std::uint32_t kPR = 0x0C;
constexpr std::uint32_t kMCR = 0x14;
constexpr std::uint32_t kEMR = 0x3C;
constexpr std::uint32_t kPWMCON = 0x74;
constexpr std::uint32_t mr(unsigned ch) { return 0x18 + 4 * ch; }

constexpr std::uint32_t kEnable = 1;
constexpr std::uint32_t kReset = 2;
constexpr std::uint32_t kMatchReset = 2, kMatchStop = 4;
constexpr std::uint32_t mcr(unsigned ch, std::uint32_t actions) { return actions << (3 * ch); }

constexpr unsigned kMatchFunction = 2;  // PINSEL field 10
constexpr std::uint32_t kCclk60MHz = 60'000'000;

// Timer 2: MR3 sets the period, MAT2.2 on P0.9 is the output under test.
constexpr unsigned kPeriodCh = 3;
constexpr unsigned kCh = 2;
constexpr int kPin = 9;

class PwmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.clock.set_cclk_hz(kCclk60MHz);
    timer = std::make_unique<Timer>(f.ctx, 2);
    f.pins.set_function(kPin, kMatchFunction);
  }
  void ticks(std::uint64_t n) { f.step_cycles(n * f.clock.apb_divider()); }
  void wr(std::uint32_t off, std::uint32_t v) { timer->write(off, v); }
  std::uint32_t rd(std::uint32_t off) { return timer->read(off); }
  bool high() const { return f.pins.net(kPin).level(); }
  // Period of `period_ticks` counts, output at `match`, started at tick 0.
  void start(std::uint32_t period_counts, std::uint32_t match, std::uint32_t pr = 0) {
    wr(kPR, pr);
    wr(mr(kPeriodCh), period_counts - 1);
    wr(kMCR, mcr(kPeriodCh, kMatchReset));
    wr(mr(kCh), match);
    wr(kPWMCON, 1u << kCh);
    wr(kTCR, kEnable);
  }
  // The output's level at PCLK tick `t` from the start, and at t - 1.
  void expect_edge(std::uint64_t t, bool after, std::uint64_t& now) {
    ticks(t - 1 - now);
    EXPECT_EQ(high(), !after) << "one tick before " << t;
    ticks(1);
    EXPECT_EQ(high(), after) << "at " << t;
    now = t;
  }

  testing::ModelFixture f;
  std::unique_ptr<Timer> timer;
};

// TC reaches v at tick v (prescale 0): high from tick 40 of each 100-tick
// cycle, low again at its end.
TEST_F(PwmTest, HighFromTheMatchToTheEndOfEachCycle) {
  start(100, 40);
  EXPECT_FALSE(high());
  std::uint64_t now = 0;
  for (std::uint64_t cycle = 0; cycle < 3; ++cycle) {
    expect_edge(cycle * 100 + 40, true, now);
    expect_edge(cycle * 100 + 100, false, now);
  }
  EXPECT_TRUE(f.report.errors().empty());
}

TEST_F(PwmTest, PrescaleStretchesEveryCount) {
  start(10, 4, 2);  // three PCLK ticks a count: cycle 30 ticks, high from tick 12
  std::uint64_t now = 0;
  for (std::uint64_t cycle = 0; cycle < 2; ++cycle) {
    expect_edge(cycle * 30 + 12, true, now);
    expect_edge(cycle * 30 + 30, false, now);
  }
}

// Match 0 is reached where each cycle starts: high from the first cycle
// start on, for good.
TEST_F(PwmTest, MatchZeroKeepsItHigh) {
  start(100, 0);
  std::uint64_t now = 0;
  expect_edge(100, true, now);
  ticks(1000);
  EXPECT_TRUE(high());
  EXPECT_EQ(f.pins.net(kPin).edges(), 2u);  // low when the pin became MAT2.2, then high
}

// A match at the period's last count gives a one-tick pulse; beyond it the
// output never rises.
TEST_F(PwmTest, MatchAtAndBeyondThePeriod) {
  start(100, 99);
  std::uint64_t now = 0;
  expect_edge(99, true, now);
  expect_edge(100, false, now);
  expect_edge(199, true, now);
  expect_edge(200, false, now);

  wr(mr(kCh), 100);
  const auto edges = f.pins.net(kPin).edges();
  ticks(500);
  EXPECT_FALSE(high());
  EXPECT_EQ(f.pins.net(kPin).edges(), edges);
}

// A new match value counts from its next reach: lowered below TC it waits for
// the next cycle; raised above TC while high, the output stays high until the
// cycle ends.
TEST_F(PwmTest, MatchChangedDuringACycle) {
  start(100, 60);
  ticks(50);
  wr(mr(kCh), 30);  // TC 50, already past 30
  EXPECT_FALSE(high());
  std::uint64_t now = 50;
  expect_edge(100 + 30, true, now);
  ticks(170 - now);  // TC 70, high
  now = 170;
  wr(mr(kCh), 90);
  EXPECT_TRUE(high());
  expect_edge(200, false, now);
  expect_edge(290, true, now);
}

// Writing 0 to TC or resetting the counter starts a new cycle: low at once
// (high with match 0), the match reached again after as many counts.
TEST_F(PwmTest, CounterWritesStartANewCycle) {
  start(100, 40);
  ticks(70);
  ASSERT_TRUE(high());
  wr(kTC, 0);
  EXPECT_FALSE(high());
  std::uint64_t now = 70;
  expect_edge(70 + 40, true, now);
  // Another TC value moves the count, not the output.
  wr(kTC, 10);
  EXPECT_TRUE(high());
  expect_edge(now + 90, false, now);

  ticks(50);  // TC 50, high
  now += 50;
  ASSERT_TRUE(high());
  wr(kTCR, kEnable | kReset);
  EXPECT_FALSE(high());
  ticks(10);  // held at 0
  now += 10;
  wr(kTCR, kEnable);
  expect_edge(now + 40, true, now);
}

TEST_F(PwmTest, AStoppedTimerHoldsItsOutputs) {
  start(100, 40);
  ticks(45);
  wr(kTCR, 0);
  ticks(500);
  EXPECT_TRUE(high());
  wr(kTCR, kEnable);
  std::uint64_t now = 545;
  expect_edge(now + 55, false, now);

  // A stop on the period match ends the count at its last value.
  wr(kMCR, mcr(kPeriodCh, kMatchStop));
  expect_edge(now + 40, true, now);
  ticks(1000);
  EXPECT_TRUE(high());
  EXPECT_EQ(rd(kTCR) & kEnable, 0u);
}

// Without a reset match the cycle is the 16-bit counter's whole range.
TEST_F(PwmTest, FreeRunningSixteenBitCycle) {
  wr(mr(kCh), 0x8000);
  wr(kPWMCON, 1u << kCh);
  wr(kTCR, kEnable);
  std::uint64_t now = 0;
  expect_edge(0x8000, true, now);
  expect_edge(0x10000, false, now);
  expect_edge(0x18000, true, now);
}

// Timers 2 and 3 keep 16 bits of their match and prescale registers; the
// period follows from what is kept.
TEST_F(PwmTest, SixteenBitRegistersKeepSixteenBits) {
  start(0x10000 + 100, 0x10000 + 40);
  EXPECT_EQ(rd(mr(kPeriodCh)), 99u);
  EXPECT_EQ(rd(mr(kCh)), 40u);
  std::uint64_t now = 0;
  expect_edge(40, true, now);
  expect_edge(100, false, now);
  wr(kPR, 0x12345);
  EXPECT_EQ(rd(kPR), 0x2345u);
}

TEST_F(PwmTest, OutsidePwmModeTheOutputShowsItsMatchBit) {
  EXPECT_FALSE(high());  // EM2 is 0 after reset and the pin is MAT2.2
  wr(kEMR, 1u << kCh);
  EXPECT_TRUE(high());
  // Taken into PWM mode it keeps that level until its first edge.
  start(100, 40);
  EXPECT_TRUE(high());
  std::uint64_t now = 0;
  expect_edge(100, false, now);
  EXPECT_TRUE(f.report.errors().empty());
}

TEST_F(PwmTest, OnlyThePinFunctionPassesTheOutput) {
  start(100, 0);
  ticks(100);
  ASSERT_TRUE(high());
  f.pins.set_function(kPin, Port0::kFunctionGpio);
  f.pins.net(kPin).set_pull(Pull::Down);
  EXPECT_FALSE(high());  // an input pin with a pull-down
  EXPECT_FALSE(f.pins.net(kPin).chip_driving());
  f.pins.set_function(kPin, kMatchFunction);
  EXPECT_TRUE(high());
}

// Every match output that has a pin reaches it, in pin function 2.
struct MatchPin {
  unsigned timer, ch;
  int pin;
};
class PwmPins : public ::testing::TestWithParam<MatchPin> {};

TEST_P(PwmPins, ReachesItsPin) {
  const MatchPin& c = GetParam();
  testing::ModelFixture f;
  f.clock.set_cclk_hz(kCclk60MHz);
  Timer timer(f.ctx, c.timer);
  for (int p = 0; p < Port0::kPins; ++p) {
    f.pins.set_function(p, kMatchFunction);
    f.pins.net(p).set_pull(Pull::None);
  }
  const std::uint32_t before = f.pins.levels();
  timer.write(kEMR, 1u << c.ch);
  EXPECT_EQ(f.pins.levels() ^ before, 1u << c.pin);
  EXPECT_TRUE(f.pins.net(c.pin).level());
}

INSTANTIATE_TEST_SUITE_P(Timer, PwmPins,
                         ::testing::Values(MatchPin{0, 0, 3}, MatchPin{0, 1, 5}, MatchPin{0, 2, 16}, MatchPin{1, 0, 12},
                                           MatchPin{1, 1, 13}, MatchPin{1, 2, 19}, MatchPin{1, 3, 20},
                                           MatchPin{2, 0, 7}, MatchPin{2, 1, 8}, MatchPin{2, 2, 9}, MatchPin{3, 0, 21},
                                           MatchPin{3, 1, 0}, MatchPin{3, 2, 1}, MatchPin{3, 3, 30}),
                         [](const auto& info) {
                           return "MAT" + std::to_string(info.param.timer) + "_" + std::to_string(info.param.ch) +
                                  "_P0_" + std::to_string(info.param.pin);
                         });

}  // namespace
}  // namespace sim
