/*
 * Assembles a simulated microcontroller from a CPU, memories, peripheral models and attached
 * parts, and gives tests the calls to load, run and inspect it. The constructor ties the models
 * together with callbacks, so an interrupt line, a wake-up or a memory timing change travels
 * between CPU and peripherals through lambdas that use the board's members. Flash, RAM and boot
 * ROM are vectors whose storage is mapped into the CPU; loaders therefore copy bytes in place and
 * report changed flash. The run functions hand simulated time to the CPU and act on the stop
 * reason it returns. Parts enter through one ownership-taking attach(), which keeps the name and
 * wiring indexes in step with the part list.
 */
#include "board/board.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "chip/blocks.h"
#include "chip/pins.h"
#include "board/flash_file.h"
#include "chip/memory_map.h"
#include "peripherals/adc.h"
#include "peripherals/flash_iap.h"
#include "peripherals/gpio.h"
#include "peripherals/pinconnect.h"
#include "peripherals/rtc.h"
#include "peripherals/syscon.h"
#include "peripherals/timer.h"
#include "peripherals/uart0.h"
#include "peripherals/vic.h"

namespace sim {

namespace {
using namespace memory_map;

constexpr std::uint32_t kArmBxLr = 0xE12FFF1E;        // bx lr
constexpr std::uint32_t kArmBranchSelf = 0xEAFFFFFE;  // b .
constexpr std::uint16_t kThumbBxLr = 0x4770;          // bx lr
constexpr unsigned kTimerCount = chip::kTimers.size();

// Copies the value in host byte order, which matches the ARM's layout on a little-endian host.
// There is no bounds check: off + 4 must not exceed the vector's size.
void put32(std::vector<std::uint8_t>& mem, std::uint32_t off, std::uint32_t v) { std::memcpy(mem.data() + off, &v, 4); }

char hex_digit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }
// Goes from the top nibble down and keeps leading zeros, so 0x1F gives "0x0000001F".
std::string hex32(std::uint32_t v) {
  std::string s = "0x";
  for (int i = 7; i >= 0; --i) s.push_back(hex_digit(v >> (i * 4)));
  return s;
}
}  // namespace

