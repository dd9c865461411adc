// Arguments outside the commands' tables: a logical pin outside 0 to 23 (24
// and -1), a negative FREQOUT tone and an AD channel outside 0 to 7. Each
// command refuses them in its own way of reporting a failure (0 for the
// commands that return a result, -1 for AD, nothing for the others), before
// it touches a pin, a register, the list or the list cursor. Without the
// refusal, pin 24 would take the word after gpioPinMap as a pin mask and
// channel 8 would set AD0CR's clock divider.
#include "bus_fixture.h"
#include "peripherals/adc.h"
#include "peripherals/pinconnect.h"

namespace fwtest {
namespace {

constexpr int kGood = 8;  // P0.6, a pin every command may use
constexpr int kNone = -1;
constexpr std::uint32_t kSentinel = 0x5A5A5A5A;
constexpr std::uint32_t kPINSEL0 = 0x00, kPINSEL1 = 0x04;
// Long enough for any command that would run (FREQOUT for 5 ms, WAIT-free
// commands at once); a refused one returns within a few microseconds.
constexpr Time kRefusedWithin = 20 * kMicrosecond;

struct RefusedCase {
  const char* name;
  const char* fn;
  std::vector<std::uint32_t> args;
  bool has_result;
  std::int32_t result;
};

std::string case_name(const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; }

class RefusedArguments : public FirmwareTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedArguments, TouchNothing) {
  const RefusedCase& c = GetParam();
  std::vector<EdgeLog*> logs;
  for (int pin = 0; pin < 32; ++pin) logs.push_back(&record(pin));
  std::vector<std::uint32_t> ad0cr;
  board.adc().on_control_write([&ad0cr](std::uint32_t v) { ad0cr.push_back(v); });
  write_bytes(kListAddr, std::vector<std::uint8_t>(8, 0x11));
  write_bytes(kBufAddr, std::vector<std::uint8_t>(8, kUntouched));
  write_u32("pb_val", kSentinel);
  write_u32("Clist", kSentinel);
  write_u32("mb_accum", kSentinel);
  write_u32("lindex", kSentinel);
  const std::uint8_t pb_j = read_u8("pb_j"), pb_cnt = read_u8("pb_cnt");
  const std::uint32_t dir = board.gpio().dir(), latch = board.gpio().latch();
  const std::uint32_t pinsel0 = board.pinconnect().read(kPINSEL0), pinsel1 = board.pinconnect().read(kPINSEL1);

  const TimedCall r = timed_call(c.fn, c.args);

  if (c.has_result) {
    EXPECT_EQ(static_cast<std::int32_t>(r.result), c.result);
  }
  EXPECT_LT(r.elapsed(), kRefusedWithin);
  EXPECT_EQ(board.gpio().dir(), dir);
  EXPECT_EQ(board.gpio().latch(), latch);
  for (int pin = 0; pin < 32; ++pin) EXPECT_TRUE(logs[pin]->between(r.start, r.end).empty()) << "P0." << pin;
  EXPECT_TRUE(ad0cr.empty()) << "AD0CR written";
  EXPECT_EQ(board.pinconnect().read(kPINSEL0), pinsel0);
  EXPECT_EQ(board.pinconnect().read(kPINSEL1), pinsel1);
  EXPECT_EQ(read_bytes(kBufAddr, 8), std::vector<std::uint8_t>(8, kUntouched)) << "list untouched";
  EXPECT_EQ(read_u32("pb_val"), kSentinel);
  EXPECT_EQ(read_u32("Clist"), kSentinel) << "cursor not started";
  EXPECT_EQ(read_u8("pb_j"), pb_j);
  EXPECT_EQ(read_u8("pb_cnt"), pb_cnt);
  EXPECT_EQ(read_u32("mb_accum"), kSentinel);
  EXPECT_EQ(read_u32("lindex"), kSentinel);
  EXPECT_TRUE(board.reporter().errors().empty()) << log.str();
}

const std::uint32_t L = kListAddr, B = kBufAddr;
const std::uint32_t P24 = 24, PM1 = u(kNone), G = kGood, N = u(kNone);

INSTANTIATE_TEST_SUITE_P(
    Commands, RefusedArguments,
    ::testing::Values(RefusedCase{"PULSOUT_pin24", "PULSOUT", {P24, 100}, false, 0},
                      RefusedCase{"PULSOUT_pinMinus1", "PULSOUT", {PM1, 100}, false, 0},
                      RefusedCase{"PULSIN_pin24", "PULSIN", {P24, 1}, true, 0},
                      RefusedCase{"RCTIME_pin24", "RCTIME", {P24, 1}, true, 0},
                      RefusedCase{"COUNT_pin24", "COUNT", {P24, 5}, true, 0},
                      RefusedCase{"FREQOUT_pin24", "FREQOUT", {P24, 5, 500, 0}, false, 0},
                      RefusedCase{"FREQOUT_negativeTone", "FREQOUT", {G, 5, u(-500), 0}, false, 0},
                      RefusedCase{"FREQOUT_negativeToneDual", "FREQOUT", {G, 5, u(-1), 700}, false, 0},
                      RefusedCase{"PWM_pin24", "PWM", {P24, 128, 5}, false, 0},
                      RefusedCase{"I2COUT_sda24", "I2COUT", {P24, G + 1, 0xA0, 2, L}, true, 0},
                      RefusedCase{"I2COUT_sclMinus1", "I2COUT", {G, PM1, 0xA0, 2, L}, true, 0},
                      RefusedCase{"I2CIN_scl24", "I2CIN", {G, P24, 0x90, 0, N, N, N, N, 2, B}, false, 0},
                      RefusedCase{"SHIFTOUT_clk24", "SHIFTOUT", {G, P24, 0, 1, L, 8}, false, 0},
                      RefusedCase{"SHIFTIN_data24", "SHIFTIN", {P24, G, 0, 1, B, 8}, false, 0},
                      RefusedCase{"SPIOUT_cs24", "SPIOUT", {P24, G, G + 1, 2, L}, false, 0},
                      RefusedCase{"SPIOUT_clk24", "SPIOUT", {N, G, P24, 2, L}, false, 0},
                      RefusedCase{"SPIIN_in24", "SPIIN", {N, P24, G, N, 3, N, N, 2, B}, false, 0},
                      RefusedCase{"SPIIN_out24", "SPIIN", {N, G, G + 1, P24, 3, N, N, 2, B}, false, 0},
                      RefusedCase{"SPIBI_outMinus1", "SPIBI", {N, G, G + 1, PM1, 3, 4, 5, 2, B}, false, 0},
                      RefusedCase{"OWOUT_pin24", "OWOUT", {P24, 2, L}, true, 0},
                      RefusedCase{"OWIN_pin24", "OWIN", {P24, 0xCC, N, N, N, N, N, 2, B}, false, 0},
                      RefusedCase{"AD_channel8", "AD", {8}, true, -1},
                      RefusedCase{"AD_channelMinus1", "AD", {PM1}, true, -1},
                      RefusedCase{"configAD_channel8", "configAD", {8}, false, 0}),
    case_name);

}  // namespace
}  // namespace fwtest
