// The decoder and the handlers of the common instruction classes: data
// processing with a register or immediate operand, word and byte loads and
// stores, B, BL and BX. The other classes (and the forms that read or write
// r15 in an unusual way) keep the instruction word and run through the
// group decoders of arm7.cpp, which every handler here must agree with bit
// for bit (the differential tests run both against the reference).
#include <array>
#include <utility>

#include "arm/arm7.h"
#include "arm/arm7_internal.h"

namespace sim::arm {
using namespace detail;

namespace {
// How a data-processing instruction gets its second operand.
enum class Form : unsigned {
  Imm,       // a rotated immediate
  Reg,       // a register as it is (LSL #0)
  Lsl,       // a register shifted by an immediate amount 1..31
  Lsr,       // 1..32
  Asr,       // 1..32
  Ror,       // 1..31
  Rrx,       // ROR #0
  RegShift,  // a register shifted by the bottom byte of another
  Count
};
constexpr unsigned kForms = static_cast<unsigned>(Form::Count);
constexpr std::uint32_t kFlagsNz = kFlagN | kFlagZ, kFlagsNzc = kFlagN | kFlagZ | kFlagC;
constexpr std::uint32_t kFlagsAll = kFlagN | kFlagZ | kFlagC | kFlagV;
constexpr unsigned kCarryBit = 29;
constexpr unsigned kBranchCycles = 3;  // 2S+1N
constexpr unsigned kLoadCycles = 3;    // 1S+1N+1I
constexpr unsigned kStoreCycles = 2;   // 2N
}  // namespace

struct Handlers {
  // The classes with no handler of their own.
  static unsigned arm_group(Arm7& c, const Decoded& d) { return c.in_group(&Arm7::arm_group, d.insn, kWord); }
  static unsigned thumb_group(Arm7& c, const Decoded& d) { return c.in_group(&Arm7::thumb_group, d.insn, kHalf); }

  template <bool Link>
  static unsigned branch(Arm7& c, const Decoded& d) {
    if constexpr (Link) c.r_[kLr] = c.pc_ + kWord;
    c.r_[kPc] = d.imm;
    return kBranchCycles;
  }
  static unsigned branch_exchange(Arm7& c, const Decoded& d) { return c.branch_exchange(c.r_[d.rm]); }

  // The second operand and the shifter's carry (`carry` holds C on entry).
  template <Form F>
  static std::uint32_t operand(const Arm7& c, const Decoded& d, bool& carry) {
    const std::uint32_t v = c.r_[d.rm];
    const unsigned n = d.amount;
    if constexpr (F == Form::Imm) {
      if (d.carry != kCarryKept) carry = d.carry != 0;
      return d.imm;
    } else if constexpr (F == Form::Reg) {
      return v;
    } else if constexpr (F == Form::Lsl) {
      carry = bit(v, 32 - n);
      return v << n;
    } else if constexpr (F == Form::Lsr) {
      carry = bit(v, n - 1);
      return n == 32 ? 0 : v >> n;
    } else if constexpr (F == Form::Asr) {
      const auto s = static_cast<std::int32_t>(v);
      carry = (s >> (n - 1)) & 1;
      return static_cast<std::uint32_t>(s >> (n == 32 ? 31 : n));
    } else if constexpr (F == Form::Ror) {
      const std::uint32_t r = std::rotr(v, static_cast<int>(n));
      carry = bit(r, 31);
      return r;
    } else if constexpr (F == Form::Rrx) {
      const std::uint32_t r = (v >> 1) | (carry ? 0x80000000u : 0);
      carry = v & 1;
      return r;
    } else {
      return shift(v, d.shift, c.r_[d.rs] & 0xFF, carry);
    }
  }

