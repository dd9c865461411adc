// The chip's clock tree as seen by the simulator: CCLK (processor) and
// PCLK (APB peripherals, CCLK divided by 1, 2 or 4).
//
// The CPU adds executed cycles; simulated time is derived from them. The
// mapping is kept in segments: whenever CCLK or the APB divider changes, a
// new segment starts, so cycle counts inside a segment convert to time and
// to PCLK ticks exactly (integer arithmetic, no accumulated rounding).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/time.h"

namespace sim {

class Clock {
 public:
  static constexpr std::uint32_t kCrystalHz = 20'000'000;

  Clock();

  // Hot path: the CPU adds the cycles of each instruction.
  void add_cycles(std::uint64_t n) { cycles_ += n; }
  std::uint64_t cycles() const { return cycles_; }

  // Simulated time now (picoseconds since power-on).
  Time now() const { return time_of_cycle(cycles_); }
  // Time at which CCLK cycle count `c` (>= segment start) is reached.
  Time time_of_cycle(std::uint64_t c) const;
  // Smallest cycle count whose time is >= t (t at or after the segment start).
  std::uint64_t cycle_at_or_after(Time t) const;
  // Advances the cycle count so that now() >= t (idle: the core sleeps).
  void advance_to(Time t);

  // Time stamp of a net's change. While the scheduler runs an event it is
  // that event's due time: the core looks for due events only between
  // instructions, so the clock may already be a few cycles past the moment
  // a timed output (a PWM edge, a UART bit) changes on the chip. Otherwise
  // it is now. Never earlier than a stamp already given: traces stay in
  // time order.
  Time stamp() const;
  // Set by the scheduler around each event it runs (kTimeNever: none).
  void set_event_time(Time t) { event_time_ = t; }
  Time event_time() const { return event_time_; }

  std::uint32_t cclk_hz() const { return cclk_hz_; }
  std::uint32_t pclk_hz() const { return cclk_hz_ / apb_divider_; }
  unsigned apb_divider() const { return apb_divider_; }

  // PCLK ticks since power-on: exact within a segment.
  std::uint64_t pclk_ticks() const { return pclk_ticks_at(cycles_); }
  std::uint64_t pclk_ticks_at(std::uint64_t c) const;
  // Earliest time at which pclk_ticks() >= ticks (ticks at or after now).
  Time time_of_pclk_tick(std::uint64_t ticks) const;
  // Smallest cycle count at which pclk_ticks() >= ticks (ticks at or after now).
  std::uint64_t cycle_of_pclk_tick(std::uint64_t ticks) const {
    return ticks <= seg_pclk_ ? seg_cycle_ : seg_cycle_ + (ticks - seg_pclk_) * apb_divider_;
  }

  void set_cclk_hz(std::uint32_t hz);
  void set_apb_divider(unsigned divider);  // 1, 2 or 4

  // Called after CCLK or PCLK changed (models that derive rates from PCLK,
  // and the CPU's cached next-event cycle, listen here).
  void on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

  // Power-on state: crystal clock, APB divider 4, counts from zero.
  void reset();

 private:
  void start_segment();

  std::uint64_t cycles_ = 0;
  std::uint32_t cclk_hz_ = kCrystalHz;
  unsigned apb_divider_ = 4;
  // Segment: from cycle seg_cycle_ on, at the current rates.
  std::uint64_t seg_cycle_ = 0;
  Time seg_time_ = 0;
  std::uint64_t seg_pclk_ = 0;
  Time event_time_ = kTimeNever;
  mutable Time last_stamp_ = 0;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace sim
