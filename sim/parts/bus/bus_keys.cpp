/*
 * Declares the wiring keys of I2C, SPI and 1-Wire devices and turns their configured values into
 * what the bus slaves take. The lists give each key its type, default and help text. The readers
 * fetch the same keys by name from a PartConfig and check the numeric ranges, so a key renamed in
 * a list must be renamed in its reader too.
 */
#include "parts/bus/bus_keys.h"

#include <cstdio>

namespace sim::bus_keys {

namespace {
// Text, not numbers: khz is a choice key, and i2c_timing compares its text with the same constant.
constexpr const char* kFastKhz = "400";
constexpr const char* kStandardKhz = "100";
constexpr std::int64_t kModes = 4;
// A usual pull-up and a short bus: the lines rise from 30 % to 70 % in some
// 200 ns, inside both classes' limits.
constexpr const char* kDefaultPullup = "4.7k";
constexpr const char* kDefaultBusCap = "50p";
}  // namespace

std::vector<KeySpec> i2c(const std::string& default_addr, const std::string& addr_range) {
  return {
      KeySpec("sda", ValueType::Pin, "the data line (open drain)").needed(),
      KeySpec("scl", ValueType::Pin, "the clock line").needed(),
      KeySpec("addr", ValueType::Integer, "7-bit address, " + addr_range).defaults(default_addr),
      KeySpec("khz", ValueType::Choice, "bus speed class whose timing it checks")
          .one_of({kFastKhz, kStandardKhz})
          .defaults(kFastKhz),
      KeySpec("pullup", ValueType::Number, "the bus pull-up resistors").units("ohm").defaults(kDefaultPullup),
      KeySpec("cap", ValueType::Number, "the capacitance of each bus line").units("F").defaults(kDefaultBusCap),
  };
}

I2cLines i2c_lines(const PartConfig& cfg) {
  const double r = cfg.number("pullup");
  const double c = cfg.number("cap");
  // The negated comparisons refuse a NaN as well. A capacitance of 0 passes and makes the lines
  // rise without delay.
  if (!(r > 0)) cfg.fail("pullup", "must be more than 0 ohm");
  if (!(c >= 0)) cfg.fail("cap", "must be 0 F or more");
  return I2cLines{r, c};
}

std::uint8_t i2c_address(const PartConfig& cfg, std::uint8_t first, std::uint8_t last) {
  const std::int64_t a = cfg.integer("addr");
  // Compared at full width before the cast: 0x150 cut to eight bits would be 0x50 and could pass
  // as a valid address.
  if (a < first || a > last) {
    char range[48];
    std::snprintf(range, sizeof range, "must be 0x%02X to 0x%02X (a 7-bit address)", first, last);
    cfg.fail("addr", range);
  }
  return static_cast<std::uint8_t>(a);
}

const I2cTiming& i2c_timing(const PartConfig& cfg) {
  // Any value but 100 selects fast mode. The reference is to a namespace constant, so it outlives
  // cfg.
  return cfg.text("khz") == kStandardKhz ? kI2cStandardMode : kI2cFastMode;
}

// cs is neither needed nor given a default, so BusPart::spi_slave asks whether it is present
// before making its pin.
std::vector<KeySpec> spi(const std::string& default_mode) {
  return {
      KeySpec("cs", ValueType::Pin, "chip select, active low (none: always selected)"),
      KeySpec("clk", ValueType::Pin, "the clock").needed(),
      KeySpec("mosi", ValueType::Pin, "data into the device").needed(),
      KeySpec("miso", ValueType::Pin, "data out of the device (driven only while it sends)").needed(),
      KeySpec("mode", ValueType::Integer, "SPI mode 0 to 3: clock polarity (bit 1) and phase (bit 0)")
          .defaults(default_mode),
      KeySpec("order", ValueType::Choice, "bit order of a byte").one_of({"msb", "lsb"}).defaults("msb"),
  };
}

int spi_mode(const PartConfig& cfg) {
  const std::int64_t m = cfg.integer("mode");
  if (m < 0 || m >= kModes) cfg.fail("mode", "must be 0 to 3");
  return static_cast<int>(m);
}

bool spi_lsb_first(const PartConfig& cfg) { return cfg.text("order") == "lsb"; }

std::vector<KeySpec> onewire() { return {KeySpec("pin", ValueType::Pin, "the 1-Wire line (open drain)").needed()}; }

}  // namespace sim::bus_keys
