// The bus-facing half of an on-chip block: what the core sees of it (a
// window of 32-bit registers read and written at word-aligned offsets, and
// a side-effect-free look ahead at a read), the VIC's interrupt inputs and
// the processor power modes. Peripheral (peripherals/peripheral.h) builds
// the models on it; the engine knows only this half.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "chip/blocks.h"

namespace sim {

// Interrupt request inputs of the VIC, by source number 0..31.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void set_source(unsigned source, bool asserted) = 0;
};

// Processor power modes requested through PCON.
enum class PowerMode { Run, Idle, PowerDown };

// VIC source numbers of the LPC2103 (the blocks' lines from chip/blocks.h).
namespace vic_source {
inline constexpr unsigned kWdt = chip::kWdt.vic_line;
inline constexpr unsigned kSoftware = 1;
inline constexpr unsigned kArmCore0 = 2;
inline constexpr unsigned kArmCore1 = 3;
inline constexpr unsigned kTimer0 = chip::kTimer0.vic_line;
inline constexpr unsigned kTimer1 = chip::kTimer1.vic_line;
inline constexpr unsigned kUart0 = chip::kUart0.vic_line;
inline constexpr unsigned kUart1 = chip::kUart1.vic_line;
inline constexpr unsigned kI2c0 = chip::kI2c0.vic_line;
inline constexpr unsigned kSpi0 = chip::kSpi0.vic_line;
inline constexpr unsigned kSsp = chip::kSsp.vic_line;
inline constexpr unsigned kPll = chip::kSysCon.vic_line;
inline constexpr unsigned kRtc = chip::kRtc.vic_line;
inline constexpr unsigned kEint0 = 14;
inline constexpr unsigned kEint1 = 15;
inline constexpr unsigned kEint2 = 16;
inline constexpr unsigned kAdc = chip::kAdc.vic_line;
inline constexpr unsigned kI2c1 = chip::kI2c1.vic_line;
inline constexpr unsigned kTimer2 = chip::kTimer2.vic_line;
inline constexpr unsigned kTimer3 = chip::kTimer3.vic_line;
}  // namespace vic_source

class BusDevice {
 public:
  BusDevice(std::string name, std::uint32_t base, std::uint32_t size)
      : name_(std::move(name)), base_(base), size_(size) {}
  virtual ~BusDevice() = default;
  BusDevice(const BusDevice&) = delete;
  BusDevice& operator=(const BusDevice&) = delete;

  // Word-aligned offset from base().
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;

  // What a read of `offset` by the core at PCLK tick `tick` (now or later)
  // would return, if no event runs and nothing is written before then, and
  // the first tick at which that may change (`stable_until`, later than
  // `tick`; kForever when only an event or a write can change it). False
  // when the device cannot tell or the read itself changes something: then
  // the core reads as usual. It changes nothing in the device. The run loop
  // asks it to skip the iterations of a loop that only polls.
  // A counter may also say that from `stable_until` on it counts up by one
  // every `step` ticks, `steps` times in all, with nothing else changing it
  // (step 0: no such promise). A counter that then starts again at 0 may say
  // so too (`modulus` M, 0: no such promise): from `stable_until` on it is
  // (value + 1 + (tick - stable_until) / step) mod M, value + steps being
  // M - 1, for as long as nothing else changes it. A value that changes may also be bounded:
  // read at any tick from `tick` on, it is at most `at_most`, if no event
  // runs and nothing is written before then.
  struct Peek {
    std::uint32_t value = 0;
    std::uint64_t stable_until = 0;
    std::uint64_t step = 0;
    std::uint64_t steps = 0;
    std::uint64_t modulus = 0;
    std::uint32_t at_most = 0xFFFFFFFFu;
  };
  static constexpr std::uint64_t kForever = ~std::uint64_t{0};
  virtual bool peek(std::uint32_t offset, std::uint64_t tick, Peek& out) const {
    (void)offset;
    (void)tick;
    (void)out;
    return false;
  }

  const std::string& name() const { return name_; }
  std::uint32_t base() const { return base_; }
  std::uint32_t size() const { return size_; }

 private:
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
};

}  // namespace sim
