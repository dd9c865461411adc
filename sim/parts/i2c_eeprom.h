// i2c-eeprom: a 256-byte serial EEPROM on the I2C bus, like a 24C02.
//
// Nets: sda (open drain), scl (input), on the board's pull-ups.
// Keys: sda, scl  PIN  the bus lines (required)
//       addr      INT  7-bit address 0x50 to 0x57 (1010 A2 A1 A0), default 0x50
//       file      PATH raw image of its 256 bytes: read when attached (a
//                      missing file is a blank device, every byte 0xFF) and
//                      written back when the run succeeds (created if missing)
//       khz       100|400  speed class whose timing it checks (default
//                      400, the 24C02 at 2.5-5.5 V; 100 at 1.8 V)
//       pullup    NUMBER  bus pull-up in ohms (default 4.7k)
//       cap       NUMBER  capacitance of each line in farads (default 50p)
// Behaviour: after its address with R/W 0, one word-address byte sets the
// address pointer; data bytes after it go into the page buffer of that
// 8-byte page (wrapping within it) and are written when a stop condition
// follows a whole byte (a repeated start or a stop inside a byte drops
// them). A read (also a current-address read, without the word address)
// sends from the pointer and advances it, wrapping from 255 to 0. The
// self-timed write cycle lasts 5 ms after the stop; meanwhile the device
// does not acknowledge its address (acknowledge polling).
// Timing checked: the bus timing of the speed class (tLOW 1.3/4.7 us,
// tHIGH 0.6/4.0 us, tHD;STA 0.6/4.0 us, tSU;STA 0.6/4.7 us, tSU;STO
// 0.6/4.0 us, tBUF 1.3/4.7 us, tSU;DAT 100/250 ns, tHD;DAT 0, tr at most
// 300/1000 ns at 400/100 kHz); data out 0.9/3.45 us after SCL falls. See
// parts/bus/i2c_slave.h.
// Summary: bytes written, write cycles, bytes read, addresses refused
// during a write cycle, timing violations.
// Not modelled: the WP pin; a write cycle shorter than the 5 ms maximum; a
// power loss during a write cycle (the bytes are stored at the stop).
#pragma once
#include <cstdint>
#include <string>

#include "parts/bus/eeprom_image.h"
#include "parts/bus/i2c_slave.h"
#include "parts/bus/timing_checks.h"
#include "parts/bus/bus_part.h"
#include "parts/part.h"

namespace sim {

class I2cEepromPart final : public BusPart, private I2cTarget {
 public:
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kPageSize = 8;
  static constexpr Time kWriteCycle = 5 * kMillisecond;
  static constexpr std::uint8_t kFirstAddress = 0x50;
  static constexpr std::uint8_t kLastAddress = 0x57;

  I2cEepromPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  void open_outputs(OutputSet& outputs) override;
  std::vector<std::string> output_files() const override;
  std::vector<Figure> figures() const override;

  const EepromImage& memory() const { return memory_; }
  std::uint8_t pointer() const { return pointer_; }
  bool busy() const { return now() < busy_until_; }
  const TimingChecks& checks() const { return checks_; }

 private:
  bool i2c_address(bool read, Time t) override;
  bool i2c_write(std::uint8_t byte, Time t) override;
  std::uint8_t i2c_read(Time t) override;
  void i2c_end(bool stop, bool whole_bytes, Time t) override;

  EepromImage memory_;
  TimingChecks checks_;
  I2cSlave slave_;

  std::uint8_t pointer_ = 0;
  Time busy_until_ = 0;
  // The write in progress: the word address first, then the page buffer.
  bool writing_ = false;
  bool word_address_taken_ = false;
  std::uint8_t page_[kPageSize] = {};
  bool page_used_[kPageSize] = {};
  std::size_t data_bytes_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t write_cycles_ = 0;
  std::uint64_t busy_naks_ = 0;
};

}  // namespace sim
