// The 32 pins of port 0 as nets.
//
// A net resolves from three sides:
//  - the chip: the GPIO output latch when the pin is a GPIO output, or a
//    peripheral's output (TXD0, a match output) when the pin-select
//    registers give the pin to that peripheral; nothing when it is an input;
//  - the parts wired to it: push-pull drivers and open-drain pull-downs;
//  - the board: a weak pull-up on every port-0 pin (so an undriven line,
//    such as an idle serial input, reads high), or a pull-down or none.
// A low driver wins over a high one (a conflict between push-pull drivers
// is reported). Every change of a net is time-stamped and told to its
// listeners (traces, analysers, parts).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/time.h"

namespace sim {

class Clock;
class Reporter;

enum class Drive : std::uint8_t {
  Released,  // not driving
  High,      // push-pull high
  Low,       // push-pull low
  OpenDrainLow,
};

enum class Pull : std::uint8_t { Up, Down, None };

class Net {
 public:
  using Listener = std::function<void(Time, bool level)>;

  Net(int index, const Clock& clock, Reporter& report);

  int index() const { return index_; }
  const std::string& name() const { return name_; }
  bool level() const { return level_; }
  // True when something (chip or part) drives the net.
  bool driven() const;
  bool chip_driving() const { return chip_ != Drive::Released; }

  void add_listener(Listener l) { listeners_.push_back(std::move(l)); }

  // Parts: each gets a driver slot.
  int add_driver(const std::string& owner);
  void drive(int driver, Drive d);

  void set_pull(Pull p);
  Pull pull() const { return pull_; }

  // Chip side; used by Port0.
  void set_chip_drive(Drive d);

  // Number of level changes since power-on.
  std::uint64_t edges() const { return edges_; }

 private:
  void resolve();

  int index_;
  std::string name_;
  const Clock& clock_;
  Reporter& report_;
  Drive chip_ = Drive::Released;
  Pull pull_ = Pull::Up;
  std::vector<Drive> drivers_;
  std::vector<std::string> driver_owners_;
  bool level_ = true;
  std::uint64_t edges_ = 0;
  std::vector<Listener> listeners_;
};

class Port0 {
 public:
  static constexpr int kPins = 32;
  // Pin functions as selected by PINSEL: 0 is GPIO, 1..3 the alternatives.
  static constexpr unsigned kFunctionGpio = 0;

  Port0(const Clock& clock, Reporter& report);

  Net& net(int pin) { return *nets_.at(static_cast<std::size_t>(pin)); }
  const Net& net(int pin) const { return *nets_.at(static_cast<std::size_t>(pin)); }
  // Resolved levels of all 32 nets, bit n = P0.n (what IO0PIN reads).
  std::uint32_t levels() const;

  // GPIO block: the output latches and direction register.
  void set_gpio(std::uint32_t latch, std::uint32_t dir);
  // Pin connect block.
  void set_function(int pin, unsigned function);
  unsigned function(int pin) const { return function_[static_cast<std::size_t>(pin)]; }
  // A peripheral's output for `pin` in pin function `function` (1..3);
  // it reaches the net only while that function is selected.
  void set_peripheral_output(int pin, unsigned function, bool level);
  void release_peripheral_output(int pin, unsigned function);
  // Power-on reset: every pin GPIO input, no peripheral outputs.
  void reset();

  // Parses "P0.9", "9", "TXD0", "RXD0" (case-insensitive). -1 when unknown.
  static int parse_pin_name(const std::string& text);

 private:
  void update_chip_drive(int pin);

  std::vector<std::unique_ptr<Net>> nets_;
  std::uint32_t latch_ = 0;
  std::uint32_t dir_ = 0;
  std::array<unsigned, kPins> function_{};
  // Per pin and function 1..3: driving, level.
  std::array<std::array<std::int8_t, 4>, kPins> periph_{};
};

}  // namespace sim
