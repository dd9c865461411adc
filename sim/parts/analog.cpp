/*
 * Drives one pin with either a constant voltage or a periodic wave. The constructor checks the
 * settings so that the wave stays between 0 V and kMaxVolts and changes at most once a
 * microsecond. reset() starts the wave at phase 0, and update() then drives one value and
 * schedules its own successor; a constant is driven once, with no event. set_volts() ends the wave
 * for good by turning the part into a constant.
 */
#include "parts/analog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "parts/registry.h"

namespace sim {

namespace {
constexpr unsigned kStepsPerPeriod = 4096;
// Decides the default step for periods below 4096 us: 1 kHz gets steps of 1 us, 1000 to a period,
// while 1 Hz gets 4096 steps of about 244 us.
constexpr Time kMinStep = kMicrosecond;

std::string volts_text(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g V", v);
  return b;
}
}  // namespace

AnalogPart::AnalogPart(PartContext& ctx, const PartConfig& cfg)
    : Part(ctx, "analog"), out_(make_pin(cfg, "pin", PinRole::Analog)) {
  const bool has_volts = cfg.given("volts"), has_wave = cfg.given("wave");
  if (has_volts == has_wave) cfg.fail(has_volts ? "wave" : "volts", "give either volts=V or wave=sine|triangle|square");
  if (has_volts) {
    constant_ = cfg.number("volts");
    // Written as a negated test so that a NaN is refused too, as in the checks on freq, amp and
    // offset below.
    if (!(constant_ >= 0 && constant_ <= kMaxVolts)) cfg.fail("volts", "must be within 0 and 3.3 V (VDDA)");
    return;
  }
  const std::string w = cfg.text("wave");
  wave_ = w == "sine" ? Wave::Sine : w == "triangle" ? Wave::Triangle : Wave::Square;
  freq_ = cfg.number("freq");
  amp_ = cfg.number("amp");
  offset_ = cfg.number("offset");
  if (!(freq_ > 0)) cfg.fail("freq", "must be above 0 Hz");
  if (!(amp_ >= 0)) cfg.fail("amp", "must be 0 V or more");
  if (!(offset_ - amp_ >= 0 && offset_ + amp_ <= kMaxVolts))
    cfg.fail(cfg.given("amp") ? "amp" : "offset", "the wave (offset " + volts_text(offset_) + " +- amp " +
                                                      volts_text(amp_) + ") must stay within 0 and 3.3 V (VDDA)");
  // Every wave changes at most once a microsecond (a square at its half
  // periods, a sine or triangle at its steps): a rate the simulator keeps
  // up with, whatever the program does meanwhile.
  const double period_ps = static_cast<double>(kSecond) / freq_;
  if (period_ps < 2 * static_cast<double>(kMinStep))
    cfg.fail("freq", "a wave needs a period of at least 2 us (500 kHz at most)");
  // 1e18 ps is a million seconds; the limit bounds the period before it is converted to Time here
  // and in update().
  if (period_ps > 1e18) cfg.fail("freq", "is too low");
  step_ =
      cfg.given("step") ? cfg.time("step") : std::max<Time>(kMinStep, static_cast<Time>(period_ps / kStepsPerPeriod));
  if (step_ == 0) cfg.fail("step", "must be above 0");
  if (step_ < kMinStep) cfg.fail("step", "must be 1 us or more");
}

double AnalogPart::wave_at(Time t) const {
  if (wave_ == Wave::None) return constant_;
  const double cycles = to_seconds(t) * freq_;
  const double phase = cycles - std::floor(cycles);  // 0..1
  double w = 0;
  switch (wave_) {
    case Wave::Sine:
      w = std::sin(2 * std::numbers::pi * phase);
      break;
    case Wave::Triangle:
      // Rises from 0 to 1 in the first quarter, falls through 0 at phase 0.5 to -1 at 0.75, and
      // climbs back to 0.
      w = phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4;
      break;
    case Wave::Square:
      w = phase < 0.5 ? 1 : -1;
      break;
    case Wave::None:
      break;
  }
  return std::clamp(offset_ + amp_ * w, 0.0, kMaxVolts);
}

void AnalogPart::reset() {
  // Without this, an update pending from before the reset would go on scheduling itself beside the
  // new chain.
  cancel(event_);
  start_ = now();
  k_ = 0;
  updates_ = 0;
  update();
}

void AnalogPart::drive(double volts) {
  volts_now_ = volts;
  out_.analog(volts);
  ++updates_;
}

// Update k happens at start + k steps (a square: at k half periods).
void AnalogPart::update() {
  event_ = Scheduler::kNoEvent;
  if (wave_ == Wave::None) {
    drive(constant_);
    return;
  }
  const double half_ps = static_cast<double>(kSecond) / freq_ / 2;
  const auto offset_at = [&](std::uint64_t k) {
    // Each offset is computed from k instead of added to the last, so rounding does not build up.
    // At 3 Hz, half a period is 166666666666.67 ps: k = 3 gives 500000000000, where three rounded
    // halves would give 500000000001.
    return wave_ == Wave::Square ? static_cast<Time>(std::llround(half_ps * static_cast<double>(k))) : k * step_;
  };
  drive(wave_at(offset_at(k_)));
  ++k_;
  event_ = at(start_ + offset_at(k_), [this] { update(); });
}

void AnalogPart::set_volts(double volts) {
  if (!(volts >= 0 && volts <= kMaxVolts))
    throw std::invalid_argument("analog: " + volts_text(volts) + " is outside 0 to 3.3 V (VDDA)");
  // The range check comes first, so a refused voltage leaves the running wave alone. Clearing
  // wave_ also makes a later reset() drive this constant.
  cancel(event_);
  wave_ = Wave::None;
  constant_ = volts;
  drive(volts);
}

std::vector<Figure> AnalogPart::figures() const {
  return {{"volts", volts_now_, "V"}, {"updates", static_cast<std::int64_t>(updates_), ""}};
}

const PartKind& analog_kind() {
  static const PartKind kind{
      "analog",
      "a voltage on one pin: constant (volts=) or a wave (wave=sine|triangle|square)",
      {
          KeySpec("pin", ValueType::Pin, "the pin it drives").needed(),
          KeySpec("volts", ValueType::Number, "a constant voltage (0 to 3.3)").units("V"),
          KeySpec("wave", ValueType::Choice, "a periodic voltage").one_of({"sine", "triangle", "square"}),
          KeySpec("freq", ValueType::Number, "the wave's frequency").units("Hz").defaults("1"),
          KeySpec("amp", ValueType::Number, "the wave's amplitude, peak from the offset").units("V").defaults("1.65"),
          KeySpec("offset", ValueType::Number, "the wave's middle").units("V").defaults("1.65"),
          KeySpec("step", ValueType::Time,
                  "time between updates of a sine or triangle (default: period / 4096, at least 1 us)"),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<AnalogPart>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
