/*
 * Interprets ARM and Thumb instructions of an ARMv4T core and models its modes, banked registers
 * and exceptions. step() fetches at r_[kPc], execute() decodes and dispatches, and the group
 * functions below carry an instruction out and return its cycles. r_ holds the registers as the
 * current mode sees them while the other banks lie in side arrays, so a change of mode has to go
 * through set_cpsr(), which swaps them. An instruction that cannot complete raises an exception,
 * and execute() reports it from pending_ in its Step. With enters_exceptions_ set the core also
 * jumps to the vector; otherwise entry is left to the caller.
 */
#include "arm/arm7.h"

#include "arm/arm7_internal.h"
#include "chip/conditions.h"

#include <bit>
#include <utility>

namespace sim::arm {
using namespace detail;

const char* to_string(Exception e) {
  switch (e) {
    case Exception::None:
      return "none";
    case Exception::Reset:
      return "reset";
    case Exception::Undefined:
      return "undefined instruction";
    case Exception::Swi:
      return "software interrupt";
    case Exception::PrefetchAbort:
      return "prefetch abort";
    case Exception::DataAbort:
      return "data abort";
    case Exception::Irq:
      return "IRQ";
    case Exception::Fiq:
      return "FIQ";
  }
  // Reached by a value that has no case above.
  return "?";
}

// ---- Modes and banks ----

unsigned Arm7::bank_of(std::uint32_t mode) {
  // The result indexes spsr_ and sp_lr_. Bank 0 is shared by User and System and has no SPSR; bank
  // 1, FIQ, is the one that also has its own r8-r12.
  switch (mode & kModeMask) {
    case kModeFiq:
      return 1;
    case kModeIrq:
      return 2;
    case kModeSvc:
      return 3;
    case kModeAbt:
      return 4;
    case kModeUnd:
      return 5;
    default:  // User, System (and the reserved encodings)
      return 0;
  }
}

// Saves the live r8-r14 to the bank being left, then loads those of the bank being entered. From
// Supervisor (3) to IRQ (2), r13 and r14 go to sp_lr_[3] and come from sp_lr_[2], while r8-r12
// pass through usr_hi_ unchanged.
void Arm7::switch_bank(unsigned from, unsigned to) {
  if (from == to) return;
  if (from == 1) {
    for (unsigned i = 0; i < 7; ++i) fiq_hi_[i] = r_[8 + i];
  } else {
    // All banks but FIQ share one r8-r12, kept in usr_hi_[0..4]; entries 5 and 6 are the User r13
    // and r14.
    for (unsigned i = 0; i < 5; ++i) usr_hi_[i] = r_[8 + i];
    if (from == 0) {
      usr_hi_[5] = r_[kSp];
      usr_hi_[6] = r_[kLr];
    } else {
      sp_lr_[from][0] = r_[kSp];
      sp_lr_[from][1] = r_[kLr];
    }
  }
  if (to == 1) {
    for (unsigned i = 0; i < 7; ++i) r_[8 + i] = fiq_hi_[i];
  } else {
    for (unsigned i = 0; i < 5; ++i) r_[8 + i] = usr_hi_[i];
    r_[kSp] = to == 0 ? usr_hi_[5] : sp_lr_[to][0];
    r_[kLr] = to == 0 ? usr_hi_[6] : sp_lr_[to][1];
  }
}

// Finds the User bank's register n from the current mode: in r_ if the two modes share it,
// otherwise in usr_hi_. Outside bank 0, n must be below 15, because usr_hi_ has no place for the
// PC.
std::uint32_t& Arm7::user_reg(unsigned n) {
  const unsigned b = bank_of(cpsr_);
  if (n < 8 || b == 0 || (b != 1 && n < kSp)) return r_[n];
  return usr_hi_[n - 8];
}

// The banks are swapped while cpsr_ still holds the old mode, since that is where switch_bank()
// learns which bank the live registers belong to.
void Arm7::set_cpsr(std::uint32_t v) {
  switch_bank(bank_of(cpsr_), bank_of(v));
  cpsr_ = v;
}

// User and System have no SPSR and read 0 here; set_spsr() drops a write made in them.
std::uint32_t Arm7::spsr() const {
  const unsigned b = bank_of(cpsr_);
  return b == 0 ? 0 : spsr_[b];
}
void Arm7::set_spsr(std::uint32_t v) {
  const unsigned b = bank_of(cpsr_);
  if (b != 0) spsr_[b] = v;
}
std::uint32_t Arm7::banked_spsr(std::uint32_t mode) const { return spsr_[bank_of(mode)]; }

// Reads register n as the given mode would see it, without switching. With FIQ current, r9 of
// Supervisor is usr_hi_[1] and its r13 is sp_lr_[3][0]; with IRQ current, that r9 is the live
// r_[9].
std::uint32_t Arm7::banked(std::uint32_t mode, unsigned n) const {
  const unsigned cur = bank_of(cpsr_), want = bank_of(mode);
  if (n < 8 || n == kPc || cur == want) return r_[n];
  if (want == 1) return fiq_hi_[n - 8];
  if (n < kSp) return cur == 1 ? usr_hi_[n - 8] : r_[n];
  return want == 0 ? usr_hi_[n - 8] : sp_lr_[want][n - kSp];
}
// Chooses the storage by the same tests as banked(); the two have to stay in step, or a value
// written would not be the one read back.
void Arm7::set_banked(std::uint32_t mode, unsigned n, std::uint32_t v) {
  const unsigned cur = bank_of(cpsr_), want = bank_of(mode);
  if (n < 8 || n == kPc || cur == want) {
    r_[n] = v;
  } else if (want == 1) {
    fiq_hi_[n - 8] = v;
  } else if (n < kSp) {
    (cur == 1 ? usr_hi_[n - 8] : r_[n]) = v;
  } else {
    (want == 0 ? usr_hi_[n - 8] : sp_lr_[want][n - kSp]) = v;
  }
}

// ---- Exceptions ----

void Arm7::reset() {
  // Goes through set_cpsr() so that the registers of the mode being left are banked. The new value
  // has no Thumb bit, so execution restarts in ARM state; r0-r12 keep their contents.
  set_cpsr(kModeSvc | kIrqMask | kFiqMask);
  r_[kPc] = vector::kReset;
  pending_ = Exception::None;
}

// Enters the handler of e with lr as the return address. Undefined uses the initial mode and
// vector; None does nothing, and Reset goes to reset(), which ignores lr.
void Arm7::enter(Exception e, std::uint32_t lr) {
  std::uint32_t mode = kModeUnd, vec = vector::kUndefined;
  bool fiq_off = false;
  switch (e) {
    case Exception::None:
      return;
    case Exception::Reset:
      reset();
      return;
    case Exception::Undefined:
      break;
    case Exception::Swi:
      mode = kModeSvc;
      vec = vector::kSwi;
      break;
    case Exception::PrefetchAbort:
      mode = kModeAbt;
      vec = vector::kPrefetchAbort;
      break;
    case Exception::DataAbort:
      mode = kModeAbt;
      vec = vector::kDataAbort;
      break;
    case Exception::Irq:
      mode = kModeIrq;
      vec = vector::kIrq;
      break;
    case Exception::Fiq:
      mode = kModeFiq;
      vec = vector::kFiq;
      fiq_off = true;
      break;
  }
  const std::uint32_t old = cpsr_;
  // The condition flags survive, Thumb is cleared and IRQ is masked. FIQ becomes masked only on
  // entry to FIQ; for the other exceptions its mask bit stays as it was.
  set_cpsr((old & ~(kModeMask | kThumb)) | mode | kIrqMask | (fiq_off ? kFiqMask : 0));
  spsr_[bank_of(mode)] = old;
  // Written after set_cpsr(), so it lands in the new mode's r14. Before the switch it would
  // overwrite the r14 of the interrupted code.
  r_[kLr] = lr;
  r_[kPc] = vec;
}

// To be called between instructions, when r_[kPc] is the next one to run. FIQ is tested first and
// wins if both lines are active; a line whose mask bit is set is ignored. If neither is taken, the
// Step returned carries only the address.
Step Arm7::take_interrupt(bool irq_line, bool fiq_line) {
  Step s;
  s.address = r_[kPc];
  // The return address + 4, in either state (SUBS PC, LR, #4 returns).
  if (fiq_line && !(cpsr_ & kFiqMask)) {
    s.exception = Exception::Fiq;
  } else if (irq_line && !(cpsr_ & kIrqMask)) {
    s.exception = Exception::Irq;
  } else {
    return s;
  }
  enter(s.exception, r_[kPc] + 4);
  s.cycles = kExceptionEntryCycles;
  return s;
}

Step Arm7::step() {
  std::uint32_t insn = 0;
  const std::uint32_t at = r_[kPc];
  const unsigned size = thumb() ? kHalf : kWord;
  // An address within a page is read straight from host memory; anything else goes over the bus,
  // where a failed fetch becomes a prefetch abort.
  if (MemoryPages::Page* p = pages_.page(at)) {
    insn = host_get(p->host + (at & MemoryPages::kOffsetMask), size);
  } else if (!bus_.fetch(at, size, insn)) {
    // The Step carries the return address, at + 4 in either state, so that a caller can make the
    // entry itself when enters_exceptions_ is off.
    Step s{Exception::PrefetchAbort, at, kExceptionEntryCycles, 0, at + 4};
    if (enters_exceptions_) enter(s.exception, s.lr);
    return s;
  }
  return execute(insn);
}

Step Arm7::execute(std::uint32_t insn) {
  Decoded d;
  decode(insn, r_[kPc], thumb(), d);
  Step s;
  s.cycles = dispatch(d, r_[kPc]);
  // Taken from pc_, the address of the instruction just run; r_[kPc] has moved on by now, perhaps
  // to a branch target or a vector.
  s.address = pc_;
  s.exception = pending_;
  if (pending_ != Exception::None) {
    s.lr = exception_lr_;
    if (pending_ == Exception::DataAbort) s.abort_address = abort_address_;
  }
  return s;
}

// Gives the decoded slot for the current PC, or null if the PC is misaligned or pages_ has no slot
// for it. Two ARM pages are remembered, the current one and the one before, so code that
// alternates between two pages only swaps them and needs no new lookup. Thumb slots are looked up
// on each call here.
const Decoded* Arm7::decoded_at_pc_slow() {
  const std::uint32_t pc = r_[kPc];
  const bool t = thumb();
  if (pc & (t ? 1u : 3u)) return nullptr;
  if (!t && (pc & ~MemoryPages::kOffsetMask) == other_page_) {
    std::swap(code_page_, other_page_);
    std::swap(code_slots_, other_slots_);
    return &code_slots_[(pc & MemoryPages::kOffsetMask) / 4];
  }
  Decoded* d = pages_.slot(pc, t);
  if (d && !t) {
    // The current page moves to the other place before it is overwritten; in the opposite order
    // both entries would name the new page.
    other_page_ = code_page_;
    other_slots_ = code_slots_;
    code_page_ = pc & ~MemoryPages::kOffsetMask;
    // Steps back from the slot of pc to that of the page's first word: at page offset 8 the slot
    // found is number 2, so the page's slots begin at d - 2.
    code_slots_ = d - (pc & MemoryPages::kOffsetMask) / 4;
  }
  return d;
}

// Needs pending_ set beforehand, since the return address depends on it. For an instruction at
// 0x200, a data abort gives 0x208, an ARM SWI 0x204 and a Thumb SWI 0x202. execute() reports the
// address even when the core does not enter the handler.
void Arm7::raised(unsigned size) {
  // Undefined and SWI return to the next instruction, a data abort's
  // handler to the one after it (it returns with SUBS PC, LR, #8).
  exception_lr_ = pending_ == Exception::DataAbort ? pc_ + 8 : pc_ + size;
  // No instruction changes a register before it raises one: the core is
  // still as before it (memory a store reached before an abort aside).
  if (enters_exceptions_) enter(pending_, exception_lr_);
}

bool Arm7::load_aborted(std::uint32_t addr) {
  // Kept for execute(), which copies it into the Step of a data abort.
  abort_address_ = addr;
  raise(Exception::DataAbort);
  return false;
}

// ---- ARM state ----

// An ARM instruction whose condition passed, by its group.
unsigned Arm7::arm_group(std::uint32_t insn) {
  Step s;
  // The order of the tests below matters, because the encodings overlap and the narrower patterns
  // have to be taken out first.
  switch (bits(insn, 27, 25)) {
    case 0b000:
      // Also fits the PSR transfer test further down, where psr_transfer() would raise it as
      // undefined.
      if ((insn & 0x0FFFFFF0u) == 0x012FFF10u) {  // BX
        s.cycles = branch_exchange(read_reg(bits(insn, 3, 0)));
      } else if (bits(insn, 7, 4) == 0b1001) {
        // Bits 7-4 of 1001 mark the multiplies and SWP; the upper bits tell them apart, and
        // whatever fits none of them is undefined.
        if (bits(insn, 27, 22) == 0)
          s.cycles = multiply(insn);
        else if (bits(insn, 27, 23) == 0b00001)
          s.cycles = multiply_long(insn);
        else if (bits(insn, 27, 23) == 0b00010 && bits(insn, 21, 20) == 0 && bits(insn, 11, 8) == 0)
          s.cycles = swap(insn);
        else
          raise(Exception::Undefined);
      } else if (bit(insn, 7) && bit(insn, 4)) {
        // Bits 6-5 cannot be 00 here, since that pattern was taken by the branch above.
        s.cycles = halfword_transfer(insn);
      } else if (bits(insn, 24, 23) == 0b10 && !bit(insn, 20)) {
        // TST, TEQ, CMP and CMN without the S bit would have no effect; their encodings hold MRS
        // and MSR instead.
        s.cycles = psr_transfer(insn);
      } else {
        s.cycles = data_processing(insn);
      }
      break;
    case 0b001:
      if (bits(insn, 24, 23) == 0b10 && !bit(insn, 20))
        s.cycles = psr_transfer(insn);
      else
        s.cycles = data_processing(insn);
      break;
    case 0b010:
      s.cycles = single_transfer(insn);
      break;
    case 0b011:
      if (bit(insn, 4))
        raise(Exception::Undefined);
      else
        s.cycles = single_transfer(insn);
      break;
    case 0b100:
      s.cycles = block_transfer(insn);
      break;
    case 0b101: {  // B, BL
      // A signed count of words from the PC operand, which is 8 past the instruction. A field of
      // 0xFFFFFE is -2, so -8 in bytes: a branch to itself.
      const std::uint32_t offset = sign_extend(bits(insn, 23, 0), 24) << 2;
      if (bit(insn, 24)) r_[kLr] = pc_ + kWord;
      write_pc(pc_operand() + offset);
      s.cycles = 3;
      break;
    }
    case 0b110:  // LDC, STC: no coprocessor
      raise(Exception::Undefined);
      break;
    default:
      if (bit(insn, 24)) {
        raise(Exception::Swi);
        // Set here because the line after the switch covers Undefined alone.
        s.cycles = kExceptionEntryCycles;
      } else {
        raise(Exception::Undefined);  // CDP, MCR, MRC: no coprocessor
      }
      break;
  }
  // Covers every undefined case, raised here or in a group function. A data abort keeps the cycles
  // its transfer returned.
  if (pending_ == Exception::Undefined) s.cycles = kExceptionEntryCycles;
  return s.cycles;
}

unsigned Arm7::branch_exchange(std::uint32_t target) {
  // Bit 0 of the target selects the state. Writing cpsr_ directly is enough, since the mode and so
  // the bank stay the same.
  cpsr_ = (cpsr_ & ~kThumb) | ((target & 1) ? kThumb : 0);
  write_pc(target);
  return 3;
}

// Works out operand 2 and the shifter's carry, which logical operations put in C. carry starts as
// the current C, so an unrotated immediate leaves the flag alone.
std::uint32_t Arm7::shifter_operand(std::uint32_t insn, bool& carry, bool& reg_shift) {
  carry = carry_flag();
  reg_shift = false;
  if (bit(insn, 25)) {  // immediate, rotated by twice the rotate field
    const unsigned rot = 2 * bits(insn, 11, 8);
    const std::uint32_t v = ror(bits(insn, 7, 0), rot);
    // The carry is the top bit of the rotated value: 0xFF with a rotate field of 4 turns by 8 into
    // 0xFF000000 and sets it.
    if (rot != 0) carry = bit(v, 31);
    return v;
  }
  const unsigned rm = bits(insn, 3, 0), type = bits(insn, 6, 5);
  if (bit(insn, 4)) {  // register-specified amount: the PC reads one word further on
    reg_shift = true;
    const std::uint32_t v = rm == kPc ? pc_operand() + kWord : r_[rm];
    // Only the low byte of the amount register counts, so the amount may range from 0 to 255.
    return shift(v, type, r_[bits(insn, 11, 8)] & 0xFF, carry);
  }
  const std::uint32_t v = read_reg(rm);
  unsigned amount = bits(insn, 11, 7);
  // An immediate amount of 0 is a special encoding: LSR and ASR then mean a shift by 32, ROR means
  // RRX (one bit right through the carry), and only LSL really shifts by nothing.
  if (amount == 0) {
    if (type == ROR) return shift(v, ROR, 0, carry, true);
    if (type != LSL) amount = 32;
  }
  return shift(v, type, amount, carry);
}

// Adds in 64 bits so that bit 32 is the carry, with subtraction done as a + ~b + 1. C therefore
// means "no borrow": 5 - 3 gives 0x100000002, result 2 with C set, while 3 - 5 gives 0xFFFFFFFE
// with C clear. The flags go back through the references; the CPSR is not changed.
std::uint32_t Arm7::arith(unsigned op, std::uint32_t a, std::uint32_t b, bool& carry, bool& overflow) const {
  const std::uint64_t c_in = carry_flag() ? 1 : 0;
  std::uint64_t wide = 0;
  // x and y are the two values really added, inverted where the operation subtracts, so that one
  // overflow formula serves all the cases.
  std::uint32_t x = a, y = b;
  switch (op) {
    case SUB:
    case CMP:
      wide = std::uint64_t{a} + std::uint64_t{~b} + 1;
      y = ~b;
      break;
    case RSB:
      wide = std::uint64_t{b} + std::uint64_t{~a} + 1;
      x = b;
      y = ~a;
      break;
    case ADD:
    case CMN:
      wide = std::uint64_t{a} + b;
      break;
    case ADC:
      wide = std::uint64_t{a} + b + c_in;
      break;
    case SBC:
      wide = std::uint64_t{a} + std::uint64_t{~b} + c_in;
      y = ~b;
      break;
    default:  // RSC
      wide = std::uint64_t{b} + std::uint64_t{~a} + c_in;
      x = b;
      y = ~a;
      break;
  }
  const auto r = static_cast<std::uint32_t>(wide);
  carry = (wide >> 32) != 0;
  // Overflow means that both addends have the same sign and the result has the other: 0x7FFFFFFF +
  // 1 = 0x80000000 sets it.
  overflow = bit(~(x ^ y) & (x ^ r), 31);
  return r;
}

unsigned Arm7::data_processing(std::uint32_t insn) {
  const unsigned op = bits(insn, 24, 21), rn = bits(insn, 19, 16), rd = bits(insn, 15, 12);
  const bool set_flags = bit(insn, 20);
  bool carry = false, reg_shift = false;
  const std::uint32_t b = shifter_operand(insn, carry, reg_shift);
  // As with rm in shifter_operand(), a PC operand reads 12 past the instruction instead of 8 when
  // the shift amount comes from a register.
  const std::uint32_t a = rn == kPc ? pc_operand() + (reg_shift ? kWord : 0) : r_[rn];
  bool overflow = (cpsr_ & kFlagV) != 0;
  std::uint32_t result = 0;
  switch (op) {
    case AND:
    case TST:
      result = a & b;
      break;
    case EOR:
    case TEQ:
      result = a ^ b;
      break;
    case ORR:
      result = a | b;
      break;
    case MOV:
      result = b;
      break;
    case BIC:
      result = a & ~b;
      break;
    case MVN:
      result = ~b;
      break;
    default:
      result = arith(op, a, b, carry, overflow);
      break;
  }
  // One cycle, one more for a register-specified shift and two more for a write to the PC, so MOV
  // PC, LR takes 3.
  unsigned cycles = 1 + (reg_shift ? 1 : 0);
  if (!is_test(op)) {
    if (rd == kPc) {
      cycles += 2;
      if (set_flags) {  // the exception return: CPSR from the SPSR
        const unsigned b_now = bank_of(cpsr_);
        // The result was computed before this switch, so SUBS PC, LR, #4 uses the handler's own
        // LR. The return just below skips the flag update, which would spoil the flags restored
        // here. Bank 0 has no SPSR, so there the CPSR stays.
        if (b_now != 0) set_cpsr(spsr_[b_now]);
        write_pc(result);
        return cycles;
      }
      write_pc(result);
    } else {
      r_[rd] = result;
    }
  }
  if (set_flags) {
    set_nz(result);
    // Logical operations take C from the shifter and leave V alone; the others take both from
    // arith(), which replaced the shifter's carry.
    if (is_logical(op))
      set_c(carry);
    else
      set_cv(carry, overflow);
  }
  return cycles;
}

unsigned Arm7::multiply(std::uint32_t insn) {
  // The destination is in bits 19-16 and the accumulator in 15-12, the reverse of
  // data_processing().
  const unsigned rd = bits(insn, 19, 16), rn = bits(insn, 15, 12), rs = bits(insn, 11, 8), rm = bits(insn, 3, 0);
  const bool accumulate = bit(insn, 21);
  // Copied before rd is written, because rd may be the same register as rs and the cycle count
  // still needs the old value.
  const std::uint32_t s_value = r_[rs];
  std::uint32_t v = r_[rm] * s_value;
  if (accumulate) v += r_[rn];
  r_[rd] = v;
  if (bit(insn, 20)) set_nz(v);  // C is left as it was (its value is not defined)
  return 1 + multiply_cycles(s_value, true) + (accumulate ? 1 : 0);
}

unsigned Arm7::multiply_long(std::uint32_t insn) {
  const unsigned hi = bits(insn, 19, 16), lo = bits(insn, 15, 12), rs = bits(insn, 11, 8), rm = bits(insn, 3, 0);
  const bool is_signed = bit(insn, 22), accumulate = bit(insn, 21);
  const std::uint32_t s_value = r_[rs];
  // Signedness alters the upper word: 0xFFFFFFFF times 2 is 0xFFFFFFFFFFFFFFFE signed but
  // 0x1FFFFFFFE unsigned.
  std::uint64_t v = is_signed
                        ? static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(r_[rm])) *
                                                     static_cast<std::int32_t>(r_[rs]))
                        : std::uint64_t{r_[rm]} * r_[rs];
  // The old 64-bit value has to be read before the next two lines replace both of its halves.
  if (accumulate) v += (std::uint64_t{r_[hi]} << 32) | r_[lo];
  r_[lo] = static_cast<std::uint32_t>(v);
  r_[hi] = static_cast<std::uint32_t>(v >> 32);
  if (bit(insn, 20)) {
    // N is bit 63 and Z looks at all 64 bits, so a result whose low word alone is 0 does not set
    // Z.
    cpsr_ = (cpsr_ & ~(kFlagN | kFlagZ)) | (bit(r_[hi], 31) ? kFlagN : 0) | (v == 0 ? kFlagZ : 0);
  }
  return 1 + multiply_cycles(s_value, is_signed) + 1 + (accumulate ? 1 : 0);
}

