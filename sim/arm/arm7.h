// An ARMv4T interpreter for the ARM7TDMI-S: ARM and Thumb states, the seven
// modes with their banked registers, and the exception entries.
//
// What it implements: every ARMv4T instruction (data processing with the
// barrel shifter, MRS/MSR with the mode rules, the multiplies and long
// multiplies, single and halfword/signed transfers with the ARMv4 rules for
// unaligned addresses, LDM/STM with the user-bank forms and the base in the
// list, SWP/SWPB, B/BL/BX, SWI), and the whole Thumb instruction set. An
// undefined instruction, every coprocessor instruction (the ARM7TDMI-S has
// none) and every ARMv5 instruction (CLZ, BLX, BKPT, LDRD/STRD, QADD...,
// SMLAxy...) takes the undefined instruction trap, as on the real core. A
// bus access the bus refuses is an abort: a fetch a prefetch abort, data a
// data abort (the base register is left as it was, the ARM7TDMI-S's
// "base restored" model).
//
// Each step reports the instruction's cost in the ARM7TDMI-S's cycles (S, N
// and I cycles of one clock each), worked out here from the core's timings;
// memory wait states are the bus's to add. (The simulator charges the one
// cycle table, cpu/cycle_model.h; the differential tests check the two agree.)
//
// Registers: r15 holds the address of the instruction to execute next;
// an instruction that reads it as an operand sees that address + 8 (ARM)
// or + 4 (Thumb), as the pipeline gives it.
//
// Speed: memory the host maps (map_memory) is read and written through a
// page table, without a call of the bus; the bus serves the rest. An
// instruction in mapped memory is decoded once, on its first run, into a
// slot of its page (its handler and fields: decoded.h), and run from there
// (decoded_at_pc(), run()); a store by the core into a page holding decoded
// instructions drops those it overwrites, and the host says when it changes
// code itself (code_written(), forget_code()). step() and execute() decode
// afresh each time and run the same handlers.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "arm/decoded.h"
#include "arm/host_memory.h"
#include "arm/memory_pages.h"
#include "chip/arm_psr.h"
#include "chip/conditions.h"

namespace sim::arm {

// The PSR's fields, the modes and the vectors (chip/arm_psr.h).
using cpsr::kFiqMask, cpsr::kFlagC, cpsr::kFlagN, cpsr::kFlagV, cpsr::kFlagZ, cpsr::kImplemented, cpsr::kIrqMask;
using cpsr::kModeAbt, cpsr::kModeFiq, cpsr::kModeIrq, cpsr::kModeMask, cpsr::kModeSvc, cpsr::kModeSys, cpsr::kModeUnd,
    cpsr::kModeUsr, cpsr::kThumb;

// What the core runs on. Addresses are aligned to the access size (the
// core applies the ARMv4 rules for unaligned ones). False: the access
// aborts.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual bool read(std::uint32_t addr, unsigned size, std::uint32_t& value) = 0;
  virtual bool write(std::uint32_t addr, unsigned size, std::uint32_t value) = 0;
  // An instruction fetch (size 4 in ARM state, 2 in Thumb state).
  virtual bool fetch(std::uint32_t addr, unsigned size, std::uint32_t& value) { return read(addr, size, value); }
};

// The conditions: one bit per flag combination (N, Z, C, V as CPSR bits
// 31:28), one word per condition.
struct ConditionTable {
  std::uint16_t pass[16] = {};
  constexpr ConditionTable() {
    for (unsigned c = 0; c < 16; ++c)
      for (unsigned f = 0; f < 16; ++f)
        if (chip::condition_passes(c, f)) pass[c] = static_cast<std::uint16_t>(pass[c] | (1u << f));
  }
};
inline constexpr ConditionTable kConditions{};

enum class Exception { None, Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };
const char* to_string(Exception e);

// One step: the exception entered (None: the instruction ran, or its
// condition failed), the instruction's address, and its cost in cycles.
struct Step {
  Exception exception = Exception::None;
  std::uint32_t address = 0;
  unsigned cycles = 0;
  std::uint32_t abort_address = 0;  // the data address of a data abort
  std::uint32_t lr = 0;             // the link register the exception mode gets
};

class Arm7 {
 public:
  explicit Arm7(Bus& bus) : bus_(bus) { reset(); }

  // Processor reset: Supervisor mode, IRQ and FIQ masked, ARM state, PC 0.
  void reset();

  // Executes the instruction at PC, or enters the exception it raises.
  Step step();
  // The same for the instruction word at PC, already fetched (a halfword
  // in Thumb state).
  Step execute(std::uint32_t insn);
  // Off, step() only reports an exception an instruction raises (with the
  // link register it would give): the core stays at that instruction, as
  // before it, and the caller enters it (enter()) or not.
  void set_enters_exceptions(bool on) { enters_exceptions_ = on; }
  // Takes an interrupt if its line is up and it is not masked (FIQ first):
  // call at an instruction boundary. Returns the entry (None: none taken).
  Step take_interrupt(bool irq_line, bool fiq_line);
  // Enters an exception now, with the link register it gets.
  void enter(Exception e, std::uint32_t lr);

