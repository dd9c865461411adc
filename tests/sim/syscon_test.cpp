// System control on its own: the PLL feed rule, lock timing, CCLK from the
// PLL, APBDIV, the memory accelerator settings, MEMMAP and PCON.
#include "peripherals/syscon.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model_fixture.h"

namespace sim {
namespace {

// Offsets from the start of the system control block, as SysCon's read() and write() take them.
constexpr std::uint32_t kMAMCR = 0x000;
constexpr std::uint32_t kMAMTIM = 0x004;
constexpr std::uint32_t kMEMMAP = 0x040;
constexpr std::uint32_t kPLLCON = 0x080;
constexpr std::uint32_t kPLLCFG = 0x084;
constexpr std::uint32_t kPLLSTAT = 0x088;
constexpr std::uint32_t kPLLFEED = 0x08C;
constexpr std::uint32_t kPCON = 0x0C0;
constexpr std::uint32_t kAPBDIV = 0x100;

// PLLSTAT holds the configuration in effect in its low seven bits and the state bits above them,
// so enabled with 0x22 but not yet locked reads 0x122.
constexpr std::uint32_t kPLOCK = 1u << 10;
constexpr std::uint32_t kStatPLLE = 1u << 8;
constexpr std::uint32_t kStatPLLC = 1u << 9;
// With the 20 MHz crystal this gives 20 x 3 = 60 MHz, and the oscillator runs at 60 x 2 x 2 = 240
// MHz, inside the 156..320 MHz it needs to lock.
constexpr std::uint32_t kCfg60MHz = 0x22;  // M = 3, P = 2
// Lock time in CCLK cycles at the crystal's 20 MHz.
constexpr std::uint64_t kLockCycles = SysCon::kLockTime * Clock::kCrystalHz / kSecond;

// Each test drives the registers by plain reads and writes, moves time with the fixture's step
// calls, and judges the result by the clock, the interrupt lines and the reporter. The model
// fixture is declared before SysCon because SysCon is built on its context and must be destroyed
// first.
struct SysConTest : ::testing::Test {
  testing::ModelFixture f;
  SysCon sys{f.ctx};
  int mam_changes = 0;

  SysConTest() {
    sys.on_mam_change([this] { ++mam_changes; });
  }

