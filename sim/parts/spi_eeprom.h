// spi-eeprom: a 512-byte serial EEPROM on SPI, like a 25LC040.
//
// Nets: cs, clk, mosi (SI: data into the device) inputs; miso (SO: data
//       out of it) tri-state, driven only while the device sends.
// Keys: cs    PIN  chip select, active low (none: always selected)
//       clk, mosi, miso  PIN  (required)
//       mode  INT  SPI mode 0 to 3 (default 0; the 25LC040 works in 0 and 3)
//       order msb|lsb  bit order (default msb)
//       file  PATH raw image of its 512 bytes, kept between runs as for
//             i2c-eeprom (missing: a blank device)
// Instructions (the first byte after the chip select falls):
//   READ  0000 A8 011: an address byte follows; the bytes from there come
//         out for as long as the clock runs, wrapping from 511 to 0
//   WRITE 0000 A8 010: an address byte, then up to 16 bytes into that
//         16-byte page (wrapping within it); written when the chip select
//         rises after a whole byte; needs the write enable latch
//   WREN 0x06 / WRDI 0x04: set / reset the write enable latch (WEL)
//   RDSR 0x05: the status register, repeated while clocked
//   WRSR 0x01: the next byte sets the block protection (bits 3-2); needs WEL
// Status register: bit 0 WIP (write in progress), bit 1 WEL, bits 3-2 BP1,
// BP0 (protect none, the upper quarter 0x180-0x1FF, the upper half
// 0x100-0x1FF, or all); the other bits read 0. A write or WRSR starts a
// 5 ms write cycle; during it only RDSR is obeyed, and at its end WIP and
// WEL clear. A write into a protected block is ignored (WEL still clears).
// Instruction bit 3 is A8 in READ and WRITE and a don't-care bit in the
// others (WREN may come as 0x06 or 0x0E).
// Timing checked, at the board's 3.3 V (the 2.5-4.5 V figures, 5 MHz): the
// clock's tHI and tLO at least 100 ns, the chip select's set-up tCSS
// 100 ns, its hold after the last clock edge tCSH 200 ns, and its disable
// time between selections tCSD 50 ns. Data out is valid tV = 100 ns after
// the clock edge that shifts it.
// Summary: bytes written, write cycles, bytes read, timing violations.
// Not modelled: the HOLD and WP pins; a write cycle shorter than 5 ms.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "parts/bus/eeprom_image.h"
#include "parts/bus/spi_slave.h"
#include "parts/bus/timing_checks.h"
#include "parts/bus/bus_part.h"
#include "parts/part.h"

namespace sim {

class SpiEepromPart final : public BusPart, private SpiByteTarget {
 public:
  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kPageSize = 16;
  static constexpr Time kWriteCycle = 5 * kMillisecond;
  // At the board's 3.3 V (the 2.5-4.5 V column: 5 MHz).
  static constexpr SpiTiming kTiming{.high_min = 100 * kNanosecond,
                                     .low_min = 100 * kNanosecond,
                                     .cs_setup = 100 * kNanosecond,
                                     .cs_hold = 200 * kNanosecond,
                                     .cs_disable = 50 * kNanosecond,
                                     .output_valid = 100 * kNanosecond};
  // Instructions and status bits.
  static constexpr std::uint8_t kRead = 0x03;
  static constexpr std::uint8_t kWrite = 0x02;
  static constexpr std::uint8_t kAddress8 = 0x08;  // A8 in the READ and WRITE instructions
  static constexpr std::uint8_t kWrdi = 0x04;
  static constexpr std::uint8_t kWren = 0x06;
  static constexpr std::uint8_t kRdsr = 0x05;
  static constexpr std::uint8_t kWrsr = 0x01;
  static constexpr std::uint8_t kWip = 0x01;
  static constexpr std::uint8_t kWel = 0x02;
  static constexpr std::uint8_t kBlockProtect = 0x0C;

  SpiEepromPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  void open_outputs(OutputSet& outputs) override;
  std::vector<std::string> output_files() const override;
  std::vector<Figure> figures() const override;

  const EepromImage& memory() const { return memory_; }
  // The status register as RDSR reads it now.
  std::uint8_t status() { return status_at(now()); }
  const TimingChecks& checks() const { return checks_; }

 private:
  enum class Phase { Instruction, Address, ReadData, WriteData, Status, StatusWrite, Ignore };

  void on_select(Time t) override;
  void on_deselect(bool whole_bytes, Time t) override;
  void on_byte(std::uint8_t byte, Time t) override;
  std::optional<std::uint8_t> next_out(Time t) override;
  void finish_cycle(Time now);
  std::uint8_t status_at(Time now);
  bool protected_address(std::size_t a) const;

  EepromImage memory_;
  TimingChecks checks_;
  SpiSlave slave_;

  Phase phase_ = Phase::Instruction;
  std::uint8_t instruction_ = 0;
  std::size_t address_ = 0;
  std::uint8_t status_ = 0;  // WEL and BP; WIP comes from busy_until_
  Time busy_until_ = 0;
  bool cycle_pending_ = false;  // WIP and WEL clear when the cycle ends
  std::uint8_t page_[kPageSize] = {};
  bool page_used_[kPageSize] = {};
  std::size_t data_bytes_ = 0;
  std::optional<std::uint8_t> new_status_;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t write_cycles_ = 0;
};

}  // namespace sim
