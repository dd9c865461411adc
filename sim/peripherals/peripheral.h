// Base of every on-chip peripheral model and the services they share.
//
// A model is a state struct with a read(offset)/write(offset, value)
// switch in which every register is named once; after every change it
// recomputes its interrupt request and pin outputs. Registers are 32-bit;
// the bus hands over word-aligned offsets (the bus-facing half,
// chip/bus_device.h). A register or mode a model does not implement goes
// to the Reporter (once per register), never silently.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "chip/bus_device.h"
#include "core/clock.h"
#include "core/reporter.h"
#include "core/scheduler.h"
#include "pins/port0.h"

namespace sim {

struct Context {
  Clock& clock;
  Scheduler& scheduler;
  Reporter& report;
  Port0& pins;
  InterruptSink* irq = nullptr;                   // the VIC; set once it exists
  std::function<void(PowerMode)> set_power_mode;  // the CPU; set by the board
};

class Peripheral : public BusDevice {
 public:
  Peripheral(Context& ctx, std::string name, std::uint32_t base, std::uint32_t size)
      : BusDevice(std::move(name), base, size), ctx_(ctx) {}

  // Power-on reset values.
  virtual void reset() {}

 protected:
  // Report an access to a register the model does not implement; reads give 0.
  std::uint32_t unimplemented_read(std::uint32_t offset, const char* reg = nullptr) {
    ctx_.report.unimplemented(name(), base() + offset,
                              reg ? std::string("register ") + reg + " (read)" : "register (read)");
    return 0;
  }
  void unimplemented_write(std::uint32_t offset, const char* reg = nullptr) {
    ctx_.report.unimplemented(name(), base() + offset,
                              reg ? std::string("register ") + reg + " (write)" : "register (write)");
  }
  void unimplemented_feature(std::uint32_t offset, const std::string& what) {
    ctx_.report.unimplemented(name(), base() + offset, what);
  }
  void raise_irq(unsigned source, bool asserted) {
    if (ctx_.irq) ctx_.irq->set_source(source, asserted);
  }

  Context& ctx_;
};

// A block that exists on the chip but has no model: every access is reported.
class UnmodelledBlock final : public Peripheral {
 public:
  using Peripheral::Peripheral;
  std::uint32_t read(std::uint32_t offset) override { return unimplemented_read(offset); }
  void write(std::uint32_t offset, std::uint32_t) override { unimplemented_write(offset); }
};

}  // namespace sim
