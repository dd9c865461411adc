// The ARM7TDMI-S core on one of two engines (CoreKind): our own ARMv4T
// interpreter (sim/arm, run by own_core.cpp), the default, or Unicorn (CPU
// model TI925T, ARMv4T), kept as the reference ours is compared with. On
// either, the core counts cycles by the cycle model, enters every ARM
// exception itself as the ARM7TDMI does (Unicorn does not vector to the
// guest), samples the IRQ and FIQ lines between instructions, sleeps in idle
// mode until an interrupt, and runs the scheduler's events when they are due.
//
// The run loop's contract, whatever path an instruction takes: it costs what
// the cycle model's table says, charged before it runs; due events run at
// the instruction boundary where the cycle count reaches them; a peripheral
// access happens at its exact cycle; an interrupt is taken at the boundary
// where the chip would take it. The plain path is the boundary work before
// every instruction (from Unicorn's code hook, on_code(), or from our
// engine's loop, own_instructions()). Two speed-ups keep the same contract,
// so traces, console output and cycle counts are the same with and without
// them (set_fast_forward(false), --no-fast-forward):
//  - quiet blocks (quiet_run.cpp, Unicorn only): a hot translated block of
//    register arithmetic, which no event, interrupt or peripheral can
//    observe while it runs, is translated without the per-instruction hook
//    and charged as a whole from the block hook, on_block();
//  - loop fast-forward (fast_forward.cpp, either engine): short loops
//    carried out by the run loop itself, skipping whole iterations of
//    polling loops and counted delays up to the next event.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chip/arm_psr.h"
#include "chip/bus_device.h"
#include "chip/memory_map.h"
#include "core/clock.h"
#include "core/reporter.h"
#include "core/scheduler.h"
#include "cpu/core_kind.h"
#include "cpu/cycle_model.h"
#include "cpu/loop_insn.h"
#include "cpu/quiet_block.h"
#include "cpu/unicorn_fast_stores.h"

struct uc_struct;
namespace sim::arm {
enum class Exception;
class Arm7;
}  // namespace sim::arm

namespace sim {

enum class ExceptionKind { Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };
const char* to_string(ExceptionKind k);

struct ExceptionRecord {
  ExceptionKind kind;
  Time time;
  std::uint32_t address;  // the instruction concerned (faulting, or next for IRQ/FIQ)
  std::uint32_t lr;       // the link register the exception mode received
};

enum class StopReason {
  TimeLimit,   // reached the requested simulated time
  Breakpoint,  // reached the return trap (a call returned), a breakpoint, or the debug hook stopped
  Error,       // a strict-mode report or an emulator error
  Requested,   // request_stop() from a model or the host
  Fault,       // the fault gate held a fault before its handler (held_fault())
};

// A fault the core meets: an undefined instruction, a prefetch or data
// abort, or a stray IRQ (one that no vector slot of the VIC claims, so it
// would go to the default vector). The fields let the entry happen later
// exactly as it would have happened now.
struct Fault {
  ExceptionKind kind;
  bool stray_irq = false;
  std::uint32_t pc = 0;              // the faulting (or interrupted) instruction
  std::uint32_t access_address = 0;  // an abort's address: the data, or the fetch (has_access_address)
  bool has_access_address = false;
  Time time = 0;
  // The entry: mode, vector, link register, FIQ masked.
  std::uint32_t mode = 0, vec = 0, lr = 0;
  bool mask_fiq = false;
};
const char* fault_name(const Fault& f);  // "data abort", "stray IRQ", ...

class Cpu {
 public:
  Cpu(Clock& clock, Scheduler& scheduler, Reporter& report, CoreKind core = CoreKind::Arm);
  ~Cpu();
  CoreKind core_kind() const { return own_ ? CoreKind::Arm : CoreKind::Unicorn; }
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // Memory: host buffers mapped at guest addresses (flash read/execute only).
  void map_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* host, bool writable);
  // A peripheral window; every access first runs due events.
  void map_peripheral(BusDevice& p);
  // The flash contents changed (image loaded, flash written): rebuild the
  // per-instruction timing table.
  void flash_changed(const std::uint8_t* flash, std::uint32_t size);
  void configure_mam(unsigned mamcr, unsigned mamtim) {
    flash_timing_.configure(mamcr, mamtim);
    flash_timing_.invalidate();
  }

