/*
 * Drives one pin with a repeating or counted pulse train from scheduler events. The constructor
 * checks the keys, reset() sets the idle level and books the first edge, and edge() then books its
 * own successor until the count is reached. The position in the train lives in half_, from which
 * both level and time are worked out.
 */
#include "parts/pulse.h"

#include "parts/registry.h"

namespace sim {

PulsePart::PulsePart(PartContext& ctx, const PartConfig& cfg)
    : Part(ctx, "pulse"),
      out_(make_pin(cfg, "pin", PinRole::PushPull)),
      high_(cfg.time("high")),
      low_(cfg.time("low")),
      delay_(cfg.time("delay")),
      idle_(cfg.flag("idle")) {
  if (high_ == 0) cfg.fail("high", "must be above 0");
  if (low_ == 0) cfg.fail("low", "must be above 0");
  // Read as signed so that -1 is refused here instead of turning into a huge count in the cast.
  const std::int64_t count = cfg.integer("count");
  if (count < 0) cfg.fail("count", "must be 0 (for ever) or more");
  count_ = static_cast<std::uint64_t>(count);
}

void PulsePart::reset() {
  // An edge left pending from before the reset would otherwise still fire and book a second chain
  // of edges.
  cancel(event_);
  out_.set(idle_);
  start_ = now() + delay_;
  half_ = 0;
  pulses_ = 0;
  event_ = at(start_, [this] { edge(); });
}

// Stretch k (from 0) begins at start + (k/2) periods (+ the first stretch's
// width for odd k). Even stretches are away from the idle level.
void PulsePart::edge() {
  // This event has fired, so its id is dropped before the early return below can leave it behind
  // for reset() to cancel.
  event_ = Scheduler::kNoEvent;
  const bool active = half_ % 2 == 0;
  // With count 2 this is met at half_ 4, one full idle stretch after the second pulse.
  if (active && count_ != 0 && pulses_ == count_) return;  // done: stays idle
  out_.set(active ? !idle_ : idle_);
  if (!active) ++pulses_;
  ++half_;
  const Time first = idle_ ? low_ : high_;  // the active stretch
  const Time period = high_ + low_;
  // With idle 0, high 150 us and low 350 us, half_ 1 gives start + 150 us, half_ 2 start + 500 us
  // and half_ 3 start + 650 us.
  const Time next = start_ + (half_ / 2) * period + (half_ % 2 ? first : 0);
  event_ = at(next, [this] { edge(); });
}

std::vector<Figure> PulsePart::figures() const { return {{"pulses", static_cast<std::int64_t>(pulses_), ""}}; }

const PartKind& pulse_kind() {
  static const PartKind kind{
      "pulse",
      "a pulse or clock source on one pin",
      {
          KeySpec("pin", ValueType::Pin, "the pin it drives").needed(),
          KeySpec("high", ValueType::Time, "time high in each period").needed(),
          KeySpec("low", ValueType::Time, "time low in each period").needed(),
          KeySpec("delay", ValueType::Time, "time before the first edge").defaults("0"),
          KeySpec("count", ValueType::Integer, "pulses to make (0: for ever)").defaults("0"),
          KeySpec("idle", ValueType::Bool, "level before the first and after the last pulse").defaults("0"),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<PulsePart>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
