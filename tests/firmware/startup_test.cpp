// Reset and start-up: the vector table and link symbols of the linked demo
// program, and what Reset_Handler leaves behind when main is entered.
#include <algorithm>
#include <map>

#include "firmware_fixture.h"

namespace fwtest {
namespace {

using namespace sim::cpsr;

// Vector table words.
constexpr std::uint32_t kLdrPcAddrWord = 0xE59FF018;     // ldr pc, [pc, #0x18]: its address word
constexpr std::uint32_t kNop = 0xE1A00000;               // mov r0, r0
constexpr std::uint32_t kLdrPcVicVectAddr = 0xE51FFFF0;  // ldr pc, [pc, #-0xFF0]
constexpr std::uint32_t kLdrPcFiqAddr = 0xE59FF010;      // ldr pc, [pc, #0x10]
constexpr std::uint32_t kResetHandlerAddr = 0x3C;
// Address words after the eight vectors.
constexpr std::uint32_t kResetAddrWord = 0x20;
constexpr std::uint32_t kUndefAddrWord = 0x24;  // then SWI, PAbt, DAbt, FIQ
constexpr std::uint32_t kSpareWord = 0x38;
constexpr std::uint32_t kFlashSize = 32 * 1024;

// Memory layout.
constexpr std::uint32_t kDataStart = 0x40000200;
constexpr std::uint32_t kStackEnd = 0x40001EDC;
constexpr std::uint32_t kSystemStackTop = 0x40001DCC;
constexpr std::uint32_t kDataSize = 84;

// Stack pointers after start-up, by mode.
const std::map<std::uint32_t, std::uint32_t> kStackPointers = {
    {kModeUnd, 0x40001EDC}, {kModeAbt, 0x40001ED8}, {kModeFiq, 0x40001ED4},
    {kModeIrq, 0x40001ED0}, {kModeSvc, 0x40001DD0}, {kModeSys, 0x40001DCC},
};

constexpr std::uint8_t kGarbage = 0xA5;
constexpr unsigned kSerialPins = 17;
constexpr unsigned kUart0SerialPin = 16;

// Loads an image and runs it from reset to the first instruction of main,
// with every RAM byte pre-set to garbage.
class StartupTest : public FirmwareTest {
 protected:
  void SetUp() override {}

  void reset_to_main(const std::string& elf) {
    board.load(elf);
    std::fill(board.ram().begin(), board.ram().end(), kGarbage);
    ASSERT_TRUE(board.run_to(sym("main"), 10 * kMillisecond)) << log.str();
  }

  void expect_fresh_variables() {
    EXPECT_EQ(read_int("SERINtimeout"), 500000);
    EXPECT_EQ(read_u8("SPImode"), 1);
    EXPECT_EQ(read_u8("sector_erased"), 0xFF);
    EXPECT_EQ(read_u8("lastSERpin"), 0xFF);
    for (unsigned i = 0; i < kSerialPins; ++i)
      EXPECT_EQ(board.read32(sym("SERbauds") + 4 * i), i == kUart0SerialPin ? 19200u : 0u) << "SERbauds[" << i << "]";
    const std::uint32_t bss = sym("_bss_start"), bss_end = sym("_bss_end");
    ASSERT_LT(bss, bss_end);
    const auto bytes = read_bytes(bss, bss_end - bss);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ(bytes[i], 0) << "bss byte at 0x" << std::hex << bss + i << " ("
                             << board.image().symbol_at(bss + static_cast<std::uint32_t>(i)) << ")";
  }

