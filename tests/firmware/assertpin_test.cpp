// The demonstration program assertPin from reset: its banner and nothing
// else on the console, then a 500 Hz tone on logical pin 0 (P0.9) in
// one-second bursts back to back, the pin an input between two bursts; and
// its pinHigh/pinLow helpers called by name.
#include <vector>

#include "trace/net_analysis.h"
#include "startup_fixture.h"

namespace startup_test {
namespace {

constexpr int kLogicalPin0 = 9;  // P0.9
constexpr std::uint32_t kPin0Mask = 1u << kLogicalPin0;
constexpr double kToneHz = 621095.0 / 1242.0;  // the tone FREQOUT makes of 500 Hz
constexpr Time kBurst = 1000 * kMillisecond;

class AssertPinTest : public BoardFixture {
 protected:
  void SetUp() override { start(ASSERTPIN_ELF); }
};

TEST_F(AssertPinTest, BannerThenBackToBackToneBurstsOnLogicalPin0) {
  sim::NetAnalyzer tone(board.net(kLogicalPin0), board.now());

  // Each FREQOUT call starts a burst; record the pin's direction there.
  struct Entry {
    Time at;
    bool output;  // IO0DIR bit set
    bool driven;  // the chip drives the net
  };
  std::vector<Entry> entries;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(board.run_to(sym("FREQOUT"), kBurst + 100 * kMillisecond)) << "call " << i;
    entries.push_back({board.now(), (board.gpio().dir() & kPin0Mask) != 0, board.net(kLogicalPin0).chip_driving()});
  }
  ASSERT_EQ(board.run_until(2200 * kMillisecond), sim::StopReason::TimeLimit);
  tone.finish(board.now());

  EXPECT_EQ(output(), std::string("\x0A") + "beginning of program");
  EXPECT_EQ(output().size(), 21u);

  EXPECT_TRUE(entries[0].output) << "main makes the pin an output before the first tone";
  for (std::size_t k = 1; k < entries.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "start of burst " << k);
    EXPECT_FALSE(entries[k].output) << "FREQOUT hands the pin back as an input";
    EXPECT_FALSE(entries[k].driven);
  }

  for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "burst " << k);
    const Time from = entries[k].at;
    const Time to = entries[k + 1].at;
    EXPECT_NEAR(sim::to_seconds(to - from), sim::to_seconds(kBurst), 100e-6) << "bursts back to back";
    // Past the filter's settling at either end.
    const auto hz = tone.tone_hz(from + 20 * kMillisecond, to - 20 * kMillisecond);
    ASSERT_TRUE(hz.has_value());
    EXPECT_NEAR(*hz, kToneHz, kToneHz * 0.001);
    // The tone fills the whole burst.
    EXPECT_TRUE(tone.tone_hz(from, from + 30 * kMillisecond).has_value()) << "at its start";
    EXPECT_TRUE(tone.tone_hz(to - 30 * kMillisecond, to).has_value()) << "at its end";
  }
}

TEST_F(AssertPinTest, PinHighThenPinLowChangeOnlyLogicalPin0) {
  ASSERT_TRUE(board.run_to(sym("FREQOUT"), 100 * kMillisecond));  // board initialised
  // Some other pins in a known state, logical pin 0 an input.
  constexpr std::uint32_t kOtherOutputs = (1u << 8) | (1u << 4) | (1u << 20);
  board.write32(reg::IO0DIR, (board.read32(reg::IO0DIR) | kOtherOutputs) & ~kPin0Mask);
  board.write32(reg::IO0SET, 1u << 8);
  board.write32(reg::IO0CLR, (1u << 4) | (1u << 20));

  // TXD0 (P0.0) may still be sending the banner: its level is not compared.
  constexpr std::uint32_t kTxd0 = 1u << 0;
  const std::uint32_t dir = board.gpio().dir();
  const std::uint32_t latch = board.gpio().latch();
  const std::uint32_t levels = board.pins().levels();
  auto expect_others_unchanged = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(board.gpio().dir() & ~kPin0Mask, dir & ~kPin0Mask);
    EXPECT_EQ(board.gpio().latch() & ~kPin0Mask, latch & ~kPin0Mask);
    EXPECT_EQ(board.pins().levels() & ~(kPin0Mask | kTxd0), levels & ~(kPin0Mask | kTxd0));
  };

  board.call("pinHigh");
  EXPECT_NE(board.gpio().dir() & kPin0Mask, 0u);
  EXPECT_TRUE(board.net(kLogicalPin0).chip_driving());
  EXPECT_TRUE(board.net(kLogicalPin0).level());
  expect_others_unchanged("pinHigh");

  board.call("pinLow");
  EXPECT_NE(board.gpio().dir() & kPin0Mask, 0u) << "still an output";
  EXPECT_TRUE(board.net(kLogicalPin0).chip_driving());
  EXPECT_FALSE(board.net(kLogicalPin0).level()) << "at low level";
  EXPECT_EQ(board.read32(reg::IO0PIN) & kPin0Mask, 0u);
  expect_others_unchanged("pinLow");
}

}  // namespace
}  // namespace startup_test
