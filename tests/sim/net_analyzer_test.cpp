// The net analyzer over a long run: a net toggled for an hour of simulated
// time keeps the analyzer's memory flat (the latest crossings only) while
// it still measures the tone. And its samples, crossings and high share,
// for nets that rest and nets that move, against a frame-by-frame model of
// the filters written from their textbook formulas (no skipped frames), and
// however often they are read.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model_fixture.h"
#include "trace/net_analysis.h"

namespace sim {
namespace {

TEST(NetAnalyzerTest, AnHourOfAToggledNetKeepsItsMemoryFlat) {
  testing::ModelFixture fx;
  Net& net = fx.pins.net(9);
  const int driver = net.add_driver("square");
  NetAnalyzer analyzer(net, fx.clock.now());
  // A 1 kHz square wave: a toggle every 500 us.
  constexpr Time kHalfPeriod = 500 * kMicrosecond;
  constexpr double kToneHz = 1000.0;
  bool high = true;  // the pull-up holds the net high at first
  std::function<void()> toggle = [&] {
    high = !high;
    net.drive(driver, high ? Drive::High : Drive::Low);
    fx.scheduler.at(fx.clock.now() + kHalfPeriod, toggle);
  };
  fx.scheduler.at(kHalfPeriod, toggle);

  constexpr Time kMinute = 60 * kSecond;
  std::size_t capacity_at_ten = 0;
  for (int minute = 10; minute <= 60; minute += 10) {
    fx.step_time(10 * kMinute);
    SCOPED_TRACE(minute);
    const auto& c = analyzer.crossings();
    EXPECT_LE(c.size(), NetAnalyzer::kMaxCrossings);
    if (minute == 10)
      capacity_at_ten = c.capacity();
    else
      EXPECT_EQ(c.capacity(), capacity_at_ten) << "retained memory grows with simulated time";
    // Only recent crossings stay: none older than the kept count of periods.
    ASSERT_FALSE(c.empty());
    const Time kept_span = static_cast<Time>(static_cast<double>(NetAnalyzer::kMaxCrossings) / kToneHz * kSecond);
    EXPECT_GE(c.front() + kept_span, fx.clock.now());
  }
  EXPECT_LE(capacity_at_ten, 2 * NetAnalyzer::kMaxCrossings);
  EXPECT_EQ(analyzer.edges(), 2u * 3600u * 1000u);
  const auto tone = analyzer.tone_hz();
  ASSERT_TRUE(tone.has_value());
  EXPECT_NEAR(*tone, kToneHz, 0.01);
}

// The analyzer's signal chain, frame by frame over a recorded edge list:
// each 1/48000 s frame's exact high share, a first-order high-pass at 20 Hz
// (y = a (y' + x - x'), a = 1 / (1 + 2 pi fc / fs)), then a second-order
// Butterworth low-pass at 8 kHz from the bilinear transform, and rising
// zero crossings with 0.1 hysteresis, interpolated between frame centres.
struct ReferenceAnalysis {
  std::vector<std::pair<double, double>> samples;  // (low-passed, average)
  std::vector<Time> crossings;
  double high_share = 0;
};
ReferenceAnalysis reference_analysis(bool initial, const std::vector<std::pair<Time, bool>>& edges, Time start,
                                     Time end) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kFs = 48000.0;
  const double hp_a = 1.0 / (1.0 + 2.0 * kPi * 20.0 / kFs);
  const double k = std::tan(kPi * 8000.0 / kFs);
  const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
  const double b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
  const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - std::sqrt(2.0) * k + k * k) * norm;
  // Time high within [from, to).
  auto high_in = [&](Time from, Time to) {
    Time high = 0, t = from;
    bool level = initial;
    for (const auto& [when, to_level] : edges) {
      if (when >= to) break;
      if (when > t) {
        if (level) high += when - t;
        t = when;
      }
      level = to_level;
    }
    if (level && to > t) high += to - t;
    return high;
  };
  ReferenceAnalysis r;
  double x_prev = 0, hp_prev = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  bool armed = false;
  for (std::uint64_t n = 0;; ++n) {
    // Frame n is [start + n T, start + (n + 1) T), T = 10^12 / 48000 ps.
    const Time from = start + n * kSecond / 48000, to = start + (n + 1) * kSecond / 48000;
    if (to > end) break;
    const double x = static_cast<double>(high_in(from, to)) / static_cast<double>(to - from);
    if (n == 0) x_prev = x;
    const double hp = hp_a * (hp_prev + x - x_prev);
    x_prev = x, hp_prev = hp;
    const double y = b0 * hp + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    if (y < -0.1) armed = true;
    if (armed && y1 < 0 && y >= 0) {
      const double centre = (static_cast<double>(n) - 0.5 + y1 / (y1 - y)) / kFs;
      r.crossings.push_back(start + static_cast<Time>(centre * static_cast<double>(kSecond)));
      armed = false;
    }
    x2 = x1, x1 = hp, y2 = y1, y1 = y;
    r.samples.emplace_back(y, x);
  }
  r.high_share = static_cast<double>(high_in(start, end)) / static_cast<double>(end - start);
  return r;
}