  // The two writes must follow each other directly: any other access in between breaks the
  // sequence and the holding registers are not applied.
  void feed() {
    sys.write(kPLLFEED, 0xAA);
    sys.write(kPLLFEED, 0x55);
  }
  // Enables without connecting, and returns before the lock: the caller has to step the time by
  // SysCon::kLockTime before it can expect PLOCK.
  void enable_pll(std::uint32_t cfg = kCfg60MHz) {
    sys.write(kPLLCFG, cfg);
    sys.write(kPLLCON, 1);
    feed();
  }
  bool locked() { return sys.read(kPLLSTAT) & kPLOCK; }
  bool warned(const std::string& text) const {
    const auto& m = f.report.messages();
    return std::any_of(m.begin(), m.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  // Demands exactly one error so far in the test. The ASSERT guards the index below it, but it
  // leaves only this helper, so the calling test runs on.
  void expect_error(const std::string& text) const {
    ASSERT_EQ(f.report.errors().size(), 1u) << f.log.str();
    EXPECT_NE(f.report.errors()[0].find(text), std::string::npos) << f.report.errors()[0];
  }
};

TEST_F(SysConTest, PowerOnValues) {
  sys.reset();
  EXPECT_EQ(sys.read(kMAMCR), 0u);
  EXPECT_EQ(sys.read(kMAMTIM), 7u);
  EXPECT_EQ(sys.read(kMEMMAP), 1u);
  EXPECT_EQ(sys.read(kPLLCON), 0u);
  EXPECT_EQ(sys.read(kPLLCFG), 0u);
  EXPECT_EQ(sys.read(kPLLSTAT), 0u);
  EXPECT_EQ(sys.read(kPCON), 0u);
  EXPECT_EQ(sys.read(kAPBDIV), 0u);
  EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);
  // APBDIV 0 divides by four: 20 MHz / 4 = 5 MHz.
  EXPECT_EQ(f.clock.pclk_hz(), 5'000'000u);
  EXPECT_EQ(sys.mam_mode(), 0u);
  EXPECT_EQ(sys.mam_fetch_cycles(), 7u);
  EXPECT_TRUE(f.report.messages().empty()) << f.log.str();
}

// A sequence of block accesses after PLLCON := 1, PLLCFG := 0x22; does
// the PLL come on?
struct FeedCase {
  const char* name;
  // The value is wider than a register so that -1 cannot be mistaken for any 32-bit value written.
  std::vector<std::pair<std::uint32_t, std::int64_t>> accesses;  // offset, value (-1: read)
  bool applied;
  bool warned;  // a broken sequence is told, never silent
};

TEST_F(SysConTest, FeedRule) {
  // Whether the PLL comes on and whether a warning appears are separate results: in the last two
  // cases the first 0xAA is wasted and warned about, yet the second 0xAA starts a new sequence
  // that 0x55 completes.
  const FeedCase cases[] = {
      {"good feed", {{kPLLFEED, 0xAA}, {kPLLFEED, 0x55}}, true, false},
      {"wrong second value", {{kPLLFEED, 0xAA}, {kPLLFEED, 0x56}}, false, true},
      {"wrong first value", {{kPLLFEED, 0xAB}, {kPLLFEED, 0x55}}, false, true},
      {"reversed", {{kPLLFEED, 0x55}, {kPLLFEED, 0xAA}}, false, true},
      {"write in between", {{kPLLFEED, 0xAA}, {kPLLCON, 1}, {kPLLFEED, 0x55}}, false, true},
      {"read in between", {{kPLLFEED, 0xAA}, {kPLLSTAT, -1}, {kPLLFEED, 0x55}}, false, true},
      {"repeated 0xAA then 0x55", {{kPLLFEED, 0xAA}, {kPLLFEED, 0xAA}, {kPLLFEED, 0x55}}, true, true},
      {"late good pair", {{kPLLFEED, 0xAA}, {kMAMTIM, 7}, {kPLLFEED, 0xAA}, {kPLLFEED, 0x55}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model for each case, so that neither a half-finished feed nor an earlier warning
    // carries over.
    testing::ModelFixture g;
    SysCon s{g.ctx};
    s.write(kPLLCFG, kCfg60MHz);
    s.write(kPLLCON, 1);
    for (const auto& [off, v] : c.accesses) {
      if (v < 0)
        s.read(off);
      else
        s.write(off, static_cast<std::uint32_t>(v));
    }
    // No time has passed, so an applied feed shows PLLE and the configuration but no lock. A
    // refused one leaves PLLSTAT at 0 although PLLCFG already holds 0x22.
    EXPECT_EQ(s.read(kPLLSTAT), c.applied ? (kStatPLLE | kCfg60MHz) : 0u);
    EXPECT_TRUE(g.report.errors().empty()) << g.log.str();
    EXPECT_EQ(!g.report.messages().empty(), c.warned) << g.log.str();
  }
}

TEST_F(SysConTest, AccessToAnotherBlockBreaksTheFeed) {
  sys.write(kPLLCFG, kCfg60MHz);
  sys.write(kPLLCON, 1);
  sys.write(kPLLFEED, 0xAA);
  // Stands for the program touching a different peripheral between the two feed writes.
  sys.apb_access_elsewhere();
  sys.write(kPLLFEED, 0x55);
  EXPECT_EQ(sys.read(kPLLSTAT), 0u);
  EXPECT_TRUE(warned("another block"));
}

TEST_F(SysConTest, HoldingRegistersWithoutFeedChangeNothing) {
  sys.write(kPLLCFG, 0xFF);
  sys.write(kPLLCON, 0xFF);
  // The holding registers keep only their implemented bits: seven in PLLCFG, two in PLLCON.
  EXPECT_EQ(sys.read(kPLLCFG), 0x7Fu);
  EXPECT_EQ(sys.read(kPLLCON), 3u);
  EXPECT_EQ(sys.read(kPLLSTAT), 0u);
  // Twice the lock time, so that a lock wrongly started by the unfed writes would have shown by
  // now.
  f.step_time(2 * SysCon::kLockTime);
  EXPECT_EQ(sys.read(kPLLSTAT), 0u);
  EXPECT_EQ(f.clock.cclk_hz(), Clock::kCrystalHz);
}

TEST_F(SysConTest, LocksAfterTheDelayToTheTick) {
  ASSERT_EQ(kLockCycles, 2000u);
  enable_pll();
  // One cycle short of the lock, then the last one: both the status bit and the interrupt must
  // change exactly at cycle 2000.
  f.step_cycles(kLockCycles - 1);
  EXPECT_FALSE(locked());
  EXPECT_FALSE(f.irq.asserted(vic_source::kPll));
  f.step_cycles(1);
  EXPECT_TRUE(locked());
  EXPECT_TRUE(f.irq.asserted(vic_source::kPll));
  EXPECT_EQ(sys.read(kPLLSTAT), kPLOCK | kStatPLLE | kCfg60MHz);
  // Enabled and locked but not connected: still the crystal.
  EXPECT_EQ(f.clock.cclk_hz(), Clock::kCrystalHz);
}

TEST_F(SysConTest, BoardStartUpGives60MHzAfterConnect) {
  sys.write(kPLLCFG, kCfg60MHz);
  sys.write(kPLLCON, 1);
  feed();
  int polls = 0;
  while (!locked()) {
    EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);
    f.step_cycles(10);
    ++polls;
  }
  // 2000 cycles to the lock in steps of 10 make 200 polls.
  EXPECT_EQ(polls, 200);
  sys.write(kPLLCON, 3);
  EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);  // not before the feed
  feed();
  EXPECT_EQ(f.clock.cclk_hz(), 60'000'000u);
  EXPECT_EQ(sys.read(kPLLSTAT), kPLOCK | kStatPLLC | kStatPLLE | kCfg60MHz);
  // MAMTIM goes before MAMCR, since changing the timing while the accelerator is on draws a
  // warning and this sequence must give none.
  sys.write(kMAMTIM, 3);
  sys.write(kMAMCR, 2);
  sys.write(kAPBDIV, 0);
  sys.write(kMEMMAP, 1);
  EXPECT_EQ(f.clock.pclk_hz(), 15'000'000u);
  EXPECT_TRUE(f.report.messages().empty()) << f.log.str();

  // A restart runs the same sequence on the running chip: re-feeding the
  // same configuration keeps the lock, disconnect and reconnect are at once.
  sys.write(kPLLCFG, kCfg60MHz);
  // Leaves out the connect bit, so the feed puts CCLK back on the crystal while the PLL stays
  // locked.
  sys.write(kPLLCON, 1);
  feed();
  EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);
  EXPECT_TRUE(locked());
  sys.write(kPLLCON, 3);
  feed();
  EXPECT_EQ(f.clock.cclk_hz(), 60'000'000u);
  sys.write(kMAMTIM, 3);  // same value while on: fine
  sys.write(kMAMCR, 2);
  EXPECT_TRUE(f.report.messages().empty()) << f.log.str();
}

TEST_F(SysConTest, ConnectBeforeLockTakesEffectAtLock) {
  sys.write(kPLLCFG, kCfg60MHz);
  // Enable and connect in a single feed: the connection waits, and the clock switches by itself on
  // the tick of the lock, with no second feed.
  sys.write(kPLLCON, 3);
  feed();
  EXPECT_TRUE(warned("before it is locked"));
  EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);
  f.step_cycles(kLockCycles - 1);
  EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);
  f.step_cycles(1);
  EXPECT_EQ(f.clock.cclk_hz(), 60'000'000u);
  EXPECT_EQ(f.clock.now(), SysCon::kLockTime);
}

