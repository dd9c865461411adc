// The slave side of an I2C bus, shared by the I2C devices: it watches SDA
// and SCL, recognises start, repeated start and stop conditions anywhere,
// assembles the address and data bytes (SDA sampled on the rising edge of
// SCL), acknowledges for its device and shifts the device's bytes out, and
// otherwise stays off the bus. SDA is only pulled low or released (open
// drain), and only changed just after a falling edge of SCL.
//
// Timing checked, from the datasheets of 100 kHz and 400 kHz parts: the
// clock's low time (tLOW) and high time (tHIGH) of every clock pulse between
// a start and a stop condition. The set-up and hold times of the start and
// stop conditions and of data are not checked; neither are clock stretching,
// arbitration or 10-bit addresses (none of these devices has them).
#pragma once
#include <cstdint>

#include "core/time.h"
#include "core/connection.h"
#include "parts/bus/timing_checks.h"
#include "parts/part.h"

namespace sim {

// Minimum clock low and high times of a bus speed class.
struct I2cTiming {
  Time low_min;
  Time high_min;
};
inline constexpr I2cTiming kI2cStandardMode{4700 * kNanosecond, 4000 * kNanosecond};  // 100 kHz
inline constexpr I2cTiming kI2cFastMode{1300 * kNanosecond, 600 * kNanosecond};       // 400 kHz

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
           TimingChecks& checks);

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

  void on_sda(Time t, bool level);
  void on_scl(Time t, bool level);
  void on_scl_fall(Time t);
  void end_transaction(bool stop, Time t);
  void drive_read_bit();

  PinHandle sda_;
  PinHandle scl_;
  std::uint8_t address_;
  I2cTarget& target_;
  I2cTiming timing_;
  TimingChecks& checks_;

  State state_ = State::Idle;
  bool selected_ = false;
  // Rising clock edges of the current byte: 0..8 data bits, 9 once the
  // acknowledge clock has risen.
  unsigned bit_ = 0;
  unsigned bit_at_rise_ = 0;  // bit_ before the latest rising edge
  std::uint8_t shift_ = 0;
  bool read_ = false;         // the selected transaction reads
  bool master_acked_ = true;  // master's answer to our last byte
  // Timing of the clock.
  bool on_bus_ = false;             // between a start and a stop condition
  bool condition_in_high_ = false;  // a start came during this SCL high
  Time scl_rise_ = 0;
  Time scl_fall_ = 0;
  bool scl_fell_in_transaction_ = false;

  // Last: they end before the handles let go of the nets.
  Connection sda_edges_;
  Connection scl_edges_;
};

}  // namespace sim