unsigned Arm7::swap(std::uint32_t insn) {
  const unsigned rn = bits(insn, 19, 16), rd = bits(insn, 15, 12), rm = bits(insn, 3, 0);
  const unsigned size = bit(insn, 22) ? kByte : kWord;
  // rm is read before rd is written, so SWP with rd equal to rm stores the old value and receives
  // the one from memory.
  const std::uint32_t addr = r_[rn], out = r_[rm];
  std::uint32_t in = 0;
  // rd is written only after both accesses succeed; an abort in either leaves the registers as
  // they were.
  if (!load(addr, size, in) || !store(addr, size, out)) return 4;
  r_[rd] = in;
  return 4;
}

unsigned Arm7::halfword_transfer(std::uint32_t insn) {
  // sh selects the form: 01 an unsigned halfword, 10 a signed byte, 11 a signed halfword.
  const unsigned rn = bits(insn, 19, 16), rd = bits(insn, 15, 12), sh = bits(insn, 6, 5);
  const bool pre = bit(insn, 24), up = bit(insn, 23), writeback = bit(insn, 21), is_load = bit(insn, 20);
  if (!is_load && sh != 0b01) {  // LDRD, STRD: ARMv5
    raise(Exception::Undefined);
    return kExceptionEntryCycles;
  }
  // An immediate offset is split into two nibbles: 1 in bits 11-8 and 4 in bits 3-0 make 0x14.
  const std::uint32_t offset = bit(insn, 22) ? (bits(insn, 11, 8) << 4) | bits(insn, 3, 0) : r_[bits(insn, 3, 0)];
  const std::uint32_t base = read_reg(rn);
  const std::uint32_t moved = up ? base + offset : base - offset;
  const std::uint32_t addr = pre ? moved : base;
  if (is_load) {
    std::uint32_t v = 0;
    const unsigned size = sh == 0b10 ? kByte : kHalf;
    if (!load(addr, size, v)) return 3;
    if (sh == 0b10) v = sign_extend(v & 0xFF, 8);
    // At an odd address LDRSH yields a single sign-extended byte; thumb_transfer() follows the
    // same rule.
    if (sh == 0b11) v = (addr & 1) ? sign_extend(v & 0xFF, 8) : sign_extend(v & 0xFFFF, 16);
    // Post-indexing writes the base back whatever the W bit says, hence !pre.
    return loaded(rn, rd, moved, !pre || writeback, v);
  }
  return stored(addr, kHalf, rn, rd, moved, !pre || writeback);
}

