#include "trace/net_analysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sim {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kLowPassHz = 8000.0;
constexpr double kHighPassHz = 20.0;
// A tone is measured over its longest steady stretch: consecutive crossing
// intervals within this share of their median (a burst boundary, where a
// tone restarts at phase 0, or the filter settling at the start, ends one).
constexpr double kSteadyTolerance = 0.02;
// Crossings kept: the latest 64 Ki (a 500 Hz tone's last two minutes), so
// that a run of any length keeps the same half megabyte of them.
constexpr std::size_t kMaxCrossings = NetAnalyzer::kMaxCrossings;
constexpr double kHysteresis = 0.1;    // in units of full duty: well above the carrier ripple
constexpr double kPwmEdgeRatio = 8.0;  // edges per tone cycle above which a net counts as PWM

struct Biquad {
  double b0, b1, b2, a1, a2;
};
Biquad butterworth_lowpass(double fc, double fs) {
  const double k = std::tan(kPi * fc / fs);
  const double q = 1.0 / std::sqrt(2.0);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  return {k * k * norm, 2.0 * k * k * norm, k * k * norm, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}
const Biquad kLowPass = butterworth_lowpass(kLowPassHz, NetAnalyzer::kSampleRate);
const double kHighPassAlpha = 1.0 / (1.0 + 2.0 * kPi * kHighPassHz / NetAnalyzer::kSampleRate);

// A frame lasts kFrameTime / kFrameParts time units (T = 1/48000 s is no
// whole number of picoseconds), the fraction in lowest terms.
constexpr std::uint64_t kFrameGcd = std::gcd(kSecond, std::uint64_t{NetAnalyzer::kSampleRate});
constexpr std::uint64_t kFrameTime = kSecond / kFrameGcd, kFrameParts = NetAnalyzer::kSampleRate / kFrameGcd;

constexpr Time frame_end(std::uint64_t start, std::uint64_t index) {
  // Frame k covers [start + k*T, start + (k+1)*T) with T = 1/48000 s, exactly:
  // floor(n * kFrameTime / kFrameParts) for n = k + 1, in 64 bits (n = a *
  // kFrameParts + b gives a * kFrameTime + floor(b * kFrameTime / kFrameParts)).
  const std::uint64_t n = index + 1;
  return start + n / kFrameParts * kFrameTime + n % kFrameParts * kFrameTime / kFrameParts;
}
// Number of frames that end at or before t: floor(d * kFrameParts / kFrameTime)
// for d = t - start, worked out the same way.
constexpr std::uint64_t frame_at_or_before(std::uint64_t start, Time t) {
  if (t < start) return 0;
  const std::uint64_t d = t - start;
  return d / kFrameTime * kFrameParts + d % kFrameTime * kFrameParts / kFrameTime;
}
// The same as the plain formulas in 128 bits, frame ends and counts far
// apart (the last within 2^64 ps).
constexpr bool frames_match_wide_arithmetic() {
  for (std::uint64_t k : {0ull, 1ull, 2ull, 3ull, 47999ull, 48000ull, 1234567ull, 999999999ull, 880000000000ull}) {
    using Wide = unsigned __int128;
    if (frame_end(0, k) != static_cast<Time>(Wide{k + 1} * kSecond / NetAnalyzer::kSampleRate)) return false;
    const Time t = frame_end(0, k);
    for (Time u : {t - 1, t, t + 1})
      if (frame_at_or_before(0, u) != static_cast<std::uint64_t>(Wide{u} * NetAnalyzer::kSampleRate / kSecond))
        return false;
  }
  return true;
}
static_assert(frames_match_wide_arithmetic());
// Frames of a constant level after which the filters count as settled.
constexpr std::uint64_t kSettleFrames = NetAnalyzer::kSampleRate / 2;
}  // namespace

NetAnalyzer::NetAnalyzer(Net& net, Time start)
    : net_(net), start_(start), end_(start), level_(net.level()), level_since_(start) {
  connection_ = net_.on_edge([this](Time t, bool level) {
    advance(t);
    level_ = level;
    steady_frames_ = 0;
    ++edges_;
  });
}

void NetAnalyzer::advance(Time t) {
  // Close every frame that ends at or before t. A long stretch without an
  // edge is constant: after the filters have settled on it, its frames
  // carry no tone, so they are skipped in one step (given to the sample
  // callback as silence) instead of being filtered one by one. Filters
  // resting exactly on the level skip at once: filtering would give the
  // same silence, bit for bit. The stretch is counted from the last edge,
  // not from this call, so the results do not depend on how often they
  // are read.
  for (;;) {
    if (steady_frames_ >= kSettleFrames || at_rest()) {
      const std::uint64_t last = frame_at_or_before(start_, t);  // frames ending at or before t
      if (last > frame_index_) {
        const Time fe = frame_end(start_, last - 1);
        if (level_) high_total_ += fe - level_since_;
        level_since_ = fe;
        if (sample_cb_)
          for (std::uint64_t i = frame_index_; i < last; ++i) sample_cb_(0.0, level_ ? 1.0 : 0.0);
        frame_index_ = last;
        frame_high_ = 0;
        settle_on(level_ ? 1.0 : 0.0);
      }
    }
    const Time fe = frame_end(start_, frame_index_);
    if (fe > t) break;
    ++steady_frames_;
    if (level_) frame_high_ += fe - level_since_, high_total_ += fe - level_since_;
    level_since_ = fe;
    const Time frame_len = fe - (frame_index_ == 0 ? start_ : frame_end(start_, frame_index_ - 1));
    frame_done(static_cast<double>(frame_high_) / static_cast<double>(frame_len));
    frame_high_ = 0;
    ++frame_index_;
  }
  if (t > level_since_) {
    if (level_) frame_high_ += t - level_since_, high_total_ += t - level_since_;
    level_since_ = t;
  }
  if (t > end_) end_ = t;
}

