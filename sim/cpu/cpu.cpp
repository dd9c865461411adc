#include "cpu/cpu.h"

#include <unicorn/unicorn.h>

#include "chip/memory_map.h"
#include "cpu/bus_lanes.h"
#include "cpu/own_bus.h"
#include "cpu/unicorn_fast_stores.h"
#include "cpu/unicorn_open.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim {

static_assert(std::atomic<bool>::is_always_lock_free, "request_stop() is called from signal handlers");

namespace {

constexpr uint64_t kNoExit = 1;  // an odd address: never fetched in ARM state
constexpr std::uint32_t kWordBytes = 4;

constexpr int kRegIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_PC};

// Unicorn's ARM exception numbers as seen by UC_HOOK_INTR.
constexpr std::uint32_t kExcpUndefined = 1;
constexpr std::uint32_t kExcpSwi = 2;
constexpr std::uint32_t kExcpPrefetchAbort = 3;
constexpr std::uint32_t kExcpDataAbort = 4;
constexpr std::uint32_t kExcpBkpt = 7;

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(e));
}

using MmioUser = std::pair<Cpu*, BusDevice*>;

std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto& [cpu, p] = *static_cast<MmioUser*>(user);
  cpu->bus_access(*p);
  const auto off = static_cast<std::uint32_t>(offset);
  return bus_lanes::read(*p, off, size);
}

void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  auto& [cpu, p] = *static_cast<MmioUser*>(user);
  cpu->bus_access(*p);
  bus_lanes::write(*p, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value));
  (void)size;
}

void code_trampoline(uc_engine*, uint64_t addr, uint32_t, void* user) {
  static_cast<Cpu*>(user)->on_code(static_cast<std::uint32_t>(addr));
}
void block_trampoline(uc_engine*, uint64_t addr, uint32_t size, void* user) {
  static_cast<Cpu*>(user)->on_block(static_cast<std::uint32_t>(addr), size);
}
void intr_trampoline(uc_engine*, uint32_t intno, void* user) { static_cast<Cpu*>(user)->on_interrupt(intno); }
bool invalid_trampoline(uc_engine*, void*) { return false; }  // not handled: emulation stops, run() enters Undefined
// Records the address of an access that will abort; not handled, so the
// emulation stops with the error and run() enters the abort.
bool bad_access_trampoline(uc_engine*, uc_mem_type, uint64_t addr, int, int64_t, void* user) {
  static_cast<Cpu*>(user)->on_bad_access(static_cast<std::uint32_t>(addr));
  return false;
}

}  // namespace

const char* to_string(ExceptionKind k) {
  switch (k) {
    case ExceptionKind::Undefined:
      return "undefined instruction";
    case ExceptionKind::Swi:
      return "software interrupt";
    case ExceptionKind::PrefetchAbort:
      return "prefetch abort";
    case ExceptionKind::DataAbort:
      return "data abort";
    case ExceptionKind::Irq:
      return "IRQ";
    case ExceptionKind::Fiq:
      return "FIQ";
  }
  return "?";
}

const char* fault_name(const Fault& f) { return f.stray_irq ? "stray IRQ" : to_string(f.kind); }

const char* to_string(CoreKind k) { return k == CoreKind::Arm ? "arm" : "unicorn"; }

Cpu::Cpu(Clock& clock, Scheduler& scheduler, Reporter& report, CoreKind core)
    : clock_(clock), scheduler_(scheduler), report_(report) {
  scheduler_.on_earliest_changed([this] { refresh_due(); });
  scheduler_.set_stop_flag(&requested_);  // a stop request ends a storm of events too
  clock_.on_change([this] { refresh_due(); });
  if (core == CoreKind::Arm) {
    make_own();  // Unicorn is not opened at all: its set-up is most of a short run's cost
    return;
  }
  uc_ = open_unicorn();
  unicorn_fast_stores::self_test();  // once per process
  uc_hook h;
  add_code_hook();
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_trampoline), this, 1, 0), "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(intr_trampoline), this, 1, 0), "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(invalid_trampoline), this, 1, 0),
        "invalid hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(bad_access_trampoline),
                    this, 1, 0),
        "bad access hook");
}

