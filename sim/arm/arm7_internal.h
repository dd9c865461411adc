// The interpreter's own helpers (arm7.cpp and arm7_decode.cpp): bit fields,
// the barrel shifter, the ARMv4 rules for unaligned loads, the multiplier's
// timing, and the cycle counts.
#pragma once
#include <bit>
#include <cstdint>

#include "chip/barrel_shifter.h"

namespace sim::arm::detail {

constexpr std::uint32_t bits(std::uint32_t v, unsigned hi, unsigned lo) {
  return (v >> lo) & ((hi - lo == 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1));
}
constexpr bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1u; }
constexpr std::uint32_t ror(std::uint32_t v, unsigned n) { return std::rotr(v, static_cast<int>(n & 31)); }
constexpr unsigned kPc = 15, kLr = 14, kSp = 13;
constexpr unsigned kWord = 4, kHalf = 2, kByte = 1;

// Cycles (S, N and I cycles of one clock each, the ARM7TDMI-S's timings).
constexpr unsigned kExceptionEntryCycles = 3;   // 2S+1N
constexpr unsigned kConditionFailedCycles = 1;  // 1S

// The multiplier's internal cycles by its operand: it stops early when the
// remaining bits are all 0, or all 1 for a signed multiply (8 bits a cycle).
inline unsigned multiply_cycles(std::uint32_t rs, bool is_signed) {
  unsigned m = 1;
  for (unsigned shift = 8; shift < 32; shift += 8, ++m) {
    const std::uint32_t rest = static_cast<std::uint32_t>(static_cast<std::int32_t>(rs) >> shift);
    if ((rs >> shift) == 0 || (is_signed && rest == 0xFFFFFFFFu)) break;
  }
  return m;
}

// Data-processing opcodes.
enum Op : unsigned { AND, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };
constexpr bool is_test(unsigned op) { return op >= TST && op <= CMN; }
constexpr bool is_logical(unsigned op) {
  return op == AND || op == EOR || op == TST || op == TEQ || op == ORR || op == MOV || op == BIC || op == MVN;
}

// Shift types.
enum Shift : unsigned { LSL = chip::kShiftLsl, LSR = chip::kShiftLsr, ASR = chip::kShiftAsr, ROR = chip::kShiftRor };

// The barrel shifter (chip/barrel_shifter.h): `v` shifted by `amount` (a
// register-specified amount, 0..255, or an immediate one already mapped:
// LSR/ASR #0 mean #32, ROR #0 means RRX and is passed as `rrx`). Sets
// `carry` (which holds C on entry).
inline std::uint32_t shift(std::uint32_t v, unsigned type, unsigned amount, bool& carry, bool rrx = false) {
  return rrx ? chip::rotate_right_extended(v, carry) : chip::shift_by_register(v, type, amount, carry);
}

// ARMv4's rule for a word load from an unaligned address: the aligned word,
// rotated so that the addressed byte comes to the bottom.
inline std::uint32_t rotate_unaligned(std::uint32_t word, std::uint32_t addr) { return ror(word, 8 * (addr & 3)); }

inline std::uint32_t sign_extend(std::uint32_t v, unsigned width) {
  const std::uint32_t m = 1u << (width - 1);
  return (v ^ m) - m;
}

}  // namespace sim::arm::detail