// True when closing the open frame would change nothing but the frame
// count: the frame so far holds only the current level, and the filters sit
// at their fixed point for that level (the high-pass input equal to it, or
// not yet primed, every other state zero). A frame of that level then gives
// a high-pass output of exactly 0, so the low-pass output and every state
// stay exactly 0, and no crossing can arise (the last sample is not below 0).
bool NetAnalyzer::at_rest() const {
  if (hp_prev_out_ != 0 || lp_x1_ != 0 || lp_x2_ != 0 || lp_y1_ != 0 || lp_y2_ != 0 || prev_sample_ != 0) return false;
  const double level = level_ ? 1.0 : 0.0;
  if (primed_ && hp_prev_in_ != level) return false;
  const Time frame_start = frame_index_ == 0 ? start_ : frame_end(start_, frame_index_ - 1);
  return frame_high_ == (level_ ? level_since_ - frame_start : 0);
}

void NetAnalyzer::settle_on(double level) {
  hp_prev_in_ = level;
  hp_prev_out_ = 0;
  lp_x1_ = lp_x2_ = lp_y1_ = lp_y2_ = 0;
  prev_sample_ = 0;
  primed_ = true;
}

void NetAnalyzer::frame_done(double average) {
  const double x = average;
  // DC removal, then the low-pass.
  if (!primed_) {
    hp_prev_in_ = x;
    primed_ = true;
  }
  const double hp = kHighPassAlpha * (hp_prev_out_ + x - hp_prev_in_);
  hp_prev_in_ = x;
  hp_prev_out_ = hp;
  const Biquad& f = kLowPass;
  const double y = f.b0 * hp + f.b1 * lp_x1_ + f.b2 * lp_x2_ - f.a1 * lp_y1_ - f.a2 * lp_y2_;
  lp_x2_ = lp_x1_;
  lp_x1_ = hp;
  lp_y2_ = lp_y1_;
  lp_y1_ = y;

  if (y < -kHysteresis) armed_ = true;
  if (armed_ && prev_sample_ < 0.0 && y >= 0.0) {
    // Interpolate the crossing between the centres of the last two frames.
    const double frac = prev_sample_ / (prev_sample_ - y);
    const double centre = (static_cast<double>(frame_index_) - 0.5 + frac) / kSampleRate;
    crossings_.push_back(start_ + static_cast<Time>(centre * static_cast<double>(kSecond)));
    // A run of days keeps only the latest crossings, so memory stays flat.
    if (crossings_.size() > kMaxCrossings) crossings_.erase(crossings_.begin(), crossings_.begin() + kMaxCrossings / 2);
    armed_ = false;
  }
  prev_sample_ = y;
  if (sample_cb_) sample_cb_(y, average);
}

void NetAnalyzer::finish(Time end) { advance(end); }

double NetAnalyzer::high_share() const {
  const Time span = end_ - start_;
  return span ? static_cast<double>(high_total_) / static_cast<double>(span) : (level_ ? 1.0 : 0.0);
}

std::optional<double> NetAnalyzer::tone_hz(Time from, Time to) const {
  std::vector<Time> c;
  for (Time t : crossings_)
    if (t >= from && t <= to) c.push_back(t);
  if (c.size() < 3) return std::nullopt;
  std::vector<Time> intervals;
  for (std::size_t i = 1; i < c.size(); ++i) intervals.push_back(c[i] - c[i - 1]);
  std::vector<Time> sorted = intervals;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  // The longest run of steady intervals, without its first interval (the
  // filter may still settle there).
  std::size_t best_first = 0, best_len = 0, run_first = 0, run_len = 0;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    if (std::abs(static_cast<double>(intervals[i]) - median) <= kSteadyTolerance * median) {
      if (run_len++ == 0) run_first = i;
      if (run_len > best_len) best_len = run_len, best_first = run_first;
    } else {
      run_len = 0;
    }
  }
  if (best_len >= 3) ++best_first, --best_len;
  if (best_len < 2) return std::nullopt;
  return static_cast<double>(best_len) / to_seconds(c[best_first + best_len] - c[best_first]);
}

bool NetAnalyzer::pulse_width_modulated() const {
  const auto f = tone_hz();
  if (!f) return false;
  const double seconds = to_seconds(end_ - start_);
  return seconds > 0 && static_cast<double>(edges_) / seconds > kPwmEdgeRatio * *f;
}

double dominant_frequency(const std::vector<double>& x, double fs, double lo, double hi) {
  auto power = [&](double f) {
    double re = 0, im = 0;
    const double w = 2.0 * kPi * f / fs;
    for (std::size_t n = 0; n < x.size(); ++n) {
      re += x[n] * std::cos(w * static_cast<double>(n));
      im -= x[n] * std::sin(w * static_cast<double>(n));
    }
    return re * re + im * im;
  };
  const double duration = static_cast<double>(x.size()) / fs;
  const double step = 0.25 / duration;  // a quarter of a DFT bin
  double best_f = lo, best_p = -1;
  for (double f = lo; f <= hi; f += step) {
    const double p = power(f);
    if (p > best_p) best_p = p, best_f = f;
  }
  // Refine with a narrowing search around the best bin.
  double span = step;
  for (int i = 0; i < 30; ++i) {
    const double pl = power(best_f - span), pr = power(best_f + span);
    if (pl > best_p)
      best_p = pl, best_f -= span;
    else if (pr > best_p)
      best_p = pr, best_f += span;
    else
      span /= 2;
  }
  return best_f;
}

}  // namespace sim
