// i2c-sensor: a digital thermometer on the I2C bus, like an LM75.
//
// Nets: sda (open drain), scl (input), on the board's pull-ups.
// Keys: sda, scl  PIN  the bus lines (required)
//       addr      INT  7-bit address 0x48 to 0x4F (1001 A2 A1 A0), default 0x48
//       temp      NUMBER  temperature in degrees Celsius (default 25);
//                      set_temperature() changes it while running
//       khz       100|400  speed class whose timing it checks (default 400)
//       pullup    NUMBER  bus pull-up in ohms (default 4.7k)
//       cap       NUMBER  capacitance of each line in farads (default 50p)
// Registers, chosen by the pointer register (the first byte of a write, bits
// 1-0): 0 temperature (two bytes, read only),
// 1 configuration (one byte), 2 THYST and 3 TOS (two bytes each, defaults
// 75 and 80 degrees). Temperatures are 9-bit two's complement in the top
// bits of the two bytes, 0.5 degree a step (23.5 reads 0x17 0x80): the
// temperature rounded down to a step, within -55..125. Bytes after the
// pointer are written to the register it selects, most significant first.
// A read sends the register at the pointer, most significant byte first,
// and sends it again for as long as the master reads on. The pointer stays
// until written again: a master writes it, then reads after a repeated
// start. Configuration bit 0 (shutdown) freezes the temperature register.
// Timing checked: the bus timing of the speed class and the lines' rise
// (see parts/bus/i2c_slave.h). A pointer byte with any of bits 7:2 set is a
// protocol violation (only pointers 0 to 3 exist); the device then goes by
// bits 1-0.
// Summary: bytes read and written, the temperature, timing and protocol
// violations.
// Not modelled: the OS output and its comparator and interrupt modes, the
// fault queue, the 100 ms conversion period (a read gives the temperature
// as last set).
#pragma once
#include <cstdint>
#include <string>

#include "parts/bus/i2c_slave.h"
#include "parts/bus/timing_checks.h"
#include "parts/bus/bus_part.h"
#include "parts/part.h"

namespace sim {

class I2cSensorPart final : public BusPart, private I2cTarget {
 public:
  static constexpr std::uint8_t kFirstAddress = 0x48;
  static constexpr std::uint8_t kLastAddress = 0x4F;
  enum Register : std::uint8_t { kTemperature = 0, kConfiguration = 1, kThyst = 2, kTos = 3 };

  I2cSensorPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  void set_temperature(double celsius) { temp_ = celsius; }
  double temperature() const { return temp_; }
  // A register's value (the configuration in the low byte).
  std::uint16_t reg(Register r) const;
  std::uint8_t pointer() const { return pointer_; }
  const TimingChecks& checks() const { return checks_; }

  // The two-byte register value of a temperature.
  static std::uint16_t encode(double celsius);

 private:
  bool i2c_address(bool read, Time t) override;
  bool i2c_write(std::uint8_t byte, Time t) override;
  std::uint8_t i2c_read(Time t) override;
  void i2c_end(bool, bool, Time) override {}

  TimingChecks checks_;
  I2cSlave slave_;

  double temp_;
  std::uint16_t frozen_ = 0;  // the temperature register while shut down
  std::uint8_t config_ = 0;
  std::uint16_t thyst_ = 0;
  std::uint16_t tos_ = 0;
  std::uint8_t pointer_ = kTemperature;
  bool pointer_next_ = false;  // the next byte written is the pointer
  unsigned byte_ = 0;          // bytes moved since the address
  std::uint64_t reads_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace sim
