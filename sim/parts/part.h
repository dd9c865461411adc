// Parts: external devices wired to the board's nets.
//
// A part sees only its nets (through PinHandles), the clock and the
// scheduler (through PartContext and the helpers below), never the CPU or a
// chip model. The Board owns the parts it attaches, resets them with the
// board and destroys them before its nets; every net listener is a
// Connection and every event a part schedules through at() runs only while
// the part exists, so teardown in any order is safe.
//
// Writing a part (one file pair plus one registry entry):
//  1. sim/parts/NAME.h / NAME.cpp: a class derived from Part. Its header
//     says, like a chip model's, which nets it uses, its keys with units
//     and defaults, the datasheet timing it follows or checks, and what it
//     leaves out.
//  2. In the constructor, take the configuration from the PartConfig
//     (cfg.pin("data"), cfg.time("high"), cfg.number("r"), ...: already
//     parsed and checked against the kind's description) and get a handle
//     per net: `data_ = make_pin(cfg, "data", PinRole::OpenDrain);`.
//     Subscribe with `edge_ = clock_pin_.on_edge([this](Time t, bool level)
//     { ... });` and keep the Connection as a member. Do not schedule here
//     and create no files here.
//  3. reset(): put the part into its power-on state and schedule its first
//     events with at(). It runs once when the part is attached (time may
//     be past 0 then; through attached(), which a part that starts itself
//     in its constructor may override) and again after every board reset
//     (scheduler cleared, time back at 0).
//  4. open_outputs(outputs) creates the part's output files, each with
//     `outputs.open(path, "what")` (io/output_file.h: a temporary file
//     renamed when the run succeeds, duplicates and empty names refused,
//     a write error stopping the run), never by itself; called once, when
//     the part is attached. output_files() names them.
//  5. figures() returns what the part saw for the exit summary as
//     name/value pairs ("bytes", 12); summary() makes the text line
//     (the default lists the figures).
//  6. A `const PartKind& NAME_kind()` function in NAME.cpp describes the
//     kind once: name, one-line help, keys (type, unit, default, required,
//     help) and a factory; add one line PART_KIND(NAME) to
//     sim/parts/kinds.def. The command line (--part, --wiring, --help) and
//     Board::attach(kind, values) all go through that description.
// A device that checks datasheet timing counts violations in its figures
// and reports them with report().warning (an error under --strict).
//
// Nets (see pins/port0.h): a PinHandle is a part's own driver slot on one
// net with a declared role. PushPull and TriState: high(), low(),
// set(level), release(). OpenDrain: pull_low(), release(). Analog: analog(volts),
// release(). Input: no driver, only reading and listening. Every role
// reads level() and volts() and subscribes with on_edge()/on_change().
// Edges reach listeners after the net has resolved, so a part may drive
// the net it listens to from its edge callback (an acknowledge bit). The
// board refuses a wiring in which two parts drive one net push-pull.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/connection.h"
#include "core/reporter.h"
#include "core/scheduler.h"
#include "core/time.h"
#include "io/output_file.h"
#include "pins/port0.h"

namespace sim {

class PartConfig;

// What a part may use: the clock, the scheduler, the reporter and the nets
// (only through PinHandles).
struct PartContext {
  const Clock& clock;
  Scheduler& scheduler;
  Reporter& report;
  Port0& pins;
};

// TriState: push-pull while enabled, released otherwise (an SPI device's
// MISO); several tri-state outputs may share a net, one enabled at a time.
enum class PinRole { Input, PushPull, OpenDrain, Analog, TriState };
const char* to_string(PinRole role);

// A part's grip on one net. Releases its drive when it goes; harmless if
// the net went first.
class PinHandle {
 public:
  PinHandle() = default;
  PinHandle(Net& net, PinRole role, const std::string& owner);
  PinHandle(PinHandle&& o) noexcept;
  PinHandle& operator=(PinHandle&& o) noexcept;
  PinHandle(const PinHandle&) = delete;
  PinHandle& operator=(const PinHandle&) = delete;
  ~PinHandle();

