// analog: a voltage source on one pin, like a bench supply, a function
// generator or a potentiometer, for the A/D converter's inputs.
//
// Net: `pin`, driven as an analog source from the moment the part is
// attached (or the board reset). A digital driver on the net (the chip's
// GPIO output, a push-pull part) overrides it, as a stiff output would.
// Keys:
//   pin     PIN     the pin it drives (required)
//   volts   NUMBER  a constant voltage, V (give this or `wave`)
//   wave    sine|triangle|square   a periodic voltage (give this or `volts`)
//   freq    NUMBER  the wave's frequency, Hz (default 1; at most 500 kHz)
//   amp     NUMBER  the wave's amplitude (peak, from the offset), V (default 1.65)
//   offset  NUMBER  the wave's middle, V (default 1.65)
//   step    TIME    time between updates of a sine or triangle (default: a
//                   4096th of the period, not below 1 us; 1 us or more)
// The voltage stays within 0 V and VDDA (3.3 V), the range the converter's
// inputs take: values outside it are refused. A wave starts at its offset
// at time 0 of the part (attach or reset), rising: sine offset + amp sin(2
// pi f t); triangle rising to offset + amp at a quarter period, falling to
// offset - amp at three quarters; square offset + amp for the first half
// period, offset - amp for the second. A sine or triangle is stepped: the
// net holds the wave's exact value at each multiple of `step` until the
// next (a square changes exactly at its half periods).
// From the Board API, set_volts() makes the voltage a constant from then
// on (a potentiometer turned by a test). Summary: the voltage now and the
// updates made.
#pragma once
#include <cstdint>

#include "parts/part.h"

namespace sim {

class PartConfig;

class AnalogPart final : public Part {
 public:
  enum class Wave { None, Sine, Triangle, Square };
  static constexpr double kMaxVolts = 3.3;  // VDDA

  AnalogPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  // A constant voltage from now on (std::invalid_argument outside 0..3.3 V).
  void set_volts(double volts);
  // The voltage of the wave (or the constant) at time t from the part's start.
  double wave_at(Time t) const;
  double volts() const { return volts_now_; }

 private:
  void update();
  void drive(double volts);

  PinHandle out_;
  Wave wave_ = Wave::None;
  double constant_ = 0;
  double freq_ = 1, amp_ = 0, offset_ = 0;
  Time step_ = 0;
  Time start_ = 0;
  std::uint64_t k_ = 0;  // updates since start
  double volts_now_ = 0;
  std::uint64_t updates_ = 0;
  Scheduler::EventId event_ = Scheduler::kNoEvent;
};

}  // namespace sim
