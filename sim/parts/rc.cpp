#include "parts/rc.h"

#include <algorithm>
#include <cmath>

#include "parts/registry.h"

namespace sim {

namespace {
// The refresh stops once the voltage is this close to where it heads.
constexpr double kSettledVolts = 1e-3;
constexpr unsigned kRefreshesPerTau = 8;
}  // namespace

RcPart::RcPart(PartContext& ctx, const PartConfig& cfg)
    : Part(ctx, "rc"), pin_(make_pin(cfg, "pin", PinRole::Analog)), r_(cfg.number("r")), c_(cfg.number("c")) {
  if (!(r_ > 0)) cfg.fail("r", "must be above 0 ohms");
  if (!(c_ > 0)) cfg.fail("c", "must be above 0 farads");
  change_ = pin_.on_change([this](Time t) { inputs_changed(t); });
}

void RcPart::reset() {
  cancel(event_);
  charges_ = releases_ = crossings_ = 0;
  v0_ = 0;
  t0_ = now();
  source_ = Source::Released;
  target_ = 0;
  tau_ = r_ * c_;
  pin_.analog(0);
  start_segment(now(), source_now());
}

RcPart::Source RcPart::source_now() const {
  if (!pin_.driven_by_others()) return Source::Released;
  return pin_.level() ? Source::High : Source::Low;
}

double RcPart::volts_at(Time t) const {
  const double dt = to_seconds(t > t0_ ? t - t0_ : 0);
  return target_ + (v0_ - target_) * std::exp(-dt / tau_);
}

double RcPart::high_time_from_full_charge() const {
  const double full = Net::kVdd * r_ / (r_ + kOutputResistance);
  return r_ * c_ * std::log(full / Net::kInputThreshold);
}

// Told of every change of the net's inputs, our own voltage updates too:
// only a change of what drives the pin starts a new segment.
void RcPart::inputs_changed(Time t) {
  const Source s = source_now();
  if (s != source_) start_segment(t, s);
}

void RcPart::start_segment(Time t, Source s) {
  const double v = volts_at(t);
  if (s == Source::High && source_ != Source::High) ++charges_;
  if (s == Source::Released && source_ != Source::Released) ++releases_;
  source_ = s;
  t0_ = t;
  v0_ = v;
  const double parallel = r_ * kOutputResistance / (r_ + kOutputResistance);
  switch (s) {
    case Source::Released:
      target_ = 0;
      tau_ = r_ * c_;
      break;
    case Source::High:
      target_ = Net::kVdd * r_ / (r_ + kOutputResistance);
      tau_ = parallel * c_;
      break;
    case Source::Low:
      target_ = 0;
      tau_ = parallel * c_;
      break;
  }
  cancel(event_);
  refresh(false);
}

// Puts the voltage now on the net and schedules the next refresh: the
// threshold crossing if one lies ahead, else an eighth of the time
// constant on, until the voltage has settled. While a digital driver
// decides the level, only the segment's end matters, so nothing is
// scheduled. The crossing event lands at the picosecond at or after the
// exact time and puts the voltage just below the threshold, whatever the
// rounding of exp(): the level changes exactly there.
void RcPart::refresh(bool crossing) {
  event_ = Scheduler::kNoEvent;
  const Time t = now();
  double v = volts_at(t);
  if (crossing) {
    v = std::min(v, std::nextafter(Net::kInputThreshold, 0.0));
    ++crossings_;
  }
  pin_.analog(v);
  if (source_ != Source::Released || std::fabs(v - target_) < kSettledVolts) return;

  Time next = t + std::max<Time>(1, static_cast<Time>(tau_ / kRefreshesPerTau * static_cast<double>(kSecond)));
  bool next_crosses = false;
  if (v >= Net::kInputThreshold) {
    const double cross_s = tau_ * std::log(v0_ / Net::kInputThreshold);
    const Time cross = std::max(t + 1, t0_ + static_cast<Time>(std::ceil(cross_s * static_cast<double>(kSecond))));
    if (cross <= next) {
      next = cross;
      next_crosses = true;
    }
  }
  event_ = at(next, [this, next_crosses] { refresh(next_crosses); });
}

std::vector<Figure> RcPart::figures() const {
  return {{"charges", static_cast<std::int64_t>(charges_), ""},
          {"releases", static_cast<std::int64_t>(releases_), ""},
          {"crossings", static_cast<std::int64_t>(crossings_), ""},
          {"now", volts_at(now()), "V"}};
}

const PartKind& rc_kind() {
  static const PartKind kind{
      "rc",
      "a resistor and a capacitor from a pin to ground (RCTIME)",
      {
          KeySpec("pin", ValueType::Pin, "the pin the network hangs on").needed(),
          KeySpec("r", ValueType::Number, "resistance").needed().units("ohm"),
          KeySpec("c", ValueType::Number, "capacitance").needed().units("F"),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<RcPart>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