TEST_F(SysConTest, DisableOrReconfigureLosesLock) {
  enable_pll();
  f.step_time(SysCon::kLockTime);
  sys.write(kPLLCON, 3);
  feed();
  ASSERT_EQ(f.clock.cclk_hz(), 60'000'000u);

  // New multiplier while connected: back to the crystal until relock.
  sys.write(kPLLCFG, 0x23);  // M = 4, P = 2: 80 MHz, oscillator 320 MHz
  feed();
  EXPECT_TRUE(warned("re-configured while connected"));
  EXPECT_TRUE(warned("above the chip's 70 MHz maximum"));
  EXPECT_FALSE(locked());
  EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);
  f.step_time(SysCon::kLockTime);
  EXPECT_TRUE(locked());
  // PLLCON still asks for the connection, so the relock alone brings the new clock in.
  EXPECT_EQ(f.clock.cclk_hz(), 80'000'000u);

  // Disabling drops lock and connection at once.
  sys.write(kPLLCON, 0);
  feed();
  // Only the configuration bits remain; enable, connect and lock are all gone.
  EXPECT_EQ(sys.read(kPLLSTAT), 0x23u);
  EXPECT_EQ(f.clock.cclk_hz(), 20'000'000u);
  EXPECT_FALSE(f.irq.asserted(vic_source::kPll));
  EXPECT_TRUE(f.report.errors().empty()) << f.log.str();
}