Cpu::~Cpu() {
  scheduler_.set_stop_flag(nullptr);
  if (uc_) uc_close(uc_);
}

// The per-instruction hook, on every address. A block translated while it
// is in place calls it before each instruction (quiet blocks are translated
// while it is not: quiet_run.cpp).
void Cpu::add_code_hook() {
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(code_trampoline), this, 1, 0), "code hook");
  code_hook_ = h;
}

void Cpu::map_memory(std::uint32_t base, std::uint32_t size, std::uint8_t* host, bool writable) {
  regions_.push_back(Region{base, size, host, writable});
  if (own_) return own_memory_mapped();
  const uint32_t prot = UC_PROT_READ | UC_PROT_EXEC | (writable ? UC_PROT_WRITE : 0);
  check(uc_mem_map_ptr(uc_, base, size, prot, host), "map memory");
}

void Cpu::map_peripheral(BusDevice& p) {
  mmio_.push_back(std::make_unique<MmioUser>(this, &p));
  void* user = mmio_.back().get();
  if (own_) return;
  check(uc_mmio_map(uc_, p.base(), p.size(), mmio_read, user, mmio_write, user), "map peripheral");
}

void Cpu::flash_changed(const std::uint8_t* flash, std::uint32_t size) {
  flash_size_ = size;
  flash_table_.resize(size / kWordBytes);
  simple_cycles_.resize(size / kWordBytes);
  // (A word's timing depends on the word alone: a run of the same word, as
  // erased flash is, is decoded once.)
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < size / kWordBytes; ++i) {
    std::uint32_t w;
    std::memcpy(&w, flash + i * kWordBytes, kWordBytes);
    flash_table_[i] = i > 0 && w == previous ? flash_table_[i - 1] : decode_timing(w);
    simple_cycles_[i] = flash_table_[i].simple ? flash_table_[i].cycles : 0;
    previous = w;
  }
  flash_timing_.invalidate();
  forget_loops();
  if (own_) return own_->core.forget_code();                        // the loader writes RAM directly too
  uc_ctl_remove_cache(uc_, std::uint64_t{0}, std::uint64_t{size});  // translated code of the old contents
  drop_quiet_blocks();
}

void Cpu::reset() {
  set_cpsr(cpsr::kModeSvc | cpsr::kIrqMask | cpsr::kFiqMask);
  set_reg(15, vector::kReset);
  power_mode_ = PowerMode::Run;
  branch_pending_ = false;
  quiet_charge_.block = nullptr;
  flash_timing_.invalidate();
  exceptions_.clear();
  held_fault_.reset();
  faults_ = 0;
  reset_vector_arrivals_ = 0;
  reset_vector_last_insn_ = UINT64_MAX;
}

void Cpu::on_reset_vector() {
  // The hook runs again for an instruction at which a run resumed: count
  // an arrival once per executed instruction count.
  if (instructions_ == reset_vector_last_insn_) return;
  reset_vector_last_insn_ = instructions_;
  ++reset_vector_arrivals_;
}

std::uint32_t Cpu::reg(unsigned n) const {
  if (own_) return own_reg(n);
  std::uint32_t v = 0;
  uc_reg_read(uc_, kRegIds[n & 15], &v);
  return v;
}
void Cpu::set_reg(unsigned n, std::uint32_t v) {
  if (own_) return own_set_reg(n, v);
  uc_reg_write(uc_, kRegIds[n & 15], &v);
}
std::uint32_t Cpu::cpsr() const {
  if (own_) return own_cpsr();
  std::uint32_t v = 0;
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
  return v;
}
void Cpu::set_cpsr(std::uint32_t v) {
  if (own_) return own_set_cpsr(v);
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &v);
}
std::uint32_t Cpu::spsr() const {
  if (own_) return own_spsr();
  std::uint32_t v = 0;
  uc_reg_read(uc_, UC_ARM_REG_SPSR, &v);
  return v;
}