  template <unsigned Op, bool S, Form F>
  static unsigned data_processing(Arm7& c, const Decoded& d) {
    std::uint32_t flags = c.cpsr_;
    const bool c_in = bit(flags, kCarryBit);
    bool carry = c_in, overflow = false;
    const std::uint32_t b = operand<F>(c, d, carry);
    const std::uint32_t a = c.r_[d.rn];
    std::uint32_t r;
    if constexpr (Op == AND || Op == TST) {
      r = a & b;
    } else if constexpr (Op == EOR || Op == TEQ) {
      r = a ^ b;
    } else if constexpr (Op == ORR) {
      r = a | b;
    } else if constexpr (Op == MOV) {
      r = b;
    } else if constexpr (Op == BIC) {
      r = a & ~b;
    } else if constexpr (Op == MVN) {
      r = ~b;
    } else if constexpr (Op == SUB || Op == CMP) {
      r = a - b;
      carry = a >= b;
      overflow = bit((a ^ b) & (a ^ r), 31);
    } else if constexpr (Op == RSB) {
      r = b - a;
      carry = b >= a;
      overflow = bit((b ^ a) & (b ^ r), 31);
    } else if constexpr (Op == ADD || Op == CMN) {
      r = a + b;
      carry = r < a;
      overflow = bit(~(a ^ b) & (a ^ r), 31);
    } else if constexpr (Op == ADC) {
      const std::uint64_t wide = std::uint64_t{a} + b + (c_in ? 1 : 0);
      r = static_cast<std::uint32_t>(wide);
      carry = (wide >> 32) != 0;
      overflow = bit(~(a ^ b) & (a ^ r), 31);
    } else if constexpr (Op == SBC) {
      const std::uint64_t wide = std::uint64_t{a} + std::uint64_t{~b} + (c_in ? 1 : 0);
      r = static_cast<std::uint32_t>(wide);
      carry = (wide >> 32) != 0;
      overflow = bit((a ^ b) & (a ^ r), 31);
    } else {  // RSC
      const std::uint64_t wide = std::uint64_t{b} + std::uint64_t{~a} + (c_in ? 1 : 0);
      r = static_cast<std::uint32_t>(wide);
      carry = (wide >> 32) != 0;
      overflow = bit((b ^ a) & (b ^ r), 31);
    }
    if constexpr (!is_test(Op)) c.r_[d.rd] = r;
    if constexpr (S) {
      const std::uint32_t nz = (r & kFlagN) | (r == 0 ? kFlagZ : 0) | (carry ? kFlagC : 0);
      if constexpr (is_logical(Op))
        flags = (flags & ~kFlagsNzc) | nz;
      else
        flags = (flags & ~kFlagsAll) | nz | (overflow ? kFlagV : 0);
      c.cpsr_ = flags;
    }
    return F == Form::RegShift ? 2 : 1;
  }

  // LDR, STR, LDRB, STRB with an immediate or shifted-register offset;
  // Wb: the base is written back (post-indexed, or pre-indexed with W).
  template <bool Load, bool Byte, bool RegOffset, bool Pre, bool Wb>
  static unsigned transfer(Arm7& c, const Decoded& d) {
    const std::uint32_t base = c.r_[d.rn];
    std::uint32_t moved;
    if constexpr (RegOffset) {
      bool carry = bit(c.cpsr_, kCarryBit);  // RRX shifts C in
      const std::uint32_t v = c.r_[d.rm];
      const std::uint32_t offset =
          d.amount == 0 && d.shift == ROR ? shift(v, ROR, 0, carry, true) : shift(v, d.shift, d.amount, carry);
      moved = d.up ? base + offset : base - offset;
    } else {
      moved = base + d.imm;
    }
    const std::uint32_t addr = Pre ? moved : base;
    constexpr unsigned size = Byte ? kByte : kWord;
    if constexpr (Load) {
      std::uint32_t v = 0;
      if (!c.load(addr, size, v)) return kLoadCycles;
      if constexpr (Wb) c.r_[d.rn] = moved;
      c.r_[d.rd] = v;
      return kLoadCycles;
    } else {
      if (!c.store(addr, size, c.r_[d.rd])) return kStoreCycles;
      if constexpr (Wb) c.r_[d.rn] = moved;
      return kStoreCycles;
    }
  }
  // LDR, LDRB from [pc, #offset]: the address worked out at decode.
  template <bool Byte>
  static unsigned literal(Arm7& c, const Decoded& d) {
    std::uint32_t v = 0;
    if (c.load(d.imm, Byte ? kByte : kWord, v)) c.r_[d.rd] = v;
    return kLoadCycles;
  }

