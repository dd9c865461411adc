// Our ARMv4T interpreter on its own, where the reference engine cannot
// serve: the ARM7TDMI-S's own rules (unaligned words rotated, exception
// entries and their link registers, the ARMv5 and coprocessor instructions
// undefined, the banked registers, LDM/STM with the User bank and the base
// in the list, MSR's mode rules). Expected values come from the
// architecture's rules, written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arm/arm7.h"

namespace sim::arm {
namespace {

constexpr std::uint32_t kRam = 0x40000000;
constexpr std::uint32_t kRamSize = 0x1000;
constexpr std::uint32_t kCode = 0x100;
constexpr std::uint32_t kAbortAddress = 0x80000000;  // nothing there

// Flash-like code at 0 (4 KB) and RAM; anything else aborts.
class FlatBus : public Bus {
 public:
  std::uint8_t code[0x1000] = {};
  std::uint8_t ram[kRamSize] = {};
  bool read(std::uint32_t addr, unsigned size, std::uint32_t& v) override {
    const std::uint8_t* p = at(addr);
    if (!p) return false;
    v = 0;
    std::memcpy(&v, p, size);
    return true;
  }
  bool write(std::uint32_t addr, unsigned size, std::uint32_t v) override {
    if (addr - kRam >= kRamSize) return false;
    std::memcpy(ram + (addr - kRam), &v, size);
    return true;
  }
  std::uint32_t word(std::uint32_t addr) {
    std::uint32_t v = 0;
    read(addr, 4, v);
    return v;
  }
  void put(std::uint32_t addr, std::uint32_t v, unsigned size = 4) {
    std::memcpy(addr < kRam ? code + addr : ram + (addr - kRam), &v, size);
  }