namespace {
constexpr std::uint32_t kR0ToR14 = 0x7FFF;       // the registers a runner's copy holds
constexpr std::uint32_t kFlagBits = 0xF0000000;  // N, Z, C and V

// The engine's ids of the registers in `mask` (r0..r14) and where their
// values go in `s`, for one batch call: the engine's per-call work is most
// of a single register's cost. How many.
int batch(std::uint16_t mask, const LoopRegs& s, int* ids, void** values) {
  int n = 0;
  for (std::uint32_t rest = mask & kR0ToR14; rest != 0; rest &= rest - 1, ++n) {
    const int r = __builtin_ctz(rest);
    ids[n] = kRegIds[r];
    values[n] = const_cast<std::uint32_t*>(&s.r[r]);
  }
  return n;
}
}  // namespace

void Cpu::read_regs(std::uint16_t mask, LoopRegs& s) const {
  if (own_) {
    for (std::uint32_t rest = mask & kR0ToR14; rest != 0; rest &= rest - 1) {
      const int r = __builtin_ctz(rest);
      s.r[r] = own_reg(static_cast<unsigned>(r));
    }
    return;
  }
  int ids[15];
  void* values[15];
  const int n = batch(mask, s, ids, values);
  if (n > 0) uc_reg_read_batch(uc_, ids, values, n);
}
void Cpu::write_regs(std::uint16_t mask, const LoopRegs& s, bool flags) {
  if (own_) {
    for (std::uint32_t rest = mask & kR0ToR14; rest != 0; rest &= rest - 1) {
      const int r = __builtin_ctz(rest);
      own_set_reg(static_cast<unsigned>(r), s.r[r]);
    }
    if (flags) own_set_cpsr((own_cpsr() & ~kFlagBits) | (s.cpsr & kFlagBits));
    return;
  }
  int ids[16];
  void* values[16];  // the engine only reads through these
  int n = batch(mask, s, ids, values);
  if (flags) {  // N, Z, C and V alone: far cheaper for the engine than the whole CPSR
    ids[n] = UC_ARM_REG_APSR_NZCV;
    values[n++] = const_cast<std::uint32_t*>(&s.cpsr);
  }
  if (n > 0) uc_reg_write_batch(uc_, ids, values, n);
}

std::uint32_t Cpu::with_mode(std::uint32_t mode, int uc_reg) {
  const std::uint32_t saved = cpsr();
  set_cpsr((saved & ~cpsr::kModeMask) | mode);
  std::uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  set_cpsr(saved);
  return v;
}
// Writes a banked register by switching to its mode for the write, on
// either engine (GDB writes every register it shows).
void Cpu::write_with_mode(std::uint32_t mode, int uc_reg, std::uint32_t v) {
  const std::uint32_t saved = cpsr();
  set_cpsr((saved & ~cpsr::kModeMask) | mode);
  if (!own_)
    uc_reg_write(uc_, uc_reg, &v);
  else if (uc_reg == UC_ARM_REG_SPSR)
    own_set_spsr(v);
  else
    own_set_reg(uc_reg == UC_ARM_REG_SP ? 13 : 14, v);
  set_cpsr(saved);
}
void Cpu::set_banked_sp(std::uint32_t mode, std::uint32_t v) { write_with_mode(mode, UC_ARM_REG_SP, v); }
void Cpu::set_banked_lr(std::uint32_t mode, std::uint32_t v) { write_with_mode(mode, UC_ARM_REG_LR, v); }
void Cpu::set_banked_spsr(std::uint32_t mode, std::uint32_t v) { write_with_mode(mode, UC_ARM_REG_SPSR, v); }
std::uint32_t Cpu::banked_sp(std::uint32_t mode) {
  return own_ ? own_banked(mode, 13) : with_mode(mode, UC_ARM_REG_SP);
}
std::uint32_t Cpu::banked_lr(std::uint32_t mode) {
  return own_ ? own_banked(mode, 14) : with_mode(mode, UC_ARM_REG_LR);
}
std::uint32_t Cpu::banked_spsr(std::uint32_t mode) {
  return own_ ? own_banked_spsr(mode) : with_mode(mode, UC_ARM_REG_SPSR);
}

