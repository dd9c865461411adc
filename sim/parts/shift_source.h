// shift-source: a parallel-in, serial-out source like a loaded 74HC165:
// presents the bits of its words one at a time on a data line, stepping on
// the edges of a clock that the chip drives.
//
// Nets: `clock` (input) and `data` (driven push-pull from reset on).
// Keys:
//   clock    PIN     the clock input (required)
//   data     PIN     the serial output it drives (required)
//   words    INT;..  the words to present, in order (required; "0xA5;0x3C")
//   bits     INT     bits per word, 1 to 32 (default 8)
//   order    msb|lsb which bit of a word comes first (default msb)
//   edge     rising|falling  the clock edge after which the next bit shows
//                    (default rising, as on the 74HC165)
//   first    ready|edge  ready: the first bit is on `data` from reset on,
//                    as after a 74HC165's parallel load, so each edge shows
//                    the next bit; edge: `data` rests low and every bit,
//                    the first one too, shows after an edge, as a device
//                    that shifts out on the clock (default ready)
// After the last bit of the last word `data` goes low (the 74HC165's
// serial input tied low) and stays there. The bit changes at the clock
// edge itself.
// Leaves out: the parallel load input /PL and clock enable /CE (the words
// are loaded at reset), the propagation delay from the clock edge to the
// output (tens of ns on the 74HC165), and any timing check.
// Summary: bits presented and whole words presented.
#pragma once
#include <cstdint>
#include <vector>

#include "parts/part.h"

namespace sim {

class PartConfig;

class ShiftSourcePart final : public Part {
 public:
  ShiftSourcePart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  // The whole stream of bits, in the order presented.
  const std::vector<bool>& stream() const { return stream_; }
  // Bits presented so far (the one on `data` now included).
  std::uint64_t presented() const { return presented_; }
  // Edges counted (of the kind `edge` names).
  std::uint64_t edges() const { return edges_; }

 private:
  void clock_edge(bool level);
  void present();

  PinHandle clock_, data_;
  std::vector<bool> stream_;
  unsigned bits_;
  bool rising_;
  bool ready_;
  Connection clock_edges_;
  std::uint64_t edges_ = 0;
  std::uint64_t presented_ = 0;
};

}  // namespace sim