  // Interrupt request lines from the VIC.
  void set_irq_line(bool level) { irq_line_ = level; }
  void set_fiq_line(bool level) { fiq_line_ = level; }
  void set_power_mode(PowerMode m);
  PowerMode power_mode() const { return power_mode_; }
  // Told of every APB access, with the block accessed (the PLL feed rule
  // needs to see accesses to other blocks).
  void on_apb_access(std::function<void(const BusDevice&)> cb) { apb_cb_ = std::move(cb); }
  // Called when an interrupt ends idle or power-down (the PCON bits clear).
  void on_wake(std::function<void()> cb) { wake_cb_ = std::move(cb); }
  // Boot-ROM routines performed by the host (the IAP entry): asked before
  // each boot-ROM instruction runs; returns true when it performed the
  // routine at that address and set PC to where the routine returns.
  void on_boot_rom_code(std::function<bool(std::uint32_t addr)> cb) { boot_rom_cb_ = std::move(cb); }
  // Host services the program calls by SWI (semihosting): asked first at
  // every SWI, with PC already past the instruction; returns true when it
  // performed the call (the program goes on after the SWI, no exception is
  // entered), false to enter the program's own SWI vector.
  void on_swi(std::function<bool()> cb) { swi_cb_ = std::move(cb); }

  // Processor reset: Supervisor mode, IRQ and FIQ masked, PC at 0.
  void reset();

  // Runs until simulated time `until`, the return trap, or a stop.
  StopReason run(Time until);
  // Stops at the next instruction boundary (from an event or a model).
  // Async-signal-safe: a SIGINT handler may call it (the flags are
  // lock-free atomics).
  void request_stop() {
    stop_pending_ = true;
    requested_ = true;
  }
  // Address at which execution stops (a call's return trap).
  void set_return_trap(std::uint32_t addr) {
    std::swap(return_trap_, addr);
    own_fast_refresh(addr);
    own_fast_refresh(return_trap_);
  }
  // One breakpoint: execution stops before the instruction at `addr`
  // (StopReason::Breakpoint). kNoBreakpoint clears it.
  static constexpr std::uint32_t kNoBreakpoint = 0xFFFFFFFF;
  void set_breakpoint(std::uint32_t addr) {
    std::swap(breakpoint_, addr);
    own_fast_refresh(addr);
    own_fast_refresh(breakpoint_);
  }

  // The run loop's speed-ups (on by default). Off, every instruction takes
  // the plain per-instruction path; the results are the same either way.
  // A debugger holding breakpoints or watchpoints turns them off.
  void set_fast_forward(bool on) { set_speed_ups(on, on); }
  bool fast_forward() const { return fast_forward_ || quiet_blocks_on_; }
  // Each speed-up on its own: the loop fast-forward, and quiet blocks (the
  // tests compare each with the plain path).
  void set_speed_ups(bool loops, bool quiet_blocks) {
    if (quiet_blocks_on_ && !quiet_blocks) quiet_stale_ = true;  // the quiet blocks go before the next run
    fast_forward_ = loops;
    quiet_blocks_on_ = quiet_blocks;
  }

  // Debugger seam. The hook is called before each instruction on the
  // per-instruction path (the debugger turns fast-forward off while it
  // needs it); returning true stops the run there (StopReason::Breakpoint)
  // before the instruction runs. It may be called more than once for an
  // instruction that has not run yet (after a stop or a redirection):
  // instructions() and exceptions_entered() tell whether the core moved.
  void set_debug_hook(std::function<bool(std::uint32_t addr)> hook) { debug_hook_ = std::move(hook); }
  std::uint64_t exceptions_entered() const { return exceptions_entered_; }

  // Faults. Every fault is counted; the gate, when set, decides whether a
  // fault is held: the run stops (StopReason::Fault) with the core at the
  // faulting instruction, before the handler, and the fault waits in
  // held_fault() until enter_held_fault() (the handler runs, as if nothing
  // had stopped) or drop_held_fault() (the instruction runs again when the
  // core resumes).
  void set_fault_gate(std::function<bool(const Fault&)> gate) { fault_gate_ = std::move(gate); }
  // Tells whether the IRQ the VIC raises now is a stray one.
  void set_stray_irq_test(std::function<bool()> test) { stray_irq_test_ = std::move(test); }
  const std::optional<Fault>& held_fault() const { return held_fault_; }
  void enter_held_fault();
  void drop_held_fault() { held_fault_.reset(); }
  std::uint64_t faults() const { return faults_; }
  // Times the program started again at the reset vector after the power-on
  // reset (fault handlers restart this way).
  std::uint64_t restarts() const { return reset_vector_arrivals_ > 0 ? reset_vector_arrivals_ - 1 : 0; }