 private:
  std::uint8_t* at(std::uint32_t addr) {
    if (addr < sizeof code) return code + addr;
    if (addr - kRam < kRamSize) return ram + (addr - kRam);
    return nullptr;
  }
};

struct Arm7Test : ::testing::Test {
  FlatBus bus;
  Arm7 core{bus};
  // ARM words (or Thumb halfwords) at kCode, the core there in `mode`.
  void program(const std::vector<std::uint32_t>& code, std::uint32_t mode = kModeSvc, bool thumb = false) {
    std::uint32_t a = kCode;
    for (std::uint32_t w : code) {
      bus.put(a, w, thumb ? 2 : 4);
      a += thumb ? 2 : 4;
    }
    core.set_cpsr(mode | kIrqMask | kFiqMask | (thumb ? kThumb : 0));
    core.set_reg(15, kCode);
  }
};

// LDR from an unaligned address: the aligned word rotated right by 8 times
// the address's low two bits; STR writes the aligned word.
TEST_F(Arm7Test, UnalignedWordsFollowTheArmv4Rules) {
  bus.put(kRam, 0x44332211);
  const std::uint32_t rotated[4] = {0x44332211, 0x11443322, 0x22114433, 0x33221144};
  for (std::uint32_t low = 0; low < 4; ++low) {
    program({0xE5910000});  // ldr r0, [r1]
    core.set_reg(1, kRam + low);
    core.step();
    EXPECT_EQ(core.reg(0), rotated[low]) << "address low bits " << low;
  }
  program({0xE5810000});  // str r0, [r1]
  core.set_reg(0, 0xA1B2C3D4);
  core.set_reg(1, kRam + 0x12);
  core.step();
  EXPECT_EQ(bus.word(kRam + 0x10), 0xA1B2C3D4u);
  // SWP at an unaligned address: the load rotated, the store aligned.
  bus.put(kRam + 0x20, 0x44332211);
  program({0xE1020091});  // swp r0, r1, [r2]
  core.set_reg(1, 0x55667788);
  core.set_reg(2, kRam + 0x21);
  core.step();
  EXPECT_EQ(core.reg(0), 0x11443322u);
  EXPECT_EQ(bus.word(kRam + 0x20), 0x55667788u);
}

struct EntryCase {
  const char* name;
  std::vector<std::uint32_t> code;
  bool thumb;
  std::uint32_t r0;  // for an address
  Exception kind;
  std::uint32_t mode, vector, lr;
  bool fiq_masked;
};

class ExceptionEntry : public ::testing::TestWithParam<EntryCase> {};

// The entry as the ARM7TDMI-S does it: the mode, the vector, the link
// register (from the instruction's address: SWI and undefined the next
// instruction, a prefetch abort +4, a data abort +8, an interrupt the next
// instruction +4), the SPSR the old CPSR, IRQ masked, ARM state.
TEST_P(ExceptionEntry, EntersTheModeWithItsLinkRegister) {
  const EntryCase& c = GetParam();
  FlatBus bus;
  Arm7 core(bus);
  std::uint32_t a = kCode;
  for (std::uint32_t w : c.code) {
    bus.put(a, w, c.thumb ? 2 : 4);
    a += c.thumb ? 2 : 4;
  }
  const std::uint32_t before = kModeUsr | kFlagC | (c.thumb ? kThumb : 0);
  core.set_cpsr(before);
  core.set_reg(15, c.code.empty() ? kAbortAddress : kCode);
  core.set_reg(0, c.r0);
  Step s;
  if (c.kind == Exception::Irq || c.kind == Exception::Fiq)
    s = core.take_interrupt(c.kind == Exception::Irq, c.kind == Exception::Fiq);
  else
    s = core.step();
  EXPECT_EQ(s.exception, c.kind);
  EXPECT_EQ(core.cpsr() & kModeMask, c.mode);
  EXPECT_EQ(core.reg(15), c.vector);
  EXPECT_EQ(core.reg(14), c.lr);
  EXPECT_EQ(core.spsr(), before);
  EXPECT_TRUE(core.cpsr() & kIrqMask);
  EXPECT_EQ((core.cpsr() & kFiqMask) != 0, c.fiq_masked);
  EXPECT_FALSE(core.thumb());
  EXPECT_EQ(core.banked(kModeUsr, 14), 0u);  // the User bank's LR untouched
}

INSTANTIATE_TEST_SUITE_P(
    Arm7, ExceptionEntry,
    ::testing::Values(
        EntryCase{"SwiArm", {0xEF000000}, false, 0, Exception::Swi, kModeSvc, vector::kSwi, kCode + 4, false},
        EntryCase{"SwiThumb", {0xDF00}, true, 0, Exception::Swi, kModeSvc, vector::kSwi, kCode + 2, false},
        EntryCase{"UndefinedArm",
                  {0xE7F000F0},
                  false,
                  0,
                  Exception::Undefined,
                  kModeUnd,
                  vector::kUndefined,
                  kCode + 4,
                  false},
        EntryCase{
            "UndefinedThumb", {0xDE00}, true, 0, Exception::Undefined, kModeUnd, vector::kUndefined, kCode + 2, false},
        EntryCase{"DataAbortArm",
                  {0xE5900000},
                  false,
                  kAbortAddress,
                  Exception::DataAbort,
                  kModeAbt,
                  vector::kDataAbort,
                  kCode + 8,
                  false},
        EntryCase{"DataAbortThumb",
                  {0x6800},
                  true,
                  kAbortAddress,
                  Exception::DataAbort,
                  kModeAbt,
                  vector::kDataAbort,
                  kCode + 8,
                  false},
        EntryCase{"PrefetchAbort",
                  {},
                  false,
                  0,
                  Exception::PrefetchAbort,
                  kModeAbt,
                  vector::kPrefetchAbort,
                  kAbortAddress + 4,
                  false},
        EntryCase{"IrqArm", {0xE1A00000}, false, 0, Exception::Irq, kModeIrq, vector::kIrq, kCode + 4, false},
        EntryCase{"IrqThumb", {0x46C0}, true, 0, Exception::Irq, kModeIrq, vector::kIrq, kCode + 4, false},
        EntryCase{"Fiq", {0xE1A00000}, false, 0, Exception::Fiq, kModeFiq, vector::kFiq, kCode + 4, true}),
    [](const ::testing::TestParamInfo<EntryCase>& i) { return std::string(i.param.name); });

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

struct UndefinedCase {
  const char* name;
  std::uint32_t insn;
  bool thumb;
};
void PrintTo(const UndefinedCase& c, std::ostream* os) { *os << c.name; }

class NotOnThisCore : public ::testing::TestWithParam<UndefinedCase> {};

// ARMv5 instructions and every coprocessor instruction: the undefined
// instruction trap, nothing else changed.
TEST_P(NotOnThisCore, TakesTheUndefinedInstructionTrap) {
  const UndefinedCase& c = GetParam();
  FlatBus bus;
  Arm7 core(bus);
  bus.put(kCode, c.insn, c.thumb ? 2 : 4);
  core.set_cpsr(kModeSys | (c.thumb ? kThumb : 0));
  core.set_reg(15, kCode);
  for (unsigned r = 0; r < 13; ++r) core.set_reg(r, kRam + 16 * r);
  const Step s = core.step();
  EXPECT_EQ(s.exception, Exception::Undefined);
  EXPECT_EQ(core.cpsr() & kModeMask, kModeUnd);
  EXPECT_EQ(core.reg(14), kCode + (c.thumb ? 2u : 4u));
  for (unsigned r = 0; r < 13; ++r) EXPECT_EQ(core.reg(r), kRam + 16 * r) << "r" << r;
  for (std::uint8_t b : bus.ram) ASSERT_EQ(b, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arm7, NotOnThisCore,
    ::testing::Values(UndefinedCase{"Clz", 0xE16F0F11, false}, UndefinedCase{"BlxRegister", 0xE12FFF31, false},
                      UndefinedCase{"Bkpt", 0xE1200070, false}, UndefinedCase{"Ldrd", 0xE1C020D0, false},
                      UndefinedCase{"Strd", 0xE1C020F0, false}, UndefinedCase{"Qadd", 0xE1010050, false},
                      UndefinedCase{"Smlabb", 0xE1000080, false}, UndefinedCase{"McrP15", 0xEE010F10, false},
                      UndefinedCase{"MrcP15", 0xEE100F10, false}, UndefinedCase{"CdpP1", 0xEE000100, false},
                      UndefinedCase{"LdcP1", 0xED910100, false}, UndefinedCase{"StcP1", 0xED810100, false},
                      UndefinedCase{"ThumbBlxRegister", 0x4788, true}, UndefinedCase{"ThumbBkpt", 0xBE00, true},
                      UndefinedCase{"ThumbBlxSuffix", 0xE800, true}),
    [](const ::testing::TestParamInfo<UndefinedCase>& i) { return std::string(i.param.name); });

// Each exception mode has its own SP and LR, FIQ its own r8..r14; System
// shares User's.
TEST_F(Arm7Test, EachModeHasItsBankedRegisters) {
  const std::uint32_t modes[] = {kModeUsr, kModeFiq, kModeIrq, kModeSvc, kModeAbt, kModeUnd};
  for (std::uint32_t m : modes) {
    core.set_cpsr(m);
    for (unsigned r = 8; r < 15; ++r) core.set_reg(r, m << 8 | r);
  }
  for (std::uint32_t m : modes) {
    core.set_cpsr(m);
    for (unsigned r = 8; r < 15; ++r) {
      // r8..r12 are FIQ's own, else User's (the last written by a mode other than FIQ: Undefined).
      const std::uint32_t owner = (r >= 13 || m == kModeFiq) ? m : kModeUnd;
      EXPECT_EQ(core.reg(r), owner << 8 | r) << "mode " << m << " r" << r;
      EXPECT_EQ(core.banked(m, r), owner << 8 | r);
    }
  }
  core.set_cpsr(kModeSys);
  EXPECT_EQ(core.reg(13), kModeUsr << 8 | 13);
}

// LDM/STM with S and no PC reach the User bank from an exception mode.
TEST_F(Arm7Test, BlockTransfersWithSUseTheUserBank) {
  core.set_cpsr(kModeUsr);
  core.set_reg(13, 0x1111);
  core.set_reg(14, 0x2222);
  program({0xE8C06000,    // stmia r0, {sp, lr}^
           0xE8D06000});  // ldmia r0, {sp, lr}^
  core.set_cpsr(kModeIrq);
  core.set_reg(13, 0xAAAA);
  core.set_reg(14, 0xBBBB);
  core.set_reg(0, kRam);
  core.step();
  EXPECT_EQ(bus.word(kRam), 0x1111u);
  EXPECT_EQ(bus.word(kRam + 4), 0x2222u);
  bus.put(kRam, 0x3333);
  bus.put(kRam + 4, 0x4444);
  core.step();
  EXPECT_EQ(core.reg(13), 0xAAAAu);  // IRQ's own untouched
  EXPECT_EQ(core.reg(14), 0xBBBBu);
  EXPECT_EQ(core.banked(kModeUsr, 13), 0x3333u);
  EXPECT_EQ(core.banked(kModeUsr, 14), 0x4444u);
}

// LDM with PC and S returns from an exception: CPSR from the SPSR.
TEST_F(Arm7Test, LdmWithPcAndSRestoresTheCpsr) {
  program({0xE8FD8000});  // ldmia sp!, {pc}^
  core.set_spsr(kModeUsr | kFlagZ | kThumb);
  core.set_reg(13, kRam);
  bus.put(kRam, 0x201);
  core.step();
  EXPECT_EQ(core.cpsr(), kModeUsr | kFlagZ | kThumb);
  EXPECT_EQ(core.reg(15), 0x200u);
  EXPECT_EQ(core.banked(kModeSvc, 13), kRam + 4);
}

// STM with the base in the list and write-back: the ARM7TDMI-S stores the
// original base when it is the first register, the written-back one else.
TEST_F(Arm7Test, StmStoresTheBaseAsTheArm7tdmiDoes) {
  program({0xE8A10003,    // stmia r1!, {r0, r1}
           0xE8A20006});  // stmia r2!, {r1, r2}
  core.set_reg(0, 0xCAFE);
  core.set_reg(1, kRam);
  core.step();
  EXPECT_EQ(bus.word(kRam), 0xCAFEu);
  EXPECT_EQ(bus.word(kRam + 4), kRam + 8);  // not first: the written-back value
  EXPECT_EQ(core.reg(1), kRam + 8);
  core.set_reg(1, 0xBEEF);
  core.set_reg(2, kRam + 0x40);
  core.step();
  EXPECT_EQ(bus.word(kRam + 0x40), 0xBEEFu);
  EXPECT_EQ(bus.word(kRam + 0x44), kRam + 0x48);  // not first again
  // First (lowest) in the list: the original base.
  program({0xE8A30018});  // stmia r3!, {r3, r4}
  core.set_reg(3, kRam + 0x80);
  core.set_reg(4, 7);
  core.step();
  EXPECT_EQ(bus.word(kRam + 0x80), kRam + 0x80);
}

// MSR: User mode writes the flags alone; a privileged mode changes mode
// (and bank); an SPSR write needs a mode that has one.
TEST_F(Arm7Test, MsrFollowsTheModeRules) {
  program({0xE321F0D3,    // msr cpsr_c, #0xD3 (Supervisor)
           0xE328F20F});  // msr cpsr_f, #0xF0000000
  core.set_cpsr(kModeUsr);
  core.step();
  EXPECT_EQ(core.cpsr() & kModeMask, kModeUsr);
  core.step();
  EXPECT_EQ(core.cpsr(), kModeUsr | kFlagN | kFlagZ | kFlagC | kFlagV);
  program({0xE321F0D2,    // msr cpsr_c, #0xD2 (IRQ)
           0xE369F0A5});  // msr spsr_fc, #0xA5
  core.set_cpsr(kModeSvc);
  core.set_reg(13, 0x5151);
  core.step();
  EXPECT_EQ(core.cpsr() & kModeMask, kModeIrq);
  EXPECT_NE(core.reg(13), 0x5151u);
  EXPECT_EQ(core.banked(kModeSvc, 13), 0x5151u);
  core.step();
  EXPECT_EQ(core.spsr(), 0xA5u);
}

// Thumb BL (two halves) links with bit 0 set; BX back to ARM state.
TEST_F(Arm7Test, ThumbBranchWithLinkAndExchange) {
  program({0xF000, 0xF806}, kModeSvc, true);  // bl kCode + 4 + 12
  core.step();
  core.step();
  EXPECT_EQ(core.reg(15), kCode + 4 + 12);
  EXPECT_EQ(core.reg(14), (kCode + 4) | 1);
  bus.put(kCode + 16, 0x4708, 2);  // bx r1
  core.set_reg(1, 0x200);
  core.step();
  EXPECT_FALSE(core.thumb());
  EXPECT_EQ(core.reg(15), 0x200u);
}

}  // namespace
}  // namespace sim::arm
