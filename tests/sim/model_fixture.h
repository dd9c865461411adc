// A bare set of simulator services for testing one model on its own: no
// CPU; the test advances the clock itself and runs due events.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/clock.h"
#include "core/reporter.h"
#include "core/scheduler.h"
#include "peripherals/peripheral.h"
#include "pins/port0.h"

namespace sim::testing {

// Records the VIC source lines a model drives.
class RecordingIrq : public InterruptSink {
 public:
  void set_source(unsigned source, bool asserted) override {
    if (asserted)
      lines |= 1u << source;
    else
      lines &= ~(1u << source);
  }
  bool asserted(unsigned source) const { return lines & (1u << source); }
  std::uint32_t lines = 0;
};

struct ModelFixture {
  std::ostringstream log;
  Clock clock;
  Scheduler scheduler;
  Reporter report{&log};
  Port0 pins{clock, report};
  RecordingIrq irq;
  PowerMode last_power_mode = PowerMode::Run;
  Context ctx{clock, scheduler, report, pins, &irq, [this](PowerMode m) { last_power_mode = m; }};

  ModelFixture() { report.set_strict(true); }

  // Moves simulated time forward by `cycles` CCLK cycles, running events.
  void step_cycles(std::uint64_t cycles) {
    const std::uint64_t end = clock.cycles() + cycles;
    while (true) {
      const Time next = scheduler.next_time();
      const std::uint64_t next_cycle = next == kTimeNever ? end + 1 : clock.cycle_at_or_after(next);
      if (next_cycle > end) break;
      if (next_cycle > clock.cycles()) clock.add_cycles(next_cycle - clock.cycles());
      scheduler.run_due(clock.now());
    }
    clock.add_cycles(end - clock.cycles());
    scheduler.run_due(clock.now());
  }
  void step_time(Time t) { step_cycles(clock.cycle_at_or_after(clock.now() + t) - clock.cycles()); }
};

// One access to something a model does not implement, and the text its
// report must contain.
struct Unimplemented {
  const char* name;
  std::uint32_t offset, value;
  bool is_write;
  const char* text;
};

// Makes the access on `model` and checks it gives exactly one strict-mode
// report naming `c.text` (a read gives 0).
inline void expect_reported(ModelFixture& f, Peripheral& model, const Unimplemented& c) {
  if (c.is_write) {
    model.write(c.offset, c.value);
  } else {
    EXPECT_EQ(model.read(c.offset), 0u);
  }
  ASSERT_EQ(f.report.errors().size(), 1u);
  EXPECT_NE(f.report.errors()[0].find(c.text), std::string::npos) << f.report.errors()[0];
}

}  // namespace sim::testing
