/*
 * Decodes I2C traffic from line edges and answers for one device. Net edges first pass through
 * on_sda_net and on_scl_net, which delay rises by the RC time; on_sda then finds starts and stops,
 * while on_scl counts and samples bits. Each falling clock edge goes on to on_scl_fall, which
 * calls the target and sets SDA through drive_sda. The phase lives in state_ and bit_, and timing
 * checks go on while the bus is busy, even with another device.
 */
#include "parts/bus/i2c_slave.h"

#include <cmath>

namespace sim {

namespace {
constexpr unsigned kDataBits = 8;
constexpr unsigned kAckClockDone = kDataBits + 1;
constexpr unsigned kMsb = kDataBits - 1;

// Input thresholds, as fractions of VDD, and the rise time's end points.
constexpr double kVih = 0.7;
constexpr double kRiseFrom = 0.3;
constexpr double kRiseTo = 0.7;

Time rc_time(double ohms, double farads, double factor) {
  return static_cast<Time>(std::llround(ohms * farads * factor * static_cast<double>(kSecond)));
}
}  // namespace

// With 4.7 kohm and 50 pF, RC is 235 ns and the threshold is crossed about 283 ns after the
// release.
Time I2cLines::threshold_delay() const {
  return rc_time(pullup_ohms, capacitance_farads, std::log(1.0 / (1.0 - kVih)));
}

// The same 235 ns gives a rise of about 199 ns, within fast mode's 300 ns.
Time I2cLines::rise_time() const {
  return rc_time(pullup_ohms, capacitance_farads, std::log((1.0 - kRiseFrom) / (1.0 - kRiseTo)));
}

I2cSlave::I2cSlave(PinHandle sda, PinHandle scl, std::uint8_t address, I2cTarget& target, const I2cTiming& timing,
                   const I2cLines& lines, Scheduler& scheduler, TimingChecks& checks)
    : sda_(std::move(sda)),
      scl_(std::move(scl)),
      address_(address),
      target_(target),
      timing_(timing),
      threshold_delay_(lines.threshold_delay()),
      rise_time_(lines.rise_time()),
      checks_(checks),
      events_(scheduler) {
  // The callbacks capture this, so the slave must stay at one address while connected.
  sda_edges_ = sda_.on_edge([this](Time t, bool level) { on_sda_net(t, level); });
  scl_edges_ = scl_.on_edge([this](Time t, bool level) { on_scl_net(t, level); });
}

void I2cSlave::reset() {
  events_.cancel(sda_rise_);
  events_.cancel(scl_rise_event_);
  events_.cancel(output_);
  // Released before the levels are read and the state is cleared, so that nothing an edge of this
  // release changes survives the reset.
  sda_.release();
  sda_seen_ = sda_.level();
  scl_seen_ = scl_.level();
  state_ = State::Idle;
  selected_ = false;
  bit_ = 0;
  bit_at_rise_ = 0;
  shift_ = 0;
  read_ = false;
  master_acked_ = true;
  on_bus_ = false;
  condition_in_high_ = false;
  scl_fell_in_transaction_ = false;
  start_hold_open_ = false;
  stopped_ = false;
  data_changed_in_low_ = false;
  own_changed_ = false;
}

// A falling edge is seen at once (and takes back a rise not yet seen); a
// rising one when the line reaches the threshold.
void I2cSlave::on_sda_net(Time t, bool level) {
  // Decided at the net edge, where the time can equal own_change_; by the time a delayed rise is
  // seen it no longer would.
  const bool own = own_changed_ && t == own_change_;
  if (!level) {
    events_.cancel(sda_rise_);
    // A low that comes before the pending rise was seen leaves sda_seen_ false, so the device
    // notices neither edge.
    if (sda_seen_) on_sda(t, false, own);
    return;
  }
  checks_.at_most("tr", t, rise_time_, timing_.rise_max);
  if (threshold_delay_ == 0) {
    on_sda(t, true, own);
    return;
  }
  events_.cancel(sda_rise_);
  const Time seen = t + threshold_delay_;
  sda_rise_ = events_.at(seen, [this, seen, own] {
    sda_rise_ = Scheduler::kNoEvent;
    if (!sda_seen_) on_sda(seen, true, own);
  });
}

void I2cSlave::on_scl_net(Time t, bool level) {
  if (!level) {
    events_.cancel(scl_rise_event_);
    if (scl_seen_) on_scl(t, false);
    return;
  }
  checks_.at_most("tr", t, rise_time_, timing_.rise_max);
  if (threshold_delay_ == 0) {
    on_scl(t, true);
    return;
  }
  events_.cancel(scl_rise_event_);
  const Time seen = t + threshold_delay_;
  scl_rise_event_ = events_.at(seen, [this, seen] {
    scl_rise_event_ = Scheduler::kNoEvent;
    if (!scl_seen_) on_scl(seen, true);
  });
}

void I2cSlave::end_transaction(bool stop, Time t) {
  // Conditions come while SCL is high: inside the high time of a byte's
  // first clock the bytes before it are whole; anywhere later one is cut.
  const bool whole = state_ == State::Read || bit_at_rise_ == 0;
  selected_ = false;
  target_.i2c_end(stop, whole, t);
}

void I2cSlave::on_sda(Time t, bool level, bool own) {
  sda_seen_ = level;
  if (!scl_seen_) {  // data moves while the clock is low
    // Edges of this device's own drive are left out, as the hold and set-up limits are checked for
    // the master's data.
    if (on_bus_ && !own) {
      checks_.at_least("tHD;DAT", t, t - scl_fall_, timing_.hd_dat_min);
      data_change_ = t;
      data_changed_in_low_ = true;
    }
    return;
  }
  if (!level) {  // start or repeated start
    if (on_bus_)
      checks_.at_least("tSU;STA", t, t - scl_rise_, timing_.su_sta_min);
    else if (stopped_)
      checks_.at_least("tBUF", t, t - stop_at_, timing_.buf_min);
    start_at_ = t;
    start_hold_open_ = true;
    stopped_ = false;
  } else if (on_bus_) {  // stop
    checks_.at_least("tSU;STO", t, t - scl_rise_, timing_.su_sto_min);
    stop_at_ = t;
    stopped_ = true;
  }

  // Must run before the counters and state_ are reset, since end_transaction works out from them
  // whether the last byte was whole.
  if (selected_) end_transaction(level, t);
  events_.cancel(output_);
  sda_.release();
  bit_ = 0;
  bit_at_rise_ = 0;
  shift_ = 0;
  data_changed_in_low_ = false;
  if (!level) {
    state_ = State::Address;
    on_bus_ = true;
    condition_in_high_ = true;
    scl_fell_in_transaction_ = false;
  } else {
    state_ = State::Idle;
    on_bus_ = false;
  }
}

void I2cSlave::on_scl(Time t, bool level) {
  scl_seen_ = level;
  if (level) {
    if (on_bus_ && scl_fell_in_transaction_) checks_.at_least("tLOW", t, t - scl_fall_, timing_.low_min);
    if (on_bus_ && data_changed_in_low_) checks_.at_least("tSU;DAT", t, t - data_change_, timing_.su_dat_min);
    data_changed_in_low_ = false;
    scl_rise_ = t;
    condition_in_high_ = false;
    // Kept before the increment, for end_transaction.
    bit_at_rise_ = bit_;
    if (state_ == State::Idle) return;
    if (bit_ < kDataBits) {
      if (state_ != State::Read) shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda_seen_ ? 1 : 0));
      ++bit_;
    } else if (bit_ == kDataBits) {
      if (state_ == State::Read) master_acked_ = !sda_seen_;
      bit_ = kAckClockDone;
    }
    return;
  }
  // A high that contained a start is not a full clock high; tHD;STA covers its end instead.
  if (on_bus_ && !condition_in_high_) checks_.at_least("tHIGH", t, t - scl_rise_, timing_.high_min);
  if (start_hold_open_) {
    checks_.at_least("tHD;STA", t, t - start_at_, timing_.hd_sta_min);
    start_hold_open_ = false;
  }
  scl_fall_ = t;
  data_changed_in_low_ = false;
  if (on_bus_) scl_fell_in_transaction_ = true;
  on_scl_fall(t);
}

