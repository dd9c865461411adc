/*
 * Carries out the boot ROM's flash commands for the emulated core in host code. enter() reads the
 * registers and the command block, run() picks the handler, and the outcome goes into the caller's
 * result block before the core is sent back to its return address. Sector marks link the calls:
 * prepare() sets them, while erase() and copy() refuse a sector without one and drop the marks on
 * success. Handlers return an error status before changing anything, so a refused command leaves
 * flash as it was. Erase and copy change the bytes first and then spend the busy time in hold(),
 * where due events still run.
 */
#include "peripherals/flash_iap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chip/memory_map.h"
#include "core/clock.h"
#include "core/reporter.h"
#include "core/scheduler.h"
#include "cpu/cpu.h"

namespace sim {

namespace {
using namespace iap;
using memory_map::in_flash;
using memory_map::in_ram;
using memory_map::kFlashSize;
using memory_map::kRamBase;
using memory_map::kRamSize;

constexpr std::uint32_t kWord = 4;
constexpr std::uint32_t kErasedWord = 0xFFFFFFFF;
constexpr std::uint32_t kCopySizes[] = {256, 512, 1024, 4096};
constexpr unsigned kCommandWords = 5;
constexpr unsigned kResultWords = 3;
constexpr std::uint32_t kRomRamBase = kRamBase + kRamSize - kRomRamBytes;
constexpr unsigned kHzPerKhz = 1000;
constexpr std::uint32_t kVectorBytes = 0x40;  // the vectors and their literal words

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

bool overlaps_rom_ram(std::uint32_t addr, std::uint32_t n) {
  // The last test rejects an empty range and one whose end wraps past 32 bits.
  return addr < kRomRamBase + kRomRamBytes && addr + n > kRomRamBase && addr + n > addr;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, kWord);
  return v;
}
void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, kWord); }
}  // namespace

FlashIap::FlashIap(Cpu& cpu, Clock& clock, Scheduler& scheduler, Reporter& report, std::vector<std::uint8_t>& flash,
                   std::vector<std::uint8_t>& ram)
    : cpu_(cpu), clock_(clock), scheduler_(scheduler), report_(report), flash_(flash), ram_(ram) {}

void FlashIap::warn(const std::string& text) { report_.warning("IAP: " + text); }

std::uint8_t* FlashIap::ram_at(std::uint32_t addr, std::uint32_t n) {
  return in_ram(addr, n) ? ram_.data() + (addr - kRamBase) : nullptr;
}

const std::uint8_t* FlashIap::memory_at(std::uint32_t addr, std::uint32_t n) {
  // Flash starts at address 0, so the address is also the index into flash_.
  if (in_flash(addr, n)) return flash_.data() + addr;
  return ram_at(addr, n);
}

// Both ends are included: sectors 2 to 4 give 0x1C. Callers must have checked the range first,
// since the shift is only defined for small sector numbers.
unsigned FlashIap::sector_mask(std::uint32_t start, std::uint32_t end) {
  unsigned m = 0;
  for (std::uint32_t s = start; s <= end; ++s) m |= 1u << s;
  return m;
}

bool FlashIap::enter(std::uint32_t addr) {
  if (addr != kEntryAddress) return false;
  const std::uint32_t r0 = cpu_.reg(0), r1 = cpu_.reg(1), sp = cpu_.reg(13);
  // Kept in a member because check_own_code() needs it while the command runs.
  caller_ = cpu_.reg(14);
  const Time start = clock_.now();
  const std::uint32_t cclk = clock_.cclk_hz();
  clock_.add_cycles(kCommandCycles);

  const std::uint8_t* in = memory_at(r0, kCommandWords * kWord);
  std::uint8_t* out = ram_at(r1, kResultWords * kWord);
  // OR-ing the addresses tests both alignments at once: if either has a low bit set, the remainder
  // is not 0.
  if (!in || !out || (r0 | r1) % kWord) {
    // The ROM would read or write whatever lies there; nothing sensible can
    // be performed, so nothing is.
    warn("command block " + hex(r0) + " or result block " + hex(r1) +
         " is not a word-aligned block in RAM (the command block may also be in flash): no command performed");
  } else {
    if (overlaps_rom_ram(r0, kCommandWords * kWord) || overlaps_rom_ram(r1, kResultWords * kWord))
      warn("command or result block in the top 32 bytes of RAM, which the ROM uses for its own variables");
    // The stack grows down, so an SP equal to kRomRamBase is still fine: the first push lands just
    // below the ROM's variables.
    if (sp < kRamBase + kRomStackBytes || sp > kRomRamBase)
      warn("stack pointer " + hex(sp) + " leaves the ROM less than 128 bytes of stack below the top 32 bytes of RAM");
    Block b{};
    b.cmd = load32(in);
    for (unsigned i = 0; i < 4; ++i) b.par[i] = load32(in + kWord * (1 + i));
    Result r;
    // The refusal works once, and only for the matching command; other commands run normally and
    // leave it pending.
    if (refuse_cmd_ != 0 && b.cmd == refuse_cmd_) {
      r.status = refuse_status_;
      refuse_cmd_ = 0;
    } else {
      r = run(b);
    }
    store32(out, r.status);
    // r.words counts the status too, so a command that returns only a status leaves the caller's
    // other result words untouched.
    for (unsigned i = 1; i < r.words; ++i) store32(out + kWord * i, r.value[i - 1]);
    // The ROM's own variables: the command and the result as it worked on them.
    std::uint8_t* vars = ram_.data() + (kRomRamBase - kRamBase);
    // Eight words fill the 32 bytes exactly: the command, four parameters, the status and two
    // results. They are stored after the result block, so they win where the two overlap.
    store32(vars, b.cmd);
    for (unsigned i = 0; i < 4; ++i) store32(vars + kWord * (1 + i), b.par[i]);
    store32(vars + kWord * 5, r.status);
    store32(vars + kWord * 6, r.value[0]);
    store32(vars + kWord * 7, r.value[1]);
    if (command_cb_) {
      IapCommand c{start,
                   clock_.now(),
                   b.cmd,
                   {b.par[0], b.par[1], b.par[2], b.par[3]},
                   r.status,
                   cclk,
                   (cpu_.cpsr() & cpsr::kIrqMask) != 0};
      command_cb_(c);
    }
  }

  // Return as `bx lr`: bit 0 of LR selects Thumb or ARM state (the
  // emulator takes the state from bit 0 of a PC write).
  const std::uint32_t c = cpu_.cpsr();
  // Only the T bit changes; the caller's flags and interrupt masks are kept.
  cpu_.set_cpsr(caller_ & 1 ? c | cpsr::kThumb : c & ~cpsr::kThumb);
  cpu_.set_reg(15, caller_);
  return true;
}