bool Cpu::read_memory(std::uint32_t addr, void* out, std::size_t n) const {
  if (own_) return own_read_memory(addr, out, n);
  host_access_ = true;
  const bool ok = uc_mem_read(uc_, addr, out, n) == UC_ERR_OK;
  host_access_ = false;
  return ok;
}
bool Cpu::write_memory(std::uint32_t addr, const void* in, std::size_t n) {
  if (own_) return own_write_memory(addr, in, n);
  host_access_ = true;
  const bool ok = uc_mem_write(uc_, addr, in, n) == UC_ERR_OK;
  host_access_ = false;
  // Unicorn's write leaves translated code of the old bytes in place: once
  // code has run from RAM, a write there between runs drops what it covers.
  // (A write from an event while the engine runs is not covered.)
  if (ok && code_ran_in_ram_ && !emulating_ && memory_map::in_ram(addr, static_cast<std::uint32_t>(n)))
    uc_ctl_remove_cache(uc_, std::uint64_t{addr}, std::uint64_t{addr} + n);
  return ok;
}

void Cpu::set_power_mode(PowerMode m) {
  power_mode_ = m;
  if (m != PowerMode::Run) stop_pending_ = true;  // the core stops after this instruction
}

void Cpu::bus_access(const BusDevice& p) {
  // The host's own reads and writes (tests, tools) cost the chip nothing.
  if (p.base() < kAhbBase && !host_access_) {
    clock_.add_cycles(apb_access_cycles(clock_.apb_divider()));
    if (apb_cb_) apb_cb_(p);
  }
  sync();
}

void Cpu::refresh_due() {
  const Time t = scheduler_.next_time();
  due_cycle_ = t == kTimeNever ? UINT64_MAX : clock_.cycle_at_or_after(t);
}

void Cpu::service() {
  scheduler_.run_due(clock_.now());
  refresh_due();
}

void Cpu::enter_exception(ExceptionKind kind, std::uint32_t mode, std::uint32_t vec, std::uint32_t lr,
                          std::uint32_t address, bool mask_fiq, bool stray_irq) {
  const bool fault = stray_irq || kind == ExceptionKind::Undefined || kind == ExceptionKind::PrefetchAbort ||
                     kind == ExceptionKind::DataAbort;
  if (fault) {
    ++faults_;
    if (fault_gate_) {
      Fault f{kind, stray_irq, address, 0, false, clock_.now(), mode, vec, lr, mask_fiq};
      if (kind == ExceptionKind::DataAbort || kind == ExceptionKind::PrefetchAbort) {
        f.access_address = kind == ExceptionKind::DataAbort ? bad_access_ : address;
        f.has_access_address = true;
      }
      if (fault_gate_(f)) {
        held_fault_ = f;  // the core stays at the instruction
        branch_pending_ = false;
        if (emulating_) {
          stopped_at_ = address;
          uc_emu_stop(uc_);  // from a hook: the instruction does not run
        }
        return;
      }
    }
  }
  enter_now(kind, mode, vec, lr, address, mask_fiq);
}

void Cpu::enter_held_fault() {
  if (!held_fault_) return;
  const Fault f = *held_fault_;
  held_fault_.reset();
  enter_now(f.kind, f.mode, f.vec, f.lr, f.pc, f.mask_fiq);
}