void I2cSlave::drive_sda(Time t, bool low) {
  // A newer decision replaces one still waiting, so at most one output change is pending.
  events_.cancel(output_);
  const Time valid = t + timing_.valid_max;
  auto apply = [this, low, valid] {
    output_ = Scheduler::kNoEvent;
    const bool was_low = sda_.state() == Drive::OpenDrainLow;
    // Without a change there is no edge of our own, and marking one could hide a master's edge at
    // the same instant.
    if (was_low == low) return;
    own_change_ = valid;
    own_changed_ = true;
    if (low)
      sda_.pull_low();
    else
      sda_.release();
  };
  if (timing_.valid_max == 0)
    apply();
  else
    output_ = events_.at(valid, apply);
}

// Most significant bit first: for 0xA0, bit_ 0 releases the line (1) and bit_ 1 pulls it low (0).
void I2cSlave::drive_read_bit(Time t) { drive_sda(t, !((shift_ >> (kMsb - bit_)) & 1)); }

void I2cSlave::on_scl_fall(Time t) {
  if (state_ == State::Idle) return;

  if (bit_ < kDataBits) {
    // Bit 0 went out when the previous acknowledge clock ended, so these falls send the remaining
    // seven.
    if (state_ == State::Read && bit_ > 0) drive_read_bit(t);
    return;
  }

  if (bit_ == kDataBits) {  // the eighth bit is done: the acknowledge clock
    switch (state_) {
      case State::Address: {
        // An address byte of 0xA1 is address 0x50 with the read bit set.
        const std::uint8_t addr = shift_ >> 1;
        const bool read = shift_ & 1;
        if (addr == address_ && target_.i2c_address(read, t)) {
          selected_ = true;
          read_ = read;
          drive_sda(t, true);
        } else {
          state_ = State::Idle;  // off the bus until the next start
        }
        break;
      }
      case State::Write:
        // A refused byte leaves SDA released but the state at Write, so the next byte is still
        // offered to the target.
        if (target_.i2c_write(shift_, t)) drive_sda(t, true);
        break;
      case State::Read:
        drive_sda(t, false);  // the master answers
        break;
      case State::Idle:
        break;
    }
    return;
  }

  // The acknowledge clock is over.
  drive_sda(t, false);
  bit_ = 0;
  shift_ = 0;
  if (state_ == State::Address) {
    state_ = read_ ? State::Read : State::Write;
  } else if (state_ == State::Read && !master_acked_) {
    // selected_ stays set, so the stop or repeated start that follows still reaches the target's
    // i2c_end.
    state_ = State::Idle;  // no acknowledge: the master ends the read
    return;
  }
  if (state_ == State::Read) {
    shift_ = target_.i2c_read(t);
    drive_read_bit(t);
  }
}

}  // namespace sim
