// What a net did, for the end-of-run summary, WAV output and tests: its
// edges, its share of time high, and, for a pulse-width-modulated net, the
// frequency of its low-passed waveform (the tone a speaker on it plays).
//
// The net's level is averaged over frames of 1/48000 s (the exact high time
// in each frame, so nothing depends on edge density), then low-passed
// (second-order Butterworth at 8 kHz) with the DC level removed (first-order
// high-pass at 20 Hz). The tone frequency comes from the rising zero
// crossings of that signal, interpolated between samples, with hysteresis.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/time.h"
#include "pins/port0.h"

namespace sim {

class NetAnalyzer {
 public:
  static constexpr unsigned kSampleRate = 48000;
  // At most this many crossings are kept (the latest; older halves go), so
  // the analyzer's memory stays flat however long the run.
  static constexpr std::size_t kMaxCrossings = std::size_t{1} << 16;

  // Subscribes to `net` from the current time `start`.
  NetAnalyzer(Net& net, Time start);

  // Called for every finished frame with the low-passed level (0..1 scale,
  // DC removed) and the plain frame average (0..1).
  void on_sample(std::function<void(double lowpassed, double average)> cb) { sample_cb_ = std::move(cb); }

  // Closes the frames up to `end` (call before reading the results).
  void finish(Time end);

  int net_index() const { return net_.index(); }
  std::uint64_t edges() const { return edges_; }
  // Share of [start, end] during which the net was high.
  double high_share() const;
  // Times of the rising zero crossings of the low-passed signal (the latest
  // kMaxCrossings or so of them).
  const std::vector<Time>& crossings() const { return crossings_; }
  // Tone frequency from the crossings within [from, to]; empty when fewer
  // than three crossings lie there.
  std::optional<double> tone_hz(Time from = 0, Time to = kTimeNever) const;
  // True when the net switches much faster than its tone: a PWM carrier.
  bool pulse_width_modulated() const;

 private:
  void advance(Time t);
  void frame_done(double average);
  bool at_rest() const;
  void settle_on(double level);

  Net& net_;
  Time start_;
  Time end_;
  bool level_;
  Time level_since_;
  std::uint64_t edges_ = 0;
  Time high_total_ = 0;
  // Frames.
  std::uint64_t frame_index_ = 0;    // frames completed
  Time frame_high_ = 0;              // high time inside the current frame
  std::uint64_t steady_frames_ = 0;  // frames filtered since the last edge
  // Filters.
  double lp_x1_ = 0, lp_x2_ = 0, lp_y1_ = 0, lp_y2_ = 0;
  double hp_prev_in_ = 0, hp_prev_out_ = 0;
  bool primed_ = false;
  double prev_sample_ = 0;
  bool armed_ = false;  // went below -hysteresis since the last crossing
  std::vector<Time> crossings_;
  std::function<void(double, double)> sample_cb_;
  Connection connection_;
};

// Strongest frequency between lo and hi (Hz) in samples taken at rate fs,
// by a DFT scan refined by parabolic interpolation. For dual tones.
double dominant_frequency(const std::vector<double>& samples, double fs, double lo, double hi);

}  // namespace sim
