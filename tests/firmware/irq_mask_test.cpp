// Which of the library's chip-block and helper functions mask IRQs while
// they run: WriteFlash does, for the whole write; HWPWM, configAD, AD,
// count_the_days, dumpmem and the number reader leave them enabled
// throughout. Checked before every instruction the program runs in System
// mode during the call (an interrupt handler's own mask does not count).
#include "firmware_fixture.h"
#include "peripherals/rtc.h"

namespace fwtest {
namespace {

constexpr std::uint32_t kList = kScratchRam;          // HWPWM's entries, WriteFlash's block
constexpr std::uint32_t kText = kScratchRam + 0x100;  // dumpmem's line, do_str2num's text
constexpr std::uint32_t kModeMask = 0x1F, kModeSys = 0x1F, kIrqMask = 0x80;

struct MaskCase {
  const char* name;
  const char* function;
  std::vector<std::uint32_t> args;
  bool masks;
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class IrqMask : public FirmwareTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(IrqMask, MaskedOnlyWhereTheFunctionMasks) {
  const MaskCase& c = GetParam();
  for (std::uint32_t i = 0; i < 8; ++i) board.write32(kList + 4 * i, 512);
  const std::string text = std::string(c.function) == "dumpmem" ? "@40000000" : "123";
  for (std::size_t i = 0; i <= text.size(); ++i)
    board.write8(kText + static_cast<std::uint32_t>(i), i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
  board.rtc().write(0x2C, 4);     // DOM
  board.rtc().write(0x38, 7);     // MONTH
  board.rtc().write(0x3C, 2024);  // YEAR
  ASSERT_EQ(board.cpu().cpsr() & kIrqMask, 0u);

  sim::Cpu& cpu = board.cpu();
  std::uint64_t system_steps = 0, masked_steps = 0;
  cpu.set_fast_forward(false);
  cpu.set_debug_hook([&](std::uint32_t) {
    if ((cpu.cpsr() & kModeMask) == kModeSys) {
      ++system_steps;
      if (cpu.cpsr() & kIrqMask) ++masked_steps;
    }
    return false;
  });
  call(c.function, c.args);
  cpu.set_debug_hook(nullptr);
  cpu.set_fast_forward(true);

  ASSERT_GT(system_steps, 0u);
  if (c.masks) {
    EXPECT_GT(masked_steps, system_steps / 2) << "masked for the bulk of the call";
  } else {
    EXPECT_EQ(masked_steps, 0u);
  }
  EXPECT_EQ(cpu.cpsr() & kIrqMask, 0u) << "IRQs enabled on return";
}

INSTANTIATE_TEST_SUITE_P(Functions, IrqMask,
                         ::testing::Values(MaskCase{"Hwpwm", "HWPWM", {1000, 8, kList}, false},
                                           MaskCase{"ConfigAd", "configAD", {3}, false},
                                           MaskCase{"Ad", "AD", {2}, false},
                                           MaskCase{"CountTheDays", "count_the_days", {}, false},
                                           MaskCase{"Dumpmem", "dumpmem", {kText}, false},
                                           MaskCase{"Str2Num", "do_str2num", {kText, 0}, false},
                                           MaskCase{"WriteFlash", "WriteFlash", {0x6000, kList, 256, 2103}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fwtest
