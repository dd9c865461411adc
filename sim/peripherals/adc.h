// A/D converter, at 0xE0034000. For now only AD0STAT, which board
// initialisation writes: no conversion ever runs, so it reads 0. AD0STAT
// is read-only on the chip; a write of 0 (what start-up code does) is
// accepted without effect, any other value is reported. AD0CR, AD0GDR,
// AD0INTEN and AD0DR0-7 are reported as not implemented.
// Clocks and signals: none yet (no conversions, no ADC interrupt).
#pragma once
#include "peripherals/peripheral.h"

namespace sim {

class Adc final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE0034000;
  static constexpr std::uint32_t kSize = 0x4000;

  explicit Adc(Context& ctx);

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

 private:
  std::uint32_t ad0stat_ = 0;  // DONE/OVERRUN/ADINT flags: none without conversions
};

}  // namespace sim