// For 0x02 the oscillator would run at 60 x 2 x 1 = 120 MHz, under the lower limit. Ten lock times
// pass to show that the lock is refused, not merely late.
TEST_F(SysConTest, OscillatorOutOfRangeIsWarnedAndNeverLocks) {
  const std::uint32_t bad[] = {0x02 /* M=3 P=1: 120 MHz */, 0x63 /* M=4 P=8: 640 MHz */};
  for (std::uint32_t cfg : bad) {
    SCOPED_TRACE(cfg);
    testing::ModelFixture g;
    SysCon s{g.ctx};
    s.write(kPLLCFG, cfg);
    s.write(kPLLCON, 3);
    s.write(kPLLFEED, 0xAA);
    s.write(kPLLFEED, 0x55);
    g.step_time(10 * SysCon::kLockTime);
    EXPECT_FALSE(s.read(kPLLSTAT) & kPLOCK);
    EXPECT_EQ(g.clock.cclk_hz(), Clock::kCrystalHz);
    EXPECT_EQ(g.report.messages().size(), 2u) << g.log.str();  // range, and connect before lock
    EXPECT_NE(g.log.str().find("outside 156..320 MHz"), std::string::npos);
  }
}

TEST_F(SysConTest, ConnectingADisabledPllIsIgnored) {
  sys.write(kPLLCON, 2);
  feed();
  f.step_time(2 * SysCon::kLockTime);
  // The connect bit shows in the status although it has no effect on the clock.
  EXPECT_EQ(sys.read(kPLLSTAT), kStatPLLC);
  EXPECT_EQ(f.clock.cclk_hz(), Clock::kCrystalHz);
  EXPECT_TRUE(warned("connects a disabled PLL"));
}

TEST_F(SysConTest, ApbDividerSetsPclk) {
  enable_pll();
  f.step_time(SysCon::kLockTime);
  sys.write(kPLLCON, 3);
  feed();
  const struct {
    std::uint32_t apbdiv;
    std::uint32_t pclk;
  } cases[] = {{1, 60'000'000}, {2, 30'000'000}, {0, 15'000'000}, {2, 30'000'000}};
  for (const auto& c : cases) {
    sys.write(kAPBDIV, c.apbdiv);
    EXPECT_EQ(sys.read(kAPBDIV), c.apbdiv);
    EXPECT_EQ(f.clock.pclk_hz(), c.pclk);
  }
  sys.write(kAPBDIV, 3);  // reserved: previous setting kept, reported
  EXPECT_EQ(sys.read(kAPBDIV), 2u);
  EXPECT_EQ(f.clock.pclk_hz(), 30'000'000u);
  expect_error("APBDIV 3");
}

TEST_F(SysConTest, MamSettingsAndReservedValues) {
  // The accelerator is off at power-on, so these timing changes give no warning.
  for (std::uint32_t tim = 1; tim <= 7; ++tim) {
    sys.write(kMAMTIM, tim);
    EXPECT_EQ(sys.mam_fetch_cycles(), tim);
    EXPECT_EQ(sys.read(kMAMTIM), tim);
  }
  for (std::uint32_t mode : {1u, 2u, 0u}) {
    sys.write(kMAMCR, mode);
    EXPECT_EQ(sys.mam_mode(), mode);
    EXPECT_EQ(sys.read(kMAMCR), mode);
  }
  // One callback for each of the seven timing writes and the three mode writes.
  EXPECT_EQ(mam_changes, 10);
  EXPECT_TRUE(f.report.messages().empty()) << f.log.str();

  sys.write(kMAMCR, 2);
  sys.write(kMAMTIM, 3);  // a change while on is warned, and applies
  EXPECT_EQ(sys.mam_fetch_cycles(), 3u);
  EXPECT_TRUE(warned("MAMTIM changed while the MAM is on"));
  EXPECT_TRUE(f.report.errors().empty());

  // Reserved values are refused: timing stays 3, mode stays 2, and each write adds one error.
  sys.write(kMAMTIM, 0);
  EXPECT_EQ(sys.mam_fetch_cycles(), 3u);
  sys.write(kMAMCR, 3);
  EXPECT_EQ(sys.mam_mode(), 2u);
  ASSERT_EQ(f.report.errors().size(), 2u);
}

