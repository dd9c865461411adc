// The A/D converter on its own: the result from the channel's voltage,
// conversion time in converter clocks, DONE and OVERRUN, the interrupt,
// burst mode, and the conditions it warns about or reports.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "peripherals/adc.h"

namespace sim {
namespace {

using testing::ModelFixture;

// Register offsets as adc.read and adc.write take them. Channel n's own data register is at
// kAD0DR0 + 4 * n, so the last, AD0DR7, is at 0x2C, just below AD0STAT.
constexpr std::uint32_t kAD0CR = 0x00;
constexpr std::uint32_t kAD0GDR = 0x04;
constexpr std::uint32_t kAD0INTEN = 0x0C;
constexpr std::uint32_t kAD0DR0 = 0x10;
constexpr std::uint32_t kAD0STAT = 0x30;
constexpr std::uint32_t kDone = 1u << 31;
constexpr std::uint32_t kOverrun = 1u << 30;
constexpr std::uint32_t kPdn = 1u << 21;
constexpr std::uint32_t kBurst = 1u << 16;
constexpr std::uint32_t kStartNow = 1u << 24;
constexpr unsigned kAdcSource = 18;
// PCLK after reset: the 20 MHz crystal / 4 = 5 MHz, one tick 200 ns.
constexpr Time kPclkTick = 200 * kNanosecond;
// step_cycles counts core clocks while the converter divides PCLK, so a time in converter clocks
// is multiplied by this before it is stepped.
constexpr std::uint64_t kCclkPerPclk = 4;

// The divider field takes d as it is, for a converter clock of PCLK / (d + 1). Nothing masks d:
// 256 would spill into bit 16, which is BURST.
std::uint32_t clkdiv(unsigned d) { return d << 8; }
// CLKS shortens a burst conversion: 0 gives the full 11 clocks, 7 gives 4. A value above 7 would
// run out of the field.
std::uint32_t clks(unsigned c) { return c << 17; }
std::uint32_t result_of(std::uint32_t reg) { return (reg >> 6) & 0x3FF; }

// A converter with no board or core around it. f is declared before adc because adc is built from
// f.ctx. All channel pins start in their analog function with one driver each, so a test that
// wants another setup changes it afterwards.
struct AdcFixture : ::testing::Test {
  ModelFixture f;
  Adc adc{f.ctx};
  int drivers[Adc::kChannels];