  // LDM, STM of the current bank (no S bit), a list not empty, the base not
  // r15: the lowest register at the lowest address, in either direction.
  // `imm` holds the list, `amount` its length, `up`/`shift` the direction
  // and pre-indexing, `carry` the write-back.
  template <bool Load>
  static unsigned block(Arm7& c, const Decoded& d) {
    const std::uint32_t list = d.imm, n = d.amount;
    const bool up = d.up, pre = d.shift != 0, writeback = d.carry != 0;
    const std::uint32_t base = c.r_[d.rn];
    std::uint32_t start = up ? base : base - 4 * n;
    if (pre == up) start += 4;
    const std::uint32_t final_base = up ? base + 4 * n : base - 4 * n;
    std::uint32_t addr = start & ~3u;
    if constexpr (Load) {
      std::uint32_t values[16];
      for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
        if (!c.load(addr, kWord, values[std::countr_zero(rest)])) return n + 2;  // no register written
        addr += 4;
      }
      if (writeback) c.r_[d.rn] = final_base;  // a base loaded too takes the loaded value
      for (std::uint32_t rest = list & 0x7FFF; rest != 0; rest &= rest - 1) {
        const unsigned r = static_cast<unsigned>(std::countr_zero(rest));
        c.r_[r] = values[r];
      }
      if (bit(list, kPc)) {
        c.r_[kPc] = values[kPc] & ~3u;  // ARMv4T: the state stays ARM
        return n + 4;
      }
      return n + 2;
    } else {
      bool first = true;
      for (std::uint32_t rest = list; rest != 0; rest &= rest - 1) {
        const unsigned r = static_cast<unsigned>(std::countr_zero(rest));
        std::uint32_t v;
        if (r == kPc)
          v = c.pc_ + 12;  // the instruction + 12
        else if (r == d.rn && writeback && !first)
          v = final_base;  // the base, not first in the list, is stored as written back
        else
          v = c.r_[r];
        if (!c.store(addr, kWord, v)) return n + 1;
        first = false;
        addr += 4;
      }
      if (writeback) c.r_[d.rn] = final_base;
      return n + 1;
    }
  }
  static void decode_block(std::uint32_t insn, Decoded& d) {
    const std::uint32_t list = bits(insn, 15, 0);
    if (bit(insn, 22) || list == 0 || d.rn == kPc) return;  // the group decoder's
    d.imm = list;
    d.amount = static_cast<std::uint8_t>(std::popcount(list));
    d.up = bit(insn, 23);
    d.shift = bit(insn, 24) ? 1 : 0;
    d.carry = bit(insn, 21) ? 1 : 0;
    d.run = bit(insn, 20) ? &block<true> : &block<false>;
  }

