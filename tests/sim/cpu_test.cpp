// The core on its own: exception entry as an ARM7TDMI does it, interrupts
// returning to the interrupted code, aborts outside the memory map, and
// the cycle model. Programs are hand-assembled ARM words in flash.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

#include "board/board.h"
#include "cpu/cycle_model.h"
#include "cpu/unicorn_fast_stores.h"
#include "engines.h"

namespace sim {
namespace {

namespace op {
constexpr std::uint32_t kBranchTo0x40 = 0xEA00000E;        // b 0x40 (from 0x00)
constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;          // b .
constexpr std::uint32_t kUndefined = 0xE7F000F0;           // permanently undefined
constexpr std::uint32_t kSwi = 0xEF000000;                 // swi 0
constexpr std::uint32_t kLdrR0R1 = 0xE5910000;             // ldr r0, [r1]
constexpr std::uint32_t kMovPcR1 = 0xE1A0F001;             // mov pc, r1
constexpr std::uint32_t kMvnR1Ff = 0xE3E010FF;             // mvn r1, #0xFF  (r1 = 0xFFFFFF00)
constexpr std::uint32_t kMovR0_2 = 0xE3A00002;             // mov r0, #2
constexpr std::uint32_t kStrVicIntEnable = 0xE5010EF0;     // str r0, [r1, #-0xEF0]  (0xFFFFF010)
constexpr std::uint32_t kStrVicSoftInt = 0xE5010EE8;       // str r0, [r1, #-0xEE8]  (0xFFFFF018)
constexpr std::uint32_t kStrVicSoftIntClear = 0xE5010EE4;  // str r0, [r1, #-0xEE4]  (0xFFFFF01C)
constexpr std::uint32_t kMsrSysIrqOn = 0xE321F01F;         // msr cpsr_c, #0x1F
constexpr std::uint32_t kPushScratch = 0xE92D500F;         // push {r0-r3, r12, lr}
constexpr std::uint32_t kPopScratch = 0xE8BD500F;          // pop {r0-r3, r12, lr}
constexpr std::uint32_t kSubsPcLr4 = 0xE25EF004;           // subs pc, lr, #4
constexpr std::uint32_t kAddR6 = 0xE2866001;               // add r6, r6, #1
constexpr std::uint32_t kAddR7 = 0xE2877001;               // add r7, r7, #1
constexpr std::uint32_t kNop = 0xE1A00000;                 // mov r0, r0
constexpr std::uint32_t kMcrP15Control = 0xEE010F10;       // mcr p15, 0, r0, c1, c0, 0
constexpr std::uint32_t kMcrneP15Control = 0x1E010F10;     // mcrne p15, 0, r0, c1, c0, 0
constexpr std::uint32_t kMcreqP15Control = 0x0E010F10;     // mcreq p15, 0, r0, c1, c0, 0
constexpr std::uint32_t kMrcP15Id = 0xEE100F10;            // mrc p15, 0, r0, c0, c0, 0
constexpr std::uint32_t kMcrP14 = 0xEE000E10;              // mcr p14, 0, r0, c0, c0, 0
constexpr std::uint32_t kCdpP1 = 0xEE000100;               // cdp p1, 0, c0, c0, c0, 0
constexpr std::uint32_t kLdcP1 = 0xED910100;               // ldc p1, c0, [r1]
constexpr std::uint32_t kStcP1 = 0xED810100;               // stc p1, c0, [r1]
inline std::uint32_t mov_imm(unsigned rd, unsigned imm8) { return 0xE3A00000u | (rd << 12) | imm8; }
}  // namespace op

constexpr std::uint32_t kMain = 0x40;
constexpr std::uint32_t kSysNoIrqMask = cpsr::kModeSys;  // System mode, IRQ and FIQ enabled

// On each engine (the parameter).
struct CpuFixture : ::testing::TestWithParam<CoreKind> {
  std::ostringstream log;
  Board board{BoardOptions{true, &log, true, GetParam()}};

