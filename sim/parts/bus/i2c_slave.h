// The slave side of an I2C bus, shared by the I2C devices: it watches SDA
// and SCL, recognises start, repeated start and stop conditions anywhere,
// assembles the address and data bytes (SDA sampled on the rising edge of
// SCL), acknowledges for its device and shifts the device's bytes out, and
// otherwise stays off the bus. SDA is only pulled low or released (open
// drain), and only changed after a falling edge of SCL: the output is valid
// the data-valid time (tVD;DAT, the class's maximum) after the edge.
//
// The lines are open drain: a released line rises through the bus pull-up
// into the bus capacitance (1 - e^(-t/RC)), and the device sees a rising
// edge when the line crosses its input threshold (VIH, 0.7 VDD), some
// 1.2 RC after the release; a falling edge it sees at once. Every time
// below is taken between the edges as the device sees them.
//
// Timing checked, by speed class (UM10204, standard / fast mode): the
// clock's low and high times (tLOW, tHIGH), the start's hold time before
// the first clock low (tHD;STA), a repeated start's set-up (tSU;STA: SCL
// high before SDA falls), a stop's set-up (tSU;STO: SCL high before SDA
// rises), the bus free time between a stop and the next start (tBUF), the
// data set-up before SCL rises (tSU;DAT) and hold after SCL falls
// (tHD;DAT), and the rise time of the lines from 30 % to 70 % (tr, about
// 0.85 RC). Not modelled: clock stretching, arbitration, 10-bit addresses
// (none of these devices has them), spikes, and the chip's own input,
// which reads the net at once.
#pragma once
#include <cstdint>

#include "core/connection.h"
#include "core/scheduler.h"
#include "core/time.h"
#include "parts/bus/timing_checks.h"
#include "parts/part.h"

namespace sim {

// The limits of a bus speed class (all minimums but the rise time and the
// data-valid time, which are maximums).
struct I2cTiming {
  Time low_min;     // tLOW
  Time high_min;    // tHIGH
  Time hd_sta_min;  // tHD;STA
  Time su_sta_min;  // tSU;STA
  Time su_sto_min;  // tSU;STO
  Time buf_min;     // tBUF
  Time su_dat_min;  // tSU;DAT
  Time hd_dat_min;  // tHD;DAT
  Time rise_max;    // tr, 30 % to 70 %
  Time valid_max;   // tVD;DAT: the device's data out, after SCL falls
};
inline constexpr I2cTiming kI2cStandardMode{
    // 100 kHz
    4700 * kNanosecond, 4000 * kNanosecond, 4000 * kNanosecond, 4700 * kNanosecond,
    4000 * kNanosecond, 4700 * kNanosecond, 250 * kNanosecond,  0,
    1000 * kNanosecond, 3450 * kNanosecond};
inline constexpr I2cTiming kI2cFastMode{// 400 kHz
                                        1300 * kNanosecond, 600 * kNanosecond,  600 * kNanosecond, 600 * kNanosecond,
                                        600 * kNanosecond,  1300 * kNanosecond, 100 * kNanosecond, 0,
                                        300 * kNanosecond,  900 * kNanosecond};

// The bus's pull-up and capacitance, and the rise they make.
struct I2cLines {
  double pullup_ohms;
  double capacitance_farads;
  // From the release to the input threshold (VIH 0.7 VDD): RC ln(1 / 0.3).
  Time threshold_delay() const;
  // From 30 % to 70 % of VDD: RC ln(0.7 / 0.3).
  Time rise_time() const;
};

// What a device behind the slave does.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // Its address came with this R/W bit: true acknowledges it (and selects
  // the device until the next start or stop).
  virtual bool i2c_address(bool read, Time t) = 0;
  // A byte written by the master; true acknowledges it.
  virtual bool i2c_write(std::uint8_t byte, Time t) = 0;
  // The next byte to send to the master.
  virtual std::uint8_t i2c_read(Time t) = 0;
  // The transaction of a selected device ended: by a stop condition (`stop`)
  // or a repeated start; `whole_bytes` is false when it came in the middle of
  // a byte.
  virtual void i2c_end(bool stop, bool whole_bytes, Time t) = 0;
};

class I2cSlave {
 public:
  // `sda` and `scl` are open-drain handles; `address` is the 7-bit address.
  I2cSlave(PinHandle sda, PinHandle scl, std::uint8_t address, I2cTarget& target, const I2cTiming& timing,
           const I2cLines& lines, Scheduler& scheduler, TimingChecks& checks);

  // Off the bus, no transaction (power-on; a board reset).
  void reset();

  std::uint8_t address() const { return address_; }
  bool selected() const { return selected_; }

 private:
  enum class State {
    Idle,     // no transaction, or one for another device
    Address,  // taking in the address byte
    Write,    // taking in data bytes
    Read,     // sending data bytes
  };

  // Net edges, turned into the edges the device sees.
  void on_sda_net(Time t, bool level);
  void on_scl_net(Time t, bool level);
  // `own`: the edge came from this device's drive.
  void on_sda(Time t, bool level, bool own);
  void on_scl(Time t, bool level);
  void on_scl_fall(Time t);
  void end_transaction(bool stop, Time t);
  void drive_read_bit(Time t);
  // SDA low or released the data-valid time after the clock edge at `t`.
  void drive_sda(Time t, bool low);

  PinHandle sda_;
  PinHandle scl_;
  std::uint8_t address_;
  I2cTarget& target_;
  I2cTiming timing_;
  Time threshold_delay_;
  Time rise_time_;
  TimingChecks& checks_;
  OwnedEvents events_;
  Scheduler::EventId sda_rise_ = Scheduler::kNoEvent;
  Scheduler::EventId scl_rise_event_ = Scheduler::kNoEvent;
  Scheduler::EventId output_ = Scheduler::kNoEvent;

  State state_ = State::Idle;
  bool selected_ = false;
  // Rising clock edges of the current byte: 0..8 data bits, 9 once the
  // acknowledge clock has risen.
  unsigned bit_ = 0;
  unsigned bit_at_rise_ = 0;  // bit_ before the latest rising edge
  std::uint8_t shift_ = 0;
  bool read_ = false;         // the selected transaction reads
  bool master_acked_ = true;  // master's answer to our last byte
  // The lines as the device sees them.
  bool sda_seen_ = true;
  bool scl_seen_ = true;
  // Timing of the bus.
  bool on_bus_ = false;             // between a start and a stop condition
  bool condition_in_high_ = false;  // a start came during this SCL high
  Time scl_rise_ = 0;
  Time scl_fall_ = 0;
  bool scl_fell_in_transaction_ = false;
  Time start_at_ = 0;
  bool start_hold_open_ = false;  // a start waits for its first clock low
  Time stop_at_ = 0;
  bool stopped_ = false;  // a stop came, and no start since
  Time data_change_ = 0;
  bool data_changed_in_low_ = false;  // the master moved SDA in this SCL low
  Time own_change_ = 0;               // when this device last moved SDA
  bool own_changed_ = false;

  // Last: they end before the handles let go of the nets.
  Connection sda_edges_;
  Connection scl_edges_;
};

}  // namespace sim