  // Registers of the current mode: 0..15 are r0..r15.
  std::uint32_t reg(unsigned n) const;
  void set_reg(unsigned n, std::uint32_t v);
  std::uint32_t cpsr() const;
  void set_cpsr(std::uint32_t v);
  std::uint32_t spsr() const;
  // Banked registers of another mode (read and written by switching mode
  // briefly; User mode's are System mode's).
  std::uint32_t banked_sp(std::uint32_t mode);
  std::uint32_t banked_lr(std::uint32_t mode);
  std::uint32_t banked_spsr(std::uint32_t mode);
  void set_banked_sp(std::uint32_t mode, std::uint32_t v);
  void set_banked_lr(std::uint32_t mode, std::uint32_t v);
  void set_banked_spsr(std::uint32_t mode, std::uint32_t v);

  std::uint64_t instructions() const { return instructions_; }
  // Of those, the instructions the run loop carried out itself, and in how
  // many runs (for the bench).
  std::uint64_t fast_forwarded() const { return ff_instructions_; }
  std::uint64_t fast_forward_runs() const { return ff_runs_; }
  const std::vector<ExceptionRecord>& exceptions() const { return exceptions_; }
  void on_exception(std::function<void(const ExceptionRecord&)> cb) { exception_cb_ = std::move(cb); }
  // Last emulator error text when run() returned Error.
  const std::string& error() const { return error_; }

  // Guest memory through the emulator (any mapped address). A peripheral
  // register read this way behaves as a read by the core (a read with a side
  // effect has it), but costs no cycles.
  bool read_memory(std::uint32_t addr, void* out, std::size_t n) const;
  bool write_memory(std::uint32_t addr, const void* in, std::size_t n);

  // Runs due events; the bus calls it before every peripheral access.
  void sync() {
    if (clock_.cycles() >= due_cycle_) service();
  }
  // A peripheral access: the APB bridge's cost, then due events.
  void bus_access(const BusDevice& p);

  // Hooks (called by Unicorn through static trampolines).
  void on_code(std::uint32_t addr);
  void on_block(std::uint32_t addr, std::uint32_t size);
  void on_interrupt(std::uint32_t intno);
  void on_bad_access(std::uint32_t addr) { bad_access_ = addr; }

  // Instructions run in quiet blocks, and the blocks made (for the bench).
  std::uint64_t quiet_block_instructions() const { return quiet_instructions_; }
  std::size_t quiet_blocks() const { return quiet_.size(); }