  // Vectors that spin on themselves, reset branching to kMain, a main program.
  void program(const std::vector<std::uint32_t>& main_code) {
    std::vector<std::uint32_t> vectors(8, op::kBranchSelf);
    vectors[0] = op::kBranchTo0x40;
    board.load_flash_words(0, vectors);
    board.load_flash_words(kMain, main_code);
    // A distinct stack for each mode, then System mode at kMain.
    const std::pair<std::uint32_t, std::uint32_t> stacks[] = {
        {cpsr::kModeUnd, 0x40001F00}, {cpsr::kModeAbt, 0x40001E00}, {cpsr::kModeFiq, 0x40001D00},
        {cpsr::kModeIrq, 0x40001C00}, {cpsr::kModeSvc, 0x40001B00}, {cpsr::kModeSys, 0x40001A00}};
    for (auto [mode, sp] : stacks) {
      board.cpu().set_cpsr(mode | cpsr::kIrqMask | cpsr::kFiqMask);
      board.cpu().set_reg(13, sp);
    }
    board.cpu().set_cpsr(kSysNoIrqMask);
    board.cpu().set_reg(15, kMain);
  }
};

struct ExceptionCase {
  const char* name;
  std::vector<std::uint32_t> code;
  std::uint32_t r1;
  ExceptionKind kind;
  std::uint32_t mode, vector, lr, stack;
};

TEST_P(CpuFixture, ExceptionEntryMatchesTheArm7tdmi) {
  const ExceptionCase cases[] = {
      {"undefined",
       {op::kNop, op::kUndefined},
       0,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
      {"swi", {op::kNop, op::kSwi}, 0, ExceptionKind::Swi, cpsr::kModeSvc, vector::kSwi, 0x48, 0x40001B00},
      {"data abort",
       {op::kNop, op::kLdrR0R1},
       0x80000000,
       ExceptionKind::DataAbort,
       cpsr::kModeAbt,
       vector::kDataAbort,
       0x4C,
       0x40001E00},
      {"prefetch abort",
       {op::kNop, op::kMovPcR1},
       0x00100000,
       ExceptionKind::PrefetchAbort,
       cpsr::kModeAbt,
       vector::kPrefetchAbort,
       0x00100004,
       0x40001E00},
      {"store to flash",
       {op::kNop, 0xE5810000 /* str r0, [r1] */},
       0x100,
       ExceptionKind::DataAbort,
       cpsr::kModeAbt,
       vector::kDataAbort,
       0x4C,
       0x40001E00},
      {"load from a gap between peripherals",
       {op::kNop, op::kLdrR0R1},
       0xE0100000,
       ExceptionKind::DataAbort,
       cpsr::kModeAbt,
       vector::kDataAbort,
       0x4C,
       0x40001E00},
      {"load past the end of RAM",
       {op::kNop, op::kLdrR0R1},
       0x40002000,
       ExceptionKind::DataAbort,
       cpsr::kModeAbt,
       vector::kDataAbort,
       0x4C,
       0x40001E00},
      // The ARM7TDMI-S has no coprocessor: every coprocessor instruction is
      // undefined (the engine's own CP15 must not answer).
      {"mcr p15 (would enable an MMU)",
       {op::mov_imm(0, 1), op::kMcrP15Control},
       0,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
      {"mrc p15",
       {op::kNop, op::kMrcP15Id},
       0,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
      {"mcrne p15, condition passing",
       {op::kNop, op::kMcrneP15Control},
       0,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
      {"cdp",
       {op::kNop, op::kCdpP1},
       0,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
      {"ldc",
       {op::kNop, op::kLdcP1},
       0x40000000,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
      {"stc",
       {op::kNop, op::kStcP1},
       0x40000000,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
      {"mcr p14 (debug)",
       {op::kNop, op::kMcrP14},
       0,
       ExceptionKind::Undefined,
       cpsr::kModeUnd,
       vector::kUndefined,
       0x48,
       0x40001F00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.reset();
    program(c.code);
    board.cpu().set_reg(1, c.r1);
    board.run_for(10 * kMicrosecond);
    const Cpu& cpu = board.cpu();
    ASSERT_EQ(cpu.exceptions().size(), 1u);
    EXPECT_EQ(cpu.exceptions()[0].kind, c.kind);
    const std::uint32_t now = board.cpu().cpsr();
    EXPECT_EQ(now & cpsr::kModeMask, c.mode);
    EXPECT_TRUE(now & cpsr::kIrqMask);
    EXPECT_FALSE(now & cpsr::kFiqMask);  // only FIQ and reset mask FIQ
    EXPECT_EQ(board.cpu().reg(15), c.vector);
    EXPECT_EQ(board.cpu().reg(14), c.lr);
    EXPECT_EQ(board.cpu().spsr(), kSysNoIrqMask);
    EXPECT_EQ(board.cpu().reg(13), c.stack);  // the mode's own banked stack pointer
    EXPECT_EQ(board.cpu().banked_sp(cpsr::kModeSys), 0x40001A00u);
  }
}

// A coprocessor instruction whose condition fails is skipped like any other
// (1 cycle, no trap); one run from RAM traps as one in flash does.
TEST_P(CpuFixture, CoprocessorInstructionsTrapOnlyWhenTheyExecute) {
  program({op::kNop, op::kMcreqP15Control, op::kBranchSelf});  // Z clear: eq fails
  board.run_for(10 * kMicrosecond);
  EXPECT_TRUE(board.cpu().exceptions().empty());
  EXPECT_EQ(board.cpu().reg(15), kMain + 8);

  board.reset();
  program({op::kMovPcR1});
  const std::uint32_t ram_code = 0x40000100;
  const std::uint32_t words[] = {op::kNop, op::kMcrP15Control, op::kBranchSelf};
  ASSERT_TRUE(board.cpu().write_memory(ram_code, words, sizeof words));
  board.cpu().set_reg(1, ram_code);
  board.run_for(10 * kMicrosecond);
  ASSERT_EQ(board.cpu().exceptions().size(), 1u);
  EXPECT_EQ(board.cpu().exceptions()[0].kind, ExceptionKind::Undefined);
  EXPECT_EQ(board.cpu().exceptions()[0].address, ram_code + 4);
  EXPECT_EQ(board.cpu().reg(14), ram_code + 8);
  EXPECT_EQ(board.cpu().reg(15), vector::kUndefined);
}

// Main enables VIC source 1 (software), unmasks IRQ and raises it; the
// handler clobbers r0-r3 and r12, clears the source and returns.
std::vector<std::uint32_t> irq_program() {
  return {
      op::kMvnR1Ff,         op::kMovR0_2,
      op::kStrVicIntEnable,  // 0x40: VICIntEnable = 1 << 1
      op::mov_imm(4, 0x44), op::mov_imm(5, 0x55),
      op::mov_imm(2, 0x22),                         // 0x4C
      op::mov_imm(3, 0x33), op::mov_imm(12, 0xCC),  // 0x58
      op::kMsrSysIrqOn,                             // 0x60: unmask IRQ
      op::kStrVicSoftInt,                           // 0x64: raise source 1
      op::kAddR6,           op::kAddR6,             // 0x68, 0x6C
      op::kBranchSelf,                              // 0x70
  };
}
std::vector<std::uint32_t> irq_handler() {
  return {op::kPushScratch,   op::mov_imm(0, 0), op::mov_imm(2, 0), op::mov_imm(3, 0),
          op::mov_imm(12, 0), op::kMvnR1Ff,      op::kMovR0_2,      op::kStrVicSoftIntClear,
          op::kAddR7,         op::kPopScratch,   op::kSubsPcLr4};
}

TEST_P(CpuFixture, IrqReturnsToTheInterruptedCodeWithItsRegisters) {
  program(irq_program());
  board.load_flash_words(vector::kIrq, {0xEA000038});  // b 0x100
  board.load_flash_words(0x100, irq_handler());
  board.run_for(20 * kMicrosecond);
  const Cpu& cpu = board.cpu();
  ASSERT_EQ(cpu.exceptions().size(), 1u);
  EXPECT_EQ(cpu.exceptions()[0].kind, ExceptionKind::Irq);
  EXPECT_EQ(cpu.exceptions()[0].address, 0x68u);  // the instruction after the store that raised it
  EXPECT_EQ(cpu.exceptions()[0].lr, 0x6Cu);
  EXPECT_EQ(board.cpu().reg(6), 2u);  // both adds ran exactly once
  EXPECT_EQ(board.cpu().reg(7), 1u);  // one interrupt
  const std::uint32_t expect[] = {2, 0xFFFFFF00, 0x22, 0x33, 0x44, 0x55};
  for (unsigned r = 0; r < 6; ++r) EXPECT_EQ(board.cpu().reg(r), expect[r]) << "r" << r;
  EXPECT_EQ(board.cpu().reg(12), 0xCCu);
  EXPECT_EQ(board.cpu().reg(13), 0x40001A00u);
  EXPECT_EQ(board.cpu().cpsr() & 0xFF, kSysNoIrqMask);
  EXPECT_EQ(board.cpu().reg(15), 0x70u);
}

TEST_P(CpuFixture, MaskedIrqWaitsAndFiqMasksBoth) {
  // With I set, a pending IRQ is not taken.
  program({op::kMvnR1Ff, op::kMovR0_2, op::kStrVicIntEnable, op::kStrVicSoftInt, op::kBranchSelf});
  board.cpu().set_cpsr(cpsr::kModeSys | cpsr::kIrqMask);
  board.run_for(10 * kMicrosecond);
  EXPECT_TRUE(board.cpu().exceptions().empty());
  // Select source 1 as FIQ (VICIntSelect) and unmask FIQ only.
  board.write32(0xFFFFF00C, 1u << 1);
  board.run_for(10 * kMicrosecond);
  ASSERT_EQ(board.cpu().exceptions().size(), 1u);
  EXPECT_EQ(board.cpu().exceptions()[0].kind, ExceptionKind::Fiq);
  EXPECT_EQ(board.cpu().cpsr() & 0xFF, cpsr::kModeFiq | cpsr::kIrqMask | cpsr::kFiqMask);
  EXPECT_EQ(board.cpu().reg(15), vector::kFiq);
  EXPECT_EQ(board.cpu().reg(14), board.cpu().exceptions()[0].address + 4);
  EXPECT_EQ(board.cpu().reg(13), 0x40001D00u);
}

// A breakpoint or a return trap set on code that has run many times (our
// engine keeps per-instruction facts about such code) stops the core there.
TEST_P(CpuFixture, TrapsSetOnCodeThatHasRunStopBeforeIt) {
  constexpr std::uint32_t kBranchBackTo0x40 = 0xEAFFFFFC;  // b 0x40 (from 0x48)
  program({op::kAddR6, op::kAddR7, kBranchBackTo0x40});
  board.run_for(100 * kMicrosecond);
  ASSERT_GT(board.cpu().reg(6), 50u);
  board.cpu().set_breakpoint(kMain + 4);
  EXPECT_EQ(board.run_for(10 * kMicrosecond), StopReason::Breakpoint);
  EXPECT_EQ(board.cpu().reg(15), kMain + 4);
  EXPECT_EQ(board.cpu().reg(6), board.cpu().reg(7) + 1);  // the add of r7 has not run
  board.cpu().set_breakpoint(Cpu::kNoBreakpoint);
  board.cpu().set_return_trap(kMain + 8);
  EXPECT_EQ(board.run_for(10 * kMicrosecond), StopReason::Breakpoint);
  EXPECT_EQ(board.cpu().reg(15), kMain + 8);
  EXPECT_EQ(board.cpu().reg(6), board.cpu().reg(7));
  board.cpu().set_return_trap(Cpu::kNoBreakpoint);
  EXPECT_EQ(board.run_for(10 * kMicrosecond), StopReason::TimeLimit);
}

INSTANTIATE_TEST_SUITE_P(Engines, CpuFixture, ::testing::ValuesIn(kEngines), EngineName());

TEST(CycleModel, TableFollowsTheArm7tdmiTimings) {
  struct Case {
    std::uint32_t insn;
    unsigned cycles;
    const char* what;
  } cases[] = {
      {0xE2800001, 1, "add r0, r0, #1"},
      {0xE0800211, 2, "add r0, r0, r1, lsl r2 (register shift)"},
      {0xE1A0F00E, 3, "mov pc, lr"},
      {0xE5910000, 3, "ldr r0, [r1]"},
      {0xE591F000, 5, "ldr pc, [r1]"},
      {0xE5810000, 2, "str r0, [r1]"},
      {0xE8BD000F, 6, "ldmia sp!, {r0-r3}"},
      {0xE8BD800F, 9, "ldmia sp!, {r0-r3, pc}"},
      {0xE92D000F, 5, "stmdb sp!, {r0-r3}"},
      {0xEAFFFFFE, 3, "b ."},
      {0xE12FFF1E, 3, "bx lr"},
      {0xE10F0000, 1, "mrs r0, cpsr"},
      {0xE1D000B0, 3, "ldrh r0, [r0]"},
      {0xE1C000B0, 2, "strh r0, [r0]"},
      {0xE1010092, 4, "swp r0, r2, [r1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_timing(c.insn).cycles, c.cycles) << c.what;
  EXPECT_EQ(decode_timing(0x1A000000).cond, 0x1);  // bne
  // Early termination (the TRM's m): a signed multiply stops at upper bits
  // all zeros or all ones, an unsigned long one at zeros only.
  const struct {
    std::uint32_t rs;
    unsigned is_signed, is_unsigned;
  } multipliers[] = {{0x7F, 1, 1},     {0xFFFFFF80, 1, 4}, {0x1234, 2, 2},     {0xFFFF8000, 2, 4},
                     {0x123456, 3, 3}, {0xFF800000, 3, 4}, {0x12345678, 4, 4}, {0xFFFFFFFF, 1, 4}};
  for (const auto& m : multipliers) {
    EXPECT_EQ(multiply_cycles(m.rs, true), m.is_signed) << std::hex << m.rs;
    EXPECT_EQ(multiply_cycles(m.rs, false), m.is_unsigned) << std::hex << m.rs;
  }
  EXPECT_FALSE(decode_timing(0xE0810392).mul_signed);  // umull r0, r1, r2, r3
  EXPECT_TRUE(decode_timing(0xE0C10392).mul_signed);   // smull r0, r1, r2, r3
}

TEST(CycleModel, FlashLinesThroughTheAccelerator) {
  FlashTiming f;
  f.configure(2, 3);
  f.invalidate();
  EXPECT_EQ(f.fetch(0x100), 2u);  // a new line: MAMTIM cycles in all
  EXPECT_EQ(f.fetch(0x104), 0u);  // same line
  EXPECT_EQ(f.fetch(0x110), 0u);  // next line: prefetched
  EXPECT_EQ(f.fetch(0x200), 2u);  // jump elsewhere
  EXPECT_EQ(f.fetch(0x110), 0u);  // back into the branch trail buffer
  f.configure(0, 3);
  EXPECT_EQ(f.fetch(0x114), 2u);  // accelerator off: every fetch waits
}

TEST_P(CpuFixture, CyclesFollowTheTableAndTheClock) {
  // 0x40: add, add, b .  — with the accelerator off every fetch costs MAMTIM (7 at reset).
  program({op::kAddR6, op::kAddR6, op::kBranchSelf});
  const std::uint64_t before = board.clock().cycles();
  board.run_for(1 * kMicrosecond);  // 20 cycles at the 20 MHz crystal
  EXPECT_EQ(board.cpu().reg(6), 2u);
  EXPECT_GE(board.clock().cycles() - before, 20u);
  EXPECT_LT(board.clock().cycles() - before, 20u + 16u);  // at most one instruction past
  EXPECT_EQ(board.clock().cclk_hz(), 20'000'000u);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// Code in RAM that patches itself: the store must reach the code that runs
// next (the simulator's fast store path must step aside for RAM code). The
// program in flash first stores into that RAM page, so the engine holds a
// TLB entry for it made while the fast path was in force.
// RAM code that patches its first instruction (mov r1, #1 to mov r1, #2)
// and runs it again: r2 counts the passes, and it ends at its last word.
constexpr std::uint32_t kSelfPatchingCode[] = {
    0xE3A01001,  // 0x00: mov r1, #1   (patched to mov r1, #2)
    0xE2822001,  // 0x04: add r2, r2, #1
    0xE3520002,  // 0x08: cmp r2, #2
    0x0A000003,  // 0x0C: beq 0x20
    0xE59F0004,  // 0x10: ldr r0, [pc, #4]   (the word at 0x1C)
    0xE50F001C,  // 0x14: str r0, [pc, #-0x1C] (to 0x00)
    0xEAFFFFF8,  // 0x18: b 0x00
    0xE3A01002,  // 0x1C: mov r1, #2
    0xEAFFFFFE,  // 0x20: b .
};

TEST_P(CpuFixture, SelfModifyingCodeInRamRunsThePatchedInstruction) {
  const bool was = unicorn_fast_stores::set_active(true);
  program({0xE5810000,    // str r0, [r1]
           0xE1A0F003});  // mov pc, r3
  const std::uint32_t base = 0x40001000;
  board.cpu().set_reg(1, base + 0x100);
  board.cpu().set_reg(3, base);
  for (std::uint32_t i = 0; i < std::size(kSelfPatchingCode); ++i) board.write32(base + 4 * i, kSelfPatchingCode[i]);
  board.run_for(20 * kMicrosecond);
  EXPECT_EQ(board.cpu().reg(2), 2u);
  EXPECT_EQ(board.cpu().reg(1), 2u);
  EXPECT_EQ(board.cpu().reg(15), base + 0x20);
  unicorn_fast_stores::set_active(was);
}

// Code that changes after it ran once runs as changed: a store of the core
// into its own code in RAM, a host write into RAM, new flash contents. Our
// engine decodes each instruction once and must decode these again.
enum class CodeChange { CoreStore, HostWrite, FlashReload };
struct ChangedCodeCase {
  const char* name;
  CoreKind core;
  CodeChange change;
};
void PrintTo(const ChangedCodeCase& c, std::ostream* os) { *os << c.name; }
class ChangedCode : public ::testing::TestWithParam<ChangedCodeCase> {};

TEST_P(ChangedCode, RunsTheNewInstruction) {
  const ChangedCodeCase& c = GetParam();
  std::ostringstream log;
  Board board{BoardOptions{true, &log, true, c.core}};
  const bool was = unicorn_fast_stores::set_active(true);
  const std::uint32_t ram_code = 0x40001000;
  const std::uint32_t at = c.change == CodeChange::FlashReload ? kMain : ram_code;
  board.load_flash_words(0, {op::kBranchTo0x40});
  if (c.change == CodeChange::CoreStore) {
    // The program patches its first instruction, then runs it again.
    board.load_flash_words(kMain, {0xE5810000,    // str r0, [r1]
                                   0xE1A0F003});  // mov pc, r3
    for (std::uint32_t i = 0; i < std::size(kSelfPatchingCode); ++i)
      board.write32(ram_code + 4 * i, kSelfPatchingCode[i]);
    board.cpu().set_reg(1, ram_code + 0x100);
    board.cpu().set_reg(3, ram_code);
    board.cpu().set_reg(15, kMain);
    board.run_for(20 * kMicrosecond);
    EXPECT_EQ(board.cpu().reg(2), 2u) << "the loop ran twice";
  } else {
    // mov r1, #1; b .  -- run, changed to mov r1, #2 by the host, run again.
    auto put = [&](std::uint32_t imm) {
      if (c.change == CodeChange::FlashReload)
        board.load_flash_words(kMain, {op::mov_imm(1, imm), op::kBranchSelf});
      else
        for (std::uint32_t w : {op::mov_imm(1, imm), op::kBranchSelf})
          board.write32(at + 4 * (w == op::kBranchSelf), w);
    };
    put(1);
    board.cpu().set_reg(15, at);
    board.run_for(5 * kMicrosecond);
    EXPECT_EQ(board.cpu().reg(1), 1u);
    put(2);
    board.cpu().set_reg(15, at);
    board.run_for(5 * kMicrosecond);
  }
  EXPECT_EQ(board.cpu().reg(1), 2u);
  unicorn_fast_stores::set_active(was);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ChangedCode,
    ::testing::Values(ChangedCodeCase{"CoreStore", CoreKind::Arm, CodeChange::CoreStore},
                      ChangedCodeCase{"HostWrite", CoreKind::Arm, CodeChange::HostWrite},
                      ChangedCodeCase{"FlashReload", CoreKind::Arm, CodeChange::FlashReload},
                      ChangedCodeCase{"UnicornCoreStore", CoreKind::Unicorn, CodeChange::CoreStore},
                      ChangedCodeCase{"UnicornHostWrite", CoreKind::Unicorn, CodeChange::HostWrite},
                      ChangedCodeCase{"UnicornFlashReload", CoreKind::Unicorn, CodeChange::FlashReload}),
    [](const ::testing::TestParamInfo<ChangedCodeCase>& i) { return std::string(i.param.name); });

// The fast store path is really taken: on the library it was checked on, the
// self-test passes, a store loop's stores take the inline path (past the
// store that made the TLB entry none reaches Unicorn's store routines, all
// reach memory), and with the path off each
// store goes through the interposed routines. A library that stops calling
// them through its PLT, or another version, fails here.
TEST(UnicornStorePath, RamStoresTakeTheInterposedFastPath) {
  std::ostringstream log;
  ASSERT_TRUE(unicorn_fast_stores::self_test()) << unicorn_fast_stores::off_reason();
  constexpr unsigned kStores = 64;
  // str r0, [r1], #4; subs r2, r2, #1; bne .-8; b .
  const std::vector<std::uint32_t> code = {0xE4810004, 0xE2522001, 0x1AFFFFFC, op::kBranchSelf};
  // Each on a board of its own: an engine's TLB keeps the entries made before.
  auto run_stores = [&](bool fast, std::uint32_t value) {
    const bool was = unicorn_fast_stores::set_active(fast);
    Board b{BoardOptions{true, &log, true, CoreKind::Unicorn}};
    b.load_flash_words(kMain, code);
    b.cpu().set_fast_forward(false);  // every store by the engine
    b.cpu().set_cpsr(cpsr::kModeSys | cpsr::kIrqMask | cpsr::kFiqMask);
    b.cpu().set_reg(15, kMain);
    b.cpu().set_reg(0, value);
    b.cpu().set_reg(1, 0x40001000);
    b.cpu().set_reg(2, kStores);
    const auto before = unicorn_fast_stores::calls();
    b.run_for(100 * kMicrosecond);
    const auto after = unicorn_fast_stores::calls();
    unicorn_fast_stores::set_active(was);
    for (unsigned i = 0; i < kStores; ++i) EXPECT_EQ(b.read32(0x40001000 + 4 * i), value) << "store " << i;
    EXPECT_EQ(b.cpu().reg(2), 0u);
    return std::pair{after.locks - before.locks, after.fills - before.fills};
  };
  // On the fast path only the store that made a TLB entry may take the routines.
  const auto [fast_locks, fast_fills] = run_stores(true, 0x11223344);
  EXPECT_LE(fast_locks, fast_fills);
  EXPECT_LT(fast_locks, kStores / 8);
  const auto [own_locks, own_fills] = run_stores(false, 0x55667788);
  EXPECT_GE(own_locks, kStores);
  EXPECT_GT(own_fills, 0u);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// The PLL feed (0xAA, 0x55) must come as two back-to-back APB accesses: an
// access to another block in between (here a GPIO read) cancels it, as on
// the chip. The program configures M = 3, enables and connects in one feed.
TEST_P(CpuFixture, PllFeedInterruptedByAnotherApbAccessIsNotTaken) {
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "GPIO read between 0xAA and 0x55" : "back to back");
    board.reset();
    log.str("");
    const std::uint32_t gpio_read = 0xE5923000, nop = 0xE1A00000;
    program({0xE59F1028, 0xE59F2028, 0xE3A00022, 0xE5810084,  // r1 = SCB, r2 = GPIO; PLLCFG = 0x22
             0xE3A00003, 0xE5810080, 0xE3A000AA, 0xE581008C,  // PLLCON = 3; PLLFEED = 0xAA
             interrupted ? gpio_read : nop, 0xE3A00055, 0xE581008C, op::kBranchSelf,  // PLLFEED = 0x55
             0xE01FC000, 0xE0028000});
    board.run_for(kMillisecond);  // well past the lock time
    EXPECT_EQ(board.clock().cclk_hz(), interrupted ? 20'000'000u : 60'000'000u);
    // The interrupted feed is reported as a warning, not dropped silently.
    EXPECT_EQ(log.str().find("feed interrupted") != std::string::npos, interrupted) << log.str();
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// Thumb code goes on in Thumb state across the run loop's restarts (every
// run_for ends the emulator's run and starts it again).
TEST_P(CpuFixture, ThumbCodeKeepsItsStateAcrossRuns) {
  // ARM at 0x40 switches to Thumb at 0x48: `adds r4, #1; b 0x48` for ever.
  program({0xE28F3001,    // add r3, pc, #1
           0xE12FFF13,    // bx r3
           0xE7FD3401});  // 0x48: adds r4, #1 ; 0x4A: b 0x48
  board.cpu().set_reg(4, 0);
  std::uint32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    board.run_for(10 * kMicrosecond);
    EXPECT_NE(board.cpu().cpsr() & cpsr::kThumb, 0u);
    EXPECT_GT(board.cpu().reg(4), last) << "run " << i;
    last = board.cpu().reg(4);
  }
  EXPECT_TRUE(board.cpu().exceptions().empty());
}

// An undefined instruction or SWI in Thumb state links to the next Thumb
// instruction (2 bytes on), on either engine.
struct ThumbTrapCase {
  const char* name;
  CoreKind core;
  std::uint16_t insn;
  ExceptionKind kind;
  std::uint32_t mode;
};
void PrintTo(const ThumbTrapCase& c, std::ostream* os) { *os << c.name; }

class ThumbTrap : public ::testing::TestWithParam<ThumbTrapCase> {};

TEST_P(ThumbTrap, LinksToTheNextThumbInstruction) {
  const ThumbTrapCase& c = GetParam();
  std::ostringstream log;
  BoardOptions options{true, &log};
  options.core = c.core;
  Board board{options};
  board.load_flash_words(0, std::vector<std::uint32_t>(8, op::kBranchSelf));
  constexpr std::uint32_t kThumbAt = kMain + 8;
  board.load_flash_words(kMain, {0xE28F3001,              // add r3, pc, #1 (kThumbAt, Thumb)
                                 0xE12FFF13,              // bx r3
                                 0xE7FE0000u | c.insn});  // the instruction; b . after it
  board.cpu().set_cpsr(cpsr::kModeSys | cpsr::kIrqMask | cpsr::kFiqMask);
  board.cpu().set_reg(15, kMain);
  board.run_for(5 * kMicrosecond);
  ASSERT_FALSE(board.cpu().exceptions().empty());
  const ExceptionRecord& e = board.cpu().exceptions().front();
  EXPECT_EQ(e.kind, c.kind);
  EXPECT_EQ(e.address, kThumbAt);
  EXPECT_EQ(e.lr, kThumbAt + 2);
  EXPECT_EQ(board.cpu().banked_lr(c.mode), kThumbAt + 2);
  EXPECT_NE(board.cpu().banked_spsr(c.mode) & cpsr::kThumb, 0u);
  EXPECT_EQ(board.cpu().cpsr() & cpsr::kThumb, 0u);  // the handler in ARM state
}

INSTANTIATE_TEST_SUITE_P(
    BothEngines, ThumbTrap,
    ::testing::Values(ThumbTrapCase{"UndefinedUnicorn", CoreKind::Unicorn, 0xDE00, ExceptionKind::Undefined,
                                    cpsr::kModeUnd},
                      ThumbTrapCase{"UndefinedArm", CoreKind::Arm, 0xDE00, ExceptionKind::Undefined, cpsr::kModeUnd},
                      ThumbTrapCase{"SwiUnicorn", CoreKind::Unicorn, 0xDF00, ExceptionKind::Swi, cpsr::kModeSvc},
                      ThumbTrapCase{"SwiArm", CoreKind::Arm, 0xDF00, ExceptionKind::Swi, cpsr::kModeSvc}),
    [](const ::testing::TestParamInfo<ThumbTrapCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// A board on our own engine never loads the Unicorn library (its loading
// would be most of a short run's cost); one on Unicorn's loads it.
// (ctest runs each test in a process of its own.)
TEST(EngineLibrary, UnicornIsLoadedOnlyForItsEngine) {
  auto loaded = [] {
    void* h = ::dlopen("libunicorn.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
  };
  if (loaded()) GTEST_SKIP() << "another test in this process loaded Unicorn already";
  {
    BoardOptions options;
    options.core = CoreKind::Arm;
    Board board{options};
    board.load(ASSERTPIN_ELF);
    board.run_for(kMicrosecond);
  }
  EXPECT_FALSE(loaded());
  {
    BoardOptions options;
    options.core = CoreKind::Unicorn;
    Board board{options};
    board.run_for(kMicrosecond);
  }
  EXPECT_TRUE(loaded());
}

}  // namespace
}  // namespace sim