TEST_F(SysConTest, PconPowerModesAndWake) {
  const struct {
    std::uint32_t value;
    PowerMode mode;
  } cases[] = {{1, PowerMode::Idle}, {2, PowerMode::PowerDown}, {3, PowerMode::PowerDown}};
  for (const auto& c : cases) {
    // Cleared for each case; otherwise the mode left by value 2 would let value 3 pass without
    // setting anything.
    f.last_power_mode = PowerMode::Run;
    sys.write(kPCON, c.value);
    EXPECT_EQ(f.last_power_mode, c.mode);
    EXPECT_EQ(sys.read(kPCON), c.value);
    // Waking clears the mode bits in PCON, so the next write starts from 0.
    sys.wake();
    EXPECT_EQ(sys.read(kPCON), 0u);
  }
  f.last_power_mode = PowerMode::Run;
  sys.write(kPCON, 0);
  EXPECT_EQ(f.last_power_mode, PowerMode::Run);
  EXPECT_TRUE(f.report.messages().empty()) << f.log.str();
}

TEST_F(SysConTest, PowerDownTurnsThePllOff) {
  enable_pll();
  f.step_time(SysCon::kLockTime);
  sys.write(kPLLCON, 3);
  feed();
  sys.write(kPCON, 1);  // idle keeps the clocks
  EXPECT_EQ(f.clock.cclk_hz(), 60'000'000u);
  sys.wake();
  sys.write(kPCON, 2);
  sys.wake();
  EXPECT_EQ(f.clock.cclk_hz(), Clock::kCrystalHz);
  // Power-down drops enable, connect and lock, but the configuration stays.
  EXPECT_EQ(sys.read(kPLLSTAT), kCfg60MHz);
  EXPECT_EQ(sys.read(kPLLCON), 3u);  // holding register kept for the restart
  // The holding registers still contain 0x22 and 3, so a feed alone restarts the PLL, and it
  // connects once locked.
  feed();
  f.step_time(SysCon::kLockTime);
  EXPECT_EQ(f.clock.cclk_hz(), 60'000'000u);
}

TEST_F(SysConTest, MemMapOtherThanUserFlashIsReported) {
  sys.write(kMEMMAP, 1);
  EXPECT_TRUE(f.report.errors().empty());
  sys.write(kMEMMAP, 2);
  // Unlike a reserved APBDIV, the value is stored as well as reported.
  EXPECT_EQ(sys.read(kMEMMAP), 2u);
  expect_error("MEMMAP 2");
}

TEST(SysConReports, OtherRegistersOfTheBlock) {
  const std::uint32_t offsets[] = {0x0C4 /* PCONP */,    0x140 /* EXTINT */, 0x144 /* INTWAKE */, 0x148 /* EXTMODE */,
                                   0x14C /* EXTPOLAR */, 0x180 /* RSID */,   0x1A0 /* SCS */,     0x008};
  for (std::uint32_t off : offsets) {
    testing::ModelFixture f;
    SysCon s{f.ctx};
    s.read(off);
    s.write(off, 0);
    // One error for the read and one for the write.
    EXPECT_EQ(f.report.errors().size(), 2u) << std::hex << off;
  }
  testing::ModelFixture f;
  SysCon s{f.ctx};
  // Three accesses to modelled registers that are errors too: writing the status, reading the feed
  // register, and setting a PCON bit outside the two power mode bits.
  s.write(kPLLSTAT, 0);
  s.read(kPLLFEED);
  s.write(kPCON, 0x10);
  EXPECT_EQ(f.report.errors().size(), 3u) << f.log.str();
}

}  // namespace
}  // namespace sim
