// configAD and AD on the chip: every channel against an analog part (0 V,
// VREF, mid-scale), a sine sampled over a period, the two AD0CR writes, the
// bits of the result, the conversion time in simulated time, and the
// pin-select writes of configAD.
#include <cmath>
#include <numbers>

#include "firmware_fixture.h"
#include "parts/analog.h"
#include "peripherals/adc.h"
#include "peripherals/pinconnect.h"
#include "store_trace.h"

namespace fwtest {
namespace {

constexpr unsigned kChannels = 8;
constexpr int kFirstAnalogLogicalPin = 16;  // channel n on logical pin 16 + n
constexpr std::uint32_t kPINSEL0 = 0x00, kPINSEL1 = 0x04;
// The converter after AD's set-up: PCLK 15 MHz / 5 = 3 MHz, 11 clocks.
constexpr Time kConversionTime = 11 * 5 * kSecond / 15'000'000;

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

class AdTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    board.adc().on_control_write([this](std::uint32_t v) { control_writes.push_back(v); });
    board.adc().on_conversion([this](const sim::AdcConversion& c) { conversions.push_back(c); });
  }
  sim::AnalogPart& source(unsigned channel, const sim::PartValues& values) {
    sim::PartValues v = {{"pin", "L" + std::to_string(kFirstAnalogLogicalPin + static_cast<int>(channel))}};
    v.insert(v.end(), values.begin(), values.end());
    return board.attach_as<sim::AnalogPart>("analog", v);
  }
  std::uint32_t ad(unsigned channel) { return call("AD", {channel}); }

  std::vector<std::uint32_t> control_writes;
  std::vector<sim::AdcConversion> conversions;
};

struct LevelCase {
  const char* name;
  const char* volts;
  std::uint32_t result;  // AD's return: the code in bits 15:6
};
class AdLevels : public AdTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(AdLevels, EveryChannelReadsItsPart) {
  for (unsigned ch = 0; ch < kChannels; ++ch) {
    source(ch, {{"volts", GetParam().volts}});
    EXPECT_EQ(ad(ch), GetParam().result) << "channel " << ch;
    EXPECT_EQ(conversions.back().channel, ch);
  }
}

