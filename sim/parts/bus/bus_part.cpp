/*
 * Builds I2C and SPI slaves from a part's configuration, giving each line its pin role and passing
 * on the checked bus keys.
 */
#include "parts/bus/bus_part.h"

#include "parts/bus/bus_keys.h"

namespace sim {

I2cSlave BusPart::i2c_slave(const PartConfig& cfg, std::uint8_t first, std::uint8_t last, I2cTarget& target,
                            TimingChecks& checks) {
  // Constructed directly in the caller's object: the slave's edge callbacks keep its this pointer,
  // so it must not be moved afterwards.
  return I2cSlave(make_pin(cfg, "sda", PinRole::OpenDrain), make_pin(cfg, "scl", PinRole::Input),
                  bus_keys::i2c_address(cfg, first, last), target, bus_keys::i2c_timing(cfg), bus_keys::i2c_lines(cfg),
                  ctx_.scheduler, checks);
}

SpiSlave BusPart::spi_slave(const PartConfig& cfg, SpiTarget& target, const SpiTiming& timing, TimingChecks& checks) {
  return SpiSlave(cfg.has("cs") ? make_pin(cfg, "cs", PinRole::Input) : PinHandle(),
                  make_pin(cfg, "clk", PinRole::Input), make_pin(cfg, "mosi", PinRole::Input),
                  make_pin(cfg, "miso", PinRole::TriState), bus_keys::spi_mode(cfg), target, timing, ctx_.scheduler,
                  checks);
}

}  // namespace sim
