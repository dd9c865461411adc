// Real-time clock, at 0xE0024000.
// Registers: ILR, CTC, CCR, CIIR, AMR, CTIME0-2, SEC, MIN, HOUR, DOM, DOW,
// DOY, MONTH, YEAR, ALSEC..ALYEAR, PREINT, PREFRAC.
// Clock: the 32.768 kHz oscillator (CCR bit 4 set; exact, 32768 ticks a
// second) or PCLK through the prescaler (CCR bit 4 clear: a second is
// (PREINT + 1) * 32768 + PREFRAC PCLK ticks; CTC spreads them evenly).
// Signals: VIC source 13 (line = ILR != 0), set by the counter-increment
// interrupt (a field enabled in CIIR changed) and the alarm.
//
// Counting: each second SEC advances and carries into MIN, HOUR and the
// day (DOM, DOW and DOY advance together), MONTH and YEAR. A field at or
// above its last value rolls over to its first (SEC 59 -> 0, HOUR 23 -> 0,
// DOW 6 -> 0, DOY 365 or 366 -> 1, DOM at the month's length -> 1, MONTH
// 12 -> 1), so a written out-of-range value turns over on its next step;
// leap years are YEAR % 4 == 0 as on the chip; a MONTH outside 1..12 has
// 31 days. The alarm is compared after every second's step: while all
// fields not masked in AMR equal their alarm registers, each step sets
// ILR bit 1; with every field masked the alarm is off. Writes to the
// time or alarm registers raise no interrupt by themselves.
//
// Lazy: the time is computed on access; one event a second is scheduled
// only while an increment interrupt or the alarm is enabled.
// reset() is power-on (all registers 0). Nothing else resets the block: a
// restart of the program is not a chip reset, and the time runs on.
// Not implemented, reported when used: the test bits CTTEST (CCR 3:2).
#pragma once
#include "chip/blocks.h"
#include <memory>

#include "peripherals/peripheral.h"

namespace sim {

class Rtc final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = chip::kRtc.base;
  static constexpr std::uint32_t kSize = chip::kRtc.size;

  explicit Rtc(Context& ctx);
  ~Rtc() override;

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

 private:
  std::uint64_t source_ticks() const;  // ticks of the selected clock source now
  void sync();                         // steps the calendar up to now
  void reanchor(std::uint64_t phase);  // restarts counting at sub-second `phase`
  std::uint64_t phase() const;         // sub-second count now, 0..32767
  void reschedule();
  void update_irq();

  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