 private:
  void service();
  void refresh_due();
  // Our own engine (own_core.cpp): its interpreter and the bus it runs on.
  struct Own;
  std::unique_ptr<Own> own_;
  void make_own();
  void own_memory_mapped();  // the region mapped last
  StopReason run_with_own(Time until);
  // What a run does on either engine: first (the stop flags cleared, the
  // time limit's event made, returned), before going on (the reason to
  // stop, if any), and last.
  Scheduler::EventId begin_run(Time until);
  std::optional<StopReason> stop_reason();
  void end_run(Scheduler::EventId limit);
  void own_instructions();
  bool own_fast_instructions(arm::Arm7& core);
  void own_exception(arm::Exception e, std::uint32_t addr);
  unsigned own_cycles(std::uint32_t addr);
  // Our engine's fast path: per flash word, what an instruction there costs
  // when that is known before it runs, and whether its boundary takes the
  // full path (own_fast_entry()).
  static constexpr std::uint8_t kOwnFastCycles = 0x1F;             // the cost's bits (when it executes; 0: not known)
  static constexpr std::uint8_t kOwnFastBoundary = 0x20;           // the full path
  static constexpr std::uint8_t kOwnFastKind = 0xC0;               // the kind's bits:
  static constexpr std::uint8_t kOwnFastPlain = 0x00;              //   the cost is all
  static constexpr std::uint8_t kOwnFastConditional = 0x40;        // a condition that fails costs one cycle
  static constexpr std::uint8_t kOwnFastConditionalBranch = 0x80;  // a conditional B or BL (its cost: not taken)
  static constexpr std::uint8_t kOwnFastLiteral = 0xC0;            // a literal load (its data read from flash)
  std::vector<std::uint8_t> own_fast_;
  std::uint8_t own_fast_entry(std::uint32_t word) const;
  static std::uint8_t own_cost_entry(const InsnTiming& t);
  unsigned own_known_cost(std::uint8_t fast, std::uint32_t addr);
  void own_fast_refresh(std::uint32_t addr) {
    if (addr < flash_size_ && addr % kInsnBytes == 0) own_fast_[addr / kInsnBytes] = own_fast_entry(addr / kInsnBytes);
  }
  void own_fast_rebuild();
  // What asks for a boundary's work besides a taken branch, a stop, the
  // fast-forward and the trap addresses, as one flag. It changes only in the
  // work the run loop hands out (events, a peripheral access, an exception,
  // the boundary's own work): after that the next boundary takes a full look.
  // (A skip's stale registers are the fast path's own test.)
  bool own_watch_ = true;
  bool own_watch() const { return resume_at_breakpoint_ | irq_line_ | fiq_line_ | static_cast<bool>(debug_hook_); }
  std::uint32_t own_reg(unsigned n) const;
  void own_set_reg(unsigned n, std::uint32_t v);
  std::uint32_t own_cpsr() const;
  void own_set_cpsr(std::uint32_t v);
  std::uint32_t own_spsr() const;
  void own_set_spsr(std::uint32_t v);
  std::uint32_t own_banked(std::uint32_t mode, unsigned n) const;
  std::uint32_t own_banked_spsr(std::uint32_t mode) const;
  bool own_read_memory(std::uint32_t addr, void* out, std::size_t n) const;
  bool own_write_memory(std::uint32_t addr, const void* in, std::size_t n);
  // Code memory at [addr, addr + size) changed other than by the core's own
  // stores (the flash rewritten, the loop runner's or the host's writes).
  void own_code_written(std::uint32_t addr, std::uint32_t size);
  bool own_stopped_ = false;  // a boundary's work stopped our engine's run (stop_before)
  void on_reset_vector();
  void add_code_hook();