// The end of a single transfer whose load has read `v`: the base written
// back (`update`), then the register loaded (a jump for r15). Its cycles.
unsigned Arm7::loaded(unsigned rn, unsigned rd, std::uint32_t moved, bool update, std::uint32_t v) {
  // Done before the destination is written, so when rn and rd are the same register the loaded
  // value wins.
  if (update) r_[rn] = moved;
  if (rd == kPc) {
    write_pc(v);
    return 5;
  }
  r_[rd] = v;
  return 3;
}

// A single transfer's store of `rd` (r15 stored as the instruction + 12),
// then the base written back (`update`; not after an abort). Its cycles.
unsigned Arm7::stored(std::uint32_t addr, unsigned size, unsigned rn, unsigned rd, std::uint32_t moved, bool update) {
  // Read before the base is updated: STR r0, [r0], #4 stores the old r0.
  const std::uint32_t v = rd == kPc ? pc_operand() + kWord : r_[rd];
  if (!store(addr, size, v)) return 2;
  if (update) r_[rn] = moved;
  return 2;
}

unsigned Arm7::single_transfer(std::uint32_t insn) {
  const unsigned rn = bits(insn, 19, 16), rd = bits(insn, 15, 12);
  const bool pre = bit(insn, 24), up = bit(insn, 23), byte = bit(insn, 22), writeback = bit(insn, 21),
             is_load = bit(insn, 20);
  std::uint32_t offset = bits(insn, 11, 0);
  // Bit 25 has the opposite sense to data processing: set means a register. The shift's carry is
  // dropped, because a transfer leaves the flags alone.
  if (bit(insn, 25)) {  // a register offset, shifted by an immediate
    bool carry = carry_flag();
    const unsigned type = bits(insn, 6, 5);
    unsigned amount = bits(insn, 11, 7);
    const std::uint32_t v = read_reg(bits(insn, 3, 0));
    // An amount of 0 is decoded as in shifter_operand(): RRX for ROR, 32 for LSR and ASR.
    if (amount == 0 && type == ROR)
      offset = shift(v, ROR, 0, carry, true);
    else
      offset = shift(v, type, amount == 0 && type != LSL ? 32 : amount, carry);
  }
  const std::uint32_t base = read_reg(rn);
  const std::uint32_t moved = up ? base + offset : base - offset;
  const std::uint32_t addr = pre ? moved : base;
  // Post-indexed with W set is the user-mode access (LDRT, STRT): the same
  // bus here, which makes no difference by mode.
  const unsigned size = byte ? kByte : kWord;
  if (is_load) {
    std::uint32_t v = 0;
    if (!load(addr, size, v)) return 3;
    return loaded(rn, rd, moved, !pre || writeback, v);
  }
  return stored(addr, size, rn, rd, moved, !pre || writeback);
}