  void expect_modes_and_stacks() {
    sim::Cpu& cpu = board.cpu();
    EXPECT_EQ(cpu.cpsr() & (kModeMask | kIrqMask | kFiqMask | kThumb), kModeSys | kIrqMask | kFiqMask);
    for (const auto& [mode, sp] : kStackPointers) EXPECT_EQ(cpu.banked_sp(mode), sp) << "mode 0x" << std::hex << mode;
    EXPECT_EQ(cpu.reg(13), kSystemStackTop);
  }
};

TEST_F(StartupTest, DemoImageHasTheVectorTableAndLayout) {
  board.load(kAssertPinElf);
  const sim::ElfImage& image = board.image();
  EXPECT_EQ(image.entry(), 0u);
  EXPECT_EQ(sym("_startup"), 0u);
  EXPECT_EQ(sym("_vectors"), 0u);

  const std::uint32_t expected_words[] = {kLdrPcAddrWord,    kLdrPcAddrWord, kLdrPcAddrWord,
                                          kLdrPcAddrWord,    kLdrPcAddrWord, kNop,
                                          kLdrPcVicVectAddr, kLdrPcFiqAddr,  kResetHandlerAddr};
  for (std::uint32_t i = 0; i < std::size(expected_words); ++i)
    EXPECT_EQ(board.read32(4 * i), expected_words[i]) << "vector word at 0x" << std::hex << 4 * i;
  const char* handlers[] = {"UNDEF_Routine", "SWI_Routine", "PAbt_Routine", "DAbt_Routine", "FIQ_Routine"};
  for (std::uint32_t i = 0; i < std::size(handlers); ++i)
    EXPECT_EQ(board.read32(kUndefAddrWord + 4 * i), sym(handlers[i])) << handlers[i];
  EXPECT_EQ(board.read32(kSpareWord), 0u);
  EXPECT_EQ(sym("Reset_Handler"), kResetHandlerAddr);
  EXPECT_EQ(sym("Reset_Addr"), kResetAddrWord);

  EXPECT_EQ(sym("_data"), kDataStart);
  EXPECT_EQ(sym("_stack_end"), kStackEnd);
  EXPECT_EQ(sym("_bss_start"), sym("_edata"));
  EXPECT_EQ(sym("_end"), sym("_bss_end"));
  EXPECT_EQ(sym("_edata") - sym("_data"), kDataSize);
  EXPECT_LE(sym("_end"), kSystemStackTop);
  for (const char* s : {"_etext", "_data", "_edata", "_bss_start", "_bss_end", "_end", "_stack_end"})
    EXPECT_EQ(sym(s) % 4, 0u) << s;
  EXPECT_LE(sym("_etext") + kDataSize, kFlashSize) << "the data image fits in flash";
}

TEST_F(StartupTest, DataImageIsCopiedAndBssClearedBeforeMain) {
  reset_to_main(kFwlibElf);
  expect_fresh_variables();
  // The initialised area is the flash image at _etext, word for word.
  EXPECT_EQ(read_bytes(sym("_data"), kDataSize), read_bytes(sym("_etext"), kDataSize));
  // Nothing above the bss and below the stacks was touched.
  EXPECT_EQ(board.read8(sym("_end")), kGarbage);
  EXPECT_EQ(board.read8(kDataStart - 1), kGarbage);
}

// A user's program whose variables the compiler aligns to 8 (long long,
// double, int[12][6]): its zero-initialised data start past the end of
// the initialised data, at their own alignment; start-up copies exactly
// the one and clears exactly the other, and the program computes with them.
TEST_F(StartupTest, DataAlignedToEightIsCopiedAndClearedExactly) {
  reset_to_main(std::string(TEST_PROGRAMS_DIR) + "/aligned_data.elf");
  const std::uint32_t edata = sym("_edata"), bss = sym("_bss_start"), bss_end = sym("_bss_end");
  ASSERT_GT(bss, edata) << "the program's case: a gap between the initialised and the zero-initialised data";
  // The ABI aligns a long long and a double to 8.
  for (const char* name : {"init_ll", "init_double", "zero_ll", "zero_double"}) EXPECT_EQ(sym(name) % 8, 0u) << name;
  auto read64 = [&](const std::string& name) {
    return board.read32(sym(name)) | std::uint64_t{board.read32(sym(name) + 4)} << 32;
  };
  constexpr std::uint64_t kTwoAndAHalf = 0x4004000000000000;  // IEEE 754: 1.25 x 2^1
  constexpr std::uint64_t kEighteen = 0x4032000000000000;     // 1.125 x 2^4
  constexpr int kRows = 12, kColumns = 6;
  EXPECT_EQ(read64("init_ll"), static_cast<std::uint64_t>(-5000000000LL));
  EXPECT_EQ(read64("init_double"), kTwoAndAHalf);
  auto init_cell = [](int r, int c) { return r < 2 ? r * kColumns + c + 1 : 0; };
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      EXPECT_EQ(board.read32(sym("init_grid") + 4 * (r * kColumns + c)), static_cast<std::uint32_t>(init_cell(r, c)));
  const auto cleared = read_bytes(bss, bss_end - bss);
  EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0), static_cast<std::ptrdiff_t>(cleared.size()));
  // Nothing else was written: the padding before the bss and the byte after it.
  for (std::uint32_t a = edata; a < bss; ++a) EXPECT_EQ(board.read8(a), kGarbage) << "padding at 0x" << std::hex << a;
  EXPECT_EQ(board.read8(bss_end), kGarbage);

