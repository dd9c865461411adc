// rc: a resistor and a capacitor in parallel from one pin to ground, the
// network an RC-time measurement reads (a light- or position-dependent
// resistor, a capacitive sensor).
//
// Net: `pin`, as an analog source: the capacitor's voltage, which decides
// the pin's level whenever no digital driver (the chip, another part) does.
// Keys:
//   pin  PIN     the pin the network hangs on (required)
//   r    NUMBER  resistance in ohms, > 0 (required; "10k", "1M")
//   c    NUMBER  capacitance in farads, > 0 (required; "100n", "4.7u")
// Behaviour, from the voltage v on the capacitor (0 V at reset):
//  - the pin driven high (by the chip or another part): the capacitor
//    charges through the pin's output resistance kOutputResistance towards
//    Vdd x r / (r + Rout), with the time constant (r || Rout) x c;
//  - driven low: it discharges through r || Rout towards 0 V;
//  - released: it discharges through r alone, v = v0 exp(-t / (r c)), and
//    the pin reads high while v is at or above the input threshold
//    (Net::kInputThreshold, half the supply). From a full charge the pin
//    thus reads high for r c ln(V0 / Vth), about r c ln 2 when r >> Rout.
// kOutputResistance is 100 ohms: the LPC2103's outputs give VOH = Vdd -
// 0.4 V at IOH = -4 mA. The threshold crossing is an event of its own, at
// the picosecond; between events the voltage on the net is refreshed every
// eighth of the time constant, for a converter that reads it.
// Leaves out: the board's pull-up on the pin (it would charge the
// capacitor slowly; the network is taken to swamp it), the input's
// hysteresis and leakage, and the capacitor's own leakage and tolerance.
// Summary: charges (times the pin was driven high), releases, threshold
// crossings while discharging, and the voltage now.
#pragma once
#include <cstdint>

#include "parts/part.h"

namespace sim {

class PartConfig;

class RcPart final : public Part {
 public:
  static constexpr double kOutputResistance = 100.0;  // ohms, see above

  RcPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  // The capacitor's voltage at `t` (at or after the last change of the pin).
  double volts_at(Time t) const;
  double r() const { return r_; }
  double c() const { return c_; }
  // How long the pin reads high after release from a full charge.
  double high_time_from_full_charge() const;

 private:
  enum class Source { Released, High, Low };
  Source source_now() const;
  void inputs_changed(Time t);
  void start_segment(Time t, Source s);
  void refresh(bool crossing);

  PinHandle pin_;
  double r_, c_;
  Connection change_;
  Source source_ = Source::Released;
  Time t0_ = 0;    // start of the present segment
  double v0_ = 0;  // voltage then
  double target_ = 0;
  double tau_ = 1;  // seconds
  Scheduler::EventId event_ = Scheduler::kNoEvent;
  std::uint64_t charges_ = 0, releases_ = 0, crossings_ = 0;
};

}  // namespace sim