struct Stretch {
  Time at;           // first edge
  Time half_period;  // then a square wave of this half period (0: one edge)
  unsigned edges;    // this many edges
};
struct RestCase {
  std::string name;
  bool start_low;  // else the pull-up holds the net high
  std::vector<Stretch> stretches;
  std::vector<Time> looks;    // finish() called at these times, the last ends the run
  std::size_t min_crossings;  // the tone the case plays, if any
};
void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

class NetAnalyzerRestTest : public ::testing::TestWithParam<RestCase> {};

// A net at rest is skipped frame-wise without filtering: the samples, the
// crossings and the high share stay those of filtering every frame.
TEST_P(NetAnalyzerRestTest, GivesTheResultsOfFilteringEveryFrame) {
  const RestCase& c = GetParam();
  testing::ModelFixture fx;
  Net& net = fx.pins.net(9);
  const int driver = net.add_driver("test");
  if (c.start_low) net.drive(driver, Drive::Low);
  const bool initial = net.level();
  std::vector<std::pair<Time, bool>> edges;
  Connection recorder = net.on_edge([&](Time t, bool level) { edges.emplace_back(t, level); });
  const Time start = fx.clock.now();
  NetAnalyzer analyzer(net, start);
  std::vector<std::pair<double, double>> samples;
  analyzer.on_sample([&](double y, double average) { samples.emplace_back(y, average); });

  bool level = initial;
  for (const Stretch& s : c.stretches)
    for (unsigned i = 0; i < s.edges; ++i)
      fx.scheduler.at(s.at + i * s.half_period, [&] {
        level = !level;
        net.drive(driver, level ? Drive::High : Drive::Low);
      });
  for (Time look : c.looks) {
    fx.step_time(look - fx.clock.now());
    analyzer.finish(fx.clock.now());
  }
  const Time end = fx.clock.now();

  const ReferenceAnalysis ref = reference_analysis(initial, edges, start, end);
  ASSERT_EQ(samples.size(), ref.samples.size());
  std::size_t resting = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_NEAR(samples[i].first, ref.samples[i].first, 1e-12) << "frame " << i;
    ASSERT_EQ(samples[i].second, ref.samples[i].second) << "frame " << i;
    if (ref.samples[i].first == 0.0) {
      ASSERT_EQ(samples[i].first, 0.0) << "frame " << i;
      ++resting;
    }
  }
  EXPECT_GT(resting, samples.size() / 2) << "the case should rest most of the time";
  EXPECT_GE(ref.crossings.size(), c.min_crossings);
  ASSERT_EQ(analyzer.crossings().size(), ref.crossings.size());
  for (std::size_t i = 0; i < ref.crossings.size(); ++i)
    EXPECT_NEAR(static_cast<double>(analyzer.crossings()[i]), static_cast<double>(ref.crossings[i]), kNanosecond)
        << "crossing " << i;
  EXPECT_EQ(analyzer.edges(), edges.size());
  EXPECT_DOUBLE_EQ(analyzer.high_share(), ref.high_share);
}

