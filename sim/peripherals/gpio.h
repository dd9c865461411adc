// GPIO port 0 (legacy APB access), at 0xE0028000: IO0PIN, IO0SET, IO0DIR,
// IO0CLR. Signals: output latches and directions to the port-0 nets; IO0PIN
// reads the resolved nets.
#pragma once
#include "chip/blocks.h"
#include "peripherals/peripheral.h"

namespace sim {

class Gpio final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = chip::kGpio.base;
  static constexpr std::uint32_t kSize = chip::kGpio.size;

  explicit Gpio(Context& ctx);

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;
  // The pins change only by an event or a write: IO0PIN, IO0SET and IO0DIR
  // read the same until then.
  bool peek(std::uint32_t offset, std::uint64_t tick, Peek& out) const override;

  std::uint32_t latch() const { return latch_; }
  std::uint32_t dir() const { return dir_; }

 private:
  void apply() { ctx_.pins.set_gpio(latch_, dir_); }
  std::uint32_t latch_ = 0;
  std::uint32_t dir_ = 0;
};

}  // namespace sim
