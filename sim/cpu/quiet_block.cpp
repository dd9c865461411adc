/*
 * Decides whether a run of ARM instruction words can be charged as one block, and gathers what
 * that needs. make_quiet_block walks the words in order, taking costs from decode_timing and
 * operands from decode_loop_insn, and adds them up in a local QuietBlock. The last word alone may
 * fall outside the accepted arithmetic and literal loads, and then closing_branch must pass it.
 * The caller's block is written on success only.
 */
#include "cpu/quiet_block.h"

#include "cpu/cycle_model.h"

namespace sim {

namespace {

// The field must be narrower than 32 bits, or the shift of 1u is undefined. bits(0xEA000000, 27,
// 25) gives 0b101.
constexpr std::uint32_t bits(std::uint32_t v, unsigned hi, unsigned lo) {
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
constexpr bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1u; }

constexpr unsigned kPc = 15;
constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kCondAlways = 0xE;
constexpr std::uint32_t kCondNever = 0xF;
constexpr std::uint32_t kBxMask = 0x0FFFFFF0u, kBxBits = 0x012FFF10u;
constexpr std::uint32_t kTestOpFirst = 0x8, kTestOpLast = 0xB;  // TST..CMN: without S, the status register transfers

// A branch that may close the block: any B or BL, an unconditional BX, or
// an unconditional data-processing write to PC without S (MOVS PC and the
// like return from an exception: they change the mode).
bool closing_branch(std::uint32_t w) {
  const std::uint32_t cond = bits(w, 31, 28);
  if (cond == kCondNever) return false;
  if (bits(w, 27, 25) == 0b101) return true;
  if (cond != kCondAlways) return false;
  // Tested ahead of the opcode range below, which would refuse it: BX LR (0xE12FFF1E) reads there
  // as op 0x9.
  if ((w & kBxMask) == kBxBits) return true;
  if (bits(w, 27, 26) != 0b00) return false;
  if (bits(w, 27, 25) == 0b000 && bit(w, 7) && bit(w, 4)) return false;  // multiplies, swaps, halfword transfers
  const std::uint32_t op = bits(w, 24, 21);
  return !bit(w, 20) && !(op >= kTestOpFirst && op <= kTestOpLast) && bits(w, 15, 12) == kPc;
}

}  // namespace

bool make_quiet_block(const std::uint32_t* words, std::uint32_t start, unsigned count, std::uint32_t flash_size,
                      QuietBlock& out) {
  QuietBlock b;
  b.start = start;
  b.count = count;
  for (unsigned n = 0; n < count; ++n) {
    const std::uint32_t w = words[n];
    const std::uint32_t addr = start + n * kWordBytes;
    const InsnTiming t = decode_timing(w);
    LoopInsn i;
    bool interpretable = false, literal_load = false;
    std::uint32_t literal = 0;
    if (!t.coprocessor && decode_loop_insn(w, addr, i)) {
      if (i.kind == LoopInsn::Kind::DataProcessing) {
        interpretable = t.simple;
      } else if (i.kind == LoopInsn::Kind::Load && t.literal_load && t.cond == kCondAlways) {
        literal_load = true;
        literal = transfer_address(i, LoopRegs{}, addr);
        const std::uint32_t size = i.byte ? 1 : kWordBytes;
        // The first test keeps the subtraction from wrapping; a word load starting 2 bytes before
        // the end of flash fails the second.
        interpretable = literal < flash_size && size <= flash_size - literal && literal % size == 0;
      }
    }
    if (interpretable && b.interpretable == n) {
      ++b.interpretable;
      b.insns.push_back(i);
      b.regs |= i.reads | i.writes;
      b.written |= i.writes;
      b.static_cycles += t.cycles;
      if (literal_load) b.literals.push_back(literal);
    } else if (n + 1 == count && n > 0 && closing_branch(w)) {
      b.closing_conditional_branch = t.branch && t.cond != kCondAlways;
      b.static_cycles += b.closing_conditional_branch ? kConditionFailedCycles : t.cycles;
    } else {
      return false;
    }
  }
  // Catches a count of 0; a lone branch has already failed on n > 0.
  if (b.interpretable == 0) return false;
  out = std::move(b);
  return true;
}

}  // namespace sim