  // Quiet blocks (quiet_run.cpp).
  void commit_quiet_charge();
  void quiet_block_entry(std::uint32_t addr, QuietBlock& b);
  void note_block(std::uint32_t addr, std::uint32_t size);
  void stop_before(std::uint32_t addr);  // from a hook: the instruction (or block) there does not run
  void run_quiet_block_exactly(const QuietBlock& b);
  void rebuild_quiet_blocks();
  void drop_quiet_blocks();
  void remove_translations();
  bool wants_quiet_rebuild() const { return quiet_rebuild_ || quiet_stale_; }
  bool take_interrupt(std::uint32_t addr);
  // The SWI at `address` enters Supervisor mode, linking to `lr`: the one
  // entry of both engines (what answers a SWI itself goes here).
  void swi_entry(std::uint32_t lr, std::uint32_t address) {
    if (swi_cb_) {
      // The host service sees PC past the SWI on either engine. Only where it
      // is not yet: writing Unicorn's PC sets the Thumb state from bit 0.
      if (reg(15) != lr) set_reg(15, lr);
      if (swi_cb_()) return;
    }
    enter_exception(ExceptionKind::Swi, cpsr::kModeSvc, vector::kSwi, lr, address, false);
  }
  // Enters the exception; a fault the gate holds is not entered (see
  // held_fault()) and the run stops before the faulting instruction.
  void enter_exception(ExceptionKind kind, std::uint32_t mode, std::uint32_t vec, std::uint32_t lr,
                       std::uint32_t address, bool mask_fiq, bool stray_irq = false);
  void enter_now(ExceptionKind kind, std::uint32_t mode, std::uint32_t vec, std::uint32_t lr, std::uint32_t address,
                 bool mask_fiq);
  void sleep_until_interrupt(Time until);
  // The instruction's cost; a coprocessor instruction whose condition
  // passes enters the undefined instruction trap here instead. `view` holds
  // the registers and flags when the run loop carries the instruction out
  // itself (else the engine's).
  unsigned instruction_cycles(std::uint32_t addr, const LoopRegs* view = nullptr) {
    if (addr < flash_size_) {
      const unsigned simple = simple_cycles_[addr / 4];
      if (simple != 0) return simple + flash_timing_.fetch(addr);  // the common case, inline
    }
    return instruction_cycles_slow(addr, view);
  }
  unsigned instruction_cycles_slow(std::uint32_t addr, const LoopRegs* view);
  // What an instruction with timing `t` at `addr` costs when its condition
  // passes or not (`executes`; a conditional branch counts as executing),
  // its multiplier operand given, fetched through `flash` (null: not from
  // flash). The taken-branch extra is not in it.
  unsigned insn_cost(const InsnTiming& t, std::uint32_t addr, bool executes, std::uint32_t mul_operand,
                     FlashTiming* flash) const;
  // The work at the boundary before the instruction at `addr`, from either
  // hook: a taken branch's cost, a stop, the debug hook and the traps, an
  // interrupt, a boot-ROM routine, a loop to fast-forward. True when one of
  // them takes the instruction's place (it does not run now). Always inline
  // (into on_code and quiet_block_entry): the per-instruction hook runs it
  // for every instruction, and the call cost a tenth of the hook.
  [[gnu::always_inline]] bool boundary_work(std::uint32_t addr) {
    const std::uint32_t from = last_pc_;
    last_pc_ = addr;
    if (branch_pending_) {
      branch_pending_ = false;
      if (addr != branch_fallthrough_) clock_.add_cycles(kBranchTakenExtraCycles);
    }
    if (stop_pending_) {
      // The instruction at addr has not run: it is counted when it does.
      stop_pending_ = false;
      stop_before(addr);
      return true;
    }
    if ((debug_hook_ && debug_hook_(addr)) || addr == return_trap_ || (addr == breakpoint_ && !resume_at_breakpoint_)) {
      trap_hit_ = true;
      stop_before(addr);
      return true;
    }
    resume_at_breakpoint_ = false;
    if (((irq_line_ || fiq_line_) && take_interrupt(addr)) ||
        (addr >= memory_map::kBootRomBase && boot_rom_cb_ && boot_rom_cb_(addr))) {
      if (clock_.cycles() >= due_cycle_) service();
      return true;
    }
    // A jump back (or a branch to itself) may close a loop the run loop can
    // carry out itself (fast_forward.cpp), and a loop found so is also run
    // as it is entered at its head; the engine then goes on from where that
    // stopped. The skipped instructions do not reach the debug hook: a
    // debugger with breakpoints or watchpoints turns fast-forward off.
    if (!fast_forward_) return false;
    if (addr <= from) return from < flash_size_ && loop_at_tail_[from / kInsnBytes] != kNoLoop && run_loop(from, addr);
    return addr == from + kInsnBytes && addr < flash_size_ && loop_at_head_[addr / kInsnBytes] >= 0 && enter_loop(addr);
  }
  // Whether boundary_work's loop fast-forward could act at `addr` (a jump
  // back, or a loop's head): our engine's cheap test before it.
  bool might_close_or_enter_loop(std::uint32_t addr) const {
    const std::uint32_t word = addr / kInsnBytes;
    return addr <= last_pc_ || (addr < flash_size_ && ((loop_heads_[word / 64] >> (word % 64)) & 1));
  }
  bool interrupt_pending(std::uint32_t cpsr) const {
    return (fiq_line_ && !(cpsr & cpsr::kFiqMask)) || (irq_line_ && !(cpsr & cpsr::kIrqMask));
  }