unsigned Arm7::block_transfer(std::uint32_t insn) {
  const unsigned rn = bits(insn, 19, 16);
  const bool pre = bit(insn, 24), up = bit(insn, 23), psr = bit(insn, 22), writeback = bit(insn, 21),
             is_load = bit(insn, 20);
  const std::uint32_t list = bits(insn, 15, 0);
  const unsigned n = static_cast<unsigned>(std::popcount(list));
  const std::uint32_t base = r_[rn];
  // The lowest register goes to the lowest address, whichever the direction.
  std::uint32_t start = up ? base : base - 4 * n;
  // Increment-before and decrement-after start one word higher. With three registers and a base of
  // 0x100, IA starts at 0x100, IB at 0x104, DA at 0xF8 and DB at 0xF4.
  if (pre == up) start += 4;
  const std::uint32_t final_base = up ? base + 4 * n : base - 4 * n;
  // S: the User bank's registers (a load with r15 in the list instead
  // returns from an exception: CPSR from the SPSR).
  const bool user_bank = psr && !(is_load && bit(list, kPc));
  // The transfers ignore the low two bits of the address, but final_base was computed from the
  // full base and keeps them.
  std::uint32_t addr = start & ~3u;
  if (is_load) {
    std::uint32_t values[16];
    for (unsigned r = 0; r < 16; ++r) {
      if (!bit(list, r)) continue;
      if (!load(addr, kWord, values[r])) return n + 2;  // an abort: no register written, the base restored
      addr += 4;
    }
    if (writeback) r_[rn] = final_base;  // a base loaded too takes the loaded value
    // Stops short of r15, which user_reg() has no place for; the PC is written last, below.
    for (unsigned r = 0; r < 15; ++r) {
      if (!bit(list, r)) continue;
      (user_bank ? user_reg(r) : r_[r]) = values[r];
    }
    if (bit(list, kPc)) {
      if (psr) {
        // Switched only after the loop above, so that a loaded r13 or r14 goes to the mode being
        // left and not to the one returned to.
        const unsigned b_now = bank_of(cpsr_);
        if (b_now != 0) set_cpsr(spsr_[b_now]);
      }
      write_pc(values[kPc]);
      return n + 4;
    }
    return n + 2;
  }
  bool first = true;
  for (unsigned r = 0; r < 16; ++r) {
    if (!bit(list, r)) continue;
    std::uint32_t v;
    if (r == kPc)
      v = pc_operand() + kWord;
    else if (r == rn && writeback && !first)
      v = final_base;  // the base, not first in the list, is stored as written back
    else
      v = user_bank ? user_reg(r) : r_[r];
    // Leaves the base as it was, although words stored before the abort stay in memory.
    if (!store(addr, kWord, v)) return n + 1;
    // With r1 = 0x100, STMIA r1!, {r0, r1} stores 0x108 for r1, while STMIA r1!, {r1, r2} stores
    // 0x100, because r1 comes first there.
    first = false;
    addr += 4;
  }
  if (writeback) r_[rn] = final_base;
  // An empty list transfers nothing and leaves the base unchanged, at a cost of 2 cycles.
  return n == 0 ? 2 : n + 1;
}