// Edge times off the frame grid (a frame is 20.833 us), so that edges fall
// inside frames, and on it (every third frame ends on a 50 ns cycle: 1 s is
// such an end). Each stretch after an edge is shorter than the half second
// after which the analyzer takes a decaying filter as settled.
constexpr Time kOdd = 7 * kMicrosecond + 350 * kNanosecond;
INSTANTIATE_TEST_SUITE_P(
    Nets, NetAnalyzerRestTest,
    ::testing::Values(
        RestCase{"HeldHighTwoSeconds", false, {}, {2 * kSecond}, 0},
        RestCase{"HeldLowTwoSecondsLookedAtOften",
                 true,
                 {},
                 {kOdd, 250 * kMillisecond, 250 * kMillisecond + kOdd, 1 * kSecond, 2 * kSecond},
                 0},
        RestCase{"OneEdgeInsideAFrameAfterAQuietSecond", false, {{kSecond + kOdd, 0, 1}}, {1400 * kMillisecond}, 0},
        RestCase{"OneEdgeOnAFrameEndAfterAQuietSecond", true, {{kSecond, 0, 1}}, {1400 * kMillisecond}, 0},
        RestCase{"AGlitchOfOneCycleInAQuietStretch",
                 true,
                 {{700 * kMillisecond + kOdd, 50 * kNanosecond, 2}},
                 {300 * kMillisecond, 1100 * kMillisecond},
                 0},
        RestCase{"AToneBurstBetweenQuietStretches",
                 false,
                 {{1500 * kMillisecond + kOdd, 500 * kMicrosecond, 100}},
                 {1000 * kMillisecond, 1549 * kMillisecond, 1900 * kMillisecond},
                 40}),
    [](const ::testing::TestParamInfo<RestCase>& info) { return info.param.name; });

// The results do not depend on how often they are read: an analyzer
// finished every 10 ms gives, bit for bit, what one finished once gives,
// through tone bursts and the long quiet stretches between them.
TEST(NetAnalyzerTest, ReadingOftenChangesNothing) {
  testing::ModelFixture fx;
  Net& net = fx.pins.net(9);
  const int driver = net.add_driver("test");
  NetAnalyzer once(net, fx.clock.now()), often(net, fx.clock.now());
  std::vector<std::pair<double, double>> once_samples, often_samples;
  once.on_sample([&](double y, double average) { once_samples.emplace_back(y, average); });
  often.on_sample([&](double y, double average) { often_samples.emplace_back(y, average); });
  bool high = true;
  auto burst = [&](Time at) {
    for (int i = 0; i < 100; ++i)
      fx.scheduler.at(at + i * 500 * kMicrosecond, [&] {
        high = !high;
        net.drive(driver, high ? Drive::High : Drive::Low);
      });
  };
  burst(100 * kMillisecond + 3 * kMicrosecond);
  burst(1200 * kMillisecond + 11 * kMicrosecond);
  constexpr Time kEnd = 2 * kSecond;
  while (fx.clock.now() < kEnd) {
    fx.step_time(10 * kMillisecond);
    often.finish(fx.clock.now());
  }
  once.finish(fx.clock.now());

  ASSERT_EQ(often_samples.size(), once_samples.size());
  for (std::size_t i = 0; i < once_samples.size(); ++i) {
    ASSERT_EQ(often_samples[i].first, once_samples[i].first) << "frame " << i;
    ASSERT_EQ(often_samples[i].second, once_samples[i].second) << "frame " << i;
  }
  EXPECT_GE(once.crossings().size(), 80u);
  EXPECT_EQ(often.crossings(), once.crossings());
  EXPECT_EQ(often.high_share(), once.high_share());
}

}  // namespace
}  // namespace sim