  // Fast-forward of short loops (fast_forward.cpp).
  static constexpr std::uint32_t kInsnBytes = 4;  // an ARM-state instruction
  static constexpr std::int32_t kNoLoop = -2;     // loop_at_tail_: no loop closes there
  using Loop = LoopProgram;
  bool run_loop(std::uint32_t tail, std::uint32_t head);
  static bool try_again(Loop& loop);
  // Whether `addr` is on a loop's path: in its span and not skipped.
  static bool on_path(const Loop& loop, std::uint32_t addr) {
    return addr >= loop.head && addr <= loop.tail &&
           loop.insns[(addr - loop.head) / kInsnBytes].kind != LoopInsn::Kind::Outside;
  }
  bool enter_loop(std::uint32_t head);
  Loop* find_loop(std::uint32_t tail);
  void forget_loops();
  // A load or store of the loop runner, as the engine would do it (the
  // same bus path for a peripheral); false where the engine must do it.
  enum class Access { Ok, NotHere };
  struct LoopRead {               // (no default values, as PeekedRead: value-initialize one, {})
    const BusDevice* peripheral;  // null: memory
    std::uint32_t offset;         // in the peripheral, or the memory address
    std::uint64_t cycle;          // when the model was read
  };
  Access loop_read(std::uint32_t addr, unsigned size, std::uint32_t& value, LoopRead* seen = nullptr);
  // Mapped memory's contents (false: not memory), and the peripheral at an address (or null).
  bool memory_value(std::uint32_t addr, unsigned size, std::uint32_t& value) const;
  BusDevice* peripheral_at(std::uint32_t addr) const;
  static constexpr std::uint32_t kAhbBase = 0xF0000000;  // the VIC sits on the AHB: no APB bridge cost
  // A peripheral read `r` at a later cycle, without doing it (BusDevice::peek),
  // in cycles: the value stays until `until`, then counts up by one every
  // `step` cycles `steps` times (step 0: no such promise); it is at most
  // `at_most` at any later cycle before the next event. With `modulus` M
  // (else 0) it then goes on counting modulo M (BusDevice::Peek).
  // (No default values: the run loop keeps arrays of these for each
  // iteration it works out, and peek_read() sets every field.)
  struct PeekedRead {
    std::uint32_t value;
    std::uint64_t until, step, steps, modulus;
    std::uint32_t at_most;
  };
  bool peek_read(const BusDevice& device, std::uint32_t offset, unsigned size, std::uint64_t cycle,
                 PeekedRead& out) const;
  // The read at `cycle` of the peripheral's register at offset `where` (no
  // peripheral: the memory at address `where`), in `p`: carried forward from
  // the promise `p` holds for the same read at an earlier cycle when it
  // covers `cycle`, else peeked anew (memory: as it is). kNoPromise covers nothing.
  static constexpr PeekedRead kNoPromise{0, 0, 0, 0, 0, 0};
  bool read_ahead(const BusDevice* peripheral, std::uint32_t where, unsigned size, std::uint64_t cycle,
                  PeekedRead& p) const {
    if (cycle < p.until) return true;  // (memory's promise holds for good)
    if (p.step != 0) {
      // The promise goes on: from `until` one more every `step` cycles, `steps`
      // times, each value held `step` cycles. After m of them it is the same
      // promise from the m-th on.
      const std::uint64_t m = (cycle - p.until) / p.step + 1;
      std::uint64_t until = 0;
      const bool fits = !__builtin_mul_overflow(m, p.step, &until) && !__builtin_add_overflow(until, p.until, &until);
      if (fits && m <= p.steps) {
        p.value += static_cast<std::uint32_t>(m);
        p.until = until;
        p.steps -= m;
        if (p.steps == 0 && p.modulus == 0) p.step = 0;
        return true;
      }
      if (fits && p.modulus != 0) {
        // Counting modulo M: the same promise from the m-th count on, M - 1 - value more to the next 0.
        p.value = static_cast<std::uint32_t>((p.value + m) % p.modulus);
        p.until = until;
        p.steps = p.modulus - 1 - p.value;
        return true;
      }
    }
    return read_anew(peripheral, where, size, cycle, p);
  }
  // (A new promise, where the one in `p` does not cover `cycle`.)
  bool read_anew(const BusDevice* peripheral, std::uint32_t where, unsigned size, std::uint64_t cycle,
                 PeekedRead& p) const;
  struct Iteration;
  bool loop_iteration(const Loop& loop, LoopRegs& s, std::uint32_t& pc, Iteration& it);
  struct Comparison {
    bool linear = false, by_flags = false;
    std::uint32_t c = 0, k = 0;
    // Else, for a loop with several comparisons: c and k of each linear one.
    bool several = false;
    std::uint32_t each_c[LoopCompare::kMax] = {}, each_k[LoopCompare::kMax] = {};
  };
  static Comparison comparison(const Loop& loop, const LoopRegs& s);
  // When a polling skip's iterations read: read r of iteration n, counted
  // from the head at cycle h, at h + n * period + cycle[r].
  struct PollTimes {
    std::uint64_t h, period;
    unsigned reads;
    std::uint64_t cycle[LoopProgram::Timing::kMaxReads];
    // The first iteration at or after n + 1 whose read r happens at or after `at`.
    std::uint64_t first_at(unsigned r, std::uint64_t at, std::uint64_t n) const;
  };
  static std::uint64_t counting_end(const PollTimes& t, const LinearCompare& f, std::uint32_t f_c, std::uint32_t f_k,
                                    unsigned v, std::uint64_t n, const std::uint32_t* values, const PeekedRead* peeked,
                                    std::uint64_t limit);
  static bool goes_round(const Loop& loop, const Comparison& cmp, const std::uint32_t* values);
  // The reads of the last iteration a polling skip went over: for a loop
  // carrying nothing over they alone give the registers it leaves, worked
  // out (dry_iteration) only where they show. `reads` 0: the registers are
  // given as they are.
  struct LastReads {
    unsigned reads = 0;
    std::uint32_t value[LinearCompare::kMaxLoads] = {};
  };
  std::uint64_t skip_poll(const Loop& loop, LoopRegs& s, const Iteration& it, const Comparison& cmp,
                          std::uint64_t limit, LastReads* last = nullptr);
  static void registers_after(const Loop& loop, LoopRegs& s, const LastReads* last);
  std::uint64_t skip_count(Loop& loop, LoopRegs& s, std::uint64_t limit);
  bool iteration_cost(const Loop& loop, FlashTiming& flash, std::uint64_t& cycles) const;
  enum class HeadSkip {
    None,     // nothing skipped
    ToLeave,  // skipped to the iteration that leaves the loop
    ToEvent,  // skipped to the iteration the next event falls in
  };
  HeadSkip skip_count_at_head(Loop& loop, std::uint32_t entry_cpsr);
  // (`carry`: it.peeked holds the promises of an iteration worked out so
  // before, to be carried forward.)
  bool peek_iteration(Loop& loop, const LoopRegs& at_head, const Comparison& cmp, std::uint64_t start,
                      FlashTiming& flash, Iteration& it, bool carry = false) const;
  HeadSkip skip_poll_at_head(Loop& loop, std::uint32_t entry_cpsr);
  const Loop::Timing* known_timing(const Loop& loop, const FlashTiming& flash, const LoopRegs& s) const;
  bool skip_by_flags_at_head(Loop& loop, const LoopRegs& s, const Comparison& cmp, std::uint32_t entry_cpsr,
                             HeadSkip& how);
  void skipped_at_head(Loop& loop, std::uint64_t k, const LoopRegs& s, std::uint32_t entry_cpsr, HeadSkip how,
                       const LastReads* last);
  void hand_back_at_head(const Loop& loop, const LoopRegs& s, std::uint32_t entry_cpsr, const LastReads* last);
  // After a skip handed back at a loop's head, the registers and flags as the
  // skipped iterations left them, which the engine's iteration from there
  // writes again before it reads them: written to the engine only if the
  // core stops or takes an interrupt inside that iteration, where they show.
  struct Stale {
    const Loop* loop = nullptr;
    LoopRegs regs;   // as given to hand_back_at_head()
    LastReads last;  // with which they are worked out
  } stale_;
  void settle_stale(std::uint32_t addr);
  Access loop_write(std::uint32_t addr, unsigned size, std::uint32_t value);
  bool loop_can_access(std::uint32_t addr, unsigned size, bool write) const;
  // The host's copy of the aligned memory word at `addr` when the runner
  // may store into it (loop_can_access), else null.
  std::uint8_t* loop_writable_word(std::uint32_t addr) const;
  // The registers in `mask` (r0..r14) between the engine and a runner's copy
  // (and, writing, its flags when `flags` is set).
  void read_regs(std::uint16_t mask, LoopRegs& s) const;
  void write_regs(std::uint16_t mask, const LoopRegs& s, bool flags = false);
  std::uint32_t with_mode(std::uint32_t mode, int uc_reg);
  void write_with_mode(std::uint32_t mode, int uc_reg, std::uint32_t v);

