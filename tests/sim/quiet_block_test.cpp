// Quiet blocks: which translated blocks qualify, and that running them
// without the per-instruction hook changes nothing: interrupts arriving in
// the middle of one, stops and breakpoints inside one, the speed-ups turned
// off while they are in use, and one block run from two processor modes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "cpu/cycle_model.h"
#include "cpu/quiet_block.h"

namespace sim {
namespace {

namespace op {
constexpr std::uint32_t kAddsR0 = 0xE2900001;      // adds r0, r0, #1
constexpr std::uint32_t kEorR1 = 0xE0211000;       // eor r1, r1, r0
constexpr std::uint32_t kAddR2Lsl = 0xE0822081;    // add r2, r2, r1, lsl #1
constexpr std::uint32_t kMovneR5 = 0x11A05002;     // movne r5, r2
constexpr std::uint32_t kAddR2Rs = 0x10822311;     // addne r2, r2, r1, lsl r3 (2 cycles when it runs)
constexpr std::uint32_t kBxLr = 0xE12FFF1E;        // bx lr
constexpr std::uint32_t kBne = 0x1AFFFFFA;         // bne (back)
constexpr std::uint32_t kB = 0xEAFFFFFA;           // b (back)
constexpr std::uint32_t kLdrR0R1 = 0xE5910000;     // ldr r0, [r1]
constexpr std::uint32_t kLdrLiteral = 0xE59F0000;  // ldr r0, [pc, #0]
constexpr std::uint32_t kStrR0R1 = 0xE5810000;     // str r0, [r1]
constexpr std::uint32_t kMul = 0xE0000190;         // mul r0, r0, r1
constexpr std::uint32_t kMovsPcLr = 0xE1B0F00E;    // movs pc, lr (returns from an exception)
constexpr std::uint32_t kMovPcLr = 0xE1A0F00E;     // mov pc, lr
constexpr std::uint32_t kMsr = 0xE321F01F;         // msr cpsr_c, #0x1F
constexpr std::uint32_t kSwi = 0xEF000000;         // swi 0
constexpr std::uint32_t kMcr = 0xEE010F10;         // mcr p15, 0, r0, c1, c0, 0
}  // namespace op

struct QuietCase {
  const char* name;
  std::vector<std::uint32_t> words;
  bool quiet;
  unsigned static_cycles = 0;
  bool conditional_close = false;
};

TEST(QuietBlock, OnlyRegisterArithmeticWithAClosingBranchQualifies) {
  constexpr std::uint32_t kFlash = 0x8000;
  const QuietCase cases[] = {
      {"arithmetic closed by bx", {op::kAddsR0, op::kEorR1, op::kAddR2Lsl, op::kBxLr}, true, 1 + 1 + 1 + 3},
      {"one cycle either way, closed by bne", {op::kAddsR0, op::kMovneR5, op::kBne}, true, 1 + 1 + 1, true},
      {"closed by b", {op::kAddsR0, op::kB}, true, 1 + 3},
      {"closed by mov pc", {op::kAddsR0, op::kMovPcLr}, true, 1 + 3},
      {"no closing branch (a page boundary)", {op::kAddsR0, op::kEorR1}, true, 2},
      {"literal load", {op::kLdrLiteral, op::kBxLr}, true, 3 + 3},
      {"a branch alone", {op::kBxLr}, false},
      {"load", {op::kAddsR0, op::kLdrR0R1, op::kBxLr}, false},
      {"store", {op::kAddsR0, op::kStrR0R1, op::kBxLr}, false},
      {"multiply", {op::kAddsR0, op::kMul, op::kBxLr}, false},
      {"cost depends on the condition", {op::kAddsR0, op::kAddR2Rs, op::kBxLr}, false},
      {"exception return", {op::kAddsR0, op::kMovsPcLr}, false},
      {"status register write", {op::kAddsR0, op::kMsr, op::kBxLr}, false},
      {"software interrupt", {op::kAddsR0, op::kSwi}, false},
      {"coprocessor", {op::kAddsR0, op::kMcr, op::kBxLr}, false},
      {"branch before the end", {op::kAddsR0, op::kBxLr, op::kAddsR0}, false},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuietBlock b;
    const bool quiet = make_quiet_block(c.words.data(), 0x100, static_cast<unsigned>(c.words.size()), kFlash, b);
    ASSERT_EQ(quiet, c.quiet);
    if (!quiet) continue;
    EXPECT_EQ(b.count, c.words.size());
    EXPECT_EQ(b.static_cycles, c.static_cycles);
    EXPECT_EQ(b.closing_conditional_branch, c.conditional_close);
  }
  // A literal outside flash is not a quiet load.
  const std::uint32_t words[] = {op::kLdrLiteral, op::kBxLr};
  QuietBlock b;
  EXPECT_FALSE(make_quiet_block(words, 0x100, 2, 0x104, b));
}

// Main, in User mode, calls a quiet subroutine for ever (at the crystal's
// 20 MHz: the quiet blocks are made after some 200,000 instructions); host events raise
// and drop the IRQ line at odd times, and the IRQ handler (IRQ mode) calls
// the same subroutine.
constexpr std::uint32_t kMain = 0x40, kSub = 0x80, kHandler = 0xC0;
constexpr std::uint32_t kUserIrqOn = cpsr::kModeUsr;

// Quiet blocks are a speed-up of the Unicorn engine's translated blocks:
// these boards run on it.
struct QuietRun {
  std::ostringstream log;
  Board board;
  explicit QuietRun(bool fast) : board(BoardOptions{true, &log, fast, CoreKind::Unicorn}) {
    std::vector<std::uint32_t> vectors(8, 0xEAFFFFFE);  // b .
    vectors[6] = 0xEA000028;                            // 0x18: b kHandler
    board.load_flash_words(0, vectors);
    board.load_flash_words(kMain, {0xEB00000E,    // bl kSub
                                   0xE2844001,    // add r4, r4, #1
                                   0xEAFFFFFC});  // b kMain
    board.load_flash_words(kSub, {op::kAddsR0, op::kEorR1, op::kAddR2Lsl, op::kMovneR5, op::kBxLr});
    board.load_flash_words(kHandler, {0xE1A0C00E,    // mov r12, lr
                                      0xEBFFFFED,    // bl kSub
                                      0xE1A0E00C,    // mov lr, r12
                                      0xE2877001,    // add r7, r7, #1
                                      0xE25EF004});  // subs pc, lr, #4
    board.cpu().set_cpsr(cpsr::kModeIrq | cpsr::kIrqMask | cpsr::kFiqMask);
    board.cpu().set_reg(13, 0x40001C00);
    board.cpu().set_cpsr(kUserIrqOn);
    board.cpu().set_reg(13, 0x40001A00);
    board.cpu().set_reg(15, kMain);
    // The line goes up every 3.7 us and down 0.45 us later.
    for (Time t = 3700 * kNanosecond; t < 300 * kMillisecond; t += 3700 * kNanosecond) {
      board.scheduler().at(t, [this] { board.cpu().set_irq_line(true); });
      board.scheduler().at(t + 450 * kNanosecond, [this] { board.cpu().set_irq_line(false); });
    }
  }
  std::string state() {
    std::string s = "t=" + std::to_string(board.now()) + " cycles=" + std::to_string(board.clock().cycles()) +
                    " insns=" + std::to_string(board.cpu().instructions()) + " regs";
    for (unsigned r = 0; r < 16; ++r) s += " " + std::to_string(board.cpu().reg(r));
    s += " cpsr " + std::to_string(board.cpu().cpsr()) + " irqs " + std::to_string(board.cpu().exceptions().size());
    return s;
  }
};

TEST(QuietBlock, RunsExactlyAsInstructionByInstruction) {
  QuietRun fast(true), plain(false);
  // Odd slices: stops fall inside the quiet block as well as outside it.
  const Time slice = 37300 * kNanosecond;
  auto both = [&](auto step) {
    const StopReason a = step(fast), b = step(plain);
    EXPECT_EQ(a, b);
    EXPECT_EQ(fast.state(), plain.state());
  };
  while (fast.board.now() < 150 * kMillisecond) both([&](QuietRun& q) { return q.board.run_for(slice); });
  EXPECT_GT(fast.board.cpu().quiet_block_instructions(), 10'000u);
  EXPECT_EQ(plain.board.cpu().quiet_block_instructions(), 0u);
  EXPECT_GT(fast.board.cpu().exceptions().size(), 1000u);

  // A breakpoint inside the block stops before that instruction.
  for (QuietRun* q : {&fast, &plain}) q->board.cpu().set_breakpoint(kSub + 8);
  for (int n = 0; n < 50; ++n) {
    both([&](QuietRun& q) { return q.board.run_for(kMillisecond); });
    EXPECT_EQ(fast.board.cpu().reg(15), kSub + 8);
  }
  for (QuietRun* q : {&fast, &plain}) q->board.cpu().set_breakpoint(Cpu::kNoBreakpoint);
  while (fast.board.now() < 200 * kMillisecond) both([&](QuietRun& q) { return q.board.run_for(slice); });

  // Speed-ups off in the middle of a run: the quiet blocks go, nothing else changes.
  const std::uint64_t quiet_before = fast.board.cpu().quiet_block_instructions();
  fast.board.cpu().set_fast_forward(false);
  while (fast.board.now() < 250 * kMillisecond) both([&](QuietRun& q) { return q.board.run_for(slice); });
  EXPECT_EQ(fast.board.cpu().quiet_block_instructions(), quiet_before);
  EXPECT_EQ(fast.board.cpu().quiet_blocks(), 0u);
}

}  // namespace
}  // namespace sim