void Cpu::enter_now(ExceptionKind kind, std::uint32_t mode, std::uint32_t vec, std::uint32_t lr, std::uint32_t address,
                    bool mask_fiq) {
  branch_pending_ = false;  // the instruction before was not a taken branch
  const std::uint32_t old = cpsr();
  std::uint32_t next = (old & ~(cpsr::kModeMask | cpsr::kThumb)) | mode | cpsr::kIrqMask;
  if (mask_fiq) next |= cpsr::kFiqMask;
  // CPSR first: it switches the register bank; then that mode's SPSR and LR.
  set_cpsr(next);
  if (own_)
    own_set_spsr(old);
  else
    uc_reg_write(uc_, UC_ARM_REG_SPSR, &old);
  set_reg(14, lr);
  set_reg(15, vec);
  clock_.add_cycles(kExceptionEntryCycles);
  const ExceptionRecord rec{kind, clock_.now(), address, lr};
  ++exceptions_entered_;
  exceptions_.push_back(rec);
  if (exceptions_.size() > 4096) exceptions_.erase(exceptions_.begin(), exceptions_.begin() + 2048);
  if (exception_cb_) exception_cb_(rec);
}

bool Cpu::take_interrupt(std::uint32_t addr) {
  if (stale_.loop) settle_stale(addr);
  const std::uint32_t c = cpsr();
  if (fiq_line_ && !(c & cpsr::kFiqMask)) {
    enter_exception(ExceptionKind::Fiq, cpsr::kModeFiq, vector::kFiq, addr + 4, addr, true);
    return true;
  }
  if (irq_line_ && !(c & cpsr::kIrqMask)) {
    const bool stray = stray_irq_test_ && stray_irq_test_();
    enter_exception(ExceptionKind::Irq, cpsr::kModeIrq, vector::kIrq, addr + 4, addr, false, stray);
    return true;
  }
  return false;
}

unsigned Cpu::instruction_cycles_slow(std::uint32_t addr, const LoopRegs* view) {
  const bool in_flash = addr < flash_size_;
  InsnTiming t;
  if (in_flash) {
    t = flash_table_[addr / kWordBytes];
  } else {
    if (!own_ && memory_map::in_ram(addr, kWordBytes)) {
      unicorn_fast_stores::note_code_in_writable_memory();
      code_ran_in_ram_ = true;
    }
    // The boot ROM holds the host's return trap and the routines the host
    // performs (on_boot_rom_code); any other code of it has no model.
    if (addr >= memory_map::kBootRomBase)
      report_.unimplemented("Boot ROM", memory_map::kBootRomBase,
                            "code other than the in-application programming entry");
    std::uint32_t w = 0;
    read_memory(addr, &w, kWordBytes);
    t = decode_timing(w);
  }
  bool executes = true;
  if (t.cond != 0xE) {
    if (t.branch) {
      // Decided at the next instruction (no flags read on the hot path).
      branch_pending_ = true;
      branch_fallthrough_ = addr + 4;
    } else {
      executes = condition_passed(t.cond, view ? view->cpsr : cpsr());
    }
  }
  if (executes && t.coprocessor) {
    // No coprocessor answers (the engine's CP15 is not the chip's): the
    // core takes the undefined instruction trap before it runs.
    enter_exception(ExceptionKind::Undefined, cpsr::kModeUnd, vector::kUndefined, addr + 4, addr, false);
    return in_flash ? flash_timing_.fetch(addr) : 0;
  }
  const std::uint32_t mul_operand = executes && t.mul_rs != 0xFF ? (view ? view->r[t.mul_rs] : reg(t.mul_rs)) : 0;
  return insn_cost(t, addr, executes, mul_operand, in_flash ? &flash_timing_ : nullptr);
}