  Clock& clock_;
  Scheduler& scheduler_;
  Reporter& report_;
  uc_struct* uc_ = nullptr;
  std::vector<std::unique_ptr<std::pair<Cpu*, BusDevice*>>> mmio_;
  struct Region {
    std::uint32_t base, size;
    std::uint8_t* host;
    bool writable;
  };
  std::vector<Region> regions_;
  std::vector<std::unique_ptr<Loop>> loops_, retired_loops_;
  std::vector<std::int32_t> loop_at_tail_;  // per flash word: index in loops_, or a kLoop* mark
  std::vector<std::int32_t> loop_at_head_;  // per flash word: index in loops_ of a loop found there, or negative
  std::vector<std::uint64_t> loop_heads_;   // a bit per flash word: a loop was found with its head there (compact)
  std::uint32_t last_pc_ = 0;               // the instruction before (for spotting a loop's back branch)

  // Quiet blocks: per flash word, the state of a block starting there.
  std::vector<std::int32_t> block_at_;     // index in quiet_, or a kBlock* mark
  std::vector<std::uint16_t> block_hits_;  // entries of a candidate block so far
  std::vector<std::unique_ptr<QuietBlock>> quiet_;
  struct Wanted {
    std::uint32_t start, size;
  };
  std::vector<Wanted> wanted_;  // candidates hot enough to be made quiet
  std::uint64_t rebuild_budget_ = 0;
  // A quiet block entered: its cost, charged at the next hook (by then it
  // has run), or dropped if the engine runs a hooked translation instead.
  struct QuietCharge {
    const QuietBlock* block = nullptr;
    std::uint64_t cycles = 0;
    FlashTiming flash_after;
    std::uint32_t last_pc_before = 0;
    bool resume_at_breakpoint_before = false;
  } quiet_charge_;
  bool quiet_rebuild_ = false;  // run() makes the wanted blocks quiet before going on
  bool quiet_stale_ = false;    // run() drops every quiet block before going on
  std::uint64_t next_rebuild_instructions_ = 0;
  std::uint64_t quiet_instructions_ = 0;
  std::size_t code_hook_ = 0;  // the per-instruction hook's handle (uc_hook)
  unicorn_fast_stores::Engine fast_stores_;

