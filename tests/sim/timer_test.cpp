// The match timers on their own: prescaled counting stepped tick by tick
// around each boundary, TCR enable and reset, counter writes, match
// interrupt/reset/stop, IR write-one-to-clear and the VIC line, the 16-bit
// timers, clock changes, the test rate multiplier, and the reports of
// what the model leaves out.
#include "peripherals/timer.h"

#include <gtest/gtest.h>

#include <memory>

#include "model_fixture.h"

namespace sim {
namespace {

constexpr std::uint32_t kIR = 0x00;
constexpr std::uint32_t kTCR = 0x04;
constexpr std::uint32_t kTC = 0x08;
constexpr std::uint32_t kPR = 0x0C;
constexpr std::uint32_t kPC = 0x10;
constexpr std::uint32_t kMCR = 0x14;
constexpr std::uint32_t kMR0 = 0x18;
constexpr std::uint32_t kMR1 = 0x1C;
constexpr std::uint32_t kCCR = 0x28;
constexpr std::uint32_t kCR0 = 0x2C;
constexpr std::uint32_t kEMR = 0x3C;
constexpr std::uint32_t kCTCR = 0x70;
constexpr std::uint32_t kPWMCON = 0x74;

constexpr std::uint32_t kEnable = 1;
constexpr std::uint32_t kReset = 2;
// MCR bits of channel ch.
constexpr std::uint32_t kMatchInt = 1, kMatchReset = 2, kMatchStop = 4;
constexpr std::uint32_t mcr(unsigned ch, std::uint32_t actions) { return actions << (3 * ch); }

constexpr std::uint32_t kCclk60MHz = 60'000'000;  // PCLK 15 MHz with the divider at 4

class TimerTest : public ::testing::Test {
 protected:
  void make(unsigned index) { timer = std::make_unique<Timer>(f.ctx, index); }
  void SetUp() override {
    f.clock.set_cclk_hz(kCclk60MHz);
    make(0);
  }
  // Steps whole PCLK ticks (the fixture starts on a tick boundary).
  void ticks(std::uint64_t n) { f.step_cycles(n * f.clock.apb_divider()); }
  std::uint32_t rd(std::uint32_t off) { return timer->read(off); }
  void wr(std::uint32_t off, std::uint32_t v) { timer->write(off, v); }
  bool line() const { return f.irq.asserted(Timer::vic_source_of(timer->index())); }

