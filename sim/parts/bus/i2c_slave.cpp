#include "parts/bus/i2c_slave.h"

namespace sim {

namespace {
constexpr unsigned kDataBits = 8;
constexpr unsigned kAckClockDone = kDataBits + 1;
constexpr unsigned kMsb = kDataBits - 1;
}  // namespace

I2cSlave::I2cSlave(PinHandle sda, PinHandle scl, std::uint8_t address, I2cTarget& target, const I2cTiming& timing,
                   TimingChecks& checks)
    : sda_(std::move(sda)), scl_(std::move(scl)), address_(address), target_(target), timing_(timing), checks_(checks) {
  sda_edges_ = sda_.on_edge([this](Time t, bool level) { on_sda(t, level); });
  scl_edges_ = scl_.on_edge([this](Time t, bool level) { on_scl(t, level); });
}

void I2cSlave::reset() {
  sda_.release();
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
}

void I2cSlave::end_transaction(bool stop, Time t) {
  // Conditions come while SCL is high: inside the high time of a byte's
  // first clock the bytes before it are whole; anywhere later one is cut.
  const bool whole = state_ == State::Read || bit_at_rise_ == 0;
  selected_ = false;
  target_.i2c_end(stop, whole, t);
}

void I2cSlave::on_sda(Time t, bool level) {
  if (!scl_.level()) return;  // data moves while the clock is low
  if (selected_) end_transaction(level, t);
  sda_.release();
  bit_ = 0;
  bit_at_rise_ = 0;
  shift_ = 0;
  if (!level) {  // start or repeated start
    state_ = State::Address;
    on_bus_ = true;
    condition_in_high_ = true;
    scl_fell_in_transaction_ = false;
  } else {  // stop
    state_ = State::Idle;
    on_bus_ = false;
  }
}

void I2cSlave::on_scl(Time t, bool level) {
  if (level) {
    if (on_bus_ && scl_fell_in_transaction_) checks_.at_least("tLOW", t, t - scl_fall_, timing_.low_min);
    scl_rise_ = t;
    condition_in_high_ = false;
    bit_at_rise_ = bit_;
    if (state_ == State::Idle) return;
    if (bit_ < kDataBits) {
      if (state_ != State::Read) shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda_.level() ? 1 : 0));
      ++bit_;
    } else if (bit_ == kDataBits) {
      if (state_ == State::Read) master_acked_ = !sda_.level();
      bit_ = kAckClockDone;
    }
    return;
  }
  if (on_bus_ && !condition_in_high_) checks_.at_least("tHIGH", t, t - scl_rise_, timing_.high_min);
  scl_fall_ = t;
  if (on_bus_) scl_fell_in_transaction_ = true;
  on_scl_fall(t);
}

void I2cSlave::drive_read_bit() {
  if ((shift_ >> (kMsb - bit_)) & 1)
    sda_.release();
  else
    sda_.pull_low();
}

void I2cSlave::on_scl_fall(Time t) {
  if (state_ == State::Idle) return;

  if (bit_ < kDataBits) {
    if (state_ == State::Read && bit_ > 0) drive_read_bit();
    return;
  }

  if (bit_ == kDataBits) {  // the eighth bit is done: the acknowledge clock
    switch (state_) {
      case State::Address: {
        const std::uint8_t addr = shift_ >> 1;
        const bool read = shift_ & 1;
        if (addr == address_ && target_.i2c_address(read, t)) {
          selected_ = true;
          read_ = read;
          sda_.pull_low();
        } else {
          state_ = State::Idle;  // off the bus until the next start
        }
        break;
      }
      case State::Write:
        if (target_.i2c_write(shift_, t)) sda_.pull_low();
        break;
      case State::Read:
        sda_.release();  // the master answers
        break;
      case State::Idle:
        break;
    }
    return;
  }

  // The acknowledge clock is over.
  sda_.release();
  bit_ = 0;
  shift_ = 0;
  if (state_ == State::Address) {
    state_ = read_ ? State::Read : State::Write;
  } else if (state_ == State::Read && !master_acked_) {
    state_ = State::Idle;  // no acknowledge: the master ends the read
    return;
  }
  if (state_ == State::Read) {
    shift_ = target_.i2c_read(t);
    drive_read_bit();
  }
}

}  // namespace sim