unsigned Arm7::psr_transfer(std::uint32_t insn) {
  const bool use_spsr = bit(insn, 22);
  const unsigned b_now = bank_of(cpsr_);
  // The mask leaves out bit 22, which chooses CPSR or SPSR, and the destination field. Without an
  // SPSR, in bank 0, a read of it gives the CPSR.
  if ((insn & 0x0FBF0FFFu) == 0x010F0000u) {  // MRS
    r_[bits(insn, 15, 12)] = use_spsr ? (b_now != 0 ? spsr_[b_now] : cpsr_) : cpsr_;
    return 1;
  }
  const bool imm = bit(insn, 25);
  if (imm ? (insn & 0x0FB0F000u) != 0x0320F000u : (insn & 0x0FB0FFF0u) != 0x0120F000u) {
    raise(Exception::Undefined);  // CLZ, BLX, BKPT, QADD, SMLAxy...: ARMv5
    return kExceptionEntryCycles;
  }
  const std::uint32_t v = imm ? ror(bits(insn, 7, 0), 2 * bits(insn, 11, 8)) : r_[bits(insn, 3, 0)];
  std::uint32_t mask = 0;
  // Of the four field bits only the flags byte (19) and the control byte (16) have an effect; bits
  // 18 and 17 are accepted and ignored.
  if (bit(insn, 19)) mask |= 0xFF000000u;
  if (bit(insn, 16)) mask |= 0x000000FFu;
  mask &= kImplemented;
  if (use_spsr) {
    if (b_now != 0) spsr_[b_now] = (spsr_[b_now] & ~mask) | (v & mask);
    return 1;
  }
  // The mode is tested as well as the bank because System shares bank 0 but may write the control
  // byte.
  if (b_now == 0 && (cpsr_ & kModeMask) == kModeUsr) mask &= 0xF0000000u;  // User mode: the flags alone
  set_cpsr((cpsr_ & ~mask) | (v & mask));
  return 1;
}

