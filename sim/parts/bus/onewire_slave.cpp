/*
 * Runs the 1-Wire slot protocol for one device from the edges of its line. A fall opens a slot and
 * asks the target what to do in it; the scheduler then samples or holds the line. The rise gives
 * the length of the low, which tells a slot from a reset pulse, and a reset starts the presence
 * pulse. During presence, edges are ignored.
 */
#include "parts/bus/onewire_slave.h"

#include "parts/values.h"

namespace sim {

OneWireSlave::OneWireSlave(PinHandle pin, Scheduler& scheduler, OneWireTarget& target, TimingChecks& checks)
    : line_(std::move(pin)), scheduler_(scheduler), target_(target), checks_(checks) {
  edges_ = line_.on_edge([this](Time t, bool level) { on_edge(t, level); });
}

void OneWireSlave::reset() {
  scheduler_.cancel_and_clear(sample_);
  scheduler_.cancel_and_clear(hold_);
  scheduler_.cancel_and_clear(presence_);
  line_.release();
  slot_ = OneWireTarget::Slot::Ignore;
  fall_ = 0;
  rise_ = 0;
  in_slot_ = false;
  first_after_reset_ = false;
  reset_end_ = 0;
  in_presence_ = false;
  skip_rise_ = false;
}

OneWireSlave::~OneWireSlave() {
  // The pending callbacks capture this and must not outlive it.
  scheduler_.cancel(sample_);
  scheduler_.cancel(hold_);
  scheduler_.cancel(presence_);
}

void OneWireSlave::on_edge(Time t, bool level) {
  if (in_presence_) return;  // our own presence and the others'
  if (level)
    on_rise(t);
  else
    on_fall(t);
}

void OneWireSlave::on_fall(Time t) {
  if (first_after_reset_) {
    checks_.at_least("tRSTH", t, t - reset_end_, kResetHighMin);
    first_after_reset_ = false;
  } else if (in_slot_) {
    // Slot length runs from fall to fall, recovery from the last rise to this fall.
    checks_.at_least("tSLOT", t, t - fall_, kSlotMin);
    checks_.at_least("tREC", t, t - rise_, kRecoveryMin);
  }
  fall_ = t;
  in_slot_ = true;

  slot_ = target_.ow_slot(t);
  switch (slot_) {
    case OneWireTarget::Slot::Receive:
      scheduler_.cancel(sample_);
      // A low of 5 us has ended by the sample at 30 us and reads as 1; one of 60 us still holds
      // the line and reads as 0.
      sample_ = scheduler_.at(t + kSampleAt, [this, at = t + kSampleAt] {
        sample_ = Scheduler::kNoEvent;
        target_.ow_received(line_.level(), at);
      });
      break;
    case OneWireTarget::Slot::Send0:
      line_.pull_low();
      scheduler_.cancel(hold_);
      hold_ = scheduler_.at(t + kReadHold, [this] {
        hold_ = Scheduler::kNoEvent;
        line_.release();
      });
      break;
    case OneWireTarget::Slot::Send1:
    case OneWireTarget::Slot::Ignore:
      break;
  }
}

void OneWireSlave::on_rise(Time t) {
  if (skip_rise_) {
    skip_rise_ = false;
    return;
  }
  const Time low = t - fall_;
  rise_ = t;
  // A reset pulse is only recognised here, at its end. Its fall was already given to the target as
  // a slot, and in a Receive slot a 0 was sampled at 30 us, before ow_reset.
  if (low >= kResetMin) {
    scheduler_.cancel_and_clear(sample_);
    scheduler_.cancel_and_clear(hold_);
    line_.release();
    slot_ = OneWireTarget::Slot::Ignore;
    in_slot_ = false;
    target_.ow_reset(t);
    start_presence(t);
    return;
  }
  if (low > kSlotLowMax) {
    checks_.violation("reset pulse", t,
                      "low for " + values::format_time(low) +
                          ": too long for a slot (at most 120 us), too short for a reset (at least 480 us)");
    return;
  }
  if (slot_ != OneWireTarget::Slot::Ignore)
    checks_.at_least(slot_ == OneWireTarget::Slot::Receive ? "tLOW1" : "tLOWR", t, low, kSlotLowMin);
  if (slot_ == OneWireTarget::Slot::Receive && low > kWrite1LowMax && low < kWrite0LowMin)
    checks_.violation("write slot", t,
                      "low for " + values::format_time(low) + ": neither a 1 (at most 15 us) nor a 0 (at least 60 us)");
}

void OneWireSlave::start_presence(Time t) {
  in_presence_ = true;
  reset_end_ = t;
  first_after_reset_ = true;
  scheduler_.cancel(presence_);
  presence_ = scheduler_.at(t + kPresenceWait, [this, t] {
    line_.pull_low();
    // Stored in presence_ again, so that reset() can cancel the second stage too. The pulse ends
    // 150 us after the reset.
    presence_ = scheduler_.at(t + kPresenceWait + kPresenceLow, [this] {
      presence_ = Scheduler::kNoEvent;
      end_presence();
    });
  });
}

void OneWireSlave::end_presence() {
  // Released while in_presence_ is still set, so that our own rise is not handled as a slot's.
  line_.release();
  in_presence_ = false;
  // Another device may still hold its presence: its end is no slot.
  skip_rise_ = !line_.level();
}

}  // namespace sim