  // PushPull.
  void high() { drive(Drive::High); }
  void low() { drive(Drive::Low); }
  void set(bool level) { drive(level ? Drive::High : Drive::Low); }
  // OpenDrain (PushPull may use it too).
  void pull_low() { drive(Drive::OpenDrainLow); }
  // Analog: a voltage source on the net.
  void analog(double volts);
  // Any role that drives: stop driving.
  void release() { drive(Drive::Released); }

  bool level() const { return net().level(); }
  double volts() const { return net().volts(); }
  // What this handle drives now.
  Drive state() const;
  // True when the chip or another driver drives the net.
  bool driven_by_others() const;

  Connection on_edge(Net::EdgeListener l) { return net().on_edge(std::move(l)); }
  Connection on_change(Net::ChangeListener l) { return net().on_change(std::move(l)); }

  bool valid() const { return net_ != nullptr; }
  PinRole role() const { return role_; }
  int net_index() const { return net().index(); }
  Net& net() const;

 private:
  void drive(Drive d);
  void let_go();

  Net* net_ = nullptr;
  std::weak_ptr<Net*> life_;
  PinRole role_ = PinRole::Input;
  int driver_ = -1;
};

// Events that run only while their owner lives: a member of a part (or of
// a helper inside one) schedules through it, and nothing it scheduled runs
// once the member is gone.
class OwnedEvents {
 public:
  explicit OwnedEvents(Scheduler& scheduler) : scheduler_(scheduler), alive_(std::make_shared<bool>(true)) {}
  OwnedEvents(const OwnedEvents&) = delete;
  OwnedEvents& operator=(const OwnedEvents&) = delete;
  Scheduler::EventId at(Time t, std::function<void()> cb);
  void cancel(Scheduler::EventId& id) { scheduler_.cancel_and_clear(id); }

 private:
  Scheduler& scheduler_;
  std::shared_ptr<bool> alive_;
};

// One figure of a part's exit summary.
struct Figure {
  using Value = std::variant<std::int64_t, double, std::string>;
  std::string name;
  Value value;
  std::string unit;  // "" when none
};
std::string to_string(const Figure& f);  // "12 bytes", "framing errors 0"

class Part {
 public:
  // Which net a part uses, how, and from which key (for wiring messages).
  struct PinUse {
    int net;
    PinRole role;
    std::string key;
  };

  Part(const PartContext& ctx, std::string kind);
  virtual ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  const std::string& kind() const { return kind_; }
  // Unique on its board: the `name` key, else the kind (kind#2, #3... for
  // further parts of the same kind).
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const std::vector<PinUse>& pin_uses() const { return pin_uses_; }

  // Power-on state and first events; see the top of this file.
  virtual void reset() {}
  // Called once when the board takes the part: reset() unless a part that
  // starts itself in its constructor says otherwise.
  virtual void attached() { reset(); }
  virtual void open_outputs(OutputSet& outputs) { (void)outputs; }
  virtual std::vector<std::string> output_files() const { return {}; }
  // For the exit summary.
  virtual std::vector<Figure> figures() const { return {}; }
  // One line: "pulse on P0.20 (L4): 12 pulses"; by default the name, the
  // nets and the figures.
  virtual std::string summary() const;

 protected:
  // A handle on the net given by `key` of `cfg`, recorded for the wiring check.
  PinHandle make_pin(const PartConfig& cfg, const std::string& key, PinRole role);
  PinHandle make_pin(int net, PinRole role, const std::string& key);

  Time now() const { return ctx_.clock.now(); }
  // Schedules `cb` at `t`; it does not run if the part is gone by then.
  Scheduler::EventId at(Time t, std::function<void()> cb) { return events_.at(t, std::move(cb)); }
  void cancel(Scheduler::EventId& id) { events_.cancel(id); }
  Reporter& report() { return ctx_.report; }
  const Clock& clock() const { return ctx_.clock; }

  PartContext ctx_;

 private:
  std::string kind_;
  std::string name_;
  std::vector<PinUse> pin_uses_;
  OwnedEvents events_;
};

}  // namespace sim
