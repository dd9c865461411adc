#include "gdb/arm_access.h"

#include <bit>

#include "cpu/cycle_model.h"

namespace sim::gdb {

namespace {

constexpr std::uint32_t kCondShift = 28;
constexpr std::uint32_t kThumbBit = 1u << 5;
constexpr std::uint32_t kCarryBit = 1u << 29;
constexpr std::uint32_t kPcReadAhead = 8;  // r15 reads as the instruction's address + 8

// Bits of the load/store encodings.
constexpr std::uint32_t kP = 1u << 24;  // pre-indexed
constexpr std::uint32_t kU = 1u << 23;  // offset added
constexpr std::uint32_t kB = 1u << 22;  // byte (single transfer); immediate offset (halfword)
constexpr std::uint32_t kL = 1u << 20;  // load

// Thumb: r15 reads as the instruction's address + 4; bits 11 and 10 of the
// load/store formats; the stack pointer.
constexpr std::uint32_t kThumbPcReadAhead = 4;
constexpr std::uint32_t kThumbL = 1u << 11;
constexpr std::uint32_t kThumbB = 1u << 10;
constexpr unsigned kSp = 13;

unsigned field(std::uint32_t insn, unsigned lsb, unsigned bits) { return (insn >> lsb) & ((1u << bits) - 1); }

// The shifted register offset of a single data transfer (shift by an
// immediate amount only; a register shift amount is not encodable here).
std::uint32_t shifted_offset(std::uint32_t insn, std::uint32_t cpsr, const std::function<std::uint32_t(unsigned)>& r) {
  const std::uint32_t rm = r(field(insn, 0, 4));
  const unsigned amount = field(insn, 7, 5);
  switch (field(insn, 5, 2)) {
    case 0:
      return rm << amount;  // LSL
    case 1:
      return amount ? rm >> amount : 0;  // LSR #32 when 0
    case 2:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(rm) >> (amount ? amount : 31));  // ASR
    default:
      if (amount) return std::rotr(rm, static_cast<int>(amount));  // ROR
      return (rm >> 1) | ((cpsr & kCarryBit) ? 0x80000000u : 0);   // RRX
  }
}

}  // namespace

std::vector<MemoryAccess> arm_memory_accesses(std::uint32_t insn, std::uint32_t pc, std::uint32_t cpsr,
                                              const std::function<std::uint32_t(unsigned)>& reg) {
  if (cpsr & kThumbBit) return {};
  if (!condition_passed(insn >> kCondShift, cpsr)) return {};
  auto r = [&](unsigned n) { return n == 15 ? pc + kPcReadAhead : reg(n); };
  const std::uint32_t rn = r(field(insn, 16, 4));
  const bool load = insn & kL;

  // LDR, STR, LDRB, STRB (and the T forms).
  if (field(insn, 26, 2) == 1) {
    const bool reg_offset = insn & (1u << 25);
    if (reg_offset && (insn & (1u << 4))) return {};  // undefined
    const std::uint32_t offset = reg_offset ? shifted_offset(insn, cpsr, r) : field(insn, 0, 12);
    const std::uint32_t address = (insn & kP) ? ((insn & kU) ? rn + offset : rn - offset) : rn;
    return {{address, (insn & kB) ? 1u : 4u, !load}};
  }
  if (field(insn, 25, 3) == 0 && (insn & (1u << 7)) && (insn & (1u << 4))) {
    const unsigned sh = field(insn, 5, 2);
    if (sh == 0) {
      // SWP, SWPB: a read and a write of the same location.
      if (field(insn, 23, 5) == 0b00010 && field(insn, 20, 2) == 0 && field(insn, 8, 4) == 0) {
        const std::uint32_t size = (insn & kB) ? 1u : 4u;
        return {{rn, size, false}, {rn, size, true}};
      }
      return {};  // multiplies
    }
    // LDRH, STRH, LDRSB, LDRSH.
    const std::uint32_t offset = (insn & kB) ? (field(insn, 8, 4) << 4) | field(insn, 0, 4) : r(field(insn, 0, 4));
    const std::uint32_t address = (insn & kP) ? ((insn & kU) ? rn + offset : rn - offset) : rn;
    return {{address, sh == 2 ? 1u : 2u, !load}};
  }
  // LDM, STM.
  if (field(insn, 25, 3) == 0b100) {
    const unsigned n = static_cast<unsigned>(std::popcount(field(insn, 0, 16)));
    if (n == 0) return {};
    const std::uint32_t bytes = 4 * n;
    std::uint32_t start;
    if (insn & kU)
      start = (insn & kP) ? rn + 4 : rn;
    else
      start = (insn & kP) ? rn - bytes : rn - bytes + 4;
    return {{start, bytes, !load}};
  }
  return {};
}

std::vector<MemoryAccess> thumb_memory_accesses(std::uint16_t insn, std::uint32_t pc,
                                                const std::function<std::uint32_t(unsigned)>& reg) {
  const auto low = [&](unsigned lsb) { return reg(field(insn, lsb, 3)); };
  const std::uint32_t imm5 = field(insn, 6, 5), imm8 = field(insn, 0, 8);
  const bool load = insn & kThumbL;
  // LDR Rd, [PC, #imm8 * 4]: from the word-aligned address of the
  // instruction + 4.
  if (field(insn, 11, 5) == 0b01001) return {{((pc + kThumbPcReadAhead) & ~3u) + imm8 * 4, 4, false}};
  if (field(insn, 12, 4) == 0b0101) {
    const std::uint32_t address = low(3) + low(6);
    if (!(insn & (1u << 9))) return {{address, (insn & kThumbB) ? 1u : 4u, !load}};  // LDR/STR(B) Rb, Ro
    // STRH, LDRH, LDRSB, LDRSH (bits 11 and 10: H and S; LDRSB alone is a byte).
    const unsigned hs = field(insn, 10, 2);
    return {{address, hs == 0b01 ? 1u : 2u, hs == 0}};
  }
  // LDR, STR, LDRB, STRB with an immediate offset (words scaled by 4).
  if (field(insn, 13, 3) == 0b011) {
    const bool byte = insn & (1u << 12);
    return {{low(3) + (byte ? imm5 : imm5 * 4), byte ? 1u : 4u, !load}};
  }
  if (field(insn, 12, 4) == 0b1000) return {{low(3) + imm5 * 2, 2, !load}};    // LDRH, STRH
  if (field(insn, 12, 4) == 0b1001) return {{reg(kSp) + imm8 * 4, 4, !load}};  // SP-relative
  // PUSH (below SP) and POP (from SP), with LR or PC when bit 8 is set.
  if ((insn & 0xF600u) == 0xB400u) {
    const std::uint32_t bytes = 4 * static_cast<std::uint32_t>(std::popcount(imm8) + ((insn >> 8) & 1));
    return {{load ? reg(kSp) : reg(kSp) - bytes, bytes, !load}};
  }
  // LDMIA, STMIA Rb!, {list}; an empty list moves nothing here.
  if (field(insn, 12, 4) == 0b1100 && imm8 != 0)
    return {{reg(field(insn, 8, 3)), 4 * static_cast<std::uint32_t>(std::popcount(imm8)), !load}};
  return {};
}

}  // namespace sim::gdb
