// pulse: a pulse or clock source on one pin, like a function generator's
// pulse output.
//
// Net: `pin`, driven push-pull from the moment the part is attached (or the
// board reset), at the `idle` level until the first edge.
// Keys:
//   pin    PIN   the pin it drives (required)
//   high   TIME  time high in each period (required, > 0)
//   low    TIME  time low in each period (required, > 0)
//   delay  TIME  from attach (or reset) to the first edge (default 0)
//   count  INT   pulses to make, 0 for ever (default 0)
//   idle   0|1   the level before, between bursts and after (default 0)
// A pulse is one stretch away from the idle level: with idle 0 the pin goes
// high for `high`, then low for `low`, and so on; with idle 1 it goes low
// for `low`, then high for `high`. After `count` pulses it stays at the
// idle level. Edges fall exactly on delay + k x (high + low) (+ the pulse
// width): times are kept in picoseconds from the start, nothing
// accumulates. Summary: pulses made.
#pragma once
#include <cstdint>

#include "parts/part.h"

namespace sim {

class PartConfig;

class PulsePart final : public Part {
 public:
  PulsePart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  std::uint64_t pulses() const { return pulses_; }

 private:
  void edge();

  PinHandle out_;
  Time high_, low_, delay_;
  std::uint64_t count_;
  bool idle_;
  Time start_ = 0;
  std::uint64_t half_ = 0;  // stretches begun since start
  std::uint64_t pulses_ = 0;
  Scheduler::EventId event_ = Scheduler::kNoEvent;
};

}  // namespace sim