  // The handler tables.
  template <unsigned Index>  // opcode * 2 + S
  static constexpr std::array<Handler, kForms> dp_forms() {
    constexpr unsigned op = Index / 2;
    constexpr bool s = Index % 2;
    return {&data_processing<op, s, Form::Imm>, &data_processing<op, s, Form::Reg>,
            &data_processing<op, s, Form::Lsl>, &data_processing<op, s, Form::Lsr>,
            &data_processing<op, s, Form::Asr>, &data_processing<op, s, Form::Ror>,
            &data_processing<op, s, Form::Rrx>, &data_processing<op, s, Form::RegShift>};
  }
  template <std::size_t... I>
  static constexpr std::array<std::array<Handler, kForms>, 32> dp_table(std::index_sequence<I...>) {
    return {dp_forms<I>()...};
  }
  template <std::size_t I>  // load, byte, register offset, pre-indexed, write-back: bits 4..0
  static constexpr Handler transfer_at() {
    return &transfer<(I & 16) != 0, (I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>;
  }
  template <std::size_t... I>
  static constexpr std::array<Handler, 32> transfer_table(std::index_sequence<I...>) {
    return {transfer_at<I>()...};
  }
  static const std::array<std::array<Handler, kForms>, 32> kDataProcessing;
  static const std::array<Handler, 32> kTransfer;

  static void decode_data_processing(std::uint32_t insn, Decoded& d) {
    const unsigned op = bits(insn, 24, 21);
    const bool s = bit(insn, 20);
    const bool moves = op == MOV || op == MVN;
    if ((!is_test(op) && d.rd == kPc) || (!moves && d.rn == kPc)) return;  // the group decoder's r15 rules
    Form f;
    if (bit(insn, 25)) {
      const unsigned rot = 2 * bits(insn, 11, 8);
      d.imm = ror(bits(insn, 7, 0), rot);
      d.carry = rot != 0 ? static_cast<std::uint8_t>(bit(d.imm, 31)) : kCarryKept;
      f = Form::Imm;
    } else if (bit(insn, 4)) {
      if (d.rm == kPc || d.rs == kPc) return;
      d.shift = static_cast<std::uint8_t>(bits(insn, 6, 5));
      f = Form::RegShift;
    } else {
      if (d.rm == kPc) return;
      const unsigned type = bits(insn, 6, 5), amount = bits(insn, 11, 7);
      d.amount = static_cast<std::uint8_t>(amount == 0 && (type == LSR || type == ASR) ? 32 : amount);
      if (amount == 0)
        f = type == LSL ? Form::Reg : type == ROR ? Form::Rrx : type == LSR ? Form::Lsr : Form::Asr;
      else
        f = type == LSL ? Form::Lsl : type == LSR ? Form::Lsr : type == ASR ? Form::Asr : Form::Ror;
    }
    d.run = kDataProcessing[op * 2 + (s ? 1 : 0)][static_cast<unsigned>(f)];
  }

  static void decode_transfer(std::uint32_t insn, std::uint32_t addr, Decoded& d) {
    const bool load = bit(insn, 20), byte = bit(insn, 22), pre = bit(insn, 24), up = bit(insn, 23), reg = bit(insn, 25);
    const bool wb = !pre || bit(insn, 21);
    if (d.rd == kPc) return;
    const std::uint32_t offset = bits(insn, 11, 0);
    if (d.rn == kPc) {
      if (load && !reg && !wb) {
        d.imm = addr + 8 + (up ? offset : 0u - offset);
        d.run = byte ? &literal<true> : &literal<false>;
      }
      return;
    }
    if (reg) {
      if (d.rm == kPc) return;
      d.shift = static_cast<std::uint8_t>(bits(insn, 6, 5));
      const unsigned amount = bits(insn, 11, 7);
      d.amount = static_cast<std::uint8_t>(amount == 0 && d.shift != LSL && d.shift != ROR ? 32 : amount);
      d.up = up;
    } else {
      d.imm = up ? offset : 0u - offset;
    }
    d.run = kTransfer[(load ? 16 : 0) | (byte ? 8 : 0) | (reg ? 4 : 0) | (pre ? 2 : 0) | (wb ? 1 : 0)];
  }

  static void decode_arm(std::uint32_t insn, std::uint32_t addr, Decoded& d) {
    d.rd = static_cast<std::uint8_t>(bits(insn, 15, 12));
    d.rn = static_cast<std::uint8_t>(bits(insn, 19, 16));
    d.rm = static_cast<std::uint8_t>(bits(insn, 3, 0));
    d.rs = static_cast<std::uint8_t>(bits(insn, 11, 8));
    const bool psr = bits(insn, 24, 23) == 0b10 && !bit(insn, 20);
    switch (bits(insn, 27, 25)) {
      case 0b000:
        if ((insn & 0x0FFFFFF0u) == 0x012FFF10u) {  // BX
          if (d.rm != kPc) d.run = &branch_exchange;
          return;
        }
        if (bits(insn, 7, 4) == 0b1001 || (bit(insn, 7) && bit(insn, 4)) || psr) return;
        decode_data_processing(insn, d);
        return;
      case 0b001:
        if (!psr) decode_data_processing(insn, d);
        return;
      case 0b010:
        decode_transfer(insn, addr, d);
        return;
      case 0b011:
        if (!bit(insn, 4)) decode_transfer(insn, addr, d);
        return;
      case 0b100:
        decode_block(insn, d);
        return;
      case 0b101: {
        const std::uint32_t offset = sign_extend(bits(insn, 23, 0), 24) << 2;
        d.imm = (addr + 8 + offset) & ~3u;
        d.run = bit(insn, 24) ? &branch<true> : &branch<false>;
        return;
      }
      default:
        return;
    }
  }

  // A slot's first run: decode the instruction at PC from memory into it.
  static unsigned decode_slot(Arm7& c, const Decoded& slot, bool thumb) {
    auto& d = const_cast<Decoded&>(slot);  // a slot of the page's array
    const MemoryPages::Page* p = c.pages_.page(c.pc_);
    const std::uint32_t insn = host_get(p->host + (c.pc_ & MemoryPages::kOffsetMask), thumb ? kHalf : kWord);
    Arm7::decode(insn, c.pc_, thumb, d);
    if (!c.condition(d.cond)) return Arm7::kConditionFailed;
    return d.run(c, d);
  }
};

const std::array<std::array<Handler, kForms>, 32> Handlers::kDataProcessing =
    Handlers::dp_table(std::make_index_sequence<32>{});
const std::array<Handler, 32> Handlers::kTransfer = Handlers::transfer_table(std::make_index_sequence<32>{});

void Arm7::decode(std::uint32_t insn, std::uint32_t addr, bool thumb, Decoded& d) {
  d = Decoded{};
  d.insn = insn;
  if (thumb) {
    d.run = &Handlers::thumb_group;
    d.cond = kCondAlways;
    d.size = kHalf;
    return;
  }
  d.run = &Handlers::arm_group;
  d.cond = static_cast<std::uint8_t>(bits(insn, 31, 28));
  d.size = kWord;
  Handlers::decode_arm(insn, addr, d);
}

unsigned decode_arm_slot(Arm7& core, const Decoded& slot) { return Handlers::decode_slot(core, slot, false); }
unsigned decode_thumb_slot(Arm7& core, const Decoded& slot) { return Handlers::decode_slot(core, slot, true); }

}  // namespace sim::arm
