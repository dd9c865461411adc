// System control block, at 0xE01FC000: PLL (PLLCON, PLLCFG, PLLSTAT,
// PLLFEED), memory accelerator (MAMCR, MAMTIM), APBDIV, MEMMAP, PCON,
// and the reporting of the block's other registers (PCONP, EXTINT,
// INTWAKE, EXTMODE, EXTPOLAR, RSID, SCS).
// Clocks: sets CCLK (crystal or PLL output) and the APB divider on the Clock.
// Signals: the power mode (PCON) to the core; the MAM settings to the
// CPU's cycle model; the PLL lock interrupt (VIC source 12, asserted while
// the PLL is enabled and locked).
//
// PLL: PLLCON and PLLCFG are holding registers; a feed (0xAA then 0x55 to
// PLLFEED on back-to-back accesses to this block) copies them to the
// active PLL, which PLLSTAT shows. Any other access to the block between
// the two writes, or a wrong value, cancels the feed (warned). Accesses to
// other APB blocks do not pass through here: the bus may call
// apb_access_elsewhere() so that they cancel a feed too, as on the chip.
// The PLL locks kLockTime after it is enabled with a valid configuration
// (or re-configured while enabled); it loses lock when disabled or
// re-configured. CCLK = crystal x (MSEL + 1) while the active PLL is
// enabled, connected and locked, else the crystal. A connect before lock
// is warned and takes effect at lock. A configuration whose current-
// controlled oscillator (CCLK x 2 x P) lies outside 156..320 MHz is warned
// and never locks. Power-down turns the PLL off and disconnects it (the
// holding registers keep their values; software restarts the PLL).
//
// MEMMAP resets to 1 (user flash), the state the boot loader leaves for a
// valid user program; other values are stored but reported, since the
// vector remapping is not modelled.
// MAMCR 3, MAMTIM 0 and APBDIV 3 are reserved: reported, previous setting
// kept. Changing MAMTIM while the MAM is on is warned (the chip wants
// MAMCR = 0 first) but takes effect.
#pragma once
#include "chip/blocks.h"
#include <functional>
#include <memory>

#include "core/time.h"
#include "peripherals/peripheral.h"

namespace sim {

class SysCon final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = chip::kSysCon.base;
  static constexpr std::uint32_t kSize = chip::kSysCon.size;
  // Time from enabling the PLL (with a valid configuration) to lock.
  static constexpr Time kLockTime = 100 * kMicrosecond;

  explicit SysCon(Context& ctx);
  ~SysCon() override;

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Memory accelerator settings, for the cycle model.
  unsigned mam_mode() const;          // MAMCR: 0 off, 1 partly, 2 fully on
  unsigned mam_fetch_cycles() const;  // MAMTIM: flash access time in CCLK cycles (1..7)
  void on_mam_change(std::function<void()> cb) { mam_cb_ = std::move(cb); }

  // The core woke from idle or power-down on an interrupt: PCON's IDL and
  // PD bits read as cleared from now on.
  void wake();
  // An APB access to another block: it breaks a feed sequence in progress.
  void apb_access_elsewhere();

  bool pll_locked() const;
  bool pll_connected() const;  // CCLK comes from the PLL

 private:
  void feed();
  void lock();
  void power_down();
  void update_clock();
  void update_irq();

  std::function<void()> mam_cb_;
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
