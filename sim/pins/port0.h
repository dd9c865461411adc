// The 32 pins of port 0 as nets.
//
// A net resolves from three sides:
//  - the chip: the GPIO output latch when the pin is a GPIO output, or a
//    peripheral's output (TXD0, a match output) when the pin-select
//    registers give the pin to that peripheral; nothing when it is an input.
//    A pin set open-drain (set_open_drain) only pulls low: its high output
//    leaves the net released;
//  - the parts wired to it, each through its own driver slot: push-pull
//    high or low, open-drain low, released, or an analog voltage;
//  - the board: a weak pull-up on every port-0 pin (so an undriven line,
//    such as an idle serial input, reads high), or a pull-down or none.
// A low driver wins over everything else (a conflict between push-pull
// drivers is reported), then a high driver; an analog source decides only
// when no digital driver does (several analog sources: their mean, with a
// warning); the pull decides an undriven net.
//
// Voltage: every net carries one. Digital levels give 0 V and kVdd (3.3 V);
// an analog source sets it. A voltage reads as high (level()) when it is at
// or above kInputThreshold, half the supply (1.65 V). The LPC2103 guarantees
// only "low below 0.8 V, high above 2.0 V" with some hysteresis; a single
// switching point at half the supply is the usual idealisation, and the one
// an RC time measurement is computed against (t = r c ln 2 from full charge).
//
// Listeners: on_edge() is told of every level change, time-stamped;
// on_change() of every change of the net's inputs (a driver, the chip, the
// pull), even one that leaves the level as it was. Both return a
// Connection: the subscription ends when the handle goes, so a listener
// and the net may be destroyed in any order. Notices are delivered after
// the net has resolved, never from inside the resolution: a listener may
// drive the net it listens to (an acknowledge, a presence pulse); that
// change resolves at once and its notice is delivered after the current
// one has reached every listener. The level passed with an edge is that
// edge's level; level() is always the net's level now.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/connection.h"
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
  using EdgeListener = std::function<void(Time, bool level)>;
  using ChangeListener = std::function<void(Time)>;
  static constexpr double kVdd = 3.3;                  // volts
  static constexpr double kInputThreshold = kVdd / 2;  // volts; see above

  Net(int index, const Clock& clock, Reporter& report);
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  int index() const { return index_; }
  const std::string& name() const { return name_; }
  bool level() const { return level_; }
  double volts() const { return volts_; }
  // True when something (chip or part) drives the net.
  bool driven() const;
  bool chip_driving() const { return chip_ != Drive::Released; }
  Drive chip_drive() const { return chip_; }

  Connection on_edge(EdgeListener l);
  Connection on_change(ChangeListener l);

  // Parts: each gets a driver slot (owner names it in messages).
  int add_driver(const std::string& owner);
  void drive(int driver, Drive d);
  // An analog voltage source on the driver slot (Drive::Released ends it,
  // as does any digital drive()).
  void drive_analog(int driver, double volts);
  Drive driver_state(int driver) const { return drivers_.at(static_cast<std::size_t>(driver)).drive; }
  const std::string& driver_owner(int driver) const { return drivers_.at(static_cast<std::size_t>(driver)).owner; }
  // True when the chip or a driver slot other than `driver` drives the net.
  bool driven_by_others(int driver) const;

  void set_pull(Pull p);
  Pull pull() const { return pull_; }

  // Chip side; used by Port0.
  void set_chip_drive(Drive d);

  // Number of level changes since power-on.
  std::uint64_t edges() const { return edges_; }

  // Lets a handle check that the net still exists.
  std::weak_ptr<Net*> life() const { return life_; }

 private:
  struct DriverSlot {
    std::string owner;
    Drive drive = Drive::Released;
    bool analog = false;
    double volts = 0;
    bool active() const { return drive != Drive::Released || analog; }
  };
  struct EdgeSlot : ListenerSlot {
    EdgeListener fn;
  };
  struct ChangeSlot : ListenerSlot {
    ChangeListener fn;
  };
  struct Notice {
    Time t;
    bool edge;
    bool level;
  };
  void set_slot(DriverSlot& slot, Drive d, bool analog, double volts);
  void resolve();
  void deliver();
  void prune();

  int index_;
  std::string name_;
  const Clock& clock_;
  Reporter& report_;
  Drive chip_ = Drive::Released;
  Pull pull_ = Pull::Up;
  std::vector<DriverSlot> drivers_;
  unsigned active_drivers_ = 0;  // slots that drive (digitally or as a source)
  bool level_ = true;
  double volts_ = kVdd;
  std::uint64_t edges_ = 0;
  std::vector<std::shared_ptr<EdgeSlot>> edge_slots_;
  std::vector<std::shared_ptr<ChangeSlot>> change_slots_;
  std::deque<Notice> pending_;
  bool delivering_ = false;
  std::shared_ptr<Net*> life_;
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
  // An open-drain pin: its high output releases the net instead of driving it.
  void set_open_drain(int pin, bool open_drain);
  // Power-on reset: every pin GPIO input, no peripheral outputs.
  void reset();

  // Parses "P0.9", "9", "TXD0", "RXD0" (case-insensitive). -1 when unknown.
  static int parse_pin_name(const std::string& text);

 private:
  void update_chip_drive(int pin);

  std::vector<std::unique_ptr<Net>> nets_;
  std::uint32_t latch_ = 0;
  std::uint32_t dir_ = 0;
  std::uint32_t open_drain_ = 0;
  std::array<unsigned, kPins> function_{};
  // Per pin and function 1..3: driving, level.
  std::array<std::array<std::int8_t, 4>, kPins> periph_{};
};

}  // namespace sim