  AdcFixture() {
    for (unsigned ch = 0; ch < Adc::kChannels; ++ch) {
      f.pins.set_function(Adc::channel_pin(ch), Adc::kPinFunction);
      drivers[ch] = f.pins.net(Adc::channel_pin(ch)).add_driver("test source");
    }
  }
  void volts(unsigned ch, double v) { f.pins.net(Adc::channel_pin(ch)).drive_analog(drivers[ch], v); }
  // A software start on `ch` with converter clock PCLK / (div + 1).
  void start(unsigned ch, unsigned div = 0) { adc.write(kAD0CR, kPdn | kStartNow | clkdiv(div) | (1u << ch)); }
  // Searches all messages logged since the fixture was built, so a match may come from an earlier
  // step of the same test.
  bool warned(const std::string& text) const {
    for (const auto& m : f.report.messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
};

struct CodeCase {
  double volts;
  unsigned code;
};
class AdcCode : public AdcFixture, public ::testing::WithParamInterface<CodeCase> {};

// At div 1 the converter runs at 2.5 MHz and needs 4.4 us, well within the 100 us wait. The values
// sit around the rounding points: 0.0016 V is 0.496 of a step and gives 0, 0.0017 V is 0.53 and
// gives 1, and 3.3 V would be 1024 but is held at 1023.
TEST_P(AdcCode, ResultIsTheVoltageAgainstVref) {
  for (unsigned ch = 0; ch < Adc::kChannels; ++ch) {
    volts(ch, GetParam().volts);
    start(ch, 1);
    f.step_time(100 * kMicrosecond);
    const std::uint32_t gdr = adc.read(kAD0GDR);
    EXPECT_EQ(result_of(gdr), GetParam().code) << "channel " << ch;
    EXPECT_EQ((gdr >> 24) & 7, ch);
    EXPECT_EQ(gdr & 0x3F, 0u) << "bits 5:0 read 0";
    EXPECT_EQ(result_of(adc.read(kAD0DR0 + 4 * ch)), GetParam().code);
  }
}

// code = V x 1024 / 3.3, rounded; 0 .. 1023.
INSTANTIATE_TEST_SUITE_P(Volts, AdcCode,
                         ::testing::Values(CodeCase{0.0, 0}, CodeCase{0.0016, 0}, CodeCase{0.0017, 1},
                                           CodeCase{1.0, 310}, CodeCase{1.65, 512}, CodeCase{3.2968, 1023},
                                           CodeCase{3.3, 1023}),
                         // e.g. "1_65V_code512"
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                           // to_string writes six decimals, "1.650000". Stripping zeros stops at
                           // the point at the latest, so 0.0 becomes "0." and then "0". The
                           // remaining point is replaced because gtest allows only letters, digits
                           // and underscores in a test name.
                           std::string volts = std::to_string(info.param.volts);
                           volts.erase(volts.find_last_not_of('0') + 1);
                           if (volts.back() == '.') volts.pop_back();
                           for (char& c : volts)
                             if (c == '.') c = '_';
                           return volts + "V_code" + std::to_string(info.param.code);
                         });

// Releasing the fixture's driver leaves nothing but the pull-up on the net, which takes it to the
// top of the range.
TEST_F(AdcFixture, UndrivenPinReadsItsPullUp) {
  f.pins.net(Adc::channel_pin(2)).drive(drivers[2], Drive::Released);
  start(2, 1);
  f.step_time(100 * kMicrosecond);
  EXPECT_EQ(result_of(adc.read(kAD0GDR)), 1023u);
}

TEST_F(AdcFixture, ConversionTakesElevenConverterClocks) {
  volts(0, 1.0);
  const unsigned div = 4;  // 1 MHz from 5 MHz
  start(0, div);
  // 11 clocks of 5 PCLK ticks, 4 core cycles each: 220 cycles. Checking at 219 and again at 220
  // pins the end to the exact cycle.
  const std::uint64_t cycles = 11 * (div + 1) * kCclkPerPclk;
  f.step_cycles(cycles - 1);
  EXPECT_EQ(adc.read(kAD0GDR) & kDone, 0u) << "one cycle before";
  f.step_cycles(1);
  const std::uint32_t gdr = adc.read(kAD0GDR);
  EXPECT_NE(gdr & kDone, 0u);
  EXPECT_EQ(result_of(gdr), 310u);
  EXPECT_EQ(adc.conversions(), 1u);
}

// The conversion lasts 11 us, so the change at 5 us falls in the middle of it. Sampling at the end
// would give 621, the code of 2.0 V, instead of 310.
TEST_F(AdcFixture, SamplesTheVoltageAtTheStart) {
  volts(1, 1.0);
  start(1, 4);
  f.step_time(5 * kMicrosecond);
  volts(1, 2.0);
  f.step_time(20 * kMicrosecond);
  EXPECT_EQ(result_of(adc.read(kAD0GDR)), 310u);
}

TEST_F(AdcFixture, DoneClearsOnReadingAndOnWritingControl) {
  volts(0, 1.0);
  start(0, 1);
  f.step_time(50 * kMicrosecond);
  EXPECT_NE(adc.read(kAD0GDR) & kDone, 0u);
  EXPECT_EQ(adc.read(kAD0GDR) & kDone, 0u) << "the read cleared it";
  EXPECT_NE(adc.read(kAD0DR0) & kDone, 0u) << "AD0DR0 keeps its own DONE";
  EXPECT_EQ(adc.read(kAD0DR0) & kDone, 0u);

  start(0, 1);
  f.step_time(50 * kMicrosecond);
  // START is left at 0 here, so no new conversion begins that could set DONE again. The global
  // flag goes, while the channel's own flag, set by this second conversion, stays.
  adc.write(kAD0CR, kPdn | clkdiv(1) | 1);
  EXPECT_EQ(adc.read(kAD0GDR) & kDone, 0u) << "writing AD0CR cleared it";
  EXPECT_EQ(adc.read(kAD0STAT) & 1u, 1u) << "DONE0 of AD0DR0";
}

TEST_F(AdcFixture, ResultOverUnreadResultSetsOverrun) {
  volts(3, 2.0);
  start(3, 1);
  f.step_time(50 * kMicrosecond);
  start(3, 1);
  f.step_time(50 * kMicrosecond);
  // AD0STAT gathers the DONE flags in bits 7:0 and the OVERRUN flags in bits 15:8, so channel 3
  // shows as 0x0808. The mask leaves out ADINT in bit 16.
  EXPECT_EQ(adc.read(kAD0STAT) & 0xFFFF, (1u << 3) | (1u << (8 + 3)));
  const std::uint32_t dr = adc.read(kAD0DR0 + 12);
  EXPECT_NE(dr & kOverrun, 0u);
  EXPECT_NE(dr & kDone, 0u);
  EXPECT_EQ(adc.read(kAD0DR0 + 12) & (kDone | kOverrun), 0u) << "both cleared by the read";
  EXPECT_EQ(adc.read(kAD0STAT) & 0xFFFF, 0u);
}

TEST_F(AdcFixture, InterruptFollowsTheEnabledDoneFlags) {
  EXPECT_EQ(adc.read(kAD0INTEN), 0x100u) << "ADGINTEN after reset";
  volts(0, 1.0);
  start(0, 1);
  f.step_time(50 * kMicrosecond);
  EXPECT_TRUE(f.irq.asserted(kAdcSource));
  EXPECT_EQ(adc.read(kAD0STAT) & (1u << 16), 0u) << "ADINT counts the channel enables only";
  adc.read(kAD0GDR);
  EXPECT_FALSE(f.irq.asserted(kAdcSource));

  // This also turns ADGINTEN off, so the request now follows channel 5's DONE alone. Channel 0's
  // DONE is still set from the first conversion, as AD0DR0 was not read, but without its enable it
  // does not hold the request.
  adc.write(kAD0INTEN, 1u << 5);
  start(5, 1);
  f.step_time(50 * kMicrosecond);
  EXPECT_TRUE(f.irq.asserted(kAdcSource));
  EXPECT_NE(adc.read(kAD0STAT) & (1u << 16), 0u);
  adc.read(kAD0GDR);
  EXPECT_TRUE(f.irq.asserted(kAdcSource)) << "AD0DR5's DONE still set";
  adc.read(kAD0DR0 + 20);
  EXPECT_FALSE(f.irq.asserted(kAdcSource));
}

// The mask 0x85 selects channels 0, 2 and 7. Six conversions of 55 PCLK ticks take 66 us, which is
// two full rounds, so the order must wrap from 7 back to 0.
TEST_F(AdcFixture, BurstConvertsTheSelectedChannelsInTurn) {
  volts(0, 0.5);
  volts(2, 1.5);
  volts(7, 3.0);
  const unsigned div = 4;
  adc.write(kAD0CR, kPdn | kBurst | clkdiv(div) | 0x85);
  std::vector<AdcConversion> seen;
  // The callback keeps a reference to the local vector, so time must not be stepped after the test
  // body ends. Adding it after the control write loses nothing, since no time has passed and
  // conversions are reported once they end.
  adc.on_conversion([&](const AdcConversion& c) { seen.push_back(c); });
  f.step_time(6 * 11 * (div + 1) * kPclkTick);
  ASSERT_EQ(seen.size(), 6u);
  const unsigned order[] = {0, 2, 7, 0, 2, 7};
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(seen[i].channel, order[i]);
    EXPECT_EQ(seen[i].end - seen[i].start, 11 * (div + 1) * kPclkTick);
    EXPECT_EQ(seen[i].code, Adc::code_of(seen[i].volts));
  }
  EXPECT_NE(adc.read(kAD0DR0 + 28) & kOverrun, 0u) << "AD0DR7 written twice unread";
  // Clearing BURST lets the conversion in progress finish, then none follow.
  f.step_time(kPclkTick);
  // The tick before this write puts the seventh conversion in progress. It is the one extra entry
  // expected below; the 100 us that follow would have room for several more if burst went on.
  adc.write(kAD0CR, kPdn | clkdiv(div) | 0x85);
  f.step_time(100 * kMicrosecond);
  EXPECT_EQ(seen.size(), 7u);
}

TEST_F(AdcFixture, BurstWithFewerClocksGivesFewerBits) {
  volts(1, 1.0);  // code 310 = 0b0100110110
  adc.write(kAD0CR, kPdn | kBurst | clkdiv(4) | clks(7) | 0x02);
  std::vector<AdcConversion> seen;
  adc.on_conversion([&](const AdcConversion& c) { seen.push_back(c); });
  f.step_time(2 * 4 * 5 * kPclkTick);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].end - seen[0].start, 4 * 5 * kPclkTick) << "4 clocks";
  // The mask 0x380 keeps the top three of the ten bits: 310 becomes 256. The lower bits read 0, so
  // the result keeps its scale.
  EXPECT_EQ(result_of(adc.read(kAD0DR0 + 4)), 310u & 0x380) << "3 bits";
}