  testing::ModelFixture f;
  std::unique_ptr<Timer> timer;
};

TEST_F(TimerTest, BasesAndSources) {
  EXPECT_EQ(Timer::base_of(0), 0xE0004000u);
  EXPECT_EQ(Timer::base_of(1), 0xE0008000u);
  EXPECT_EQ(Timer::base_of(2), 0xE0070000u);
  EXPECT_EQ(Timer::base_of(3), 0xE0074000u);
  EXPECT_EQ(Timer::vic_source_of(0), 4u);
  EXPECT_EQ(Timer::vic_source_of(1), 5u);
  EXPECT_EQ(Timer::vic_source_of(2), 26u);
  EXPECT_EQ(Timer::vic_source_of(3), 27u);
  EXPECT_THROW(Timer::base_of(4), std::out_of_range);
}

// Board set-up of the microsecond clock: PCLK 15 MHz, PR 14.
TEST_F(TimerTest, CountsOncePerMicrosecondWithPrescale14) {
  wr(kPR, 14);
  wr(kTCR, kEnable);
  struct Case {
    std::uint64_t at_tick;
    std::uint32_t tc, pc;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      {14, 0, 14},
      {15, 1, 0},
      {16, 1, 1},
      {29, 1, 14},
      {30, 2, 0},
      {14'999, 999, 14},
      {15'000, 1'000, 0},
      {15'001, 1'000, 1},
      {14'999'999, 999'999, 14},
      {15'000'000, 1'000'000, 0},
  };
  std::uint64_t now = 0;
  for (const Case& c : cases) {
    ticks(c.at_tick - now);
    now = c.at_tick;
    EXPECT_EQ(rd(kTC), c.tc) << "tick " << c.at_tick;
    EXPECT_EQ(rd(kPC), c.pc) << "tick " << c.at_tick;
  }
  // 1 ms in CCLK cycles at 60 MHz advances TC by exactly 1000.
  const std::uint32_t before = rd(kTC);
  f.step_cycles(60'000);
  EXPECT_EQ(rd(kTC) - before, 1000u);
  // Free counting needs no events at all.
  EXPECT_TRUE(f.scheduler.empty());
  EXPECT_TRUE(f.report.errors().empty());
}

TEST_F(TimerTest, CountsAtPclkWithoutPrescaleAndWrapsAt32Bits) {
  wr(kTC, 0xFFFFFFFE);
  wr(kTCR, kEnable);
  ticks(1);
  EXPECT_EQ(rd(kTC), 0xFFFFFFFFu);
  ticks(1);
  EXPECT_EQ(rd(kTC), 0u);
  ticks(5);
  EXPECT_EQ(rd(kTC), 5u);
}

TEST_F(TimerTest, EnableAndResetBitsOfTcr) {
  wr(kPR, 1);
  ticks(10);
  EXPECT_EQ(rd(kTC), 0u) << "disabled after power-on";
  wr(kTCR, kEnable);
  ticks(20);
  EXPECT_EQ(rd(kTC), 10u);
  wr(kTCR, 0);  // disable: frozen
  ticks(100);
  EXPECT_EQ(rd(kTC), 10u);
  wr(kTCR, kEnable);
  ticks(3);
  EXPECT_EQ(rd(kTC), 11u);
  EXPECT_EQ(rd(kPC), 1u);
  wr(kTCR, kEnable | kReset);  // held at 0 while the reset bit is set
  EXPECT_EQ(rd(kTC), 0u);
  EXPECT_EQ(rd(kPC), 0u);
  ticks(50);
  wr(kTC, 77);  // cannot move a counter held in reset
  EXPECT_EQ(rd(kTC), 0u);
  EXPECT_EQ(rd(kTCR), kEnable | kReset);
  wr(kTCR, kEnable);
  ticks(4);
  EXPECT_EQ(rd(kTC), 2u);
  EXPECT_EQ(rd(kTCR), kEnable);
}

TEST_F(TimerTest, WritesToTcPcAndPr) {
  wr(kPR, 14);
  wr(kTCR, kEnable);
  ticks(20);  // TC 1, PC 5
  wr(kTC, 1000);
  EXPECT_EQ(rd(kTC), 1000u);
  EXPECT_EQ(rd(kPC), 5u) << "writing TC leaves the prescaler";
  ticks(10);
  EXPECT_EQ(rd(kTC), 1001u);
  EXPECT_EQ(rd(kPC), 0u);
  wr(kPR, 0);  // now one count per tick
  ticks(7);
  EXPECT_EQ(rd(kTC), 1008u);
  wr(kPR, 3);
  wr(kPC, 2);
  ticks(1);
  EXPECT_EQ(rd(kPC), 3u);
  EXPECT_EQ(rd(kTC), 1008u);
  ticks(1);
  EXPECT_EQ(rd(kPC), 0u);
  EXPECT_EQ(rd(kTC), 1009u);
  EXPECT_EQ(rd(kPR), 3u);
}

// A prescale counter left above a smaller PR runs on to the top of its
// range and wraps before it next matches PR (16-bit timer: 2^16 ticks).
TEST_F(TimerTest, PrescaleCounterAbovePrWrapsFirst) {
  make(2);
  wr(kPR, 0xFFFF);
  wr(kTCR, kEnable);
  ticks(100);
  wr(kPR, 9);  // PC is 100 > 9
  ticks(0xFFFF - 100);
  EXPECT_EQ(rd(kPC), 0xFFFFu);
  EXPECT_EQ(rd(kTC), 0u);
  ticks(1);
  EXPECT_EQ(rd(kPC), 0u);
  EXPECT_EQ(rd(kTC), 0u);
  ticks(10);
  EXPECT_EQ(rd(kTC), 1u);
  EXPECT_EQ(rd(kPC), 0u);
}

// Prescale 2 and MR0 6: TC = n from tick 3n on, so TC reaches 6 at tick 18.
// The interrupt and the stop follow on the next PCLK; a reset gives the
// match value its full prescale cycle and TC is 0 from tick 21.
struct MatchCase {
  const char* name;
  std::uint32_t actions;
  std::uint64_t tick;
  std::uint32_t tc, pc, ir, tcr;
};
class TimerMatch : public TimerTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(TimerMatch, ActionsFollowTheManualsTiming) {
  const MatchCase& c = GetParam();
  wr(kPR, 2);
  wr(kMR0, 6);
  wr(kMCR, mcr(0, c.actions));
  wr(kTCR, kEnable);
  ticks(c.tick);
  EXPECT_EQ(rd(kTC), c.tc);
  EXPECT_EQ(rd(kPC), c.pc);
  EXPECT_EQ(rd(kIR), c.ir);
  EXPECT_EQ(rd(kTCR), c.tcr);
  EXPECT_EQ(line(), c.ir != 0);
}

INSTANTIATE_TEST_SUITE_P(Timer, TimerMatch,
                         ::testing::Values(MatchCase{"IntBefore", kMatchInt, 18, 6, 0, 0, kEnable},
                                           MatchCase{"IntAfter", kMatchInt, 19, 6, 1, 1, kEnable},
                                           MatchCase{"IntCountsOn", kMatchInt, 21, 7, 0, 1, kEnable},
                                           MatchCase{"ResetHoldsFullCycle", kMatchReset, 20, 6, 2, 0, kEnable},
                                           MatchCase{"ResetToZero", kMatchReset, 21, 0, 0, 0, kEnable},
                                           MatchCase{"ResetPeriodic", kMatchReset, 21 + 21 + 4, 1, 1, 0, kEnable},
                                           MatchCase{"IntResetSecondCycle", kMatchInt | kMatchReset, 21 + 19, 6, 1, 1,
                                                     kEnable},
                                           MatchCase{"StopBefore", kMatchStop, 18, 6, 0, 0, kEnable},
                                           MatchCase{"StopAfter", kMatchStop, 19, 6, 0, 0, 0},
                                           MatchCase{"StopStays", kMatchStop, 1000, 6, 0, 0, 0},
                                           MatchCase{"StopAndReset", kMatchStop | kMatchReset, 1000, 0, 0, 0, 0},
                                           MatchCase{"StopAndInt", kMatchStop | kMatchInt, 19, 6, 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerTest, IrIsWriteOneToClearAndDrivesTheLine) {
  // MR0 10 and MR1 20 interrupt; MR1 resets: period 21 counts.
  wr(kMR0, 10);
  wr(kMR1, 20);
  wr(kMCR, mcr(0, kMatchInt) | mcr(1, kMatchInt | kMatchReset));
  wr(kTCR, kEnable);
  ticks(10);
  EXPECT_EQ(rd(kIR), 0u);
  EXPECT_FALSE(line());
  ticks(1);
  EXPECT_EQ(rd(kIR), 1u);
  EXPECT_TRUE(line());
  ticks(10);
  EXPECT_EQ(rd(kIR), 3u);
  wr(kIR, 0);  // zeros clear nothing
  EXPECT_EQ(rd(kIR), 3u);
  wr(kIR, 1);
  EXPECT_EQ(rd(kIR), 2u);
  EXPECT_TRUE(line()) << "MR1 still pending";
  wr(kIR, 2);
  EXPECT_EQ(rd(kIR), 0u);
  EXPECT_FALSE(line());
  // The next cycle sets them again: MR0 at count 10 of cycle two.
  ticks(10);
  EXPECT_EQ(rd(kTC), 10u);
  EXPECT_EQ(rd(kIR), 0u);
  ticks(1);
  EXPECT_EQ(rd(kIR), 1u);
  EXPECT_TRUE(line());
}

TEST_F(TimerTest, InterruptOnlyMatchNeedsNoEventWhileItsFlagIsSet) {
  wr(kMR0, 5);
  wr(kMCR, mcr(0, kMatchInt | kMatchReset));
  wr(kTCR, kEnable);
  ticks(7);
  EXPECT_EQ(rd(kIR), 1u);
  EXPECT_TRUE(f.scheduler.empty());
  wr(kIR, 1);
  EXPECT_FALSE(f.scheduler.empty());
  ticks(6);
  EXPECT_EQ(rd(kIR), 1u);
}

// Match value 0 with reset: TC stays 0 and matches on every tick.
TEST_F(TimerTest, MatchZeroWithResetMatchesEveryTick) {
  wr(kMR0, 0);
  wr(kMCR, mcr(0, kMatchInt | kMatchReset));
  wr(kTCR, kEnable);
  ticks(3);
  EXPECT_EQ(rd(kTC), 0u);
  EXPECT_EQ(rd(kIR), 1u);
  wr(kIR, 1);
  EXPECT_EQ(rd(kIR), 0u);
  ticks(1);
  EXPECT_EQ(rd(kIR), 1u);
}

TEST_F(TimerTest, CounterAboveResetMatchRunsToTheTopFirst) {
  make(3);  // 16 bits
  wr(kMR0, 100);
  wr(kMR1, 50);
  wr(kMCR, mcr(0, kMatchReset) | mcr(1, kMatchReset | kMatchInt));
  wr(kTC, 60000);
  wr(kTCR, kEnable);
  ticks(65535 - 60000);
  EXPECT_EQ(rd(kTC), 65535u);
  ticks(1);
  EXPECT_EQ(rd(kTC), 0u);
  ticks(50);
  EXPECT_EQ(rd(kTC), 50u) << "MR1 (50) now comes first";
  EXPECT_EQ(rd(kIR), 0u);
  ticks(1);
  EXPECT_EQ(rd(kTC), 0u);
  EXPECT_EQ(rd(kIR), 2u);
  ticks(75);
  EXPECT_EQ(rd(kTC), 24u);  // period 51
}

TEST_F(TimerTest, ChangingTheResetMatchBelowTcLetsTheCounterRunOn) {
  wr(kMR0, 1000);
  wr(kMCR, mcr(0, kMatchReset));
  wr(kTCR, kEnable);
  ticks(500);
  wr(kMR0, 300);
  ticks(1000);
  EXPECT_EQ(rd(kTC), 1500u);
}

TEST_F(TimerTest, SixteenBitTimersWrapAndMaskTheirRegisters) {
  for (unsigned index : {2u, 3u}) {
    SCOPED_TRACE(index);
    make(index);
    wr(kTC, 0x1FFFE);
    EXPECT_EQ(rd(kTC), 0xFFFEu);
    wr(kPR, 0x10000);
    EXPECT_EQ(rd(kPR), 0u);
    wr(kMR0, 0x12345);
    EXPECT_EQ(rd(kMR0), 0x2345u);
    wr(kTCR, kEnable);
    ticks(1);
    EXPECT_EQ(rd(kTC), 0xFFFFu);
    ticks(1);
    EXPECT_EQ(rd(kTC), 0u);
    // A match past the wrap: MR1 = 3 with interrupt, seen after the wrap.
    wr(kMR1, 3);
    wr(kMCR, mcr(1, kMatchInt));
    wr(kTC, 0xFFFF);
    ticks(4);
    EXPECT_EQ(rd(kIR), 0u);
    ticks(1);
    EXPECT_EQ(rd(kIR), 2u);
    EXPECT_TRUE(line());
  }
}

// Halving the APB divider mid-count doubles the counting rate; the pending
// match event follows the new PCLK.
TEST_F(TimerTest, PclkChangeMidCount) {
  wr(kPR, 14);
  wr(kMR0, 2000);
  wr(kMCR, mcr(0, kMatchInt));
  wr(kTCR, kEnable);
  f.step_time(1000 * kMicrosecond);
  EXPECT_EQ(rd(kTC), 1000u);
  f.clock.set_apb_divider(2);  // PCLK 30 MHz: 2 counts a microsecond
  f.step_time(250 * kMicrosecond);
  EXPECT_EQ(rd(kTC), 1500u);
  // TC reaches 2000 after 500 counts = 7500 ticks at 30 MHz; IR one tick later.
  ticks(7500);
  EXPECT_EQ(rd(kTC), 2000u);
  EXPECT_EQ(rd(kIR), 0u);
  ticks(1);
  EXPECT_EQ(rd(kIR), 1u);
  EXPECT_TRUE(line());
}

// With the multiplier the prescaler input sees k ticks per PCLK: a
// 70-minute wait takes 70/k minutes of simulated time.
TEST_F(TimerTest, TestRateMultiplier) {
  timer->set_test_rate_multiplier(1000);
  wr(kPR, 14);
  wr(kMR0, 4'200'000'000u);
  wr(kMCR, mcr(0, kMatchInt));
  wr(kTCR, kEnable);
  ticks(15);
  EXPECT_EQ(rd(kTC), 1000u);
  ticks(15'000'000 - 15);  // one second of PCLK
  EXPECT_EQ(rd(kTC), 1'000'000'000u);
  // TC reaches 4.2e9 at input tick 15 * 4.2e9; the action one input tick
  // later falls in PCLK tick 63'000'001.
  ticks(63'000'000 - 15'000'000);
  EXPECT_EQ(rd(kTC), 4'200'000'000u);
  EXPECT_EQ(rd(kIR), 0u);
  ticks(1);
  EXPECT_EQ(rd(kIR), 1u);
  // Back to the chip's rate from here on.
  timer->set_test_rate_multiplier(1);
  const std::uint32_t tc = rd(kTC);
  ticks(15);
  EXPECT_EQ(rd(kTC), tc + 1);
}

// Several matches inside one PCLK tick (multiplier above the period).
TEST_F(TimerTest, MultiplierWithManyMatchesPerTickStopsAtTheFirstStop) {
  timer->set_test_rate_multiplier(100);
  wr(kMR0, 9);
  wr(kMR1, 250);
  wr(kMCR, mcr(0, kMatchInt) | mcr(1, kMatchStop));
  wr(kTCR, kEnable);
  ticks(1);
  EXPECT_EQ(rd(kTC), 100u);
  EXPECT_EQ(rd(kIR), 1u);
  ticks(2);
  EXPECT_EQ(rd(kTC), 250u);
  EXPECT_EQ(rd(kTCR), 0u);
  ticks(5);
  EXPECT_EQ(rd(kTC), 250u);
}

// A tick-by-tick reference of the same rules, against which the lazy model
// is checked under random settings and writes (fixed seeds).
struct ReferenceTimer {
  std::uint64_t mask;
  std::uint32_t k = 1;
  std::uint64_t tc = 0, pc = 0, pr = 0;
  std::uint32_t ir = 0, tcr = 0, mcr_bits = 0;
  std::uint64_t mr[4] = {};
  bool arrived = false;  // TC took its value by counting on the last input tick

  bool running() const { return (tcr & kEnable) && !(tcr & kReset); }
  void input_tick() {
    if (!running()) return;
    if (arrived) {
      arrived = false;
      bool stop = false, stop_reset = false;
      for (unsigned ch = 0; ch < 4; ++ch) {
        if (mr[ch] != tc) continue;
        const std::uint32_t a = mcr_bits >> (3 * ch);
        if (a & kMatchInt) ir |= 1u << ch;
        if (a & kMatchStop) {
          stop = true;
          stop_reset = stop_reset || (a & kMatchReset);
        }
      }
      if (stop) {
        tcr &= ~kEnable;
        if (stop_reset) tc = 0;
        pc = 0;
        return;
      }
    }
    if (pc == pr) {
      pc = 0;
      bool reset = tc == mask;
      for (unsigned ch = 0; ch < 4; ++ch) reset = reset || (((mcr_bits >> (3 * ch)) & kMatchReset) && mr[ch] == tc);
      tc = reset ? 0 : tc + 1;
      arrived = true;
    } else {
      pc = (pc + 1) & mask;
    }
  }
  void pclk_tick() {
    for (std::uint32_t i = 0; i < k; ++i) input_tick();
  }
  void write(std::uint32_t off, std::uint32_t v) {
    switch (off) {
      case kIR:
        ir &= ~v;
        break;
      case kTCR: {
        const bool was = running();
        tcr = v & 3;
        if (tcr & kReset) tc = pc = 0;
        if ((was && !running()) || (tcr & kReset)) arrived = false;
        break;
      }
      case kTC:
        if (!(tcr & kReset)) tc = v & mask, arrived = false;
        break;
      case kPC:
        if (!(tcr & kReset)) pc = v & mask, arrived = false;
        break;
      case kPR:
        pr = v & mask;
        break;
      case kMCR:
        mcr_bits = v & 0xFFF;
        break;
      default:
        mr[(off - kMR0) / 4] = v & mask;
        break;
    }
  }
};

TEST_F(TimerTest, LazyCountMatchesTickByTickReference) {
  std::uint32_t seed = 12345;
  auto rnd = [&seed](std::uint32_t n) {  // small LCG: the same sequence everywhere
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const std::uint32_t writable[] = {kIR, kTCR, kTC, kPC, kPR, kMCR, kMR0, kMR0 + 4, kMR0 + 8, kMR0 + 12};
  for (int round = 0; round < 150; ++round) {
    const unsigned index = rnd(4);
    make(index);
    ReferenceTimer ref{index >= 2 ? 0xFFFFu : 0xFFFFFFFFu};
    ref.k = rnd(3) == 0 ? 1 + rnd(5) : 1;
    timer->set_test_rate_multiplier(ref.k);
    auto value_for = [&](std::uint32_t off) -> std::uint32_t {
      switch (off) {
        case kIR:
          return rnd(16);
        case kTCR:
          return rnd(8) == 0 ? kReset : (rnd(6) == 0 ? 0 : kEnable);
        case kTC:
          return rnd(4) == 0 ? static_cast<std::uint32_t>(ref.mask - rnd(8)) : rnd(40);
        case kPC:
          return rnd(5);
        case kPR:
          return rnd(4);
        case kMCR:
          return rnd(0x1000);
        default:
          return rnd(40);
      }
    };
    for (std::uint32_t off : {kPR, kMR0, kMR0 + 4, kMR0 + 8, kMR0 + 12, kMCR, kTC, kTCR}) {
      const std::uint32_t v = off == kTCR ? kEnable : value_for(off);
      wr(off, v);
      ref.write(off, v);
    }
    for (int t = 0; t < 600; ++t) {
      ticks(1);
      ref.pclk_tick();
      ASSERT_EQ(rd(kTC), ref.tc) << "round " << round << " tick " << t;
      ASSERT_EQ(rd(kPC), ref.pc) << "round " << round << " tick " << t;
      ASSERT_EQ(rd(kIR), ref.ir) << "round " << round << " tick " << t;
      ASSERT_EQ(rd(kTCR), ref.tcr) << "round " << round << " tick " << t;
      ASSERT_EQ(line(), ref.ir != 0);
      if (rnd(12) == 0) {
        const std::uint32_t off = writable[rnd(std::size(writable))];
        const std::uint32_t v = value_for(off);
        wr(off, v);
        ref.write(off, v);
      }
    }
  }
}

TEST_F(TimerTest, ResetRestoresPowerOnValues) {
  wr(kPR, 3);
  wr(kMR0, 5);
  wr(kMCR, mcr(0, kMatchInt));
  wr(kTCR, kEnable);
  ticks(100);
  EXPECT_TRUE(line());
  timer->reset();
  EXPECT_FALSE(line());
  for (std::uint32_t off : {kIR, kTCR, kTC, kPR, kPC, kMCR, kMR0, kMR1, kCCR, kCR0, kEMR, kCTCR, kPWMCON}) {
    EXPECT_EQ(rd(off), 0u) << off;
  }
  EXPECT_TRUE(f.scheduler.empty());
}

TEST_F(TimerTest, ExternalMatchStateBitsAreStoredWithoutReport) {
  wr(kEMR, 0xF);
  EXPECT_EQ(rd(kEMR), 0xFu);
  EXPECT_TRUE(f.report.errors().empty());
}

// What the model does not implement is reported (an error in strict mode).
using testing::Unimplemented;
class TimerUnimplemented : public TimerTest, public ::testing::WithParamInterface<Unimplemented> {};

TEST_P(TimerUnimplemented, IsReported) { testing::expect_reported(f, *timer, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Timer, TimerUnimplemented,
                         ::testing::Values(Unimplemented{"Capture", kCCR, 1, true, "capture"},
                                           Unimplemented{"ExternalMatchAction", kEMR, 0x30, true, "external match"},
                                           Unimplemented{"CounterMode", kCTCR, 1, true, "counter mode"},
                                           Unimplemented{"CaptureRegisterWrite", kCR0, 1, true, "CR0"},
                                           Unimplemented{"UnknownRead", 0x40, 0, false, "0xE0004040"},
                                           Unimplemented{"UnknownWrite", 0x80, 1, true, "0xE0004080"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// What peek() promises about TC and PC is what reads at those ticks return:
// the value until `stable_until`, then one more every `step` ticks, `steps`
// times, and for a count that starts again at 0 (PC), on modulo `modulus`.
// Each promise is followed tick by tick with reads, across TC counts and
// match resets (PC's through two more rounds of its count).
TEST_F(TimerTest, PeekPromisesMatchTheReads) {
  wr(kPR, 14);
  wr(kMCR, mcr(0, kMatchReset));
  wr(kMR0, 3);
  wr(kTCR, kEnable);
  int counting_promises = 0, wrapping_promises = 0;
  for (int n = 0; n < 60; ++n) {
    const std::uint32_t reg = n % 2 ? kTC : kPC;
    SCOPED_TRACE(::testing::Message() << "promise " << n << (reg == kTC ? " on TC" : " on PC"));
    const std::uint64_t now = f.clock.pclk_ticks();
    Peripheral::Peek p;
    ASSERT_TRUE(timer->peek(reg, now, p));
    ASSERT_GT(p.stable_until, now);
    if (reg == kPC) {
      EXPECT_EQ(p.step != 0, p.value < 14);
    }
    counting_promises += p.steps > 0;
    if (p.modulus != 0) {
      EXPECT_EQ(reg, kPC);
      EXPECT_EQ(p.modulus, 15u);  // PR + 1
      EXPECT_EQ(p.value + p.steps, p.modulus - 1);
      ++wrapping_promises;
    }
    const std::uint64_t end = p.stable_until + (p.steps + 2 * p.modulus) * p.step;
    for (std::uint64_t t = now; t < end; ++t) {
      const std::uint64_t counted = t < p.stable_until ? 0 : 1 + (t - p.stable_until) / p.step;
      const std::uint64_t promised = p.modulus ? (p.value + counted) % p.modulus : p.value + counted;
      ASSERT_EQ(rd(reg), promised) << "tick " << t - now;
      ticks(1);
    }
    ticks(n % 7);
  }
  EXPECT_GT(counting_promises, 20);
  EXPECT_GT(wrapping_promises, 10);
}

// T0PC's bound holds through TC's counts and match resets; one left above
// PR (PR written lower) has none, as it climbs past PR to wrap.
TEST_F(TimerTest, PeekBoundsThePrescaleCounter) {
  wr(kPR, 14);
  wr(kMCR, mcr(0, kMatchReset));
  wr(kMR0, 3);
  wr(kTCR, kEnable);
  ticks(5);
  Peripheral::Peek p;
  ASSERT_TRUE(timer->peek(kPC, f.clock.pclk_ticks(), p));
  EXPECT_EQ(p.at_most, 14u);
  for (int t = 0; t < 200; ++t) {
    ASSERT_LE(rd(kPC), p.at_most) << "tick " << t;
    ticks(1);
  }
  ASSERT_TRUE(timer->peek(kTC, f.clock.pclk_ticks(), p));
  EXPECT_EQ(p.at_most, 0xFFFFFFFFu);  // TC: no bound promised
  while (rd(kPC) < 10) ticks(1);
  wr(kPR, 3);
  ASSERT_TRUE(timer->peek(kPC, f.clock.pclk_ticks(), p));
  EXPECT_EQ(p.at_most, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace sim