FlashIap::Result FlashIap::run(const Block& b) {
  switch (b.cmd) {
    case kPrepare:
      return prepare(b);
    case kCopyRamToFlash:
      return copy(b);
    case kErase:
      return erase(b);
    case kBlankCheck:
      return blank_check(b);
    case kReadPartId:
      return {kCmdSuccess, {kPartId, 0}, 2};
    case kReadBootCodeVersion:
      return {kCmdSuccess, {kBootCodeVersion, 0}, 2};
    case kCompare:
      return compare(b);
    default:
      return {kInvalidCommand, {0, 0}, 1};
  }
}

FlashIap::Result FlashIap::prepare(const Block& b) {
  if (!valid_range(b.par[0], b.par[1])) return {kInvalidSector, {0, 0}, 1};
  // Marks add up over calls: preparing 0 to 1 and then 3 leaves 0x0B.
  prepared_ |= sector_mask(b.par[0], b.par[1]);
  return {};
}

FlashIap::Result FlashIap::erase(const Block& b) {
  const std::uint32_t start = b.par[0], end = b.par[1];
  if (!valid_range(start, end)) return {kInvalidSector, {0, 0}, 1};
  const unsigned sectors = sector_mask(start, end);
  // One unmarked sector refuses the whole range, and the marks already set stay.
  if ((prepared_ & sectors) != sectors) return {kSectorNotPrepared, {0, 0}, 1};
  Time t = kEraseTime;
  // May lengthen or shorten t, so it has to come before hold().
  check_clock(b.par[2], "erase", t);
  check_irqs_masked("erase");
  check_own_code(start * kSectorSize, (end + 1) * kSectorSize, "erase");
  // The end is exclusive: sectors 2 to 3 fill 0x2000 up to but not including 0x4000.
  std::fill(flash_.begin() + start * kSectorSize, flash_.begin() + (end + 1) * kSectorSize, 0xFF);
  prepared_ &= ~sectors;
  flash_written();
  hold(t);
  return {};
}

FlashIap::Result FlashIap::copy(const Block& b) {
  const std::uint32_t dst = b.par[0], src = b.par[1], n = b.par[2];
  if (src % kWord) return {kSrcAddrError, {0, 0}, 1};
  if (dst % kCopyBoundary) return {kDstAddrError, {0, 0}, 1};
  if (std::find(std::begin(kCopySizes), std::end(kCopySizes), n) == std::end(kCopySizes))
    return {kCountError, {0, 0}, 1};
  const std::uint8_t* from = ram_at(src, n);
  if (!from) return {kSrcAddrNotMapped, {0, 0}, 1};
  if (!in_flash(dst, n)) return {kDstAddrNotMapped, {0, 0}, 1};
  // A copy can straddle sectors: 512 bytes to 0x1F00 end at 0x20FF, so sectors 1 and 2 must both
  // be marked.
  const unsigned sectors = sector_mask(dst / kSectorSize, (dst + n - 1) / kSectorSize);
  if ((prepared_ & sectors) != sectors) return {kSectorNotPrepared, {0, 0}, 1};
  if (overlaps_rom_ram(src, n))
    warn("copy source " + hex(src) + " overlaps the ROM's variables in the top 32 bytes of RAM");
  // Every accepted size is a multiple of 256, so the division is exact: 1024 bytes take 4 ms.
  Time t = kProgramTimePer256 * (n / kCopyBoundary);
  check_clock(b.par[3], "copy", t);
  check_irqs_masked("copy");
  check_own_code(dst, dst + n, "copy");
  bool sets_bits = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t& cell = flash_[dst + i];
    // Finds bits that are 1 in the source but already 0 in flash, so it must look at the cell
    // before the AND. With 0xF0 in flash and 0x3C in RAM, the bits 0x0C cannot be set and the cell
    // becomes 0x30.
    sets_bits |= (from[i] & ~cell) != 0;
    cell &= from[i];
  }
  if (sets_bits)
    warn("copy to " + hex(dst) +
         " over flash that is not erased: programming only clears bits, the flash keeps the AND of old and new data");
  prepared_ &= ~sectors;
  flash_written();
  hold(t);
  return {};
}

