/*
 * Implements what parts share: handles that own a driver slot on a net, events tied to their
 * owner's life, and the summary line. make_pin() records each use of a net and returns its handle,
 * whose calls pass a role check before they reach the net. Handles and events both hold weak
 * pointers, which tell them when the net or the owner has gone.
 */
#include "parts/part.h"

#include <cstdio>
#include <stdexcept>

#include "chip/pins.h"
#include "parts/registry.h"

namespace sim {

const char* to_string(PinRole role) {
  switch (role) {
    case PinRole::Input:
      return "input";
    case PinRole::PushPull:
      return "push-pull";
    case PinRole::OpenDrain:
      return "open-drain";
    case PinRole::Analog:
      return "analog";
    case PinRole::TriState:
      return "tri-state";
  }
  return "?";
}

// ---- PinHandle ----------------------------------------------------------

PinHandle::PinHandle(Net& net, PinRole role, const std::string& owner) : net_(&net), life_(net.life()), role_(role) {
  // An input takes no driver slot and keeps driver_ at -1, the mark that let_go() and state()
  // test.
  if (role != PinRole::Input) driver_ = net.add_driver(owner);
}

// The source gives up its slot, or its destructor would release a net that the new handle is
// driving.
PinHandle::PinHandle(PinHandle&& o) noexcept
    : net_(o.net_), life_(std::move(o.life_)), role_(o.role_), driver_(o.driver_) {
  o.net_ = nullptr;
  o.driver_ = -1;
}

PinHandle& PinHandle::operator=(PinHandle&& o) noexcept {
  if (this != &o) {
    // The old net must be released before its pointer and slot number are overwritten, or it would
    // stay driven with no handle left to free it.
    let_go();
    net_ = o.net_;
    life_ = std::move(o.life_);
    role_ = o.role_;
    driver_ = o.driver_;
    o.net_ = nullptr;
    o.driver_ = -1;
  }
  return *this;
}

PinHandle::~PinHandle() { let_go(); }

void PinHandle::let_go() {
  // The net pointer may dangle once the net is destroyed, so life_ is tested before it is used.
  if (driver_ >= 0 && !life_.expired()) net_->drive(driver_, Drive::Released);
  net_ = nullptr;
  driver_ = -1;
}

Net& PinHandle::net() const {
  if (!net_ || life_.expired()) throw std::logic_error("pin handle without a net");
  return *net_;
}

void PinHandle::drive(Drive d) {
  // Open-drain handles refuse both push-pull levels, and analog ones accept only a release here
  // because analog() sets their voltage. An input matches no case, so even release() throws on it.
  const bool allowed = role_ == PinRole::PushPull || role_ == PinRole::TriState ||
                       (role_ == PinRole::OpenDrain && d != Drive::High && d != Drive::Low) ||
                       (role_ == PinRole::Analog && d == Drive::Released);
  if (!allowed) throw std::logic_error(std::string("a ") + to_string(role_) + " pin handle cannot drive that");
  net().drive(driver_, d);
}

void PinHandle::analog(double volts) {
  if (role_ != PinRole::Analog) throw std::logic_error("only an analog pin handle sets a voltage");
  net().drive_analog(driver_, volts);
}

Drive PinHandle::state() const { return driver_ < 0 ? Drive::Released : net().driver_state(driver_); }

bool PinHandle::driven_by_others() const { return net().driven_by_others(driver_); }

// ---- Figure -------------------------------------------------------------

std::string to_string(const Figure& f) {
  std::string v;
  if (const auto* i = std::get_if<std::int64_t>(&f.value)) {
    v = std::to_string(*i);
  } else if (const auto* d = std::get_if<double>(&f.value)) {
    char buf[32];
    // Six significant digits: 23.456789 prints as 23.4568.
    std::snprintf(buf, sizeof buf, "%.6g", *d);
    v = buf;
  } else {
    v = std::get<std::string>(f.value);
  }
  if (!f.unit.empty()) v += " " + f.unit;
  // The name comes first and the unit last, as in "temperature 25 C".
  return f.name + " " + v;
}

// ---- Part ---------------------------------------------------------------

Part::Part(const PartContext& ctx, std::string kind)
    : ctx_(ctx), kind_(std::move(kind)), name_(kind_), events_(ctx.scheduler) {}

Part::~Part() = default;

PinHandle Part::make_pin(const PartConfig& cfg, const std::string& key, PinRole role) {
  return make_pin(cfg.pin(key), role, key);
}

PinHandle Part::make_pin(int net, PinRole role, const std::string& key) {
  pin_uses_.push_back(PinUse{net, role, key});
  return PinHandle(ctx_.pins.net(net), role, kind_);
}

// The wrapper holds its own weak pointer instead of this, so it can still run after the owner is
// destroyed; it then finds the flag expired and skips cb, whose captures may dangle.
Scheduler::EventId OwnedEvents::at(Time t, std::function<void()> cb) {
  std::weak_ptr<bool> alive = alive_;
  return scheduler_.at(t, [alive, cb = std::move(cb)] {
    if (!alive.expired()) cb();
  });
}

// With two nets and two figures the line reads: name on A, B: first 1, second 2. A part without
// nets or figures leaves out that section along with its separator.
std::string Part::summary() const {
  std::string s = name_;
  for (std::size_t i = 0; i < pin_uses_.size(); ++i) s += (i == 0 ? " on " : ", ") + chip::pin_label(pin_uses_[i].net);
  const auto figs = figures();
  for (std::size_t i = 0; i < figs.size(); ++i) s += (i == 0 ? ": " : ", ") + to_string(figs[i]);
  return s;
}

}  // namespace sim
