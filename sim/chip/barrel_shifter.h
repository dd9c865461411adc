// The ARM7TDMI-S's barrel shifter: a data-processing or transfer operand
// shifted, with the shifter's carry out. One rule for our engine and the
// loop fast-forward's interpreter.
#pragma once
#include <bit>
#include <cstdint>

namespace sim::chip {

// The shift type, bits 6:5 of the instruction.
enum ShiftType : unsigned { kShiftLsl, kShiftLsr, kShiftAsr, kShiftRor };

// `v` shifted by `amount` as a register gives it (its bottom byte, 0..255;
// 0 leaves `v` and C as they are). `carry` holds C on entry and the carry
// out after.
constexpr std::uint32_t shift_by_register(std::uint32_t v, unsigned type, unsigned amount, bool& carry) {
  amount &= 0xFF;
  if (amount == 0) return v;
  const auto bit = [](std::uint32_t x, unsigned n) { return ((x >> n) & 1u) != 0; };
  switch (type) {
    case kShiftLsl:
      if (amount < 32) {
        carry = bit(v, 32 - amount);
        return v << amount;
      }
      carry = amount == 32 && bit(v, 0);
      return 0;
    case kShiftLsr:
      if (amount < 32) {
        carry = bit(v, amount - 1);
        return v >> amount;
      }
      carry = amount == 32 && bit(v, 31);
      return 0;
    case kShiftAsr:
      if (amount < 32) {
        carry = bit(v, amount - 1);
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
      }
      carry = bit(v, 31);
      return carry ? 0xFFFFFFFFu : 0;
    default: {  // ROR: by the amount modulo 32, a multiple of 32 leaving v
      const std::uint32_t r = std::rotr(v, static_cast<int>(amount & 31));
      carry = bit(r, 31);
      return r;
    }
  }
}

// RRX: `v` rotated right by one through C.
constexpr std::uint32_t rotate_right_extended(std::uint32_t v, bool& carry) {
  const bool out = (v & 1u) != 0;
  v = (v >> 1) | (carry ? 0x80000000u : 0);
  carry = out;
  return v;
}

// `v` shifted by an instruction's immediate amount (0..31) as encoded:
// LSR and ASR #0 mean #32, ROR #0 is RRX.
constexpr std::uint32_t shift_by_immediate(std::uint32_t v, unsigned type, unsigned amount, bool& carry) {
  if (amount == 0 && type == kShiftRor) return rotate_right_extended(v, carry);
  if (amount == 0 && type != kShiftLsl) amount = 32;
  return shift_by_register(v, type, amount, carry);
}

}  // namespace sim::chip
