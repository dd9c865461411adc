// 32-bit timers 0 and 1 and 16-bit timers 2 and 3 (LPC2103), at
// 0xE0004000, 0xE0008000, 0xE0070000, 0xE0074000.
// Registers: IR, TCR, TC, PR, PC, MCR, MR0-MR3, CCR, CR0-CR2, EMR, CTCR,
// PWMCON. On timers 2 and 3 TC, PR, PC, MRn and CRn are 16 bits wide.
// Clock: PCLK through the prescaler (PC counts PCLK; when PC equals PR it
// returns to 0 and TC advances). Signals: the timer's VIC source (line =
// IR != 0).
//
// Matches: when TC arrives at MRn by counting (or by a match reset to 0),
// the actions enabled in MCR follow on the next prescaler input tick:
// interrupt (IR bit n) and stop (TC and PC freeze, TCR bit 0 clears; with
// reset also enabled TC becomes 0). Reset on MRn is a property of the
// count itself: at the end of the prescale cycle in which TC equals MRn,
// TC goes to 0 instead of MRn + 1, so the cycle is (MRn + 1) * (PR + 1)
// PCLK ticks. Writing TC, PC or TCR produces no match actions; TCR bit 1
// holds TC and PC at 0 from the write on (the chip clears them on the
// next PCLK edge).
//
// PWM mode (PWMCON bit n): match output n is low from the start of each
// cycle and goes high on the PCLK tick at which TC reaches MRn by counting;
// a cycle starts where TC becomes 0 (a reset match, the counter's wrap, a
// write of 0 to TC, or TCR reset). MRn = 0 keeps the output high; an MRn
// the count never reaches keeps it low. A match register written during a
// cycle takes effect from its next reach: an output already high stays high
// until the cycle ends. An output taken into PWM mode keeps its level (EMn)
// until its first edge.
// Match outputs (signals): MATn.0-3 drive their pins in pin function 2
// (PINSEL field 10): MAT0.0 P0.3, MAT0.1 P0.5, MAT0.2 P0.16; MAT1.0 P0.12,
// MAT1.1 P0.13, MAT1.2 P0.19, MAT1.3 P0.20; MAT2.0 P0.7, MAT2.1 P0.8,
// MAT2.2 P0.9; MAT3.0 P0.21, MAT3.1 P0.0, MAT3.2 P0.1, MAT3.3 P0.30
// (MAT0.3 and MAT2.3 have no pin). Outside PWM mode an output shows its
// external match bit EMn.
//
// The counter is kept lazily: TC and PC are computed from PCLK ticks on
// access (a cached prescale cycle makes most TC reads a compare and an
// add), and an event is scheduled only for the next match that still has
// something to do (an interrupt whose IR bit is clear, or a stop), and for
// the next edge of a PWM output.
//
// Not implemented, reported when used: capture (CCR non-zero), counter
// mode (CTCR), external match pin actions (EMR EMCn). Their registers read
// back what was written.
#pragma once
#include "chip/blocks.h"
#include <memory>

#include "peripherals/peripheral.h"

namespace sim {

class Timer final : public Peripheral {
 public:
  static constexpr std::uint32_t kSize = chip::kApbWindow;
  static std::uint32_t base_of(unsigned index);  // index 0..3
  static unsigned vic_source_of(unsigned index);
  static constexpr unsigned kMatchOutputs = 4;  // MATn.0 .. MATn.3
  // The port-0 pin of match output MAT`index`.`channel`, or -1 (no pin).
  static int match_pin(unsigned index, unsigned channel);

  Timer(Context& ctx, unsigned index);
  ~Timer() override;

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;
  // TC and PC follow the count; the other registers change only by an event or a write.
  bool peek(std::uint32_t offset, std::uint64_t tick, Peek& out) const override;

  unsigned index() const { return index_; }
  // Test-only: the prescaler input runs `k` times faster than PCLK, so long
  // waits on this timer take little simulated CPU time. 1 is the chip;
  // 0 is taken as 1.
  void set_test_rate_multiplier(std::uint32_t k);

 private:
  void sync();        // brings the counter and due match actions up to now
  void reschedule();  // (re)arms the event for the next match action
  void update_irq();
  void update_outputs();  // match output levels to their pins
  void on_event();
  void on_pwm_edge(std::uint64_t due);  // due: prescaler input tick of the edge

  unsigned index_;
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