FlashIap::Result FlashIap::blank_check(const Block& b) {
  const std::uint32_t start = b.par[0], end = b.par[1];
  if (!valid_range(start, end)) return {kInvalidSector, {0, 0}, 1};
  for (std::uint32_t a = start * kSectorSize; a < (end + 1) * kSectorSize; a += kWord) {
    // Charged before the test, so the word that ends the search is paid for too, and a blank
    // sector costs all 1024 words.
    clock_.add_cycles(kCyclesPerWord);
    const std::uint32_t w = load32(flash_.data() + a);
    if (w != kErasedWord) return {kSectorNotBlank, {a, w}, 3};
  }
  return {};
}

FlashIap::Result FlashIap::compare(const Block& b) {
  const std::uint32_t dst = b.par[0], src = b.par[1], n = b.par[2];
  if (dst % kWord) return {kDstAddrError, {0, 0}, 1};
  if (src % kWord) return {kSrcAddrError, {0, 0}, 1};
  if (n % kWord) return {kCountError, {0, 0}, 1};
  // Either side may lie in flash or RAM, so RAM can be compared with RAM.
  const std::uint8_t* d = memory_at(dst, n);
  if (!d) return {kDstAddrNotMapped, {0, 0}, 1};
  const std::uint8_t* s = memory_at(src, n);
  if (!s) return {kSrcAddrNotMapped, {0, 0}, 1};
  for (std::uint32_t i = 0; i < n; i += kWord) {
    clock_.add_cycles(kCyclesPerWord);
    if (load32(d + i) != load32(s + i)) return {kCompareError, {i, 0}, 2};
  }
  return {};
}

void FlashIap::check_clock(std::uint32_t khz, const char* what, Time& hold) {
  // Whole kHz, rounded down: a core at 58,982,400 Hz expects 58982.
  const std::uint32_t real = clock_.cclk_hz() / kHzPerKhz;
  if (khz == real) return;
  char b[200];
  std::snprintf(b, sizeof b,
                "%s told a core clock of %u kHz, but the core runs at %u kHz: the ROM times the flash by the clock it "
                "is given",
                what, khz, real);
  warn(b);
  // The ROM counts the cycles the given clock would need.
  hold = static_cast<Time>(static_cast<long double>(hold) * khz / real);
}

void FlashIap::check_irqs_masked(const char* what) {
  if (!(cpu_.cpsr() & cpsr::kIrqMask))
    warn(std::string(what) +
         " with IRQs enabled: an interrupt while the flash is busy cannot fetch its vector from flash");
}

// Only warns, and at most once per command, with the calling code taking precedence over the
// vectors. The range excludes `to`, and the return address stands for the calling code, with its
// Thumb bit removed to give a plain address.
void FlashIap::check_own_code(std::uint32_t from, std::uint32_t to, const char* what) {
  const std::uint32_t code = caller_ & ~1u;
  char b[200];
  if (code >= from && code < to) {
    std::snprintf(b, sizeof b,
                  "%s of 0x%04X-0x%04X, which holds the calling code (0x%08X): the program returns into the changed "
                  "flash",
                  what, from, to - 1, code);
    warn(b);
  } else if (from < kVectorBytes) {
    std::snprintf(b, sizeof b, "%s of 0x%04X-0x%04X, which holds the exception vectors", what, from, to - 1);
    warn(b);
  }
}

void FlashIap::flash_written() { cpu_.flash_changed(flash_.data(), static_cast<std::uint32_t>(flash_.size())); }

// The next event is looked up afresh on each pass, so one scheduled by another event also runs if
// it falls within the hold. An event due exactly at the end still runs. The clock reaches the end
// even when a stop request breaks the loop, so the command's full time is always counted.
void FlashIap::hold(Time t) {
  const Time end = clock_.now() + t;
  for (;;) {
    const Time next = scheduler_.next_time();
    if (next == kTimeNever || next > end) break;
    // An event that is already overdue runs at the current time; the clock is never asked to go
    // back.
    if (next > clock_.now()) clock_.advance_to(next);
    scheduler_.run_due(clock_.now());
    if (scheduler_.stop_requested()) break;  // the run ends; what is left runs late, if at all
  }
  clock_.advance_to(end);
}

}  // namespace sim