  // Timing.
  std::vector<InsnTiming> flash_table_;
  std::vector<std::uint8_t>
      simple_cycles_;  // per flash word: the whole cost of a simple instruction, else 0 (compact: it stays cached)
  std::uint32_t flash_size_ = 0;
  FlashTiming flash_timing_;
  std::uint64_t due_cycle_ = UINT64_MAX;
  std::uint64_t instructions_ = 0;
  std::uint64_t ff_instructions_ = 0, ff_runs_ = 0;
  // A conditional branch is charged as not taken; if the next instruction
  // is not the one after it, the branch was taken and costs the rest.
  std::uint32_t branch_fallthrough_ = 0;
  bool branch_pending_ = false;

  // Control.
  bool irq_line_ = false;
  bool fiq_line_ = false;
  PowerMode power_mode_ = PowerMode::Run;
  std::atomic<bool> stop_pending_ = false;
  std::atomic<bool> requested_ = false;
  bool time_up_ = false;
  bool trap_hit_ = false;
  std::uint32_t return_trap_ = kNoBreakpoint;
  std::uint32_t breakpoint_ = kNoBreakpoint;
  bool resume_at_breakpoint_ = false;
  bool fast_forward_ = true;                  // the loop fast-forward
  bool quiet_blocks_on_ = true;               // quiet blocks
  bool emulating_ = false;                    // inside uc_emu_start
  std::uint32_t stopped_at_ = kNoBreakpoint;  // where a stop from a hook leaves the core (else its PC)
  std::function<bool(std::uint32_t)> debug_hook_;
  std::function<bool(const Fault&)> fault_gate_;
  std::function<bool()> stray_irq_test_;
  std::optional<Fault> held_fault_;
  std::uint64_t faults_ = 0;
  std::uint64_t exceptions_entered_ = 0;
  std::uint64_t reset_vector_arrivals_ = 0;
  std::uint64_t reset_vector_last_insn_ = UINT64_MAX;
  std::uint32_t bad_access_ = 0;  // address of the last unmapped or protected access
  std::function<void()> wake_cb_;
  std::function<bool(std::uint32_t)> boot_rom_cb_;
  std::function<bool()> swi_cb_;
  std::function<void(const BusDevice&)> apb_cb_;
  mutable bool host_access_ = false;  // inside read_memory/write_memory
  bool code_ran_in_ram_ = false;      // Unicorn has translated code in RAM (write_memory)

  std::vector<ExceptionRecord> exceptions_;
  std::function<void(const ExceptionRecord&)> exception_cb_;
  std::string error_;
};

}  // namespace sim
