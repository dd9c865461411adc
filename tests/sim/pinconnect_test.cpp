// Pin connect block: PINSEL fields to port-0 pin functions. Also the ADC's
// AD0STAT, which board initialisation writes beside the analog pin select.
#include "peripherals/pinconnect.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "peripherals/adc.h"

namespace sim {
namespace {

constexpr std::uint32_t kPINSEL0 = 0x00;
constexpr std::uint32_t kPINSEL1 = 0x04;

struct PinConnectTest : ::testing::Test {
  testing::ModelFixture f;
  PinConnect pc{f.ctx};
  void TearDown() override { EXPECT_TRUE(f.report.errors().empty()) << f.log.str(); }
};

TEST_F(PinConnectTest, EveryFieldSelectsItsPinFunction) {
  // Field n of the pattern holds (n % 4): each pin gets a distinct neighbour.
  const struct {
    std::uint32_t offset;
    int first_pin;
  } regs[] = {{kPINSEL0, 0}, {kPINSEL1, 16}};
  for (const auto& r : regs) {
    for (std::uint32_t value : {0xE4E4E4E4u, 0x1B1B1B1Bu, 0xFFFFFFFFu, 0u}) {
      pc.write(r.offset, value);
      EXPECT_EQ(pc.read(r.offset), value);
      for (int i = 0; i < 16; ++i)
        EXPECT_EQ(f.pins.function(r.first_pin + i), (value >> (2 * i)) & 3u) << "pin " << r.first_pin + i;
    }
  }
}

TEST_F(PinConnectTest, BoardSetUpSelectsUartAndAnalogPins) {
  pc.write(kPINSEL0, (pc.read(kPINSEL0) & ~0xFu) | 5);
  pc.write(kPINSEL1, pc.read(kPINSEL1) | 0x003FF000);
  pc.write(kPINSEL0, pc.read(kPINSEL0) | 0x03F00000);
  EXPECT_EQ(pc.read(kPINSEL0), 0x03F00005u);
  EXPECT_EQ(pc.read(kPINSEL1), 0x003FF000u);
  EXPECT_EQ(f.pins.function(0), 1u);  // TXD0
  EXPECT_EQ(f.pins.function(1), 1u);  // RXD0
  for (int pin : {10, 11, 12, 22, 23, 24, 25, 26}) EXPECT_EQ(f.pins.function(pin), 3u) << pin;
  for (int pin : {2, 9, 13, 21, 27, 31}) EXPECT_EQ(f.pins.function(pin), Port0::kFunctionGpio) << pin;
}

TEST_F(PinConnectTest, PeripheralOutputReachesTheNetOnlyWhenSelected) {
  f.pins.set_peripheral_output(0, 1, false);  // TXD0 driving low
  EXPECT_TRUE(f.pins.net(0).level());         // pin still GPIO input: pulled up
  pc.write(kPINSEL0, 1);
  EXPECT_FALSE(f.pins.net(0).level());
  pc.reset();
  EXPECT_EQ(pc.read(kPINSEL0), 0u);
  EXPECT_TRUE(f.pins.net(0).level());
}

TEST(PinConnectReports, UnknownRegister) {
  testing::ModelFixture f;
  PinConnect pc{f.ctx};
  pc.write(0x14, 1);
  pc.read(0x08);
  EXPECT_EQ(f.report.errors().size(), 2u);
}

TEST(AdcStatus, ZeroWriteAcceptedOthersReported) {
  testing::ModelFixture f;
  Adc adc{f.ctx};
  constexpr std::uint32_t kAD0STAT = 0x30;
  adc.write(kAD0STAT, 0);
  EXPECT_EQ(adc.read(kAD0STAT), 0u);
  EXPECT_TRUE(f.report.errors().empty()) << f.log.str();
  adc.write(kAD0STAT, 1);
  EXPECT_EQ(adc.read(kAD0STAT), 0u);
  EXPECT_EQ(f.report.errors().size(), 1u);
}

}  // namespace
}  // namespace sim
