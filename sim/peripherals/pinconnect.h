// Pin connect block, at 0xE002C000: PINSEL0 (P0.0-P0.15) and PINSEL1
// (P0.16-P0.31), two bits a pin. Signals: the function of each net.
#pragma once
#include "chip/blocks.h"
#include "peripherals/peripheral.h"

namespace sim {

class PinConnect final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = chip::kPinConnect.base;
  static constexpr std::uint32_t kSize = chip::kPinConnect.size;

  explicit PinConnect(Context& ctx);

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

 private:
  void apply(unsigned first_pin, std::uint32_t value);
  std::uint32_t pinsel0_ = 0;
  std::uint32_t pinsel1_ = 0;
};

}  // namespace sim
