// The core on our own interpreter (sim/arm) instead of Unicorn.
//
// The run loop keeps the per-instruction path's contract (Cpu::on_code):
// at each instruction boundary a taken branch's extra cycles, a pending
// stop, the debug hook and the traps, an interrupt, a boot-ROM routine;
// then the instruction's cost from the one cycle table (with the memory
// accelerator), due events, and the instruction itself, whose peripheral
// accesses go through the same bus path (the APB's cost, due events, the
// model). An exception the instruction raises is entered here, through the
// same fault gate as with Unicorn. Code that cannot be fetched takes the
// prefetch abort with no boundary work and no cost, as with Unicorn.
//
// The loop fast-forward works here as with Unicorn (boundary_work). Quiet
// blocks are a Unicorn translation's speed-up and have no part here
// (set_speed_ups' quiet_blocks changes nothing on this engine).
//
// Speed: the engine runs each instruction from its decoded slot and reaches
// RAM and flash through its page table (arm/arm7.h); the host tells it of
// every change to code it makes (write_memory, flash_changed, a boot-ROM
// routine's writes to RAM). Most instructions take the fast path
// (own_fast_instructions): in flash, with their cost known before they run
// (a table per flash word, own_fast_), at a boundary with nothing to do,
// from slot to slot through straight code.
#include <cstring>

#include "chip/memory_map.h"
#include "cpu/own_bus.h"

