// The keys every device of a bus takes, described once so that wiring reads
// the same for each: I2C `sda`, `scl`, `addr`, `khz`, `pullup`, `cap`; SPI `cs` (optional),
// `clk`, `mosi` (data into the device), `miso` (data out of it), `mode`
// (0 to 3), `order` (msb or lsb); 1-Wire `pin`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "parts/bus/i2c_slave.h"
#include "parts/registry.h"

namespace sim::bus_keys {

// sda, scl, addr (7-bit, default `addr`), khz (400 or 100).
std::vector<KeySpec> i2c(const std::string& default_addr, const std::string& addr_range);
// The 7-bit address, checked against [first, last] (WiringError).
std::uint8_t i2c_address(const PartConfig& cfg, std::uint8_t first, std::uint8_t last);
// The timing limits of the `khz` speed class.
const I2cTiming& i2c_timing(const PartConfig& cfg);
// The lines' `pullup` and `cap` (WiringError when out of range).
I2cLines i2c_lines(const PartConfig& cfg);

// cs, clk, mosi, miso, mode, order.
std::vector<KeySpec> spi(const std::string& default_mode);
int spi_mode(const PartConfig& cfg);
bool spi_lsb_first(const PartConfig& cfg);

// pin.
std::vector<KeySpec> onewire();

}  // namespace sim::bus_keys