unsigned Cpu::insn_cost(const InsnTiming& t, std::uint32_t addr, bool executes, std::uint32_t mul_operand,
                        FlashTiming* flash) const {
  unsigned c = t.cycles;
  if (t.cond != 0xE && (t.branch || !executes))
    c = kConditionFailedCycles;  // a branch's extra comes at the next boundary
  if (executes && t.mul_rs != 0xFF) c = 1 + multiply_cycles(mul_operand, t.mul_signed) + t.mul_extra;
  if (flash) {
    c += flash->fetch(addr);
    if (executes && t.literal_load) {
      const std::uint32_t data = addr + 8 + static_cast<std::uint32_t>(static_cast<std::int32_t>(t.literal_offset));
      if (data < flash_size_) c += flash->data_read(data);
    }
  }
  return c;
}

void Cpu::on_code(std::uint32_t addr) {
  if (quiet_charge_.block) {
    // The engine runs a hooked translation of the quiet block just entered
    // (see quiet_run.cpp): it is charged instruction by instruction, and
    // this boundary's work is done again here.
    last_pc_ = quiet_charge_.last_pc_before;
    resume_at_breakpoint_ = quiet_charge_.resume_at_breakpoint_before;
    quiet_charge_.block = nullptr;
  }
  if (addr == vector::kReset) on_reset_vector();
  if (boundary_work(addr)) return;
  clock_.add_cycles(instruction_cycles(addr));
  ++instructions_;
  if (clock_.cycles() >= due_cycle_) service();
}

bool Cpu::peek_read(const BusDevice& device, std::uint32_t offset, unsigned size, std::uint64_t cycle,
                    PeekedRead& out) const {
  BusDevice::Peek pk;
  if (!device.peek(offset & ~(kWordBytes - 1), clock_.pclk_ticks_at(cycle), pk)) return false;
  out.value = bus_lanes::lane(pk.value, offset, size);
  out.until = pk.stable_until == BusDevice::kForever ? UINT64_MAX : clock_.cycle_of_pclk_tick(pk.stable_until);
  // A counting promise holds for a whole word only.
  const bool counts = pk.step != 0 && size == kWordBytes && out.until != UINT64_MAX;
  out.step = counts ? pk.step * clock_.apb_divider() : 0;
  out.steps = counts ? pk.steps : 0;
  out.modulus = counts && pk.modulus > out.value && pk.steps == pk.modulus - 1 - out.value ? pk.modulus : 0;
  out.at_most = size == kWordBytes ? pk.at_most : 0xFFFFFFFFu;
  return true;
}

bool Cpu::read_anew(const BusDevice* peripheral, std::uint32_t where, unsigned size, std::uint64_t cycle,
                    PeekedRead& p) const {
  if (peripheral) return peek_read(*peripheral, where, size, cycle, p);
  std::uint32_t v = 0;
  if (!memory_value(where, size, v)) return false;
  p = PeekedRead{v, UINT64_MAX, 0, 0, 0, v};
  return true;
}

bool Cpu::loop_can_access(std::uint32_t addr, unsigned size, bool write) const {
  if (addr & (size - 1)) return false;  // unaligned: the engine's rotation rules
  for (const Region& r : regions_) {
    if (addr - r.base < r.size && size <= r.size - (addr - r.base)) {
      // A store into memory that holds translated code needs Unicorn's
      // bookkeeping; our engine's decoded code follows the runner's stores
      // (loop_write).
      return !write || (r.writable && (own_ || unicorn_fast_stores::active()));
    }
  }
  for (const auto& m : mmio_) {
    const BusDevice& p = *m->second;
    if (addr - p.base() < p.size()) return true;
  }
  return false;
}

std::uint8_t* Cpu::loop_writable_word(std::uint32_t addr) const {
  if (addr % kWordBytes) return nullptr;
  for (const Region& r : regions_) {
    if (addr - r.base < r.size && kWordBytes <= r.size - (addr - r.base))
      return r.writable && (own_ || unicorn_fast_stores::active()) ? r.host + (addr - r.base) : nullptr;
  }
  return nullptr;
}