  // Registers of the current mode: 0..15 are r0..r15.
  std::uint32_t reg(unsigned n) const { return r_[n & 15]; }
  void set_reg(unsigned n, std::uint32_t v) { r_[n & 15] = v; }
  std::uint32_t cpsr() const { return cpsr_; }
  // Writes the whole CPSR (the register bank follows the mode).
  void set_cpsr(std::uint32_t v);
  // The current mode's SPSR (User and System mode have none: 0, writes ignored).
  std::uint32_t spsr() const;
  void set_spsr(std::uint32_t v);
  // A register of any mode's bank (r0..r14), and a mode's SPSR.
  std::uint32_t banked(std::uint32_t mode, unsigned n) const;
  void set_banked(std::uint32_t mode, unsigned n, std::uint32_t v);
  std::uint32_t banked_spsr(std::uint32_t mode) const;
  bool thumb() const { return (cpsr_ & kThumb) != 0; }

  // Host memory the core reaches directly (whole 4 KB pages; the rest of a
  // region stays on the bus).
  void map_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* host, bool writable) {
    pages_.map(base, size, host, writable);
    code_page_ = other_page_ = kNoPage;
  }
  // The host changed `n` bytes of mapped memory at `addr`, or any of it:
  // the instructions decoded from there are decoded again.
  void code_written(std::uint32_t addr, std::uint32_t n) { pages_.written(addr, n); }
  void forget_code() { pages_.forget_code(); }

  // The run loop's path. The decoded instruction at PC, null when PC is not
  // in mapped memory (or not aligned): the caller fetches and execute()s.
  const Decoded* decoded_at_pc() {
    if (const Decoded* d = arm_slot_at_pc()) return d;
    return decoded_at_pc_slow();
  }
  // The same from the ARM slots of the page last run from only (null
  // otherwise: another page, Thumb state, or PC not aligned): one compare
  // for the page, the alignment and the state (kThumb lies in the bits the
  // mask clears).
  const Decoded* arm_slot_at_pc() const {
    const std::uint32_t pc = r_[15];
    if (((pc & ~kSlotBits) | (cpsr_ & kThumb)) == code_page_) return &code_slots_[(pc & kSlotBits) / 4];
    return nullptr;
  }
  // Runs `d`, the instruction at PC. Returns the exception it raised (None
  // mostly), with the link register it gives (exception_lr()) and, for a
  // data abort, the data address (abort_address()).
  Exception run(const Decoded& d) {
    dispatch(d, r_[15]);
    return pending_;
  }
  // The same, PC given (the caller has just read it).
  Exception run(const Decoded& d, std::uint32_t pc) {
    dispatch(d, pc);
    return pending_;
  }
  std::uint32_t exception_lr() const { return exception_lr_; }
  std::uint32_t abort_address() const { return abort_address_; }

 private:
  friend struct Handlers;
  // Decodes an instruction at `addr` into `d`.
  static void decode(std::uint32_t insn, std::uint32_t addr, bool thumb, Decoded& d);
  // Runs a decoded instruction at PC: its condition, then its handler. PC
  // holds the next instruction's address while a handler runs (a handler
  // that jumps overwrites it; one that raises an exception leaves the core
  // at the instruction). Returns its cycles.
  unsigned dispatch(const Decoded& d, std::uint32_t pc) {
    pc_ = pc;
    r_[15] = pc + d.size;
    pending_ = Exception::None;
    unsigned cycles = kConditionFailed;
    if (d.cond == kCondAlways || condition(d.cond)) cycles = d.run(*this, d);
    if (pending_ != Exception::None) [[unlikely]] {
      r_[15] = pc_;
      raised(d.size);
    }
    return cycles;
  }
  // The group decoders run with r15 as the instruction's address (the
  // value a form that reads it unusually sees) and say when they jump.
  unsigned in_group(unsigned (Arm7::*group)(std::uint32_t), std::uint32_t insn, unsigned size) {
    r_[15] = pc_;
    jumped_ = false;
    const unsigned cycles = (this->*group)(insn);
    if (!jumped_) r_[15] = pc_ + size;
    return cycles;
  }
  static constexpr unsigned kConditionFailed = 1;                             // 1S
  static constexpr std::uint32_t kSlotBits = MemoryPages::kOffsetMask & ~3u;  // a word's offset in its page
  static constexpr std::uint32_t kNoPage = 1;                                 // code_page_: none (no page base is odd)
  const Decoded* decoded_at_pc_slow();
  void raised(unsigned size);

  // Banks: 0 User/System, 1 FIQ, 2 IRQ, 3 Supervisor, 4 Abort, 5 Undefined.
  static unsigned bank_of(std::uint32_t mode);
  void switch_bank(unsigned from, unsigned to);
  std::uint32_t& user_reg(unsigned n);  // r8..r14 of the User bank, wherever they are now

  unsigned arm_group(std::uint32_t insn);
  unsigned thumb_group(std::uint32_t insn);
  // ARM-state groups; each returns the cycles (an exception is raised through raise()).
  unsigned data_processing(std::uint32_t insn);
  unsigned multiply(std::uint32_t insn);
  unsigned multiply_long(std::uint32_t insn);
  unsigned swap(std::uint32_t insn);
  unsigned halfword_transfer(std::uint32_t insn);
  unsigned single_transfer(std::uint32_t insn);
  unsigned loaded(unsigned rn, unsigned rd, std::uint32_t moved, bool update, std::uint32_t v);
  unsigned stored(std::uint32_t addr, unsigned size, unsigned rn, unsigned rd, std::uint32_t moved, bool update);
  unsigned block_transfer(std::uint32_t insn);
  unsigned psr_transfer(std::uint32_t insn);
  unsigned branch_exchange(std::uint32_t rm_value);
  // Thumb groups.
  unsigned thumb_alu(std::uint32_t insn);
  unsigned thumb_hi_ops(std::uint32_t insn);
  unsigned thumb_transfer(std::uint32_t insn);
  unsigned thumb_block(std::uint32_t insn);
  unsigned thumb_branch(std::uint32_t insn);

  // The shifter operand and its carry.
  std::uint32_t shifter_operand(std::uint32_t insn, bool& carry, bool& reg_shift);
  std::uint32_t arith(unsigned op, std::uint32_t a, std::uint32_t b, bool& carry, bool& overflow) const;
  void set_nz(std::uint32_t v) { cpsr_ = (cpsr_ & ~(kFlagN | kFlagZ)) | (v & kFlagN) | (v == 0 ? kFlagZ : 0); }
  void set_cv(bool c, bool v) { cpsr_ = (cpsr_ & ~(kFlagC | kFlagV)) | (c ? kFlagC : 0) | (v ? kFlagV : 0); }
  void set_c(bool c) { cpsr_ = (cpsr_ & ~kFlagC) | (c ? kFlagC : 0); }
  bool carry_flag() const { return (cpsr_ & kFlagC) != 0; }
  bool condition(unsigned cond) const { return (kConditions.pass[cond & 15] >> (cpsr_ >> 28)) & 1; }

  // Data accesses with the ARMv4 rules; false after an abort (raised).
  bool load(std::uint32_t addr, unsigned size, std::uint32_t& value) {
    const std::uint32_t aligned = addr & ~(size - 1);
    if (const MemoryPages::Page* p = pages_.page(aligned))
      value = host_get(p->host + (aligned & MemoryPages::kOffsetMask), size);
    else if (!bus_.read(aligned, size, value))
      return load_aborted(addr);
    if (size == 4) value = std::rotr(value, static_cast<int>(8 * (addr & 3)));
    // An unaligned halfword: the aligned halfword, rotated within the word
    // the ARM7TDMI-S's byte lanes give.
    if (size == 2 && (addr & 1)) value = std::rotr(value, 8);
    return true;
  }
  bool store(std::uint32_t addr, unsigned size, std::uint32_t value) {
    const std::uint32_t aligned = addr & ~(size - 1);
    const std::uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    const MemoryPages::Page* p = pages_.page(aligned);
    if (p && p->writable) {
      host_put(p->host + (aligned & MemoryPages::kOffsetMask), size, value);
      if (p->has_code) pages_.written(aligned, size);
      return true;
    }
    if (!bus_.write(aligned, size, value & mask)) return load_aborted(addr);
    return true;
  }
  bool load_aborted(std::uint32_t addr);  // a data abort at `addr` (loads and stores)
  void raise(Exception e) {
    if (pending_ == Exception::None) pending_ = e;
  }
  // The PC as an operand: the instruction + 8 (ARM) or + 4 (Thumb).
  std::uint32_t pc_operand() const { return pc_ + (thumb() ? 4 : 8); }
  std::uint32_t read_reg(unsigned n) const { return n == 15 ? pc_operand() : r_[n]; }
  // A write of r15 by an instruction: a jump.
  void write_pc(std::uint32_t v) {
    r_[15] = v & (thumb() ? ~1u : ~3u);
    jumped_ = true;
  }

  Bus& bus_;
  std::uint32_t r_[16] = {};
  std::uint32_t cpsr_ = 0;
  // The registers of the banks not in use: r8..r14 of User and FIQ, r13..r14
  // of the others; the SPSR of each exception mode.
  std::uint32_t usr_hi_[7] = {}, fiq_hi_[7] = {};
  std::uint32_t sp_lr_[6][2] = {};
  std::uint32_t spsr_[6] = {};
  // The instruction being executed.
  std::uint32_t pc_ = 0;
  bool jumped_ = false;
  Exception pending_ = Exception::None;
  bool enters_exceptions_ = true;
  std::uint32_t abort_address_ = 0;
  std::uint32_t exception_lr_ = 0;
  MemoryPages pages_;
  std::uint32_t code_page_ = kNoPage;  // the page whose ARM slots code_slots_ holds
  Decoded* code_slots_ = nullptr;
  // The page run from before it (code calling a routine on another page
  // goes back and forth between two).
  std::uint32_t other_page_ = kNoPage;
  Decoded* other_slots_ = nullptr;
};

}  // namespace sim::arm
