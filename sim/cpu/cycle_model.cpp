/*
 * Turns an ARM instruction word into an InsnTiming from its bits alone, so a given word always
 * decodes to the same record. decode_timing calls decode_class, which picks the class by bits
 * 27-25 and fills in the cost for a passing condition, and then derives `simple` from the finished
 * record. Costs that hang on run-time values stay open in the record: multiply_cycles needs the
 * value held in register mul_rs, and condition_passed needs the flags.
 */
#include "cpu/cycle_model.h"

#include "chip/conditions.h"

#include <bit>

namespace sim {

namespace {
constexpr std::uint32_t bits(std::uint32_t v, unsigned hi, unsigned lo) {
  // hi - lo must stay below 31: a full 32-bit field would shift by 32, which is undefined.
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
constexpr bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1u; }

constexpr unsigned kPc = 15;
// Data-processing opcodes that only set flags (no destination register).
constexpr bool is_test_opcode(std::uint32_t op) { return op >= 0x8 && op <= 0xB; }
}  // namespace

unsigned multiply_cycles(std::uint32_t rs, bool is_signed) {
  const std::uint32_t top24 = rs >> 8, top16 = rs >> 16, top8 = rs >> 24;
  // The shortest case comes first, so the first match is the smallest count. 0xFFFFFF80 gives 1
  // when signed but 4 when unsigned; 0x00012345 gives 3 either way.
  if (top24 == 0 || (is_signed && top24 == 0xFFFFFF)) return 1;
  if (top16 == 0 || (is_signed && top16 == 0xFFFF)) return 2;
  if (top8 == 0 || (is_signed && top8 == 0xFF)) return 3;
  return 4;
}

namespace {
InsnTiming decode_class(std::uint32_t w);
}

InsnTiming decode_timing(std::uint32_t w) {
  InsnTiming t = decode_class(w);
  // An instruction that costs one cycle when it executes costs the same when
  // its condition fails: its cost needs no look at the flags.
  const bool same_either_way = t.cycles == kConditionFailedCycles && !t.branch;
  // A multiply also has cycles == 1, so only the mul_rs test keeps it out. ADDEQ is simple (1 or
  // 1), LDREQ is not (3 or 1).
  t.simple = (t.cond == 0xE || same_either_way) && t.mul_rs == 0xFF && !t.literal_load && !t.coprocessor;
  return t;
}

namespace {
InsnTiming decode_class(std::uint32_t w) {
  InsnTiming t;
  t.cond = static_cast<std::uint8_t>(bits(w, 31, 28));
  const std::uint32_t rd = bits(w, 15, 12);
  switch (bits(w, 27, 25)) {
    case 0b000:
      // Must come before the halfword test below, which matches this bit pattern too.
      if (bits(w, 7, 4) == 0b1001) {
        if (bits(w, 24, 22) == 0) {  // MUL, MLA
          t.cycles = 1;
          t.mul_rs = static_cast<std::uint8_t>(bits(w, 11, 8));
          t.mul_extra = bit(w, 21) ? 1 : 0;
        } else if (bits(w, 24, 23) == 0b01) {  // UMULL, UMLAL, SMULL, SMLAL
          t.cycles = 1;
          t.mul_rs = static_cast<std::uint8_t>(bits(w, 11, 8));
          // Long adds one and accumulate another: SMLAL with a one-byte operand costs 1 + 1 + 2 =
          // 4.
          t.mul_extra = 1 + (bit(w, 21) ? 1 : 0);
          t.mul_signed = bit(w, 22);
        } else {  // SWP, SWPB
          t.cycles = 4;
        }
        return t;
      }
      // BX also fits the MRS/MSR test below and would be counted as one cycle there.
      if ((w & 0x0FFFFFF0u) == 0x012FFF10u) {  // BX
        t.cycles = 3;
        return t;
      }
      if (bit(w, 7) && bit(w, 4)) {  // halfword and signed transfers
        const bool load = bit(w, 20);
        t.cycles = load ? (rd == kPc ? 5 : 3) : 2;
        return t;
      }
      if (bits(w, 24, 23) == 0b10 && !bit(w, 20)) {  // MRS, MSR (register)
        t.cycles = 1;
        return t;
      }
      [[fallthrough]];
    case 0b001: {
      if (bits(w, 27, 25) == 0b001 && bits(w, 24, 23) == 0b10 && !bit(w, 20)) {  // MSR immediate
        t.cycles = 1;
        return t;
      }
      const std::uint32_t op = bits(w, 24, 21);
      unsigned c = 1;
      // With bit 25 set, bit 4 belongs to the immediate and says nothing about a shift.
      if (!bit(w, 25) && bit(w, 4)) c += 1;  // register-specified shift
      if (rd == kPc && !is_test_opcode(op)) c += 2;
      t.cycles = static_cast<std::uint8_t>(c);
      return t;
    }
    case 0b010:
    case 0b011: {
      if (bit(w, 25) && bit(w, 4)) {  // undefined instruction space
        t.cycles = kExceptionEntryCycles;
        return t;
      }
      const bool load = bit(w, 20);
      if (load) {
        t.cycles = rd == kPc ? 5 : 3;
        if (!bit(w, 25) && bits(w, 19, 16) == kPc) {  // literal: [pc, #imm]
          t.literal_load = true;
          const int imm = static_cast<int>(bits(w, 11, 0));
          // Bit 23 is the sign; 12 bits reach 4095 at most, so the value fits 16 bits.
          t.literal_offset = static_cast<std::int16_t>(bit(w, 23) ? imm : -imm);
        }
      } else {
        t.cycles = 2;
      }
      return t;
    }
    case 0b100: {
      const unsigned n = static_cast<unsigned>(std::popcount(bits(w, 15, 0)));
      if (bit(w, 20)) {  // LDM
        // LDM {r0-r3, pc} has n = 5: 5 + 2 + 2 = 9.
        unsigned c = n + 2;
        if (bit(w, 15)) c += 2;
        t.cycles = static_cast<std::uint8_t>(c);
      } else {  // STM
        // An empty list would come out as 1 by the formula, so it is held at the two cycles of a
        // single store.
        t.cycles = static_cast<std::uint8_t>(n == 0 ? 2 : n + 1);
      }
      return t;
    }
    case 0b101:  // B, BL
      t.cycles = 3;
      t.branch = true;
      return t;
    case 0b110:  // LDC, STC
      t.cycles = kExceptionEntryCycles;
      t.coprocessor = true;
      return t;
    default:  // CDP, MCR, MRC (bit 24 clear) and SWI
      t.cycles = kExceptionEntryCycles;
      // Bit 24 is set for SWI, which costs the same but is not a coprocessor instruction.
      t.coprocessor = !bit(w, 24);
      return t;
  }
}

}  // namespace

bool condition_passed(std::uint32_t cond, std::uint32_t cpsr) { return chip::condition_passes(cond, cpsr >> 28); }

}  // namespace sim