// The initialisers run in the order the members are declared: clock_ and report_ exist before
// pins_ takes them, and part_ctx_ comes after everything it refers to. Keep that order when moving
// members.
Board::Board(BoardOptions options)
    : report_(options.log ? options.log : &std::cerr),
      pins_(clock_, report_),
      flash_(kFlashSize, 0xFF),
      ram_(kRamSize, 0),
      boot_rom_(kBootRomSize, 0),
      flash_base_(kFlashSize, 0xFF),
      part_ctx_{clock_, scheduler_, report_, pins_} {
  report_.set_strict(options.strict);
  scheduler_.set_clock(&clock_);
  // The context starts without an interrupt controller, because the Vic itself needs a context to
  // be built. The irq pointer is filled in right after the Vic exists and before the other
  // peripherals are made.
  ctx_ = std::make_unique<Context>(Context{clock_, scheduler_, report_, pins_, nullptr, {}});
  cpu_ = std::make_unique<Cpu>(clock_, scheduler_, report_, options.core);
  cpu_->set_fast_forward(options.fast_forward);
  ctx_->set_power_mode = [this](PowerMode m) { cpu_->set_power_mode(m); };
  // A reported error asks the CPU to stop, so that the run functions get control back and can turn
  // it into an exception.
  report_.on_error([this] { cpu_->request_stop(); });

  // Filling the whole ROM with returns makes a call to any word of it in ARM state come straight
  // back to the caller. The trap and the IAP entry are written afterwards, since this loop would
  // overwrite them.
  for (std::uint32_t off = 0; off < kBootRomSize; off += 4) put32(boot_rom_, off, kArmBxLr);
  put32(boot_rom_, kReturnTrap - kBootRomBase, kArmBranchSelf);
  // The IAP entry (performed by FlashIap) holds a Thumb return of its own.
  std::memcpy(boot_rom_.data() + (iap::kEntryAddress - kBootRomBase), &kThumbBxLr, sizeof kThumbBxLr);
  // The CPU gets raw pointers into these vectors, so none of them may be resized or reassigned
  // while the board lives, including through flash() and ram(). Flash and boot ROM are mapped as
  // not writable by the core; only RAM takes its stores.
  cpu_->map_memory(kFlashBase, kFlashSize, flash_.data(), false);
  cpu_->map_memory(kRamBase, kRamSize, ram_.data(), true);
  cpu_->map_memory(kBootRomBase, kBootRomSize, boot_rom_.data(), false);
  cpu_->set_return_trap(kReturnTrap);

  vic_ = std::make_unique<Vic>(*ctx_);
  ctx_->irq = vic_.get();
  vic_->on_output_change([this](bool irq, bool fiq) {
    cpu_->set_irq_line(irq);
    cpu_->set_fiq_line(fiq);
  });
  syscon_ = std::make_unique<SysCon>(*ctx_);
  // The memory accelerator's settings live in the system control model but affect the CPU's fetch
  // timing, so each change is pushed across. reset() pushes them once more itself.
  syscon_->on_mam_change([this] { cpu_->configure_mam(syscon_->mam_mode(), syscon_->mam_fetch_cycles()); });
  cpu_->on_wake([this] { syscon_->wake(); });
  cpu_->set_stray_irq_test([this] { return vic_->irq_is_non_vectored(); });
  // The system control block is told about APB accesses to other devices only; its own are
  // filtered out by comparing addresses.
  cpu_->on_apb_access([this](const BusDevice& p) {
    if (&p != syscon_.get()) syscon_->apb_access_elsewhere();
  });
  gpio_ = std::make_unique<Gpio>(*ctx_);
  pinconnect_ = std::make_unique<PinConnect>(*ctx_);
  for (unsigned i = 0; i < kTimerCount; ++i) timers_.push_back(std::make_unique<Timer>(*ctx_, i));
  uart0_ = std::make_unique<Uart0>(*ctx_);
  rtc_ = std::make_unique<Rtc>(*ctx_);
  adc_ = std::make_unique<Adc>(*ctx_);
  iap_ = std::make_unique<FlashIap>(*cpu_, clock_, scheduler_, report_, flash_, ram_);
  cpu_->on_boot_rom_code([this](std::uint32_t addr) { return iap_->enter(addr); });
  for (const auto& b : chip::kUnmodelled)
    unmodelled_.push_back(std::make_unique<UnmodelledBlock>(*ctx_, b.name, b.base, b.size));

  cpu_->map_peripheral(*vic_);
  cpu_->map_peripheral(*syscon_);
  cpu_->map_peripheral(*gpio_);
  cpu_->map_peripheral(*pinconnect_);
  for (auto& t : timers_) cpu_->map_peripheral(*t);
  cpu_->map_peripheral(*uart0_);
  cpu_->map_peripheral(*rtc_);
  cpu_->map_peripheral(*adc_);
  for (auto& u : unmodelled_) cpu_->map_peripheral(*u);
  // Comes last because it calls into every model made above. No part or semihosting exists yet, so
  // those steps of reset() do nothing here.
  reset();
}

// Destroys the parts in the destructor's body, while every member they may still use, such as
// nets, outputs and scheduler, is alive.
Board::~Board() { parts_.clear(); }

namespace {
// Stiff drivers: a push-pull output or an analog source. One such part per
// net drives it; two would fight (the wiring check refuses the second).
bool stiff(PinRole role) { return role == PinRole::PushPull || role == PinRole::Analog; }
}  // namespace