INSTANTIATE_TEST_SUITE_P(Volts, AdLevels,
                         ::testing::Values(LevelCase{"Zero", "0", 0}, LevelCase{"Vref", "3.3", 1023u << 6},
                                           LevelCase{"MidScale", "1.65", 512u << 6},
                                           LevelCase{"OneVolt", "1", 310u << 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdTest, WritesControlTwiceAndReturnsTheLowHalfOfTheGlobalData) {
  source(0, {{"volts", "3.3"}});
  source(7, {{"volts", "0"}});
  EXPECT_EQ(ad(0), 65472u) << "1023 in bits 15:6, bits 5:0 zero";
  EXPECT_EQ(control_writes, (std::vector<std::uint32_t>{0x200401, 0x1200401}));
  control_writes.clear();
  EXPECT_EQ(ad(7), 0u);
  EXPECT_EQ(control_writes, (std::vector<std::uint32_t>{0x200480, 0x1200480}));
  EXPECT_EQ(board.adc().read(0x00), 0x1200480u) << "left powered up on the last channel";
}

// AD writes AD0CR twice and nothing else: the pin-select registers are
// left as board initialisation set them.
TEST_F(AdTest, WritesOnlyTheControlRegister) {
  constexpr std::uint32_t kAD0CR = 0xE0034000;
  source(4, {{"volts", "1"}});
  StoreTrace trace(board);
  ad(4);
  EXPECT_EQ(trace.register_writes(), (RegWrites{{kAD0CR, 0x200410}, {kAD0CR, 0x1200410}}));
}

TEST_F(AdTest, ConversionTakesElevenClocksOfThreeMegahertz) {
  source(2, {{"volts", "2"}});
  const TimedCall r = timed_call("AD", {2});
  ASSERT_EQ(conversions.size(), 1u);
  // Counted in PCLK ticks from the tick in which AD0CR was written: up to
  // one PCLK period (four CCLK cycles) short of 55 whole ticks.
  EXPECT_LE(conversions[0].end - conversions[0].start, kConversionTime);
  EXPECT_GT(conversions[0].end - conversions[0].start, kConversionTime - kSecond / 15'000'000);
  EXPECT_GE(r.elapsed(), kConversionTime);
  EXPECT_LT(r.elapsed(), kConversionTime + 2 * kMicrosecond) << "AD waits for DONE and no longer";
  EXPECT_GE(conversions[0].start, r.start);
  EXPECT_LE(conversions[0].end, r.end);
  EXPECT_TRUE(log.str().find("ADC") == std::string::npos) << log.str();
}

TEST_F(AdTest, SineSampledOverAPeriod) {
  sim::AnalogPart& sine = source(3, {{"wave", "sine"}, {"freq", "20"}, {"amp", "1.5"}, {"offset", "1.65"}});
  const Time period = 50 * kMillisecond;
  constexpr unsigned kSamples = 25;
  const Time t0 = board.now();
  std::vector<unsigned> codes;
  for (unsigned i = 0; i < kSamples; ++i) {
    board.run_until(t0 + i * period / kSamples);
    const std::uint32_t r = ad(3);
    const unsigned code = r >> 6;
    codes.push_back(code);
    // The part's voltage at the instant the converter sampled it (the part
    // started when attached, at t0), against a sine computed here.
    const double phase = sim::to_seconds(conversions.back().start - t0) * 20;
    const double v = 1.65 + 1.5 * std::sin(2 * std::numbers::pi * phase);
    EXPECT_NEAR(static_cast<double>(code), v * 1024 / 3.3, 1.5) << "sample " << i;
    EXPECT_EQ(code, sim::Adc::code_of(conversions.back().volts));
    EXPECT_NEAR(conversions.back().volts, sine.wave_at(conversions.back().start - t0), 0.005);
  }
  // Peaks of the sine: about 1.65 +- 1.5 V.
  EXPECT_NEAR(*std::max_element(codes.begin(), codes.end()), 3.15 * 1024 / 3.3, 8);
  EXPECT_NEAR(*std::min_element(codes.begin(), codes.end()), 0.15 * 1024 / 3.3, 8);
}

TEST_F(AdTest, PotentiometerTurnedWhileTheProgramRuns) {
  sim::AnalogPart& pot = source(5, {{"volts", "0.5"}});
  EXPECT_EQ(ad(5) >> 6, sim::Adc::code_of(0.5));
  pot.set_volts(2.75);
  EXPECT_EQ(ad(5) >> 6, sim::Adc::code_of(2.75));
}

TEST_F(AdTest, InterruptStaysOffWithIrqsEnabled) {
  source(1, {{"volts", "1"}});
  const Time start = board.now();
  ad(1);
  EXPECT_TRUE(irqs_between(start, board.now()).empty()) << "the ADC source is not enabled in the VIC";
  EXPECT_TRUE(no_faults());
}

TEST_F(AdTest, AdPinMapHoldsEachChannelsField) {
  const std::uint32_t expected[kChannels] = {0x3000, 0xC000, 0x30000, 0x300000, 0xC00000, 0x3000000, 0xC0000, 0x300000};
  for (unsigned ch = 0; ch < kChannels; ++ch) EXPECT_EQ(board.read32(sym("adPinMap") + 4 * ch), expected[ch]) << ch;
}

struct ConfigCase {
  int channel;
  std::uint32_t reg;  // PINSEL0 or PINSEL1
  std::uint32_t field;
};
class ConfigAd : public AdTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigAd, SetsOnlyTheChannelsField) {
  const ConfigCase& c = GetParam();
  sim::PinConnect& pc = board.pinconnect();
  const std::uint32_t other = c.reg == kPINSEL0 ? kPINSEL1 : kPINSEL0;
  // The field back to GPIO first (init_kalvex left it analog).
  pc.write(c.reg, pc.read(c.reg) & ~c.field);
  const std::uint32_t before = pc.read(c.reg), before_other = pc.read(other);
  call("configAD", {u(c.channel)});
  EXPECT_EQ(pc.read(c.reg), before | c.field);
  EXPECT_EQ(pc.read(other), before_other);
  // Again: already analog, nothing changes.
  call("configAD", {u(c.channel)});
  EXPECT_EQ(pc.read(c.reg), before | c.field);
  EXPECT_EQ(board.pins().function(sim::Adc::channel_pin(static_cast<unsigned>(c.channel))), sim::Adc::kPinFunction);
}

INSTANTIATE_TEST_SUITE_P(Channels, ConfigAd,
                         ::testing::Values(ConfigCase{0, kPINSEL1, 0x3000}, ConfigCase{2, kPINSEL1, 0x30000},
                                           ConfigCase{3, kPINSEL0, 0x300000}, ConfigCase{4, kPINSEL0, 0xC00000},
                                           ConfigCase{5, kPINSEL0, 0x3000000}, ConfigCase{6, kPINSEL1, 0xC0000},
                                           ConfigCase{7, kPINSEL1, 0x300000}),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                           return "AD0_" + std::to_string(info.param.channel);
                         });

// A channel whose pin is in a digital function: the pad is cut off from the
// converter, which reads the pin's digital level (0 below the input
// threshold, full scale above it) instead of its voltage; a violation, and
// an error under strict reporting.
TEST_F(AdTest, ChannelOutOfItsAnalogFunctionReadsTheDigitalLevel) {
  sim::PinConnect& pc = board.pinconnect();
  pc.write(kPINSEL0, pc.read(kPINSEL0) & ~0x300000u);  // AD0.3 (P0.10) back to GPIO
  board.reporter().set_strict(false);
  sim::AnalogPart& a = source(3, {{"volts", "1"}});
  EXPECT_EQ(ad(3) >> 6, 0u) << "1 V reads low";
  a.set_volts(3.0);
  EXPECT_EQ(ad(3) >> 6, 1023u) << "3 V reads high";
  EXPECT_NE(log.str().find("AD0.3 converts P0.10, which is not in its analog-input function"), std::string::npos)
      << log.str();
  EXPECT_EQ(board.adc().digital_conversions(), 2u);
  EXPECT_EQ(board.adc().first_digital_conversion(), conversions[0].start);
  // Back in its analog function: the voltage again, and no more counted.
  pc.write(kPINSEL0, pc.read(kPINSEL0) | 0x300000u);
  a.set_volts(1.0);
  EXPECT_EQ(ad(3) >> 6, 310u) << "1 V x 1024 / 3.3";
  EXPECT_EQ(board.adc().digital_conversions(), 2u);
  // Under strict reporting a channel's first one is an error that stops the
  // run: AD0.4 (P0.11) back to GPIO.
  board.reporter().set_strict(true);
  pc.write(kPINSEL0, pc.read(kPINSEL0) & ~0xC00000u);
  EXPECT_THROW(ad(4), sim::CallError);
}

}  // namespace
}  // namespace fwtest