// div 0 passes the 5 MHz PCLK on undivided, and the message quotes that computed rate.
TEST_F(AdcFixture, FastConverterClockIsWarned) {
  volts(0, 1.0);
  start(0, 0);  // 5 MHz
  f.step_time(50 * kMicrosecond);
  EXPECT_TRUE(warned("converter clock 5000000 Hz")) << f.log.str();
  EXPECT_NE(adc.read(kAD0GDR) & kDone, 0u) << "it converts all the same";
}

// Undoes the fixture's pin setup for channel 4 alone; the voltage is still driven, so the pin
// function is the one thing wrong.
TEST_F(AdcFixture, ChannelPinNotInItsAnalogFunctionIsWarned) {
  f.pins.set_function(Adc::channel_pin(4), Port0::kFunctionGpio);
  volts(4, 1.0);
  start(4, 1);
  f.step_time(50 * kMicrosecond);
  EXPECT_TRUE(warned("AD0.4 converts P0.11, which is not in its analog-input function")) << f.log.str();
}

// conversions() counts finished conversions since the fixture was built, so it must stay 0 through
// all three parts. The last part writes AD0CR with PDN clear right after a valid start, before any
// time passes, and then waits well beyond the 11 us the conversion would have needed.
TEST_F(AdcFixture, NoConversionWhilePoweredDownOrBurstWithStart) {
  adc.write(kAD0CR, kStartNow | clkdiv(1) | 1);
  f.step_time(50 * kMicrosecond);
  EXPECT_EQ(adc.conversions(), 0u);
  EXPECT_TRUE(warned("powered down"));
  adc.write(kAD0CR, kPdn | kBurst | kStartNow | clkdiv(1) | 1);
  f.step_time(50 * kMicrosecond);
  EXPECT_EQ(adc.conversions(), 0u);
  EXPECT_TRUE(warned("BURST = 1 with START not 0"));
  // Powering down stops a conversion in progress.
  start(0, 4);
  adc.write(kAD0CR, clkdiv(4) | 1);
  f.step_time(50 * kMicrosecond);
  EXPECT_EQ(adc.conversions(), 0u);
}