Part& Board::attach(std::unique_ptr<Part> part) {
  if (!part) throw std::logic_error("attach of no part");
  // Wiring check: one stiff driver per net among the parts, analog sources
  // together excepted (the net takes their mean).
  for (const Part::PinUse& use : part->pin_uses()) {
    // Only push-pull and analog uses can conflict; other roles pass unchecked. The whole check
    // runs before the part is named or recorded, so a refused part leaves the board as it was.
    if (!stiff(use.role)) continue;
    for (const StiffDriver& o : stiff_drivers_[static_cast<std::size_t>(use.net)]) {
      if (use.role == PinRole::Analog && o.role == PinRole::Analog) continue;
      const std::string how = o.role == PinRole::PushPull ? "push-pull by " : "by the analog source ";
      throw WiringError(part->kind() + ": key '" + use.key + "': " + chip::pin_label(use.net) + " is already driven " +
                        how + o.part->name());
    }
  }
  if (this->part(part->name())) {
    // The next free "#n" after the last one given to this name.
    const std::string base = part->name();
    // The counter stays at the last suffix given, so the next search starts there and not at 2.
    // Three parts named "led" become "led", "led#2" and "led#3": the third finds 2 taken and moves
    // on to 3. A suffix whose part was detached is skipped over once the counter has passed it.
    unsigned& n = next_suffix_[base];
    if (n < 2) n = 2;
    for (;; ++n) {
      const std::string name = base + "#" + std::to_string(n);
      if (!this->part(name)) {
        part->set_name(name);
        break;
      }
    }
  }
  // Outputs are opened once the name is final. The part is recorded only after this call and
  // attached() return: if either throws, the unique_ptr destroys the part and no index is left
  // pointing at it.
  part->open_outputs(outputs_);
  part->attached();
  parts_.push_back(std::move(part));
  Part& p = *parts_.back();
  // The indexes hold plain pointers to the part. They stay valid when parts_ grows, because the
  // vector moves the owning pointers and not the parts.
  by_name_[p.name()] = &p;
  for (const Part::PinUse& use : p.pin_uses())
    if (stiff(use.role)) stiff_drivers_[static_cast<std::size_t>(use.net)].push_back(StiffDriver{&p, use.role});
  return p;
}

Part& Board::attach(const std::string& kind, const PartValues& values) { return attach(PartSpec{kind, values, ""}); }

Part& Board::attach(const PartSpec& request) {
  const PartConfig cfg = configure_part(request);
  std::unique_ptr<Part> p = cfg.kind().make(part_ctx_, cfg);
  // A name asked for explicitly must be free and is refused otherwise; only names that were not
  // asked for fall through to the "#n" numbering.
  if (cfg.given("name")) {
    const std::string& name = cfg.text("name");
    if (part(name)) cfg.fail("name", "'" + name + "' is already the name of another part");
    p->set_name(name);
  }
  try {
    return attach(std::move(p));
  } catch (const WiringError& e) {
    // Say where the part was written.
    const std::string what = e.what();
    // A message that already begins with the location is passed on unchanged, so the location is
    // not printed twice.
    if (request.where.empty() || what.rfind(request.where, 0) == 0) throw;
    throw WiringError(request.where + " " + what);
  }
}

void Board::detach(Part& part) {
  auto it = std::find_if(parts_.begin(), parts_.end(), [&](const auto& p) { return p.get() == &part; });
  if (it == parts_.end()) throw std::logic_error("detach of a part this board does not own");
  // Both indexes are cleaned before the erase destroys the part, since its name is the lookup key.
  // The caller's reference dangles after this function.
  by_name_.erase(part.name());
  for (auto& drivers : stiff_drivers_) std::erase_if(drivers, [&](const StiffDriver& d) { return d.part == &part; });
  parts_.erase(it);
}