  ASSERT_TRUE(board.run_until([&] { return read_int("aligned_done") == 1; }, 100 * kMillisecond)) << log.str();
  EXPECT_EQ(read_int("aligned_errors"), 0) << "main found its statics as start-up should leave them";
  constexpr int kCells = kRows * kColumns;
  EXPECT_EQ(read64("aligned_total"), 0x0123456789ABCDEFull + kCells * (kCells - 1) / 2);
  EXPECT_EQ(read64("aligned_mean"), kEighteen) << "0.25 added 72 times";
  EXPECT_EQ(read64("zero_ll"), read64("aligned_total"));
  EXPECT_EQ(read64("zero_double"), kEighteen);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      EXPECT_EQ(board.read32(sym("zero_grid") + 4 * (r * kColumns + c)),
                static_cast<std::uint32_t>(r * kColumns + c + init_cell(r, c)));
}

TEST_F(StartupTest, MainIsEnteredInSystemModeWithEveryStack) {
  reset_to_main(kFwlibElf);
  expect_modes_and_stacks();
}

TEST_F(StartupTest, DemoProgramStartsTheSameWay) {
  reset_to_main(kAssertPinElf);
  expect_fresh_variables();
  expect_modes_and_stacks();
}

// A fault handler restarts the program by jumping to address 0 from its own
// mode: every variable starts afresh.
TEST_F(StartupTest, RestartThroughAddressZeroStartsEveryVariableAfresh) {
  boot(kFwlibElf);
  ASSERT_FALSE(HasFailure());
  for (std::uint32_t mode : {kModeSys, kModeAbt, kModeUnd}) {
    SCOPED_TRACE(mode);
    // Change every variable, as a program would have.
    for (std::uint32_t a = sym("_data"); a < sym("_bss_end"); ++a) board.write8(a, kGarbage);
    board.cpu().set_cpsr(mode | kIrqMask | kFiqMask);
    board.cpu().set_reg(15, 0);
    ASSERT_TRUE(board.run_to(sym("main"), 10 * kMillisecond)) << log.str();
    expect_fresh_variables();
    expect_modes_and_stacks();
    ASSERT_TRUE(board.run_to(idle_pc(), 100 * kMillisecond)) << log.str();
  }
  EXPECT_TRUE(no_faults());
}

}  // namespace
}  // namespace fwtest

namespace fwtest {
namespace {

// main must not return; one that does comes back to main_returned and waits
// there, instead of running on into whatever follows it.
TEST_F(StartupTest, AMainThatReturnsWaitsInMainReturned) {
  reset_to_main(TEST_PROGRAMS_DIR "/main_returns.elf");
  board.run_for(20 * sim::kMillisecond);
  EXPECT_EQ(board.cpu().reg(15), sym("main_returned"));
  EXPECT_TRUE(board.cpu().exceptions().empty() || board.cpu().exceptions().back().kind == sim::ExceptionKind::Irq)
      << "no fault";
  EXPECT_EQ(board.cpu().cpsr() & kModeMask, kModeSys);
}

}  // namespace
}  // namespace fwtest
