// spi-adc: an 8-channel 10-bit analog-to-digital converter on SPI, like an
// MCP3008, full duplex.
//
// Nets: cs, clk, mosi (DIN) inputs; miso (DOUT) tri-state, driven only
//       while the result goes out.
// Keys: cs    PIN  chip select, active low (none: always selected)
//       clk, mosi, miso  PIN  (required)
//       mode  INT  SPI mode 0 to 3 (default 0; the MCP3008 works in 0 and 3)
//       order msb|lsb  accepted for uniform wiring; the converter's protocol
//             is bit by bit and does not depend on it
//       vref  NUMBER  reference voltage in volts (default 3.3)
//       ch0 .. ch7  NUMBER  each channel's input in volts (default 0);
//             set_input() changes them while running
// Protocol, bit by bit after the chip select falls: leading zeros, a start
// bit (the first 1), SGL/DIFF, D2, D1, D0; one more clock completes the
// sample, then the device sends a null bit (0) and the 10-bit result most
// significant bit first, then the result again least significant bit first
// (from B1), then zeros. The usual three-byte exchange 0x01, 0x80 | ch << 4,
// 0x00 returns the result in the low two bits of the second byte and the
// third byte. Single-ended: the channel against ground; differential (SGL/
// DIFF 0): D2-D0 select the pair CH0-CH1, CH1-CH0, CH2-CH3, ... and a
// negative difference reads 0. The result is floor(1024 * vin / vref),
// held within 0..1023.
// Timing checked at the board's 3.3 V, where the converter is taken as no
// faster than at 2.7 V (1.35 MHz; the datasheet gives no 3.3 V figures): tHI
// and tLO of the clock at least 370 ns, the chip select's set-up before the
// first clock (tSUCS) 100 ns, and its disable time between conversions
// (tCSH) 270 ns. Data out is valid tDO = 200 ns after the clock falls.
// Summary: conversions, timing violations.
// Not modelled: the minimum clock rate (a slow clock lets the sample droop on
// a real part), the conversion's error budget.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "parts/bus/spi_slave.h"
#include "parts/bus/timing_checks.h"
#include "parts/bus/bus_part.h"
#include "parts/part.h"

namespace sim {

class SpiAdcPart final : public BusPart, private SpiTarget {
 public:
  static constexpr int kChannels = 8;
  static constexpr int kBits = 10;
  static constexpr int kMaxCode = (1 << kBits) - 1;
  // At the board's 3.3 V no faster than at 2.7 V (1.35 MHz): the datasheet
  // gives no 3.3 V figures.
  static constexpr SpiTiming kTiming{.high_min = 370 * kNanosecond,
                                     .low_min = 370 * kNanosecond,
                                     .cs_setup = 100 * kNanosecond,
                                     .cs_hold = 0,
                                     .cs_disable = 270 * kNanosecond,
                                     .output_valid = 200 * kNanosecond};

  SpiAdcPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  void set_input(int channel, double volts) { inputs_.at(static_cast<std::size_t>(channel)) = volts; }
  double input(int channel) const { return inputs_.at(static_cast<std::size_t>(channel)); }
  // The code a conversion of this selection gives.
  int code(bool single, int select) const;
  const TimingChecks& checks() const { return checks_; }

 private:
  void spi_select(Time t) override;
  void spi_deselect(unsigned bits, Time t) override;
  void spi_in(bool bit, Time t) override;
  std::optional<bool> spi_out(Time t) override;

  TimingChecks checks_;
  double vref_;
  std::array<double, kChannels> inputs_;
  SpiSlave slave_;

  // Bits taken in since the start bit: 0 waiting for it, then 1 (the start
  // bit), 2..5 SGL/DIFF, D2, D1, D0, then the sample clock.
  int in_bits_ = 0;
  unsigned config_ = 0;
  int result_ = 0;
  int out_index_ = -1;  // bits sent since the null bit's turn; -1 before
  std::uint64_t conversions_ = 0;
};

}  // namespace sim