Part* Board::part(const std::string& name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// The scheduler is emptied first, so no event queued before the reset can fire against the
// restarted clock. The CPU's memory timing is read after the system control model has returned to
// its reset values, and the parts come last, when clock, nets and peripherals are already reset.
void Board::reset() {
  scheduler_.clear();
  clock_.reset();
  pins_.reset();
  vic_->reset();
  syscon_->reset();
  gpio_->reset();
  pinconnect_->reset();
  for (auto& t : timers_) t->reset();
  uart0_->reset();
  rtc_->reset();
  adc_->reset();
  iap_->reset();
  cpu_->configure_mam(syscon_->mam_mode(), syscon_->mam_fetch_cycles());
  cpu_->reset();
  if (semihosting_) semihosting_->reset();
  for (auto& p : parts_) p->reset();
}

Semihosting& Board::enable_semihosting(Semihosting::Sink sink) {
  semihosting_ = std::make_unique<Semihosting>(*cpu_, clock_, std::move(sink));
  // The handler looks up semihosting_ at each call, so enabling again simply replaces the object
  // it uses.
  cpu_->on_swi([this] { return semihosting_->handle(); });
  return *semihosting_;
}

void Board::disable_semihosting() {
  // The handler goes before the object it calls into, so a SWI cannot reach a destroyed
  // Semihosting. From then on program_ended() is false.
  cpu_->on_swi(nullptr);
  semihosting_.reset();
}

void Board::load(const std::string& elf_path) { load(ElfImage::load(elf_path)); }

void Board::load(const ElfImage& image) {
  // The new contents are assembled in local copies, so an exception over a bad segment leaves the
  // board's memories untouched. RAM not covered by a segment ends up zero.
  std::vector<std::uint8_t> flash = flash_base_;
  std::vector<std::uint8_t> ram(kRamSize, 0);
  // The loader lets through only segments that lie in flash or RAM.
  for (const auto& s : image.segments()) {
    const auto n = static_cast<std::uint32_t>(s.data.size());
    if (in_flash(s.paddr, n)) {
      // The physical address serves directly as the flash offset, which relies on flash starting
      // at address 0; RAM needs its base subtracted.
      std::memcpy(flash.data() + s.paddr, s.data.data(), n);
    } else if (in_ram(s.paddr, n)) {
      std::memcpy(ram.data() + (s.paddr - kRamBase), s.data.data(), n);
    } else {
      throw std::logic_error("an image segment the loader should have refused, at " + hex32(s.paddr));
    }
  }
  // The emulator maps these host buffers: copy into them, never replace them.
  std::memcpy(flash_.data(), flash.data(), kFlashSize);
  std::memcpy(ram_.data(), ram.data(), kRamSize);
  image_ = image;
  // Instructions can be kept in decoded form (arm/memory_pages.h), so the CPU must hear of new
  // flash contents or it could go on running the old code.
  cpu_->flash_changed(flash_.data(), kFlashSize);
  reset();
}

bool Board::load_flash_file(const std::string& path) {
  // Read into a separate buffer first: if reading throws, neither the flash nor the base used by
  // load() has changed.
  std::vector<std::uint8_t> contents(kFlashSize);
  const bool existed = read_flash_file(path, contents);
  flash_base_ = contents;
  std::memcpy(flash_.data(), contents.data(), kFlashSize);
  cpu_->flash_changed(flash_.data(), kFlashSize);
  return existed;
}

void Board::save_flash_file(const std::string& path) const { write_flash_file(path, flash_); }

void Board::load_flash_words(std::uint32_t offset, const std::vector<std::uint32_t>& words) {
  if (!in_flash(offset, static_cast<std::uint32_t>(words.size() * 4))) throw ImageError("words do not fit in flash");
  // Only the live flash is written, not flash_base_, so a later load() does not keep these words.
  std::memcpy(flash_.data() + offset, words.data(), words.size() * 4);
  cpu_->flash_changed(flash_.data(), kFlashSize);
}

bool Board::run_until(const std::function<bool()>& done, Time limit, Time poll) {
  const Time end = clock_.now() + limit;
  // The condition is tested before the time limit, so one that holds already, or first holds at
  // the very end, still counts as success. With a limit of 25 us and a poll of 10 us it is tested
  // at about 0, 10, 20 and 25 us.
  while (!done()) {
    if (clock_.now() >= end || program_ended()) return false;
    const Time step = std::min(end, clock_.now() + poll);
    const StopReason r = run_until(step);
    if (r == StopReason::Error) throw CallError("simulation stopped: " + cpu_->error());
  }
  return true;
}

bool Board::run_to(std::uint32_t addr, Time limit) {
  if (program_ended()) return false;
  cpu_->set_breakpoint(addr);
  const Time end = clock_.now() + limit;
  StopReason r;
  do {
    r = cpu_->run(end);
  } while (r == StopReason::Requested && clock_.now() < end && !program_ended());
  // Cleared before the error is thrown, so a failed run does not leave the breakpoint behind.
  cpu_->set_breakpoint(Cpu::kNoBreakpoint);
  if (r == StopReason::Error) throw CallError("simulation stopped: " + cpu_->error());
  return r == StopReason::Breakpoint;
}

bool Board::has_symbol(const std::string& name) const { return image_.symbol(name).has_value(); }

std::uint32_t Board::symbol(const std::string& name) const {
  auto s = image_.symbol(name);
  if (!s) throw CallError("symbol '" + name + "' is not in the image");
  return s->value;
}

std::uint32_t Board::call(const std::string& name, const std::vector<std::uint32_t>& args, Time limit) {
  const std::uint32_t fn = symbol(name);
  std::uint32_t saved[16];
  for (unsigned i = 0; i < 16; ++i) saved[i] = cpu_->reg(i);
  const std::uint32_t saved_cpsr = cpu_->cpsr();

  std::uint32_t sp = saved[13];
  const std::size_t stacked = args.size() > 4 ? args.size() - 4 : 0;
  sp -= static_cast<std::uint32_t>(stacked * 4);
  // Rounding down after making room leaves any gap above the arguments, so the fifth one is at sp
  // as the callee expects. With five arguments and sp at 0x1000, sp becomes 0xFFC, then 0xFF8.
  sp &= ~7u;  // AAPCS: 8-byte aligned at a public interface
  for (std::size_t i = 0; i < stacked; ++i) write32(sp + static_cast<std::uint32_t>(i * 4), args[4 + i]);
  for (unsigned i = 0; i < 4; ++i) cpu_->set_reg(i, i < args.size() ? args[i] : 0);
  cpu_->set_reg(13, sp);
  // The function returns into the trap in boot ROM, which the CPU reports as a breakpoint; any
  // other stop reason means the call did not finish.
  cpu_->set_reg(14, kReturnTrap);
  cpu_->set_reg(15, fn & ~1u);

  const Time end = clock_.now() + limit;
  StopReason r;
  do {
    r = program_ended() ? StopReason::Requested : cpu_->run(end);
  } while (r == StopReason::Requested && clock_.now() < end && !program_ended());
  if (r != StopReason::Breakpoint) {
    // The program's end is tested first, because the loop reports it as a plain requested stop.
    const std::string why = program_ended()              ? "ended the program's run (semihosting)"
                            : r == StopReason::TimeLimit ? "did not return within the time limit"
                                                         : "stopped: " + cpu_->error();
    throw CallError("call of " + name + " " + why);
  }
  const std::uint32_t result = cpu_->reg(0);
  constexpr std::uint32_t kFlags = 0xF0000000;
  cpu_->set_cpsr((saved_cpsr & kFlags) | (cpu_->cpsr() & ~kFlags));
  for (unsigned i = 0; i < 16; ++i) cpu_->set_reg(i, saved[i]);
  return result;
}

std::uint32_t Board::read32(std::uint32_t addr) const {
  std::uint32_t v = 0;
  if (!cpu_->read_memory(addr, &v, 4)) throw CallError("read of unmapped address " + hex32(addr));
  return v;
}
std::uint8_t Board::read8(std::uint32_t addr) const {
  std::uint8_t v = 0;
  if (!cpu_->read_memory(addr, &v, 1)) throw CallError("read of unmapped address " + hex32(addr));
  return v;
}
std::vector<std::uint8_t> Board::read_bytes(std::uint32_t addr, std::size_t n) const {
  std::vector<std::uint8_t> v(n);
  // A length of zero returns an empty vector without checking the address.
  if (n && !cpu_->read_memory(addr, v.data(), n)) throw CallError("read of unmapped address " + hex32(addr));
  return v;
}
void Board::write32(std::uint32_t addr, std::uint32_t v) {
  if (!cpu_->write_memory(addr, &v, 4)) throw CallError("write to unmapped address " + hex32(addr));
}
void Board::write8(std::uint32_t addr, std::uint8_t v) {
  if (!cpu_->write_memory(addr, &v, 1)) throw CallError("write to unmapped address " + hex32(addr));
}
std::string Board::read_string(std::uint32_t addr, std::size_t max) const {
  std::string s;
  // Reads byte by byte and stops at the terminator, so a string ending just before unmapped memory
  // is still readable. Without a terminator the result is cut at max characters.
  for (std::size_t i = 0; i < max; ++i) {
    const std::uint8_t c = read8(addr + static_cast<std::uint32_t>(i));
    if (!c) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

}  // namespace sim