class AdcReported : public AdcFixture, public ::testing::WithParamInterface<testing::Unimplemented> {};

TEST_P(AdcReported, IsReported) { testing::expect_reported(f, adc, GetParam()); }

// Each row gives a test name, a register offset, a value, whether the access is a write, and text
// the report must contain. EdgeStart uses START = 2, unlike the software start (1) of the other
// tests; Gap reads the offset between AD0GDR and AD0INTEN.
INSTANTIATE_TEST_SUITE_P(
    Registers, AdcReported,
    ::testing::Values(testing::Unimplemented{"EdgeStart", kAD0CR, kPdn | (2u << 24) | 1, true, "pin or match edge"},
                      testing::Unimplemented{"GdrWrite", kAD0GDR, 0, true, "AD0GDR (read-only)"},
                      testing::Unimplemented{"DrWrite", kAD0DR0 + 8, 0, true, "AD0DRn (read-only)"},
                      testing::Unimplemented{"StatWrite", kAD0STAT, 1, true, "AD0STAT write of a non-zero value"},
                      testing::Unimplemented{"Gap", 0x08, 0, false, "register (read)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the StatWrite row above: a zero written to the same register must leave no
// error.
TEST_F(AdcFixture, StatWriteOfZeroIsAccepted) {
  adc.write(kAD0STAT, 0);
  EXPECT_TRUE(f.report.errors().empty());
}

// Reset comes while an 11 us conversion is in progress. A completion event left behind would show
// up in the count or in AD0GDR during the 100 us wait.
TEST_F(AdcFixture, ResetStopsAndClears) {
  volts(0, 1.0);
  start(0, 4);
  adc.reset();
  f.step_time(100 * kMicrosecond);
  EXPECT_EQ(adc.conversions(), 0u);
  EXPECT_EQ(adc.read(kAD0CR), 0u);
  EXPECT_EQ(adc.read(kAD0INTEN), 0x100u);
  EXPECT_EQ(adc.read(kAD0GDR), 0u);
}

}  // namespace
}  // namespace sim