bool Cpu::memory_value(std::uint32_t addr, unsigned size, std::uint32_t& value) const {
  for (const Region& r : regions_) {
    if (addr - r.base < r.size) {
      const std::uint8_t* p = r.host + (addr - r.base);
      value = size == 1 ? *p
                        : (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                           std::uint32_t{p[3]} << 24);
      return true;
    }
  }
  return false;
}

BusDevice* Cpu::peripheral_at(std::uint32_t addr) const {
  for (const auto& m : mmio_)
    if (addr - m->second->base() < m->second->size()) return m->second;
  return nullptr;
}

Cpu::Access Cpu::loop_read(std::uint32_t addr, unsigned size, std::uint32_t& value, LoopRead* seen) {
  if (memory_value(addr, size, value)) return Access::Ok;
  BusDevice* p = peripheral_at(addr);
  if (!p) return Access::NotHere;
  // As mmio_read, noting the cycle at which the model is read.
  bus_access(*p);
  const std::uint32_t off = addr - p->base();
  value = bus_lanes::read(*p, off, size);
  if (seen) {
    seen->peripheral = p;
    seen->offset = off;
    seen->cycle = clock_.cycles();
  }
  return Access::Ok;
}

Cpu::Access Cpu::loop_write(std::uint32_t addr, unsigned size, std::uint32_t value) {
  for (const Region& r : regions_) {
    if (addr - r.base < r.size) {
      std::uint8_t* p = r.host + (addr - r.base);
      for (unsigned b = 0; b < size; ++b) p[b] = static_cast<std::uint8_t>(value >> (8 * b));
      if (own_) own_code_written(addr, size);
      return Access::Ok;
    }
  }
  for (const auto& m : mmio_) {
    if (addr - m->second->base() < m->second->size()) {
      mmio_write(uc_, addr - m->second->base(), size, value, m.get());
      return Access::Ok;
    }
  }
  return Access::NotHere;
}

void Cpu::on_interrupt(std::uint32_t intno) {
  const std::uint32_t pc = reg(15);
  const std::uint32_t width = (cpsr() & cpsr::kThumb) ? 2 : 4;  // the instruction's size
  switch (intno) {
    case kExcpSwi:
      // PC is already past the SWI instruction.
      swi_entry(pc, pc - width);
      break;
    case kExcpUndefined:
    case kExcpBkpt:
      enter_exception(ExceptionKind::Undefined, cpsr::kModeUnd, vector::kUndefined, pc + width, pc, false);
      break;
    case kExcpPrefetchAbort:
      enter_exception(ExceptionKind::PrefetchAbort, cpsr::kModeAbt, vector::kPrefetchAbort, pc + 4, pc, false);
      break;
    case kExcpDataAbort:
      enter_exception(ExceptionKind::DataAbort, cpsr::kModeAbt, vector::kDataAbort, pc + 8, pc, false);
      break;
    default: {
      char buf[96];
      std::snprintf(buf, sizeof buf, "CPU exception %u at 0x%08X", intno, pc);
      report_.unimplemented("CPU", pc, buf);
      request_stop();
    }
  }
}

void Cpu::sleep_until_interrupt(Time until) {
  while (power_mode_ != PowerMode::Run) {
    if (irq_line_ || fiq_line_) {
      // Any enabled interrupt ends idle, whether or not the core takes it.
      power_mode_ = PowerMode::Run;
      if (wake_cb_) wake_cb_();
      return;
    }
    const Time next = scheduler_.next_time();
    if (next == kTimeNever || next > until) {
      if (until == kTimeNever) {
        report_.warning("the core sleeps with nothing scheduled that could wake it");
        requested_ = true;
        return;
      }
      clock_.advance_to(until);
    } else {
      clock_.advance_to(next);
    }
    scheduler_.run_due(clock_.now());
    refresh_due();
    if (time_up_ || requested_ || !report_.errors().empty()) return;
  }
}