namespace sim {

namespace {
constexpr std::uint32_t kWordBytes = 4;
constexpr std::uint32_t kArmPcAhead = 8;  // r15 as an ARM instruction's operand: its address + 8
}  // namespace

namespace {
// The host's `n` bytes outside mapped memory, through the bus: one access of
// the whole size where that is an access size (1, 2 or 4), else byte by
// byte, until one fails. `host_access` is held meanwhile (no cost).
template <typename Access>
bool bus_accesses(bool& host_access, std::size_t n, Access access) {
  host_access = true;
  bool ok = true;
  const bool one_access = n == 1 || n == 2 || n == 4;
  const unsigned size = one_access ? static_cast<unsigned>(n) : 1;
  for (std::size_t i = 0; i < n && ok; i += size) ok = access(i, size);
  host_access = false;
  return ok;
}
}  // namespace

void Cpu::make_own() { own_ = std::make_unique<Own>(*this); }

void Cpu::own_memory_mapped() {
  const Region& r = regions_.back();
  own_->core.map_memory(r.base, r.size, r.host, r.writable);
  if (r.base == memory_map::kFlashBase) {
    own_->flash = r.host;
    own_->flash_size = r.size;
  }
}

std::uint32_t Cpu::own_reg(unsigned n) const { return own_->core.reg(n); }
void Cpu::own_set_reg(unsigned n, std::uint32_t v) {
  // As the Unicorn engine's PC: bit 0 is no part of the address.
  own_->core.set_reg(n, (n & 15) == 15 ? v & ~1u : v);
}
std::uint32_t Cpu::own_cpsr() const { return own_->core.cpsr(); }
void Cpu::own_set_cpsr(std::uint32_t v) { own_->core.set_cpsr(v); }
std::uint32_t Cpu::own_spsr() const { return own_->core.spsr(); }
void Cpu::own_set_spsr(std::uint32_t v) { own_->core.set_spsr(v); }
std::uint32_t Cpu::own_banked(std::uint32_t mode, unsigned n) const { return own_->core.banked(mode, n); }
std::uint32_t Cpu::own_banked_spsr(std::uint32_t mode) const { return own_->core.banked_spsr(mode); }

// The host's reads and writes: memory as it is (flash too), a peripheral
// register as the core would see it, at no cost.
bool Cpu::own_read_memory(std::uint32_t addr, void* out, std::size_t n) const {
  auto* dst = static_cast<std::uint8_t*>(out);
  if (const Region* r = own_->region(addr, static_cast<unsigned>(n))) {
    std::memcpy(dst, r->host + (addr - r->base), n);
    return true;
  }
  return bus_accesses(host_access_, n, [&](std::size_t i, unsigned size) {
    std::uint32_t v = 0;
    const bool ok = own_->read(addr + static_cast<std::uint32_t>(i), size, v);
    std::memcpy(dst + i, &v, size);
    return ok;
  });
}

bool Cpu::own_write_memory(std::uint32_t addr, const void* in, std::size_t n) {
  const auto* src = static_cast<const std::uint8_t*>(in);
  if (const Region* r = own_->region(addr, static_cast<unsigned>(n))) {
    std::memcpy(r->host + (addr - r->base), src, n);
    own_code_written(addr, static_cast<std::uint32_t>(n));
    return true;
  }
  return bus_accesses(host_access_, n, [&](std::size_t i, unsigned size) {
    std::uint32_t v = 0;
    std::memcpy(&v, src + i, size);
    return own_->write(addr + static_cast<std::uint32_t>(i), size, v);
  });
}

void Cpu::own_code_written(std::uint32_t addr, std::uint32_t size) { own_->core.code_written(addr, size); }

// The instruction's cost, as instruction_cycles(): from the fast path's
// table where that knows it, else there.
inline unsigned Cpu::own_cycles(std::uint32_t addr) {
  if (addr >= flash_size_) return instruction_cycles_slow(addr, nullptr);
  const std::uint8_t fast = own_fast_[addr / kWordBytes];
  if ((fast & kOwnFastCycles) == 0) return instruction_cycles_slow(addr, nullptr);
  if ((fast & kOwnFastKind) == kOwnFastConditionalBranch) {  // decided at the next instruction
    branch_pending_ = true;
    branch_fallthrough_ = addr + kWordBytes;
  }
  return own_known_cost(fast, addr);
}

// The cost of the instruction at `addr` in flash whose entry `fast` knows
// it (a conditional branch charged as not taken), its fetch included.
inline unsigned Cpu::own_known_cost(std::uint8_t fast, std::uint32_t addr) {
  unsigned cycles = fast & kOwnFastCycles;
  if (const std::uint8_t kind = fast & kOwnFastKind; kind != kOwnFastPlain) [[unlikely]] {
    // (From the timing table: a slot not yet decoded holds no condition.
    // The data read's buffer is not the fetch's: either may come first.)
    const InsnTiming& t = flash_table_[addr / kWordBytes];
    if (kind == kOwnFastConditional && !((arm::kConditions.pass[t.cond] >> (own_->core.cpsr() >> 28)) & 1)) {
      cycles = kConditionFailedCycles;
    } else if (kind == kOwnFastLiteral) {
      const std::uint32_t data =
          addr + kArmPcAhead + static_cast<std::uint32_t>(static_cast<std::int32_t>(t.literal_offset));
      if (data < flash_size_) cycles += flash_timing_.data_read(data);
    }
  }
  return cycles + flash_timing_.fetch(addr);
}

// The fast path's entry for the instruction at flash word `word`: its cost
// when that is known before it runs (a simple instruction; a conditional
// branch, charged as not taken; another conditional one, by its condition;
// a literal load, with its data read; else 0), and whether its boundary
// takes the full path: when the cost is not known, or the boundary may
// have work of its own whatever the flags say (the reset vector, the
// breakpoint, the return trap, a loop's head).
std::uint8_t Cpu::own_fast_entry(std::uint32_t word) const {
  const std::uint32_t addr = word * kWordBytes;
  const bool loop_head = (loop_heads_[word / 64] >> (word % 64)) & 1;
  const bool boundary = addr == vector::kReset || addr == breakpoint_ || addr == return_trap_ || loop_head;
  const std::uint8_t cost = own_cost_entry(flash_table_[word]);
  return cost == 0 || boundary ? cost | kOwnFastBoundary : cost;
}

std::uint8_t Cpu::own_cost_entry(const InsnTiming& t) {
  if (t.cycles > kOwnFastCycles) return 0;
  if (t.simple) return t.cycles;
  if (t.mul_rs != InsnTiming::kNoRegister || t.coprocessor) return 0;
  if (t.literal_load) return t.cond == InsnTiming::kAlways ? t.cycles | kOwnFastLiteral : 0;
  // What is left is conditional (an unconditional one is simple).
  if (t.branch) return kConditionFailedCycles | kOwnFastConditionalBranch;
  return t.cycles | kOwnFastConditional;
}

void Cpu::own_fast_rebuild() {
  own_fast_.resize(flash_size_ / kWordBytes);
  for (std::uint32_t w = 0; w < own_fast_.size(); ++w) own_fast_[w] = own_fast_entry(w);
}

// The fast path: instructions from PC while each is an ARM instruction in
// flash whose cost is known before it runs (own_fast_), at a boundary with
// nothing to do. It does what the full path (own_instructions) does for
// such an instruction, in the same order, and leaves the next boundary a
// full look where that may have work: after a jump back that may close a
// loop for the fast-forward, after an event or a peripheral access that
// left something for the boundary (own_watch()), and after a taken
// conditional branch out of flash (its extra cycles are the next
// boundary's, and an instruction that cannot be fetched has none).
// Straight code goes from slot to slot with PC known, so that finding the
// next instruction does not wait for the last one's write of PC.
// Returns false when the run must end (a held fault), true when the
// instruction at PC takes the full path.
bool Cpu::own_fast_instructions(arm::Arm7& core) {
  for (;;) {
    std::uint32_t addr = core.reg(15);
    const arm::Decoded* d = core.arm_slot_at_pc();
    if (!d && !core.thumb()) d = core.decoded_at_pc();  // another page
    if (!d) return true;
    for (;;) {
      if (addr >= flash_size_ || (own_watch_ | branch_pending_)) return true;
      if (stop_pending_.load(std::memory_order_relaxed)) return true;
      const std::uint8_t fast = own_fast_[addr / kWordBytes];
      if (fast & kOwnFastBoundary) return true;
      // The iteration after a skip has left the loop's path (below).
      if (stale_.loop && !on_path(*stale_.loop, addr)) [[unlikely]]
        stale_.loop = nullptr;
      last_pc_ = addr;
      ++instructions_;
      clock_.add_cycles(own_known_cost(fast, addr));
      if (clock_.cycles() >= due_cycle_) [[unlikely]] {
        const std::uint64_t entered = exceptions_entered_;
        service();
        if (held_fault_.has_value() | (exceptions_entered_ != entered)) {
          if (held_fault_) return false;
          own_watch_ = true;
          return true;
        }
        own_watch_ = own_watch();
      }
      const arm::Exception e = core.run(*d, addr);
      if (e != arm::Exception::None) [[unlikely]] {
        own_exception(e, addr);
        if (held_fault_) return false;
        own_watch_ = true;
        return true;
      }
      // On in ARM state with the next word: its slot follows on the page.
      const std::uint32_t next = core.reg(15);
      if (next == addr + kWordBytes && !core.thumb()) [[likely]] {
        addr = next;
        if ((addr & arm::MemoryPages::kOffsetMask) == 0) break;  // the next page
        ++d;
        continue;
      }
      if ((fast & kOwnFastKind) == kOwnFastConditionalBranch) {
        if (next < flash_size_) {
          clock_.add_cycles(kBranchTakenExtraCycles);
        } else {
          branch_pending_ = true;
          branch_fallthrough_ = addr + kWordBytes;
        }
      }
      // A jump back closes no loop the fast-forward knows of where it
      // found none.
      if (next <= addr && fast_forward_ && loop_at_tail_[addr / kWordBytes] != kNoLoop) own_watch_ = true;
      break;
    }
  }
}

// Instructions from PC until a boundary where the run must stop (a stop
// request, a trap, a held fault). Most run on the fast path; the others
// run here from their decoded slot (code outside mapped memory is fetched
// and decoded each time).
void Cpu::own_instructions() {
  arm::Arm7& core = own_->core;
  own_watch_ = true;  // the first boundary takes a full look
  for (;;) {
    if (!own_fast_instructions(core)) return;
    const std::uint32_t addr = core.reg(15);
    const arm::Decoded* d = core.decoded_at_pc();
    std::uint32_t insn = 0;
    if (!d) [[unlikely]] {
      if (!own_->fetch(addr, core.thumb() ? 2 : 4, insn)) {
        enter_exception(ExceptionKind::PrefetchAbort, cpsr::kModeAbt, vector::kPrefetchAbort, addr + 4, addr, false);
        if (held_fault_) return;
        own_watch_ = true;
        continue;
      }
    }
    if (addr == vector::kReset) on_reset_vector();
    // The boundary's work, as on the Unicorn engine; when something took the
    // instruction's place (an interrupt, a boot-ROM routine, a loop carried
    // out), the core goes on from its PC, unless it was a stop. Most
    // boundaries have none: one test of everything that could ask for it.
    const bool quiet = !(own_watch_ | branch_pending_ | stop_pending_.load(std::memory_order_relaxed) |
                         (fast_forward_ && might_close_or_enter_loop(addr)) | (addr == return_trap_) |
                         (addr == breakpoint_) | (addr >= memory_map::kBootRomBase));
    if (quiet) [[likely]] {
      last_pc_ = addr;
    } else {
      // The iteration after a skip has left the loop's path: what it left stale
      // is written again by the code it runs now (Unicorn's block hook does the same).
      if (stale_.loop && !on_path(*stale_.loop, addr)) stale_.loop = nullptr;
      const bool took = boundary_work(addr);
      own_watch_ = own_watch();
      if (took) {
        // A boot-ROM routine may have written RAM behind the core's back.
        if (addr >= memory_map::kBootRomBase) core.code_written(memory_map::kRamBase, memory_map::kRamSize);
        if (own_stopped_) {
          own_stopped_ = false;
          return;
        }
        if (held_fault_) return;
        continue;
      }
    }
    // The cost; a coprocessor instruction takes the undefined instruction
    // trap in it, before it runs.
    const std::uint64_t entered = exceptions_entered_;
    const unsigned cycles = own_cycles(addr);
    ++instructions_;
    clock_.add_cycles(cycles);
    if (clock_.cycles() >= due_cycle_) {
      service();
      own_watch_ = true;
    }
    if (held_fault_.has_value() | (exceptions_entered_ != entered)) [[unlikely]] {
      if (held_fault_) return;
      own_watch_ = true;
      continue;
    }
    arm::Exception e;
    if (d) [[likely]] {
      e = core.run(*d, addr);
    } else {
      e = core.execute(insn).exception;
    }
    if (e == arm::Exception::None) [[likely]]
      continue;
    own_exception(e, addr);
    if (held_fault_) return;
    own_watch_ = true;
  }
}

// The exception the instruction at `addr` raised, entered through the fault gate.
void Cpu::own_exception(arm::Exception e, std::uint32_t addr) {
  const std::uint32_t lr = own_->core.exception_lr();
  switch (e) {
    case arm::Exception::None:
      break;
    case arm::Exception::Swi:
      swi_entry(lr, addr);
      break;
    case arm::Exception::DataAbort:
      bad_access_ = own_->core.abort_address();
      enter_exception(ExceptionKind::DataAbort, cpsr::kModeAbt, vector::kDataAbort, lr, addr, false);
      break;
    case arm::Exception::PrefetchAbort:
      enter_exception(ExceptionKind::PrefetchAbort, cpsr::kModeAbt, vector::kPrefetchAbort, lr, addr, false);
      break;
    default:
      enter_exception(ExceptionKind::Undefined, cpsr::kModeUnd, vector::kUndefined, lr, addr, false);
      break;
  }
}

StopReason Cpu::run_with_own(Time until) {
  const Scheduler::EventId limit = begin_run(until);
  std::optional<StopReason> reason;
  while (!(reason = stop_reason())) {
    if (power_mode_ != PowerMode::Run) {
      sleep_until_interrupt(until);
      continue;
    }
    // Resuming from the breakpoint itself: let that instruction run.
    resume_at_breakpoint_ = own_->core.reg(15) == breakpoint_;
    own_instructions();
  }
  end_run(limit);
  return *reason;
}

}  // namespace sim