// ---- Thumb state ----

unsigned Arm7::thumb_group(std::uint32_t insn) {
  Step s;
  switch (bits(insn, 15, 13)) {
    case 0b000:
      s.cycles = thumb_alu(insn);
      break;
    case 0b001: {  // MOV, CMP, ADD, SUB with an 8-bit immediate
      const unsigned rd = bits(insn, 10, 8);
      const std::uint32_t imm = bits(insn, 7, 0);
      // arith() fills these in for set_cv(); MOV does not use them and leaves C and V alone.
      bool c = carry_flag(), v = (cpsr_ & kFlagV) != 0;
      switch (bits(insn, 12, 11)) {
        case 0:
          r_[rd] = imm;
          set_nz(imm);
          break;
        case 1:
          set_nz(arith(CMP, r_[rd], imm, c, v));
          set_cv(c, v);
          break;
        case 2:
          r_[rd] = arith(ADD, r_[rd], imm, c, v);
          set_nz(r_[rd]);
          set_cv(c, v);
          break;
        default:
          r_[rd] = arith(SUB, r_[rd], imm, c, v);
          set_nz(r_[rd]);
          set_cv(c, v);
          break;
      }
      s.cycles = 1;
      break;
    }
    case 0b010:
      // Within this group 000 is the register ALU form and 001 the high registers and BX; the rest
      // are the PC-relative and register-offset transfers.
      if (bits(insn, 12, 10) == 0b000)
        s.cycles = thumb_alu(insn);
      else if (bits(insn, 12, 10) == 0b001)
        s.cycles = thumb_hi_ops(insn);
      else
        s.cycles = thumb_transfer(insn);
      break;
    case 0b011:
    case 0b100:
      s.cycles = thumb_transfer(insn);
      break;
    case 0b101:
      if (!bit(insn, 12)) {  // ADD rd, pc/sp, #imm
        const unsigned rd = bits(insn, 10, 8);
        const std::uint32_t imm = bits(insn, 7, 0) << 2;
        // The PC is rounded down to a word first: an instruction at 0x102 reads the PC as 0x106
        // and adds to 0x104.
        r_[rd] = (bit(insn, 11) ? r_[kSp] : (pc_operand() & ~3u)) + imm;
        s.cycles = 1;
      } else if (bits(insn, 11, 8) == 0b0000) {  // ADD sp, #+-imm
        const std::uint32_t imm = bits(insn, 6, 0) << 2;
        // Bit 7 is a sign and the low seven bits a count of words: a low byte of 0x82 lowers SP by
        // 8.
        r_[kSp] = bit(insn, 7) ? r_[kSp] - imm : r_[kSp] + imm;
        s.cycles = 1;
      } else if (bits(insn, 10, 9) == 0b10) {  // PUSH, POP
        s.cycles = thumb_block(insn);
      } else {
        raise(Exception::Undefined);  // BKPT and the rest: not ARMv4T
      }
      break;
    case 0b110:
      if (!bit(insn, 12))
        s.cycles = thumb_block(insn);
      else
        s.cycles = thumb_branch(insn);
      break;
    default:
      s.cycles = thumb_branch(insn);
      break;
  }
  if (pending_ == Exception::Undefined) s.cycles = kExceptionEntryCycles;
  return s.cycles;
}

