// shift-register: a serial-in, parallel-out shift register like a
// 74HC164 (no output latch).
//
// Nets: `clock` and `data`, both inputs (the part drives nothing; its
// parallel outputs are read through the API and the summary).
// Keys:
//   clock  PIN  the clock input (required)
//   data   PIN  the serial data input (required)
//   bits   INT  stages, 8 to 32 (default 8): outputs Q0 to Q(bits-1)
// On every rising edge of `clock` each stage takes the one before it and
// Q0 takes `data`: after n clocks the first bit sent is in Q(n-1).
// Timing checked (74HC164 at 5 V): data setup before the rising clock
// edge, kSetup = 20 ns. A data change closer to the edge than that is a
// violation, counted in the summary and reported as a warning (an error
// under --strict); the part still takes the level the data net has at the
// edge.
// Leaves out: the second data input (the 74HC164's A and B are ANDed: wire
// both to `data`), the master reset input /MR, data hold time, minimum
// clock pulse widths and propagation delays to the outputs.
// Summary: bits taken, the outputs (hex, Q0 in bit 0) and setup
// violations.
#pragma once
#include <cstdint>
#include <vector>

#include "parts/part.h"

namespace sim {

class PartConfig;

class ShiftRegisterPart final : public Part {
 public:
  static constexpr Time kSetup = 20 * kNanosecond;

  ShiftRegisterPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  unsigned bits() const { return bits_; }
  // Q0 in bit 0 ... Q(bits-1) in bit bits-1.
  std::uint32_t outputs() const { return outputs_; }
  // Every bit taken since reset, in the order taken.
  const std::vector<bool>& taken() const { return taken_; }
  std::uint64_t setup_violations() const { return setup_violations_; }
  // Forgets the bits taken so far (the outputs stay).
  void clear_taken() { taken_.clear(); }

 private:
  void clock_edge(Time t, bool level);

  PinHandle clock_, data_;
  unsigned bits_;
  Connection clock_edges_, data_edges_;
  std::uint32_t outputs_ = 0;
  std::vector<bool> taken_;
  Time last_data_change_ = 0;
  bool data_changed_ = false;
  std::uint64_t setup_violations_ = 0;
};

}  // namespace sim
