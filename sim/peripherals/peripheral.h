// Base of every on-chip peripheral model and the services they share.
//
// A model is a state struct with a read(offset)/write(offset, value)
// switch in which every register is named once; after every change it
// recomputes its interrupt request and pin outputs. Registers are 32-bit;
// the bus hands over word-aligned offsets. A register or mode a model does
// not implement goes to the Reporter (once per register), never silently.
#pragma once
#include "board/board_facts.h"
#include <cstdint>
#include <functional>
#include <string>

#include "core/clock.h"
#include "core/reporter.h"
#include "core/scheduler.h"
#include "pins/port0.h"

namespace sim {

// Interrupt request inputs of the VIC, by source number 0..31.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void set_source(unsigned source, bool asserted) = 0;
};

// Processor power modes requested through PCON.
enum class PowerMode { Run, Idle, PowerDown };

struct Context {
  Clock& clock;
  Scheduler& scheduler;
  Reporter& report;
  Port0& pins;
  InterruptSink* irq = nullptr;                   // the VIC; set once it exists
  std::function<void(PowerMode)> set_power_mode;  // the CPU; set by the board
};

// VIC source numbers of the LPC2103 (the blocks' lines from board_facts.h).
namespace vic_source {
inline constexpr unsigned kWdt = board_facts::kWdt.vic_line;
inline constexpr unsigned kSoftware = 1;
inline constexpr unsigned kArmCore0 = 2;
inline constexpr unsigned kArmCore1 = 3;
inline constexpr unsigned kTimer0 = board_facts::kTimer0.vic_line;
inline constexpr unsigned kTimer1 = board_facts::kTimer1.vic_line;
inline constexpr unsigned kUart0 = board_facts::kUart0.vic_line;
inline constexpr unsigned kUart1 = board_facts::kUart1.vic_line;
inline constexpr unsigned kI2c0 = board_facts::kI2c0.vic_line;
inline constexpr unsigned kSpi0 = board_facts::kSpi0.vic_line;
inline constexpr unsigned kSsp = board_facts::kSsp.vic_line;
inline constexpr unsigned kPll = board_facts::kSysCon.vic_line;
inline constexpr unsigned kRtc = board_facts::kRtc.vic_line;
inline constexpr unsigned kEint0 = 14;
inline constexpr unsigned kEint1 = 15;
inline constexpr unsigned kEint2 = 16;
inline constexpr unsigned kAdc = board_facts::kAdc.vic_line;
inline constexpr unsigned kI2c1 = board_facts::kI2c1.vic_line;
inline constexpr unsigned kTimer2 = board_facts::kTimer2.vic_line;
inline constexpr unsigned kTimer3 = board_facts::kTimer3.vic_line;
}  // namespace vic_source

class Peripheral {
 public:
  Peripheral(Context& ctx, std::string name, std::uint32_t base, std::uint32_t size)
      : ctx_(ctx), name_(std::move(name)), base_(base), size_(size) {}
  virtual ~Peripheral() = default;
  Peripheral(const Peripheral&) = delete;
  Peripheral& operator=(const Peripheral&) = delete;

  // Word-aligned offset from base().
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  // Power-on reset values.
  virtual void reset() {}

  // What a read of `offset` by the core at PCLK tick `tick` (now or later)
  // would return, if no event runs and nothing is written before then, and
  // the first tick at which that may change (`stable_until`, later than
  // `tick`; kForever when only an event or a write can change it). False
  // when the model cannot tell or the read itself changes something: then
  // the core reads as usual. It changes nothing in the model. The run loop
  // asks it to skip the iterations of a loop that only polls.
  // A counter may also say that from `stable_until` on it counts up by one
  // every `step` ticks, `steps` times in all, with nothing else changing it
  // (step 0: no such promise). A value that changes may also be bounded:
  // read at any tick from `tick` on, it is at most `at_most`, if no event
  // runs and nothing is written before then.
  struct Peek {
    std::uint32_t value = 0;
    std::uint64_t stable_until = 0;
    std::uint64_t step = 0;
    std::uint64_t steps = 0;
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

 protected:
  // Report an access to a register the model does not implement; reads give 0.
  std::uint32_t unimplemented_read(std::uint32_t offset, const char* reg = nullptr) {
    ctx_.report.unimplemented(name_, base_ + offset,
                              reg ? std::string("register ") + reg + " (read)" : "register (read)");
    return 0;
  }
  void unimplemented_write(std::uint32_t offset, const char* reg = nullptr) {
    ctx_.report.unimplemented(name_, base_ + offset,
                              reg ? std::string("register ") + reg + " (write)" : "register (write)");
  }
  void unimplemented_feature(std::uint32_t offset, const std::string& what) {
    ctx_.report.unimplemented(name_, base_ + offset, what);
  }
  void raise_irq(unsigned source, bool asserted) {
    if (ctx_.irq) ctx_.irq->set_source(source, asserted);
  }

  Context& ctx_;

 private:
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
};

// A block that exists on the chip but has no model: every access is reported.
class UnmodelledBlock final : public Peripheral {
 public:
  using Peripheral::Peripheral;
  std::uint32_t read(std::uint32_t offset) override { return unimplemented_read(offset); }
  void write(std::uint32_t offset, std::uint32_t) override { unimplemented_write(offset); }
};

}  // namespace sim