Scheduler::EventId Cpu::begin_run(Time until) {
  time_up_ = requested_ = trap_hit_ = false;
  stop_pending_ = false;
  error_.clear();
  Scheduler::EventId limit = Scheduler::kNoEvent;
  if (until != kTimeNever) {
    limit = scheduler_.at(until, [this] {
      time_up_ = true;
      stop_pending_ = true;
    });
  }
  refresh_due();
  return limit;
}

std::optional<StopReason> Cpu::stop_reason() {
  if (time_up_) return StopReason::TimeLimit;
  if (held_fault_) return StopReason::Fault;
  if (trap_hit_) return StopReason::Breakpoint;
  if (!report_.errors().empty()) {
    error_ = report_.errors().front();
    return StopReason::Error;
  }
  if (requested_) return StopReason::Requested;
  return std::nullopt;
}

void Cpu::end_run(Scheduler::EventId limit) {
  if (stale_.loop) settle_stale(reg(15));
  scheduler_.cancel(limit);
  stop_pending_ = false;
}

StopReason Cpu::run(Time until) {
  if (own_) return run_with_own(until);
  const Scheduler::EventId limit = begin_run(until);
  StopReason reason;
  for (;;) {
    if (const std::optional<StopReason> r = stop_reason()) {
      reason = *r;
      break;
    }
    if (power_mode_ != PowerMode::Run) {
      sleep_until_interrupt(until);
      continue;
    }
    if (wants_quiet_rebuild()) rebuild_quiet_blocks();
    const std::uint32_t pc = reg(15);
    // Resuming from the breakpoint itself: let that instruction run.
    resume_at_breakpoint_ = pc == breakpoint_;
    emulating_ = true;
    uc_err err;
    {
      const unicorn_fast_stores::Running running(fast_stores_);
      // The emulator takes the state to start in from bit 0 of the address.
      err = uc_emu_start(uc_, pc | ((cpsr() & cpsr::kThumb) ? 1u : 0u), kNoExit, 0, 0);
    }
    emulating_ = false;
    if (quiet_charge_.block) commit_quiet_charge();  // a quiet block ran last
    if (stopped_at_ != kNoBreakpoint) {
      // Bit 0 of a PC written to the engine selects the state: keep it.
      set_reg(15, stopped_at_ | ((cpsr() & cpsr::kThumb) ? 1u : 0u));
      stopped_at_ = kNoBreakpoint;
    }
    if (err == UC_ERR_OK) continue;
    const std::uint32_t at = reg(15);
    switch (err) {
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED:
      case UC_ERR_READ_PROT:
      case UC_ERR_WRITE_PROT:
        enter_exception(ExceptionKind::DataAbort, cpsr::kModeAbt, vector::kDataAbort, at + 8, at, false);
        continue;
      case UC_ERR_FETCH_UNMAPPED:
      case UC_ERR_FETCH_PROT:
        enter_exception(ExceptionKind::PrefetchAbort, cpsr::kModeAbt, vector::kPrefetchAbort, at + 4, at, false);
        continue;
      case UC_ERR_INSN_INVALID:
      case UC_ERR_EXCEPTION:
        // The handler returns to the next instruction: 2 bytes on in Thumb state.
        enter_exception(ExceptionKind::Undefined, cpsr::kModeUnd, vector::kUndefined,
                        at + ((cpsr() & cpsr::kThumb) ? 2 : 4), at, false);
        continue;
      default: {
        char buf[128];
        std::snprintf(buf, sizeof buf, "emulator error at 0x%08X: %s", at, uc_strerror(err));
        error_ = buf;
        reason = StopReason::Error;
      }
    }
    break;
  }
  end_run(limit);
  return reason;
}

}  // namespace sim
