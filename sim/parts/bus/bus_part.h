// A device on a bus: its slave built from the bus's keys (see bus_keys.h),
// so that each I2C and SPI device wires its lines the same way.
#pragma once
#include <cstdint>

#include "parts/bus/i2c_slave.h"
#include "parts/bus/spi_slave.h"
#include "parts/bus/timing_checks.h"
#include "parts/part.h"

namespace sim {

class BusPart : public Part {
 protected:
  using Part::Part;

  // sda (open drain), scl, addr within [first, last], khz, pullup, cap.
  I2cSlave i2c_slave(const PartConfig& cfg, std::uint8_t first, std::uint8_t last, I2cTarget& target,
                     TimingChecks& checks);
  // cs (optional: without it the device is always selected), clk, mosi,
  // miso (driven only while selected), mode.
  SpiSlave spi_slave(const PartConfig& cfg, SpiTarget& target, const SpiTiming& timing, TimingChecks& checks);
};

}  // namespace sim
