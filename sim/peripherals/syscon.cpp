/*
 * Keeps the memory accelerator, PLL, power and bus-divider registers and turns them into clock
 * settings, an interrupt line and power-mode requests. PLL writes only fill holding registers; the
 * 0xAA, 0x55 feed sequence makes feed() copy them to the active pair. feed() then books a lock
 * event after kLockTime, and lock() completes the switch. CCLK and the interrupt line are derived
 * from the active pair and the locked flag, so code that changes these calls update_clock() and
 * update_irq() afterwards.
 */
#include "peripherals/syscon.h"

#include <string>

namespace sim {

namespace {
// Register offsets.
constexpr std::uint32_t kMAMCR = 0x000;
constexpr std::uint32_t kMAMTIM = 0x004;
constexpr std::uint32_t kMEMMAP = 0x040;
constexpr std::uint32_t kPLLCON = 0x080;
constexpr std::uint32_t kPLLCFG = 0x084;
constexpr std::uint32_t kPLLSTAT = 0x088;
constexpr std::uint32_t kPLLFEED = 0x08C;
constexpr std::uint32_t kPCON = 0x0C0;
constexpr std::uint32_t kPCONP = 0x0C4;
constexpr std::uint32_t kAPBDIV = 0x100;
constexpr std::uint32_t kEXTINT = 0x140;
constexpr std::uint32_t kINTWAKE = 0x144;
constexpr std::uint32_t kEXTMODE = 0x148;
constexpr std::uint32_t kEXTPOLAR = 0x14C;
constexpr std::uint32_t kRSID = 0x180;
constexpr std::uint32_t kSCS = 0x1A0;

// MAMCR: bits 1:0 mode.
constexpr std::uint32_t kMamModeMask = 0x3;
constexpr std::uint32_t kMamModeReserved = 3;
// MAMTIM: bits 2:0 fetch cycles; 0 is reserved.
constexpr std::uint32_t kMamTimMask = 0x7;
constexpr std::uint32_t kMamTimReserved = 0;
constexpr std::uint32_t kMamTimReset = 7;

// MEMMAP: bits 1:0.
constexpr std::uint32_t kMemMapMask = 0x3;
constexpr std::uint32_t kMemMapUserFlash = 1;

// PLLCON.
constexpr std::uint32_t kPLLE = 1u << 0;
constexpr std::uint32_t kPLLC = 1u << 1;
constexpr std::uint32_t kPllConMask = kPLLE | kPLLC;
// PLLCFG.
constexpr std::uint32_t kMselMask = 0x1F;  // bits 4:0: M - 1
constexpr unsigned kPselShift = 5;         // bits 6:5: log2(P)
constexpr std::uint32_t kPselMask = 0x3u << kPselShift;
constexpr std::uint32_t kPllCfgMask = kMselMask | kPselMask;
// PLLSTAT: the active MSEL and PSEL in bits 6:0, then these.
constexpr std::uint32_t kStatPLLE = 1u << 8;
constexpr std::uint32_t kStatPLLC = 1u << 9;
constexpr std::uint32_t kStatPLOCK = 1u << 10;
// PLLFEED sequence.
constexpr std::uint32_t kFeedFirst = 0xAA;
constexpr std::uint32_t kFeedSecond = 0x55;
// Current-controlled oscillator range and the chip's CCLK maximum.
constexpr std::uint64_t kFccoMinHz = 156'000'000;
constexpr std::uint64_t kFccoMaxHz = 320'000'000;
constexpr std::uint64_t kCclkMaxHz = 70'000'000;

// PCON.
constexpr std::uint32_t kIDL = 1u << 0;
constexpr std::uint32_t kPD = 1u << 1;
constexpr std::uint32_t kPconModeMask = kIDL | kPD;

// APBDIV: bits 1:0.
constexpr std::uint32_t kApbDivMask = 0x3;
constexpr std::uint32_t kApbDivQuarter = 0;
constexpr std::uint32_t kApbDivOne = 1;
constexpr std::uint32_t kApbDivHalf = 2;
constexpr std::uint32_t kApbDivReserved = 3;

// Field value 0, the reset state, is the slowest setting: PCLK is CCLK / 4. The reserved value 3
// is refused in write() and does not get here.
unsigned apb_divider_of(std::uint32_t apbdiv) {
  switch (apbdiv) {
    case kApbDivOne:
      return 1;
    case kApbDivHalf:
      return 2;
    case kApbDivQuarter:
    default:
      return 4;
  }
}

unsigned pll_m(std::uint32_t cfg) { return (cfg & kMselMask) + 1; }
unsigned pll_p(std::uint32_t cfg) { return 1u << ((cfg & kPselMask) >> kPselShift); }
std::uint64_t pll_cclk_hz(std::uint32_t cfg) { return std::uint64_t{Clock::kCrystalHz} * pll_m(cfg); }
// The oscillator runs at 2 * P times the output. With PLLCFG 0x24, MSEL 4 gives M = 5 and PSEL 1
// gives P = 2, so the output is 5 times the crystal and the oscillator 20 times.
std::uint64_t pll_fcco_hz(std::uint32_t cfg) { return pll_cclk_hz(cfg) * 2 * pll_p(cfg); }

std::string mhz(std::uint64_t hz) {
  std::string s = std::to_string(hz / 1'000'000);
  if (const std::uint64_t frac = hz % 1'000'000) s += "." + std::to_string(frac);
  return s + " MHz";
}
}  // namespace

// PLL settings exist twice: what the program wrote and what the last feed applied. Clock decisions
// use only the active pair.
struct SysCon::State {
  std::uint32_t mamcr = 0;
  std::uint32_t mamtim = kMamTimReset;
  std::uint32_t memmap = kMemMapUserFlash;
  std::uint32_t pllcon = 0;  // holding registers
  std::uint32_t pllcfg = 0;
  std::uint32_t pcon = 0;
  std::uint32_t apbdiv = kApbDivQuarter;
  std::uint32_t active_con = 0;  // what the last feed applied
  std::uint32_t active_cfg = 0;
  bool locked = false;
  bool feed_armed = false;  // 0xAA seen on the previous access
  Scheduler::EventId lock_event = Scheduler::kNoEvent;
};

SysCon::SysCon(Context& ctx) : Peripheral(ctx, "SysCon", kBase, kSize), s_(std::make_unique<State>()) {}

SysCon::~SysCon() { ctx_.scheduler.cancel(s_->lock_event); }

void SysCon::reset() {
  // Has to precede the assignment below, which overwrites the event id; a stale event would
  // otherwise lock the freshly reset PLL.
  ctx_.scheduler.cancel(s_->lock_event);
  *s_ = State{};
  ctx_.clock.set_apb_divider(apb_divider_of(s_->apbdiv));
  update_clock();
  update_irq();
  if (mam_cb_) mam_cb_();
}

unsigned SysCon::mam_mode() const { return s_->mamcr; }
unsigned SysCon::mam_fetch_cycles() const { return s_->mamtim; }
bool SysCon::pll_locked() const { return (s_->active_con & kPLLE) && s_->locked; }
// PLLC alone is not enough: a connection asked for too early stays pending in active_con until the
// lock.
bool SysCon::pll_connected() const { return pll_locked() && (s_->active_con & kPLLC); }

// Clears only the mode bits. The PLL stays off after power-down until the program feeds it again.
void SysCon::wake() { s_->pcon &= ~kPconModeMask; }

// The two feed writes must be adjacent on the bus, so an access to another block drops a
// half-finished sequence. The holding registers keep their values for a new attempt.
void SysCon::apb_access_elsewhere() {
  if (!s_->feed_armed) return;
  s_->feed_armed = false;
  ctx_.report.warning("SysCon: PLL feed interrupted by an APB access to another block; PLLCON/PLLCFG not applied");
}

void SysCon::update_clock() {
  const std::uint64_t hz = pll_connected() ? pll_cclk_hz(s_->active_cfg) : Clock::kCrystalHz;
  ctx_.clock.set_cclk_hz(static_cast<std::uint32_t>(hz));
}

// The line is a level that stays up as long as the PLL is locked; nothing here acknowledges it.
void SysCon::update_irq() { raise_irq(vic_source::kPll, pll_locked()); }

void SysCon::lock() {
  // The event has fired, so its id no longer refers to anything that could be cancelled.
  s_->lock_event = Scheduler::kNoEvent;
  s_->locked = true;
  // If PLLC was fed before the lock, CCLK changes to the PLL output at this point.
  update_clock();
  update_irq();
}

void SysCon::feed() {
  State& s = *s_;
  // The old state is taken before the active pair is overwritten, because the choice below depends
  // on the difference. A feed that only adds PLLC to an enabled PLL with the same PLLCFG skips the
  // relock, so the usual order of enable, wait for lock, connect keeps the lock.
  const bool was_enabled = s.active_con & kPLLE;
  const bool was_connected = pll_connected();
  const std::uint32_t old_cfg = s.active_cfg;
  s.active_con = s.pllcon & kPllConMask;
  s.active_cfg = s.pllcfg & kPllCfgMask;
  const bool enabled = s.active_con & kPLLE;

  if (!enabled) {
    ctx_.scheduler.cancel_and_clear(s.lock_event);
    s.locked = false;
  } else if (!was_enabled || old_cfg != s.active_cfg) {
    if (was_connected)
      ctx_.report.warning(
          "SysCon: PLL re-configured while connected; CCLK falls back to the crystal until it locks again");
    // A lock still pending for the earlier configuration must not complete for the new one.
    ctx_.scheduler.cancel_and_clear(s.lock_event);
    s.locked = false;
    const std::uint64_t fcco = pll_fcco_hz(s.active_cfg);
    // Both limits are allowed. Outside them no lock event is booked, so PLOCK stays 0 and a
    // program polling for it keeps waiting.
    if (fcco < kFccoMinHz || fcco > kFccoMaxHz) {
      ctx_.report.warning("SysCon: PLLCFG M=" + std::to_string(pll_m(s.active_cfg)) +
                          " P=" + std::to_string(pll_p(s.active_cfg)) + " puts the oscillator at " + mhz(fcco) +
                          ", outside 156..320 MHz; the PLL does not lock");
    } else {
      // Only a warning: the PLL still locks and can drive CCLK at that rate.
      if (pll_cclk_hz(s.active_cfg) > kCclkMaxHz)
        ctx_.report.warning("SysCon: PLL output " + mhz(pll_cclk_hz(s.active_cfg)) +
                            " is above the chip's 70 MHz maximum");
      s.lock_event = ctx_.scheduler.at(ctx_.clock.now() + kLockTime, [this] { lock(); });
    }
  }

  if (s.active_con & kPLLC) {
    if (!enabled)
      ctx_.report.warning("SysCon: PLLCON connects a disabled PLL; ignored, CCLK stays on the crystal");
    else if (!s.locked)
      ctx_.report.warning("SysCon: PLLCON connects the PLL before it is locked; the connection takes effect at lock");
  }
  // Runs on all paths, so CCLK returns to the crystal at once when the feed disabled, disconnected
  // or unlocked the PLL.
  update_clock();
  update_irq();
}

void SysCon::power_down() {
  // Power-down stops the oscillator: the PLL is turned off and disconnected.
  State& s = *s_;
  ctx_.scheduler.cancel_and_clear(s.lock_event);
  // The holding registers survive, so after waking a new feed can apply them again. With PLLE now
  // clear that feed counts as a fresh enable and goes through the full lock time.
  s.active_con = 0;
  s.locked = false;
  update_clock();
  update_irq();
}

std::uint32_t SysCon::read(std::uint32_t offset) {
  State& s = *s_;
  // Any read of the block breaks the sequence, even one of PLLSTAT.
  if (s.feed_armed) {
    s.feed_armed = false;
    ctx_.report.warning("SysCon: PLL feed interrupted by a read of the block; PLLCON/PLLCFG not applied");
  }
  switch (offset) {
    case kMAMCR:
      return s.mamcr;
    case kMAMTIM:
      return s.mamtim;
    case kMEMMAP:
      return s.memmap;
    case kPLLCON:
      return s.pllcon;
    case kPLLCFG:
      return s.pllcfg;
    case kPLLSTAT: {
      // Shows the applied configuration, not the holding registers. Active PLLCFG 0x24, enabled,
      // connected and locked, reads as 0x724.
      std::uint32_t v = s.active_cfg;
      if (s.active_con & kPLLE) v |= kStatPLLE;
      if (s.active_con & kPLLC) v |= kStatPLLC;
      if (pll_locked()) v |= kStatPLOCK;
      return v;
    }
    case kPLLFEED:
      return unimplemented_read(offset, "PLLFEED");  // write-only
    case kPCON:
      return s.pcon;
    case kAPBDIV:
      return s.apbdiv;
    case kPCONP:
      return unimplemented_read(offset, "PCONP");
    case kEXTINT:
      return unimplemented_read(offset, "EXTINT");
    case kINTWAKE:
      return unimplemented_read(offset, "INTWAKE");
    case kEXTMODE:
      return unimplemented_read(offset, "EXTMODE");
    case kEXTPOLAR:
      return unimplemented_read(offset, "EXTPOLAR");
    case kRSID:
      return unimplemented_read(offset, "RSID");
    case kSCS:
      return unimplemented_read(offset, "SCS");
    default:
      return unimplemented_read(offset);
  }
}

void SysCon::write(std::uint32_t offset, std::uint32_t value) {
  State& s = *s_;
  // Handled before the interruption check below, which would otherwise disarm the sequence on its
  // own second write.
  if (offset == kPLLFEED) {
    if (s.feed_armed && value == kFeedSecond) {
      s.feed_armed = false;
      feed();
      return;
    }
    if (s.feed_armed)
      ctx_.report.warning("SysCon: PLL feed 0xAA not followed by 0x55; PLLCON/PLLCFG not applied");
    else if (value != kFeedFirst)
      ctx_.report.warning("SysCon: PLLFEED written out of sequence; ignored");
    // A repeated 0xAA starts the sequence anew: 0xAA, 0xAA, 0x55 warns once and is still applied.
    s.feed_armed = value == kFeedFirst;
    return;
  }
  if (s.feed_armed) {
    s.feed_armed = false;
    ctx_.report.warning("SysCon: PLL feed interrupted by a write to the block; PLLCON/PLLCFG not applied");
  }

  switch (offset) {
    case kMAMCR: {
      const std::uint32_t mode = value & kMamModeMask;
      if (mode == kMamModeReserved) {
        unimplemented_feature(offset, "MAMCR mode 3 (reserved; setting kept)");
        return;
      }
      s.mamcr = mode;
      // mam_mode() already returns the new value when the callback runs. The callback is optional.
      if (mam_cb_) mam_cb_();
      return;
    }
    case kMAMTIM: {
      const std::uint32_t tim = value & kMamTimMask;
      if (tim == kMamTimReserved) {
        unimplemented_feature(offset, "MAMTIM 0 (reserved; setting kept)");
        return;
      }
      // Rewriting the same timing draws no warning, and a changed one is stored despite it.
      if (tim != s.mamtim && s.mamcr != 0)
        ctx_.report.warning("SysCon: MAMTIM changed while the MAM is on; set MAMCR to 0 first");
      s.mamtim = tim;
      if (mam_cb_) mam_cb_();
      return;
    }
    case kMEMMAP:
      s.memmap = value & kMemMapMask;
      // The value is kept and reads back, but it does not move the vectors.
      if (s.memmap != kMemMapUserFlash)
        unimplemented_feature(offset, "MEMMAP " + std::to_string(s.memmap) + " (vectors stay in user flash)");
      return;
    case kPLLCON:
      s.pllcon = value & kPllConMask;
      return;
    case kPLLCFG:
      s.pllcfg = value & kPllCfgMask;
      return;
    case kPLLSTAT:
      unimplemented_write(offset, "PLLSTAT");
      return;  // read-only
    case kPCON: {
      if (value & ~kPconModeMask) unimplemented_feature(offset, "PCON bits other than IDL and PD");
      // Stored before the mode request, so the mode bits are already set when the hook runs. If
      // both bits are set, PD wins and IDL has no effect of its own.
      s.pcon = value & kPconModeMask;
      if (s.pcon & kPD) {
        // The clock falls back to the crystal before the mode change is announced; idle mode
        // leaves the PLL as it is.
        power_down();
        if (ctx_.set_power_mode) ctx_.set_power_mode(PowerMode::PowerDown);
      } else if (s.pcon & kIDL) {
        if (ctx_.set_power_mode) ctx_.set_power_mode(PowerMode::Idle);
      }
      return;
    }
    case kAPBDIV: {
      const std::uint32_t div = value & kApbDivMask;
      if (div == kApbDivReserved) {
        unimplemented_feature(offset, "APBDIV 3 (reserved; setting kept)");
        return;
      }
      // The register and the clock's divider change together, and the refused value 3 leaves both
      // untouched.
      s.apbdiv = div;
      ctx_.clock.set_apb_divider(apb_divider_of(div));
      return;
    }
    case kPCONP:
      unimplemented_write(offset, "PCONP");
      return;
    case kEXTINT:
      unimplemented_write(offset, "EXTINT");
      return;
    case kINTWAKE:
      unimplemented_write(offset, "INTWAKE");
      return;
    case kEXTMODE:
      unimplemented_write(offset, "EXTMODE");
      return;
    case kEXTPOLAR:
      unimplemented_write(offset, "EXTPOLAR");
      return;
    case kRSID:
      unimplemented_write(offset, "RSID");
      return;
    case kSCS:
      unimplemented_write(offset, "SCS");
      return;
    default:
      unimplemented_write(offset);
      return;
  }
}

}  // namespace sim
