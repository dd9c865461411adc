#include "cpu/loop_insn.h"

#include <algorithm>

#include "chip/barrel_shifter.h"

namespace sim {

namespace {

constexpr std::uint32_t bits(std::uint32_t v, unsigned hi, unsigned lo) {
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
constexpr bool bit(std::uint32_t v, unsigned n) { return (v >> n) & 1u; }
constexpr std::uint16_t reg_bit(unsigned r) { return static_cast<std::uint16_t>(1u << r); }

constexpr unsigned kPc = 15;
constexpr std::uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr std::uint32_t kFlagMask = kN | kZ | kC | kV;
constexpr std::uint32_t kArmPcAhead = 8;  // PC reads as the instruction + 8

enum Shift : std::uint8_t {
  kLsl = chip::kShiftLsl,
  kLsr = chip::kShiftLsr,
  kAsr = chip::kShiftAsr,
  kRor = chip::kShiftRor
};
enum Op : std::uint8_t {
  kAnd = 0x0,
  kEor = 0x1,
  kSub = 0x2,
  kRsb = 0x3,
  kAdd = 0x4,
  kAdc = 0x5,
  kSbc = 0x6,
  kRsc = 0x7,
  kTst = 0x8,
  kTeq = 0x9,
  kCmp = 0xA,
  kCmn = 0xB,
  kOrr = 0xC,
  kMov = 0xD,
  kBic = 0xE,
  kMvn = 0xF,
};
constexpr bool is_test(unsigned op) { return op >= kTst && op <= kCmn; }
constexpr bool has_rn(unsigned op) { return op != kMov && op != kMvn; }
constexpr bool uses_carry_in(unsigned op) { return op == kAdc || op == kSbc || op == kRsc; }

// The flags a condition looks at.
std::uint8_t condition_flags(unsigned cond) {
  switch (cond >> 1) {
    case 0:
      return kFlagZ;  // EQ, NE
    case 1:
      return kFlagC;  // CS, CC
    case 2:
      return kFlagN;  // MI, PL
    case 3:
      return kFlagV;  // VS, VC
    case 4:
      return kFlagC | kFlagZ;  // HI, LS
    case 5:
      return kFlagN | kFlagV;  // GE, LT
    case 6:
      return kFlagN | kFlagZ | kFlagV;  // GT, LE
    default:
      return 0;  // AL
  }
}

std::uint32_t ror(std::uint32_t v, unsigned n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

std::uint32_t operand2(const LoopInsn& i, const LoopRegs& s, bool& c_out) {
  const bool c_in = s.cpsr & kC;
  if (i.imm) {
    c_out = i.imm_rotate == 0 ? c_in : bit(i.imm_value, 31);
    return i.imm_value;
  }
  c_out = c_in;
  if (i.reg_shift) return chip::shift_by_register(s.r[i.rm], i.shift_type, s.r[i.rs], c_out);
  return chip::shift_by_immediate(s.r[i.rm], i.shift_type, i.shift_amount, c_out);
}

bool decode_data_processing(std::uint32_t w, LoopInsn& i) {
  i.kind = LoopInsn::Kind::DataProcessing;
  i.op = static_cast<std::uint8_t>(bits(w, 24, 21));
  i.set_flags = bit(w, 20);
  if (is_test(i.op) && !i.set_flags) return false;  // MRS, MSR and friends
  // A field that should be zero and is not: the engine's business.
  if ((is_test(i.op) && bits(w, 15, 12) != 0) || (!has_rn(i.op) && bits(w, 19, 16) != 0)) return false;
  i.rn = static_cast<std::uint8_t>(bits(w, 19, 16));
  i.rd = static_cast<std::uint8_t>(bits(w, 15, 12));
  i.imm = bit(w, 25);
  if (i.imm) {
    i.imm_rotate = static_cast<std::uint8_t>(bits(w, 11, 8) * 2);
    i.imm_value = ror(bits(w, 7, 0), i.imm_rotate);
  } else {
    i.rm = static_cast<std::uint8_t>(bits(w, 3, 0));
    i.shift_type = static_cast<std::uint8_t>(bits(w, 6, 5));
    i.reg_shift = bit(w, 4);
    if (i.reg_shift) {
      if (bit(w, 7)) return false;  // multiply and extra load/store space
      i.rs = static_cast<std::uint8_t>(bits(w, 11, 8));
      if (i.rs == kPc) return false;
      i.reads |= reg_bit(i.rs);
    } else {
      i.shift_amount = static_cast<std::uint8_t>(bits(w, 11, 7));
    }
    if (i.rm == kPc) return false;
    i.reads |= reg_bit(i.rm);
    if (!i.reg_shift && i.shift_type == kRor && i.shift_amount == 0) i.flags_read |= kFlagC;  // RRX
  }
  if (has_rn(i.op)) {
    if (i.rn == kPc) return false;
    i.reads |= reg_bit(i.rn);
  }
  if (!is_test(i.op)) {
    if (i.rd == kPc) return false;
    i.writes |= reg_bit(i.rd);
  }
  if (uses_carry_in(i.op)) i.flags_read |= kFlagC;
  if (i.set_flags) {
    const bool arithmetic = (i.op >= kSub && i.op <= kRsc) || i.op == kCmp || i.op == kCmn;
    if (arithmetic) {
      i.flags_written = kFlagN | kFlagZ | kFlagC | kFlagV;
    } else {
      // Logical: N and Z; C from the shifter, which may pass the old C on; V kept.
      i.flags_written = kFlagN | kFlagZ;
      const bool shifter_sets_c =
          i.imm ? i.imm_rotate != 0 : (!i.reg_shift && !(i.shift_type == kLsl && i.shift_amount == 0));
      if (shifter_sets_c)
        i.flags_written |= kFlagC;
      else
        i.flags_maybe_written |= kFlagC;
    }
    i.flags_maybe_written |= i.flags_written;
  }
  return true;
}

bool decode_transfer(std::uint32_t w, LoopInsn& i) {
  i.imm = !bit(w, 25);
  i.pre = bit(w, 24);
  i.up = bit(w, 23);
  i.byte = bit(w, 22);
  i.writeback = bit(w, 21) || !i.pre;
  if (!i.pre && bit(w, 21)) return false;  // LDRT/STRT
  i.kind = bit(w, 20) ? LoopInsn::Kind::Load : LoopInsn::Kind::Store;
  i.rn = static_cast<std::uint8_t>(bits(w, 19, 16));
  i.rd = static_cast<std::uint8_t>(bits(w, 15, 12));
  if (i.rd == kPc) return false;
  if (i.imm) {
    i.imm_value = bits(w, 11, 0);
  } else {
    if (bit(w, 4)) return false;  // undefined space
    i.rm = static_cast<std::uint8_t>(bits(w, 3, 0));
    i.shift_type = static_cast<std::uint8_t>(bits(w, 6, 5));
    i.shift_amount = static_cast<std::uint8_t>(bits(w, 11, 7));
    if (i.rm == kPc) return false;
    i.reads |= reg_bit(i.rm);
    if (i.shift_type == kRor && i.shift_amount == 0) i.flags_read |= kFlagC;  // RRX
  }
  if (i.rn == kPc) {
    if (i.writeback || !i.imm) return false;  // only literal loads [pc, #imm]
  } else {
    i.reads |= reg_bit(i.rn);
  }
  if (i.writeback) {
    if (i.rn == i.rd) return false;
    i.writes |= reg_bit(i.rn);
  }
  if (i.kind == LoopInsn::Kind::Load)
    i.writes |= reg_bit(i.rd);
  else
    i.reads |= reg_bit(i.rd);
  return true;
}

}  // namespace

bool decode_loop_insn(std::uint32_t w, std::uint32_t addr, LoopInsn& out) {
  LoopInsn i;
  i.cond = static_cast<std::uint8_t>(bits(w, 31, 28));
  if (i.cond == 0xF) return false;
  i.flags_read |= condition_flags(i.cond);
  bool ok = false;
  switch (bits(w, 27, 25)) {
    case 0b000:
      if (bit(w, 4) && bit(w, 7)) return false;  // multiplies, swaps, halfword transfers
      ok = decode_data_processing(w, i);
      break;
    case 0b001:
      ok = decode_data_processing(w, i);
      break;
    case 0b010:
    case 0b011:
      if (bit(w, 25) && bit(w, 4)) return false;  // undefined
      ok = decode_transfer(w, i);
      break;
    case 0b101:
      if (bit(w, 24)) return false;  // BL
      i.kind = LoopInsn::Kind::Branch;
      i.target = addr + kArmPcAhead + static_cast<std::uint32_t>(static_cast<std::int32_t>(w << 8) >> 6);
      ok = true;
      break;
    default:
      return false;
  }
  if (ok) out = i;
  return ok;
}

void execute_data_processing(const LoopInsn& i, LoopRegs& s) {
  bool shifter_c = false;
  const std::uint32_t b = operand2(i, s, shifter_c);
  const std::uint32_t a = has_rn(i.op) ? s.r[i.rn] : 0;
  const std::uint64_t c_in = (s.cpsr & kC) ? 1 : 0;
  std::uint32_t result = 0;
  bool c = shifter_c, v = (s.cpsr & kV) != 0;
  auto add = [&](std::uint32_t x, std::uint32_t y, std::uint64_t carry) {
    const std::uint64_t wide = std::uint64_t{x} + y + carry;
    result = static_cast<std::uint32_t>(wide);
    c = (wide >> 32) != 0;
    v = ((~(x ^ y) & (x ^ result)) >> 31) != 0;
  };
  switch (i.op) {
    case kAnd:
    case kTst:
      result = a & b;
      break;
    case kEor:
    case kTeq:
      result = a ^ b;
      break;
    case kSub:
    case kCmp:
      add(a, ~b, 1);
      break;
    case kRsb:
      add(b, ~a, 1);
      break;
    case kAdd:
    case kCmn:
      add(a, b, 0);
      break;
    case kAdc:
      add(a, b, c_in);
      break;
    case kSbc:
      add(a, ~b, c_in);
      break;
    case kRsc:
      add(b, ~a, c_in);
      break;
    case kOrr:
      result = a | b;
      break;
    case kMov:
      result = b;
      break;
    case kBic:
      result = a & ~b;
      break;
    default:
      result = ~b;
      break;  // MVN
  }
  if (!is_test(i.op)) s.r[i.rd] = result;
  if (i.set_flags) {
    std::uint32_t f = (result & kN) | (result == 0 ? kZ : 0) | (c ? kC : 0) | (v ? kV : 0);
    s.cpsr = (s.cpsr & ~kFlagMask) | f;
  }
}

namespace {
// A transfer's offset: its immediate, or its register shifted by an
// immediate amount (RRX reads C).
std::uint32_t offset(const LoopInsn& i, const LoopRegs& s) {
  bool carry = (s.cpsr & kC) != 0;
  return i.imm ? i.imm_value : chip::shift_by_immediate(s.r[i.rm], i.shift_type, i.shift_amount, carry);
}
}  // namespace

std::uint32_t transfer_address(const LoopInsn& i, const LoopRegs& s, std::uint32_t addr) {
  const std::uint32_t base = i.rn == kPc ? addr + kArmPcAhead : s.r[i.rn];
  if (!i.pre) return base;
  const std::uint32_t off = offset(i, s);
  return i.up ? base + off : base - off;
}

std::uint32_t transfer_writeback(const LoopInsn& i, const LoopRegs& s) {
  const std::uint32_t off = offset(i, s);
  return i.up ? s.r[i.rn] + off : s.r[i.rn] - off;
}

namespace {
// A value linear in the loop's loads: sum of coef[n] * load n, plus c.
struct Linear {
  std::uint32_t coef[LinearCompare::kMaxLoads] = {};
  std::uint32_t c = 0;
  bool varies = false;  // some coefficient is not 0
  Linear scaled(std::uint32_t m) const {
    Linear r = *this;
    for (auto& x : r.coef) x *= m;
    r.c *= m;
    return r;
  }
  Linear plus(const Linear& o, bool negate_other) const {
    Linear r = *this;
    for (unsigned n = 0; n < LinearCompare::kMaxLoads; ++n) r.coef[n] += negate_other ? 0u - o.coef[n] : o.coef[n];
    r.c += negate_other ? 0u - o.c : o.c;
    r.varies = varies || o.varies;
    return r;
  }
};
}  // namespace

bool linear_compare(const LoopProgram& loop, const LoopRegs& s, LinearCompare& out) {
  Linear reg[16];
  for (unsigned r = 0; r < 16; ++r) reg[r].c = s.r[r];
  LoopRegs t = s;  // the registers' values when they do not vary
  bool compared = false;
  unsigned loads = 0;
  for (std::size_t n = 0; n + 1 < loop.insns.size(); ++n) {
    const LoopInsn& i = loop.insns[n];
    if (i.kind == LoopInsn::Kind::Outside) return false;
    if (i.cond != 0xE) return false;
    if (i.kind == LoopInsn::Kind::Load) {
      if (loads >= LinearCompare::kMaxLoads) return false;
      reg[i.rd] = Linear{};
      reg[i.rd].coef[loads] = 1;
      reg[i.rd].varies = true;
      ++loads;
      continue;
    }
    if (i.kind != LoopInsn::Kind::DataProcessing) return false;
    bool varying_input = false;
    for (unsigned r = 0; r < 16; ++r)
      if ((i.reads & reg_bit(r)) && reg[r].varies) varying_input = true;
    if (!varying_input) {
      if (i.set_flags) return false;  // the flags would not come from the loads
      execute_data_processing(i, t);
      if (!is_test(i.op)) {
        reg[i.rd] = Linear{};
        reg[i.rd].c = t.r[i.rd];
      }
      continue;
    }
    // Operand 2 as a linear value: an immediate, or a register shifted left
    // by a constant amount.
    Linear b;
    if (i.imm) {
      bool unused = false;
      b.c = operand2(i, t, unused);
    } else {
      if (i.reg_shift || i.shift_type != kLsl) {
        if (reg[i.rm].varies || (i.reg_shift && reg[i.rs].varies)) return false;
        bool unused = false;
        b.c = operand2(i, t, unused);
      } else {
        b = reg[i.rm].scaled(std::uint32_t{1} << i.shift_amount);
      }
    }
    const Linear zero{};
    const Linear& a = has_rn(i.op) ? reg[i.rn] : zero;
    Linear result;
    switch (i.op) {
      case kAdd:
        result = a.plus(b, false);
        break;
      case kSub:
      case kCmp:
        result = a.plus(b, true);
        break;
      case kRsb:
        result = b.plus(a, true);
        break;
      case kMov:
        result = b;
        break;
      default:
        return false;
    }
    if (i.set_flags) {
      // The one comparison: w against a constant.
      if (compared || (i.op != kCmp && i.op != kSub) || b.varies || !a.varies) return false;
      compared = true;
      out.compare = static_cast<unsigned>(n);
      for (unsigned m = 0; m < LinearCompare::kMaxLoads; ++m) out.coef[m] = a.coef[m];
      out.c = a.c;
      out.k = b.c;
    }
    if (!is_test(i.op)) {
      reg[i.rd] = result;
      t.r[i.rd] = result.c;  // not used while it varies
    }
  }
  out.loads = loads;
  return compared;
}

bool loop_compares(const LoopProgram& loop, std::vector<LoopCompare>& out, std::uint8_t& carried_loads) {
  // Each register's value: linear in the loads (lin), or else computed
  // from the loads in `deps` some other way.
  struct Value {
    Linear lin;
    bool linear = true;
    std::uint8_t deps = 0;
  };
  // A register carried over from one iteration to the next holds at the
  // head what the iteration before left: the loads its value came from
  // then, worked out again until that settles.
  std::uint8_t carried_deps[16] = {};
  for (int pass = 0; pass < 4; ++pass) {
    out.clear();
    Value reg[16];
    for (unsigned r = 0; r < 16; ++r)
      if (loop.carried & reg_bit(r)) reg[r] = Value{Linear{}, false, carried_deps[r]};
    std::uint8_t flag_deps = 0;  // the loads the flags now come from
    unsigned loads = 0;
    for (std::size_t n = 0; n < loop.insns.size(); ++n) {
      const LoopInsn& i = loop.insns[n];
      // A branch goes by the flags before it; what an iteration skips is not its.
      if (i.kind == LoopInsn::Kind::Branch || i.kind == LoopInsn::Kind::Outside) continue;
      if (i.kind == LoopInsn::Kind::Load) {
        if (i.cond != 0xE || loads >= LinearCompare::kMaxLoads) return false;
        Value v;
        v.lin.coef[loads] = 1;
        v.lin.varies = true;
        v.deps = static_cast<std::uint8_t>(1u << loads);
        reg[i.rd] = v;
        ++loads;
        continue;
      }
      if (i.kind != LoopInsn::Kind::DataProcessing) return false;
      const bool conditional = i.cond != 0xE;
      if (!conditional && i.flags_read) return false;  // a value from the flags (ADC, RRX)
      std::uint8_t deps = conditional ? flag_deps : 0;
      bool linear_inputs = !conditional;
      for (unsigned r = 0; r < 16; ++r) {
        if (!(i.reads & reg_bit(r))) continue;
        deps |= reg[r].deps;
        linear_inputs &= reg[r].linear;
      }
      Value result;
      result.deps = deps;
      // Linear as in linear_compare(): ADD, SUB, RSB and MOV of linear values,
      // operand 2 an immediate, a register shifted left by a constant, or one
      // that does not vary. (The constants come per run: linear_constants().)
      const bool op2_fixed = i.imm || reg[i.rm].deps == 0;
      const bool op2_linear = op2_fixed || (!i.reg_shift && i.shift_type == kLsl);
      const bool linear_op = i.op == kAdd || i.op == kSub || i.op == kCmp || i.op == kRsb || i.op == kMov;
      result.linear = deps == 0 || (linear_inputs && op2_linear && linear_op && (!i.reg_shift || reg[i.rs].deps == 0));
      const Linear b = op2_fixed ? Linear{} : reg[i.rm].lin.scaled(std::uint32_t{1} << i.shift_amount);
      if (deps != 0 && result.linear) {
        const Linear zero{};
        const Linear& a = has_rn(i.op) ? reg[i.rn].lin : zero;
        result.lin = i.op == kAdd   ? a.plus(b, false)
                     : i.op == kRsb ? b.plus(a, true)
                     : i.op == kMov ? b
                                    : a.plus(b, true);
      }
      if (i.set_flags) {
        if (out.size() >= LoopCompare::kMax) return false;
        LoopCompare c;
        c.loads = deps;
        const bool b_fixed = op2_fixed && (!i.reg_shift || reg[i.rs].deps == 0);
        const bool a_fixed = !has_rn(i.op) || reg[i.rn].deps == 0;
        const bool a_linear = has_rn(i.op) && reg[i.rn].deps != 0 && reg[i.rn].linear;
        const bool b_linear = !op2_fixed && reg[i.rm].linear && op2_linear;
        const bool compare = !conditional && (i.op == kCmp || i.op == kSub);
        if (compare && b_fixed && a_linear) {  // w against k
          c.linear = true;
          for (unsigned m = 0; m < LinearCompare::kMaxLoads; ++m) c.lin.coef[m] = reg[i.rn].lin.coef[m];
        } else if (compare && i.op == kCmp && a_fixed && has_rn(i.op) && b_linear) {  // k against w
          c.linear = true;
          c.lin.reversed = true;
          for (unsigned m = 0; m < LinearCompare::kMaxLoads; ++m) c.lin.coef[m] = b.coef[m];
        }
        c.lin.compare = static_cast<unsigned>(n);
        out.push_back(c);
        flag_deps = deps;
      }
      if (!is_test(i.op)) {
        if (conditional) {
          // Written or not by the flags: from either.
          result.linear = false;
          result.deps = static_cast<std::uint8_t>(result.deps | reg[i.rd].deps);
        }
        reg[i.rd] = result;
      }
    }
    for (LoopCompare& c : out) c.lin.loads = loads;
    bool settled = true;
    for (unsigned r = 0; r < 16; ++r) {
      if (!(loop.carried & reg_bit(r))) continue;
      const auto d = static_cast<std::uint8_t>(carried_deps[r] | reg[r].deps);
      settled &= d == carried_deps[r];
      carried_deps[r] = d;
    }
    if (settled) {
      carried_loads = 0;
      for (unsigned r = 0; r < 16; ++r) carried_loads |= carried_deps[r];
      return !out.empty();
    }
  }
  return false;
}

void linear_constants(const LoopProgram& loop, const LinearCompare& lin, const LoopRegs& s, std::uint32_t& c,
                      std::uint32_t& k) {
  if (lin.affine) {
    c = lin.c0;
    k = lin.k0;
    for (std::uint32_t rest = lin.inputs; rest != 0; rest &= rest - 1) {
      const int r = __builtin_ctz(rest);
      c += lin.c_of[r] * s.r[r];
      k += lin.k_of[r] * s.r[r];
    }
    return;
  }
  // w with every load 0 is c: the instructions up to the comparison, on 0s.
  LoopRegs t = s;
  for (unsigned n = 0; n < lin.compare; ++n) {
    const LoopInsn& i = loop.insns[n];
    if (i.kind == LoopInsn::Kind::Load)
      t.r[i.rd] = 0;
    else if (i.kind == LoopInsn::Kind::DataProcessing)
      execute_data_processing(i, t);
  }
  const LoopInsn& cmp = loop.insns[lin.compare];
  bool unused = false;
  c = t.r[cmp.rn];
  k = operand2(cmp, t, unused);
  if (lin.reversed) std::swap(c, k);  // k against w
}

void prepare_linear_constants(const LoopProgram& loop, LinearCompare& lin) {
  lin.affine = false;
  // Up to the comparison, loads (taken as 0) and ADD, SUB, RSB, MOV and the
  // tests, operand 2 an immediate or a register shifted left by a constant:
  // each register is then an affine function of those at the head (a left
  // shift multiplies by a power of two, mod 2^32), and so are c and k.
  for (unsigned n = 0; n <= lin.compare; ++n) {
    const LoopInsn& i = loop.insns[n];
    if (i.kind == LoopInsn::Kind::Load) continue;
    if (i.kind != LoopInsn::Kind::DataProcessing) return;
    if (!i.imm && (i.reg_shift || i.shift_type != kLsl)) return;
    const bool sum = i.op == kAdd || i.op == kSub || i.op == kRsb || i.op == kMov;
    if (n < lin.compare && !is_test(i.op) && !sum) return;
  }
  // The affine function's terms, from the registers all 0 and each 1 alone.
  LoopRegs regs;
  linear_constants(loop, lin, regs, lin.c0, lin.k0);
  lin.inputs = 0;
  for (unsigned r = 0; r < 15; ++r) {
    regs.r[r] = 1;
    std::uint32_t c = 0, k = 0;
    linear_constants(loop, lin, regs, c, k);
    regs.r[r] = 0;
    lin.c_of[r] = c - lin.c0;
    lin.k_of[r] = k - lin.k0;
    if (lin.c_of[r] != 0 || lin.k_of[r] != 0) lin.inputs |= reg_bit(r);
  }
  lin.affine = true;
}

bool classify_loop(LoopProgram& loop) {
  // What an iteration that goes round runs, in order.
  std::vector<LoopInsn> v;
  for (const LoopInsn& i : loop.insns)
    if (i.kind != LoopInsn::Kind::Outside) v.push_back(i);
  loop.path_length = static_cast<unsigned>(v.size());
  const bool skips = v.size() != loop.insns.size();
  const std::size_t body = v.size() - 1;  // the closing branch is last
  bool stores = false;
  std::uint16_t redefined = 0;
  std::uint8_t flags_redefined = 0, flags_maybe = 0;
  for (const LoopInsn& i : v) {
    loop.regs |= i.reads | i.writes;
    loop.written |= i.writes;
    stores |= i.kind == LoopInsn::Kind::Store;
    flags_maybe |= i.flags_maybe_written;
    if (i.cond == 0xE) {
      redefined |= i.writes;
      flags_redefined |= i.flags_written;
    }
  }
  loop.carried = loop.written & ~redefined;
  loop.flags_carried = (flags_maybe & ~flags_redefined) != 0;
  if (!stores) {
    // A loop that loads nothing yet computes polls nothing (register
    // arithmetic, such as a division's): the engine runs it. (One that
    // neither loads nor writes, `b .`, waits for the next event.)
    if (loop.written != 0 &&
        std::none_of(v.begin(), v.end(), [](const LoopInsn& i) { return i.kind == LoopInsn::Kind::Load; }))
      return false;
    // Each iteration computes what it reads from what it loads, from
    // registers the loop never writes, and from what the iteration before
    // carried over (below).
    std::uint16_t written_anywhere = 0;
    std::uint8_t flags_anywhere = 0;
    for (const LoopInsn& i : v) {
      written_anywhere |= i.writes;
      flags_anywhere |= i.flags_maybe_written;
      if (i.writeback) return false;
    }
    std::uint16_t defined = 0;
    std::uint8_t flags_defined = 0;
    // Registers holding what a load read (literal loads aside) or a value
    // computed from it: no address may come from them, so that each read
    // of an iteration is at the address of the same read of any other.
    std::uint16_t loaded = 0;
    for (const LoopInsn& i : v) {
      const bool load = i.kind == LoopInsn::Kind::Load;
      if (load && (i.reads & loaded)) return false;
      if ((load && i.rn != kPc) || (i.reads & loaded))
        loaded |= i.writes;
      else if (i.cond == 0xE)
        loaded &= static_cast<std::uint16_t>(~i.writes);
    }
    // The registers each value comes from, to find the address inputs.
    std::uint16_t from[16];
    for (unsigned r = 0; r < 16; ++r) from[r] = reg_bit(r);
    loop.fixed_timing = true;
    for (std::size_t n = 0; n < v.size(); ++n) {
      const LoopInsn& i = v[n];
      // (A branch out costs the same whenever the iteration goes round.)
      if (i.cond != 0xE && n + 1 < v.size() && i.kind != LoopInsn::Kind::Branch) loop.fixed_timing = false;
      if (i.kind == LoopInsn::Kind::Load) {
        if (i.flags_read) loop.fixed_timing = false;  // an RRX offset, or a condition
        if (i.rn != kPc) loop.address_inputs |= from[i.rn];
        if (!i.imm) loop.address_inputs |= from[i.rm];
        from[i.rd] = 0;
      } else if (i.kind == LoopInsn::Kind::DataProcessing) {
        std::uint16_t d = 0;
        for (unsigned r = 0; r < 16; ++r)
          if (i.reads & reg_bit(r)) d |= from[r];
        for (unsigned r = 0; r < 16; ++r)
          if (i.writes & reg_bit(r)) from[r] = i.cond == 0xE ? d : static_cast<std::uint16_t>(from[r] | d);
      }
    }
    // A register read before the iteration writes it carries a value over
    // from the one before (COUNT's last sample, an edge count): skipped
    // only where its iterations leave it as it is (fast_forward.cpp).
    // Flags read so are not.
    std::uint16_t carried_in = 0;
    for (const LoopInsn& i : v) {
      carried_in |= i.reads & written_anywhere & ~defined;
      if (i.flags_read & flags_anywhere & ~flags_defined) return false;
      if (i.cond == 0xE) {
        defined |= i.writes;
        flags_defined |= i.flags_written;
      }
    }
    // No read address may come from one: the reads' addresses are fixed.
    if (loop.address_inputs & carried_in) return false;
    loop.address_inputs &= static_cast<std::uint16_t>(~written_anywhere);
    loop.carried |= carried_in;
    loop.carried_in = carried_in;
    std::uint16_t before_exit = 0;
    for (std::size_t n = 0; n + 1 < v.size(); ++n) {
      if (v[n].kind == LoopInsn::Kind::Branch) {
        loop.exit_carried = loop.written & ~before_exit & ~loop.carried;
        break;
      }
      if (v[n].cond == 0xE) before_exit |= v[n].writes;
    }
    loop.cls = LoopProgram::Class::Poll;
    return true;
  }
  // ldr rX, [rB, #o]; sub(s) rX, rX, #1; [cmp rX, #0]; str rX, [rB, #o]; bne
  if (skips || body < 3 || body > 4 || v.back().cond != 0x1) return false;
  const LoopInsn& ld = v[0];
  if (ld.kind != LoopInsn::Kind::Load || ld.byte || !ld.imm || !ld.pre || ld.writeback || ld.rn == kPc) return false;
  const unsigned x = ld.rd;
  const LoopInsn& sub = v[1];
  if (sub.kind != LoopInsn::Kind::DataProcessing || sub.op != kSub || !sub.imm || sub.imm_value != 1 || sub.rd != x ||
      sub.rn != x)
    return false;
  int flags_index = sub.set_flags ? 1 : -1;
  bool stored = false;
  for (std::size_t k = 2; k < body; ++k) {
    const LoopInsn& i = v[k];
    if (i.kind == LoopInsn::Kind::Store && !i.byte && i.imm && i.pre && !i.writeback && i.rn == ld.rn && i.rd == x &&
        i.imm_value == ld.imm_value && i.up == ld.up && !stored) {
      stored = true;
    } else if (i.kind == LoopInsn::Kind::DataProcessing && i.op == kCmp && i.imm && i.imm_value == 0 && i.rn == x) {
      flags_index = static_cast<int>(k);
    } else {
      return false;
    }
  }
  for (const LoopInsn& i : v)
    if (i.cond != 0xE && &i != &v.back()) return false;
  if (!stored || flags_index < 0 || ld.rn == x) return false;
  loop.cls = LoopProgram::Class::Count;
  loop.counter = x;
  loop.sub_index = 1;
  loop.flags_index = static_cast<unsigned>(flags_index);
  return true;
}

}  // namespace sim