// Shifts by immediate, ADD/SUB of registers or 3-bit immediates, and the
// register-to-register ALU operations.
unsigned Arm7::thumb_alu(std::uint32_t insn) {
  // c starts as the current C flag, so operations that compute no carry, such as AND or MVN, write
  // the same value back through set_c() at the end.
  bool c = carry_flag(), v = (cpsr_ & kFlagV) != 0;
  if (bits(insn, 15, 13) == 0b000) {
    const unsigned rd = bits(insn, 2, 0), rs = bits(insn, 5, 3);
    const unsigned op = bits(insn, 12, 11);
    if (op == 0b11) {  // ADD/SUB
      const std::uint32_t b = bit(insn, 10) ? bits(insn, 8, 6) : r_[bits(insn, 8, 6)];
      r_[rd] = arith(bit(insn, 9) ? SUB : ADD, r_[rs], b, c, v);
      set_nz(r_[rd]);
      set_cv(c, v);
      return 1;
    }
    unsigned amount = bits(insn, 10, 6);
    // An encoded 0 means 32 for LSR and ASR. The field has the same numbering as the shift types,
    // so op is passed to shift() as it is; its fourth value, 0b11, was handled above.
    if (amount == 0 && op != LSL) amount = 32;
    r_[rd] = shift(r_[rs], op, amount, c);
    set_nz(r_[rd]);
    set_c(c);
    return 1;
  }
  const unsigned rd = bits(insn, 2, 0), rs = bits(insn, 5, 3);
  const std::uint32_t a = r_[rd], b = r_[rs];
  std::uint32_t r = 0;
  unsigned cycles = 1;
  bool write = true, arithmetic = false;
  switch (bits(insn, 9, 6)) {
    case 0x0:
      r = a & b;
      break;
    case 0x1:
      r = a ^ b;
      break;
    case 0x2:
      r = shift(a, LSL, b & 0xFF, c);
      cycles = 2;
      break;
    case 0x3:
      r = shift(a, LSR, b & 0xFF, c);
      cycles = 2;
      break;
    case 0x4:
      r = shift(a, ASR, b & 0xFF, c);
      cycles = 2;
      break;
    case 0x5:
      r = arith(ADC, a, b, c, v);
      arithmetic = true;
      break;
    case 0x6:
      r = arith(SBC, a, b, c, v);
      arithmetic = true;
      break;
    case 0x7:
      r = shift(a, ROR, b & 0xFF, c);
      cycles = 2;
      break;
    case 0x8:
      r = a & b;
      write = false;
      break;
    case 0x9:  // NEG
      // Reverse subtract, so this is 0 - b: b = 1 gives 0xFFFFFFFF with C clear, b = 0 gives 0
      // with C set.
      r = arith(RSB, b, 0, c, v);
      arithmetic = true;
      break;
    case 0xA:
      r = arith(CMP, a, b, c, v);
      write = false;
      arithmetic = true;
      break;
    case 0xB:
      r = arith(CMN, a, b, c, v);
      write = false;
      arithmetic = true;
      break;
    case 0xC:
      r = a | b;
      break;
    case 0xD: {
      r = a * b;
      cycles = 1 + multiply_cycles(a, true);  // Rd is the multiplier operand (Rs of MUL)
      r_[rd] = r;
      set_nz(r);
      return cycles;
    }
    case 0xE:
      r = a & ~b;
      break;
    default:
      r = ~b;
      break;
  }
  if (write) r_[rd] = r;
  set_nz(r);
  // Shifts and logical operations must leave V alone, so only the arithmetic ones write it.
  if (arithmetic)
    set_cv(c, v);
  else
    set_c(c);
  return cycles;
}

// ADD, CMP, MOV with the high registers, and BX.
unsigned Arm7::thumb_hi_ops(std::uint32_t insn) {
  // The top bit of rd is apart from the rest, in bit 7, while rs has its four bits together:
  // 0x4686 is rd = 14, rs = 0, a MOV to LR. Of the operations here, only CMP changes the flags.
  const unsigned rd = bits(insn, 2, 0) | (bit(insn, 7) ? 8 : 0), rs = bits(insn, 6, 3);
  const std::uint32_t b = read_reg(rs);
  switch (bits(insn, 9, 8)) {
    case 0:
      if (rd == kPc) {
        write_pc(pc_operand() + b);
        return 3;
      }
      r_[rd] += b;
      return 1;
    case 1: {
      bool c = false, v = false;
      set_nz(arith(CMP, read_reg(rd), b, c, v));
      set_cv(c, v);
      return 1;
    }
    case 2:
      if (rd == kPc) {
        write_pc(b);
        return 3;
      }
      r_[rd] = b;
      return 1;
    default:
      if (bit(insn, 7)) {  // BLX: ARMv5
        raise(Exception::Undefined);
        return kExceptionEntryCycles;
      }
      return branch_exchange(b);
  }
}

unsigned Arm7::thumb_transfer(std::uint32_t insn) {
  // Each branch below only works out the register, address, size and direction; the access itself
  // is made once, at the end.
  unsigned rd = bits(insn, 2, 0);
  std::uint32_t addr = 0;
  unsigned size = kWord;
  bool is_load = false, sign = false;
  if (bits(insn, 15, 11) == 0b01001) {  // LDR rd, [pc, #imm]
    rd = bits(insn, 10, 8);
    addr = (pc_operand() & ~3u) + (bits(insn, 7, 0) << 2);
    is_load = true;
  } else if (bits(insn, 15, 12) == 0b0101) {  // register offset
    addr = r_[bits(insn, 5, 3)] + r_[bits(insn, 8, 6)];
    switch (bits(insn, 11, 9)) {
      case 0:  // STR
        break;
      case 1:  // STRH
        size = kHalf;
        break;
      case 2:  // STRB
        size = kByte;
        break;
      case 3:  // LDRSB
        size = kByte;
        is_load = sign = true;
        break;
      case 4:  // LDR
        is_load = true;
        break;
      case 5:  // LDRH
        size = kHalf;
        is_load = true;
        break;
      case 6:  // LDRB
        size = kByte;
        is_load = true;
        break;
      default:  // LDRSH
        size = kHalf;
        is_load = sign = true;
        break;
    }
  } else if (bits(insn, 15, 13) == 0b011) {  // word or byte, immediate offset
    const bool byte = bit(insn, 12);
    size = byte ? kByte : kWord;
    // The 5-bit offset counts units of the access size: a field of 5 is 5 bytes for a byte access
    // and 20 for a word.
    addr = r_[bits(insn, 5, 3)] + (bits(insn, 10, 6) << (byte ? 0 : 2));
    is_load = bit(insn, 11);
  } else if (bits(insn, 15, 12) == 0b1000) {  // halfword, immediate offset
    size = kHalf;
    addr = r_[bits(insn, 5, 3)] + (bits(insn, 10, 6) << 1);
    is_load = bit(insn, 11);
  } else {  // SP-relative
    rd = bits(insn, 10, 8);
    addr = r_[kSp] + (bits(insn, 7, 0) << 2);
    is_load = bit(insn, 11);
  }
  if (!is_load) {
    // The result needs no test: no register changes after a store, and the cost is 2 cycles either
    // way.
    store(addr, size, r_[rd]);
    return 2;
  }
  std::uint32_t v = 0;
  if (!load(addr, size, v)) return 3;
  if (sign) {
    if (size == kByte || (addr & 1))
      v = sign_extend(v & 0xFF, 8);
    else
      v = sign_extend(v & 0xFFFF, 16);
  }
  r_[rd] = v;
  return 3;
}

// PUSH/POP and LDMIA/STMIA.
unsigned Arm7::thumb_block(std::uint32_t insn) {
  const bool is_load = bit(insn, 11);
  std::uint32_t list = bits(insn, 7, 0);
  if (bits(insn, 15, 12) == 0b1011) {  // PUSH {..., lr}, POP {..., pc}
    // Bit 8 adds the one high register these can reach: the PC for a POP, LR for a PUSH.
    if (bit(insn, 8)) list |= is_load ? (1u << kPc) : (1u << kLr);
    const unsigned n = static_cast<unsigned>(std::popcount(list));
    if (is_load) {
      std::uint32_t addr = r_[kSp], values[16];
      for (unsigned r = 0; r < 16; ++r) {
        if (!bit(list, r)) continue;
        if (!load(addr, kWord, values[r])) return n + 2;
        addr += 4;
      }
      // SP moves only once every word has been read, so an aborted POP leaves all registers as
      // they were.
      r_[kSp] = addr;
      for (unsigned r = 0; r < 8; ++r)
        if (bit(list, r)) r_[r] = values[r];
      if (bit(list, kPc)) {
        write_pc(values[kPc]);  // ARMv4T: the state stays Thumb
        return n + 4;
      }
      return n + 2;
    }
    // The block is stored upwards from the new SP: with SP = 0x100, PUSH {r0, r1, lr} puts r0 at
    // 0xF4, r1 at 0xF8 and lr at 0xFC and leaves SP at 0xF4.
    std::uint32_t addr = r_[kSp] - 4 * n;
    const std::uint32_t final_sp = addr;
    for (unsigned r = 0; r < 16; ++r) {
      if (!bit(list, r)) continue;
      if (!store(addr, kWord, r_[r])) return n + 1;
      addr += 4;
    }
    r_[kSp] = final_sp;
    return n + 1;
  }
  const unsigned rb = bits(insn, 10, 8);
  const unsigned n = static_cast<unsigned>(std::popcount(list));
  // As in block_transfer(), the accesses use the aligned address while the written-back base keeps
  // its low bits.
  std::uint32_t addr = r_[rb] & ~3u;
  const std::uint32_t final_base = r_[rb] + 4 * n;
  if (is_load) {
    std::uint32_t values[8];
    for (unsigned r = 0; r < 8; ++r) {
      if (!bit(list, r)) continue;
      if (!load(addr, kWord, values[r])) return n + 2;
      addr += 4;
    }
    // Comes before the registers are filled in, so a base that is also in the list ends with its
    // loaded value.
    r_[rb] = final_base;
    for (unsigned r = 0; r < 8; ++r)
      if (bit(list, r)) r_[r] = values[r];
    return n + 2;
  }
  bool first = true;
  for (unsigned r = 0; r < 8; ++r) {
    if (!bit(list, r)) continue;
    // A base in the list is stored as already written back, unless it is the lowest register
    // there, which is stored with its old value.
    const std::uint32_t v = (r == rb && !first) ? final_base : r_[r];
    if (!store(addr, kWord, v)) return n + 1;
    first = false;
    addr += 4;
  }
  r_[rb] = final_base;
  return n == 0 ? 2 : n + 1;
}

// Conditional branches, SWI, B, and the two halves of BL.
unsigned Arm7::thumb_branch(std::uint32_t insn) {
  if (bits(insn, 15, 12) == 0b1101) {
    const unsigned cond = bits(insn, 11, 8);
    // Conditions 0xF and 0xE are not branches here and have to be taken out before condition() is
    // asked.
    if (cond == 0xF) {
      raise(Exception::Swi);
      return kExceptionEntryCycles;
    }
    if (cond == 0xE) {
      raise(Exception::Undefined);
      return kExceptionEntryCycles;
    }
    if (!condition(cond)) return 1;
    // The offset counts halfwords from the PC operand, 4 past the instruction: 0xFE is -2, so -4
    // bytes, a branch to itself.
    write_pc(pc_operand() + (sign_extend(bits(insn, 7, 0), 8) << 1));
    return 3;
  }
  switch (bits(insn, 12, 11)) {
    case 0b00:  // B
      write_pc(pc_operand() + (sign_extend(bits(insn, 10, 0), 11) << 1));
      return 3;
    case 0b10:  // BL, first half: the upper offset into LR
      // The two halves run as separate instructions, joined only by LR, which holds the partial
      // target in between.
      r_[kLr] = pc_operand() + (sign_extend(bits(insn, 10, 0), 11) << 12);
      return 1;
    case 0b11: {  // BL, second half
      // Read before LR is replaced by the return address. For a BL at 0x100 with upper offset 0
      // and lower offset 0x10, LR holds 0x104, the target is 0x124 and the new LR is 0x105.
      const std::uint32_t target = r_[kLr] + (bits(insn, 10, 0) << 1);
      // Bit 0 is set so that a later BX LR returns in Thumb state.
      r_[kLr] = (pc_ + kHalf) | 1;
      write_pc(target);
      return 3;
    }
    default:  // BLX suffix: ARMv5
      raise(Exception::Undefined);
      return kExceptionEntryCycles;
  }
}

}  // namespace sim::arm
