// FREQOUT and PWM, measured on the pin: pulse rate, tone frequency, the level
// of every pulse, run length, IRQ masking and the state left behind.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "firmware_fixture.h"
#include "trace/net_analysis.h"

namespace fwtest {
namespace {

// Tone constants of FREQOUT: phase units per second, single and dual tone,
// and the phase step per pulse.
constexpr int kSingleRate = 621095;
constexpr int kDualRate = 526000;
constexpr int kPhaseStep = 9;
constexpr int kFreqoutPulseSteps = 34;
constexpr int kPwmPulseSteps = 256;
constexpr double kTolerance = 0.001;              // 0.1 %
constexpr Time kEpilogue = 10 * kMicrosecond;     // set-up and return around a run
constexpr Time kGlitch = 1 * kMicrosecond;        // between a direction and a latch write
constexpr Time kToneSettle = 100 * kMillisecond;  // the analyser's filters settle

constexpr int kTonePin = 0;  // P0.9
constexpr int kPwmPin = 7;   // P0.5

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

// 127 sin(2 pi i / 256), rounded to nearest.
const std::array<int, 256>& sine() {
  static const std::array<int, 256> t = [] {
    std::array<int, 256> a{};
    for (int i = 0; i < 256; ++i)
      a[i] = static_cast<int>(std::lround(127.0 * std::sin(2.0 * std::numbers::pi * i / 256.0)));
    return a;
  }();
  return t;
}

int div0(int x, int y) { return y ? x / y : 0; }
int mod0(int x, int y) { return y ? x % y : 0; }

// The level (0..31) of each of the first `n` pulses of FREQOUT(f1, f2).
std::vector<int> tone_levels(int f1, int f2, std::size_t n) {
  if (f1 == 0) f1 = 1;
  const bool dual = f2 > 0;
  const int p1 = div0(dual ? kDualRate : kSingleRate, f1);
  const int p2 = dual ? div0(kDualRate, f2) : 0;
  std::vector<int> levels;
  int ph1 = 0, ph2 = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const int s1 = sine()[div0(ph1 * 256, p1)];
    levels.push_back(dual ? (s1 + 128) / 16 + (sine()[div0(ph2 * 256, p2)] + 128) / 16 : (s1 + 128) / 8);
    ph1 = mod0(ph1 + kPhaseStep, p1);
    if (dual) ph2 = mod0(ph2 + kPhaseStep, p2);
  }
  return levels;
}

double tone_hz(int rate, int f) { return static_cast<double>(rate) / (rate / f); }

// One pulse of the train: the pin falls at `fall` and rises at `rise`.
struct Pulse {
  Time fall, rise;
  Time low() const { return rise - fall; }
};

std::vector<Pulse> pulses_of(const std::vector<Edge>& edges) {
  std::vector<Pulse> out;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i)
    if (!edges[i].level && edges[i + 1].level) out.push_back({edges[i].t, edges[i + 1].t});
  return out;
}

// Average interval between rising edges.
double mean_period_s(const std::vector<Pulse>& p) {
  return sim::to_seconds(p.back().rise - p.front().rise) / static_cast<double>(p.size() - 1);
}

// Least-squares line y = a + b x.
struct Line {
  double a, b;
};
Line fit(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n;
  const double my = std::accumulate(y.begin(), y.end(), 0.0) / n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
  return {my - sxy / sxx * mx, sxy / sxx};
}

class ToneTest : public FirmwareTest {
 protected:
  struct Run {
    TimedCall call;
    const EdgeLog* log;
    std::vector<Edge> edges;
    std::vector<Pulse> pulses;
  };
  // Runs a command and collects the pin's edges during the call. With the
  // latch high beforehand the pin shows no dip when it becomes an output, so
  // every low stretch is a pulse.
  Run run(const std::string& fn, const std::vector<std::uint32_t>& args, int logical_pin) {
    EdgeLog& edges = record(port_pin(logical_pin));
    Run r{timed_call(fn, args), &edges, {}, {}};
    r.edges = edges.between(r.call.start, r.call.end);
    r.pulses = pulses_of(r.edges);
    return r;
  }
  Run run_tone(const std::vector<std::uint32_t>& args) {
    set_latch(kTonePin, true);
    return run("FREQOUT", args, kTonePin);
  }
};

// Every pulse's low stretch is (33 - level) scratch steps plus a constant,
// and a level-0 pulse is low for all 34 steps: the step time comes from a
// fit over the run, and each pulse's level is read back from its low time.
void expect_pulse_levels(const std::vector<Pulse>& pulses, const std::vector<int>& levels) {
  ASSERT_EQ(pulses.size(), levels.size());
  auto low_steps = [](int level) { return kFreqoutPulseSteps - 1 - level; };
  std::vector<double> x, y;
  for (std::size_t k = 0; k < pulses.size(); ++k)
    if (levels[k] != 0) x.push_back(low_steps(levels[k])), y.push_back(static_cast<double>(pulses[k].low()));
  const Line l = fit(x, y);
  ASSERT_GT(l.b, 0.0) << "the low time grows with the steps";
  for (std::size_t k = 0; k < pulses.size(); ++k) {
    const double steps = (static_cast<double>(pulses[k].low()) - l.a) / l.b;
    const std::string where = "pulse " + std::to_string(k) + " of " + std::to_string(pulses.size()) + ", level " +
                              std::to_string(levels[k]) + ", step " + std::to_string(l.b / kNanosecond) + " ns";
    if (levels[k] == 0) {
      // All 34 steps low, plus a little fixed code of the level-0 branch:
      // longer than any other level's low stretch.
      ASSERT_GE(steps, kFreqoutPulseSteps - 0.25) << where;
      ASSERT_LE(steps, kFreqoutPulseSteps + 2.0) << where;
    } else {
      ASSERT_NEAR(steps, low_steps(levels[k]), 0.25) << where;
    }
  }
}

struct ToneCase {
  int f1, f2, ms;
};

class FreqoutToneTest : public ToneTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(FreqoutToneTest, PulseRateToneLevelsAndStateAfterwards) {
  const ToneCase c = GetParam();
  const bool dual = c.f2 > 0;
  const int rate = dual ? kDualRate : kSingleRate;
  sim::NetAnalyzer analyzer(board.net(port_pin(kTonePin)), board.now());
  std::vector<double> samples;
  analyzer.on_sample([&](double lowpassed, double) { samples.push_back(lowpassed); });
  const Run r = run_tone({u(kTonePin), u(c.ms), u(c.f1), u(c.f2)});
  analyzer.finish(r.call.end);
  ASSERT_GT(r.pulses.size(), 100u);

  // Pulse period 9 / rate.
  const double period = mean_period_s(r.pulses);
  EXPECT_NEAR(period, kPhaseStep / static_cast<double>(rate), kTolerance * kPhaseStep / rate);
  // Run length: the duration, and at most one pulse more.
  const double pulses_in_run = c.ms * 1e-3 / period;
  EXPECT_GE(static_cast<double>(r.pulses.size()), pulses_in_run - 1);
  EXPECT_LE(static_cast<double>(r.pulses.size()), pulses_in_run + 1);
  EXPECT_GE(r.call.elapsed(), c.ms * kMillisecond);
  EXPECT_LE(r.call.elapsed(), c.ms * kMillisecond + static_cast<Time>(period * kSecond) + kEpilogue);

  // The tone, from the low-passed waveform.
  if (!dual) {
    const auto hz = analyzer.tone_hz(r.call.start + kToneSettle, r.call.end);
    ASSERT_TRUE(hz.has_value());
    EXPECT_NEAR(*hz, tone_hz(rate, c.f1), kTolerance * c.f1);
  } else {
    const std::size_t skip = static_cast<std::size_t>(sim::to_seconds(kToneSettle) * sim::NetAnalyzer::kSampleRate);
    const std::vector<double> tail(samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
    for (int f : {c.f1, c.f2}) {
      const double hz = sim::dominant_frequency(tail, sim::NetAnalyzer::kSampleRate, f - 50, f + 50);
      EXPECT_NEAR(hz, tone_hz(rate, f), kTolerance * f) << f << " Hz";
    }
  }

  const std::vector<int> levels = tone_levels(c.f1, c.f2, r.pulses.size());
  EXPECT_EQ(levels.front(), 16) << "every tone starts at sine phase 0";
  if (dual) {
    EXPECT_LE(*std::max_element(levels.begin(), levels.end()), 30);
  }
  expect_pulse_levels(r.pulses, levels);

  // Afterwards: an input with its latch high.
  EXPECT_FALSE(pin_is_output(kTonePin));
  EXPECT_TRUE(latch_high(kTonePin));
  EXPECT_TRUE(board.net(port_pin(kTonePin)).level());
  EXPECT_EQ(read_u32("mb_accum"), pin_mask(kTonePin));
  EXPECT_EQ(read_int("mb_operand"), std::max(levels.back(), 1)) << "the last pulse's level";
  EXPECT_EQ(read_int("scratch"), 0);
  EXPECT_TRUE(no_faults());
}

INSTANTIATE_TEST_SUITE_P(Tones, FreqoutToneTest,
                         ::testing::Values(ToneCase{100, 0, 300}, ToneCase{500, 0, 200}, ToneCase{5000, 0, 200},
                                           ToneCase{500, 800, 300}, ToneCase{500, 500, 200}),
                         [](const auto& info) {
                           return std::to_string(info.param.f1) + "Hz" +
                                  (info.param.f2 > 0 ? "_" + std::to_string(info.param.f2) + "Hz" : "");
                         });

TEST_F(ToneTest, SineTableInTheImage) {
  const auto bytes = read_bytes(sym("sin_tbl"), 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<std::int8_t>(bytes[i]), sine()[i]) << i;
}

// Argument forms that select the same waveform as another.
TEST_F(ToneTest, EquivalentArguments) {
  struct Case {
    int f1, f2, same_f1, same_f2;
  };
  constexpr int kMs = 30;
  for (const Case c : {Case{0, 0, 1, 0}, Case{0, 800, 1, 800}, Case{500, -5, 500, 0}}) {
    SCOPED_TRACE(std::to_string(c.f1) + "," + std::to_string(c.f2));
    const Run a = run_tone({u(kTonePin), kMs, u(c.f1), u(c.f2)});
    const Run b = run_tone({u(kTonePin), kMs, u(c.same_f1), u(c.same_f2)});
    ASSERT_GT(a.pulses.size(), 100u);
    const std::size_t n = std::min(a.pulses.size(), b.pulses.size());
    EXPECT_LE(std::max(a.pulses.size(), b.pulses.size()) - n, 1u);
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_NEAR(static_cast<double>(a.pulses[k].low()), static_cast<double>(b.pulses[k].low()), 20.0 * kNanosecond)
          << "pulse " << k;
    EXPECT_NEAR(mean_period_s(a.pulses), mean_period_s(b.pulses), kTolerance * mean_period_s(b.pulses));
    expect_pulse_levels(a.pulses, tone_levels(c.same_f1, c.same_f2, a.pulses.size()));
  }
}

// A cycle length of 0 (a tone above the pulse rate's constant): the phase
// stays at 0, and that tone contributes the sample 0.
TEST_F(ToneTest, ToneAboveTheConstantGivesLevel16Throughout) {
  // f2: 0 single tone, 700000 both tones above the constant. Each is
  // compared with the first pulse of an ordinary tone of its mode: level 16.
  for (int f2 : {0, 700000}) {
    SCOPED_TRACE(f2);
    const Run ref = run_tone({u(kTonePin), 1, 500, u(f2 ? 800 : 0)});
    ASSERT_FALSE(ref.pulses.empty());
    const Run r = run_tone({u(kTonePin), 20, 700000, u(f2)});
    ASSERT_GT(r.pulses.size(), 100u);
    for (const Pulse& p : r.pulses)
      ASSERT_NEAR(static_cast<double>(p.low()), static_cast<double>(ref.pulses.front().low()), 5.0 * kNanosecond);
    EXPECT_EQ(read_int("mb_operand"), 16);
  }
}

// A duration of 0: the pin is an output for a moment, no pulse, the latch
// and the working globals stay as they were.
TEST_F(ToneTest, ZeroDurationMakesNoPulse) {
  constexpr int kSentinel = 0x1234567;
  set_latch(kTonePin, false);
  write_u32("mb_operand", kSentinel);
  write_u32("scratch", kSentinel);
  const Run r = run("FREQOUT", {u(kTonePin), 0, 500, 0}, kTonePin);
  // The low latch shows while the pin is an output, then the pull-up.
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_FALSE(r.edges[0].level);
  EXPECT_LT(r.edges[1].t - r.edges[0].t, kEpilogue);
  EXPECT_TRUE(r.edges[1].level);
  EXPECT_FALSE(latch_high(kTonePin)) << "latch unchanged";
  EXPECT_FALSE(pin_is_output(kTonePin));
  EXPECT_EQ(read_int("mb_operand"), kSentinel);
  EXPECT_EQ(read_int("scratch"), kSentinel);
  EXPECT_EQ(read_u32("mb_accum"), pin_mask(kTonePin));
  EXPECT_LE(r.call.elapsed(), kEpilogue);

  // PWM sets the latch to its level first (just after making the pin an
  // output, so a low latch shows for a moment), then makes no pulse either.
  set_latch(kPwmPin, false);
  const Run p = run("PWM", {u(kPwmPin), 128, 0}, kPwmPin);
  ASSERT_EQ(p.edges.size(), 2u);
  EXPECT_LT(p.edges[1].t - p.edges[0].t, kGlitch);
  EXPECT_TRUE(p.edges[1].level);
  EXPECT_TRUE(latch_high(kPwmPin));
  EXPECT_FALSE(pin_is_output(kPwmPin));
  EXPECT_EQ(read_int("scratch"), kSentinel);
  EXPECT_EQ(read_int("mb_operand"), 128);
}

// Each PWM pulse is 256 steps: high for `duty` of them, low for the rest.
TEST_F(ToneTest, PwmPulsesAreDutyStepsHighOf256) {
  constexpr int kMs = 20;
  const int duties[] = {1, 64, 128, 200, 254};
  std::vector<double> x, high, low;
  std::vector<double> shares;
  for (int duty : duties) {
    SCOPED_TRACE(duty);
    const Run r = run("PWM", {u(kPwmPin), u(duty), kMs}, kPwmPin);
    // Drop the first pulse and the last: they border the set-up and the end.
    ASSERT_GT(r.pulses.size(), 10u);
    double h = 0, l = 0;
    for (std::size_t k = 1; k + 1 < r.pulses.size(); ++k) {
      l += static_cast<double>(r.pulses[k].low());
      h += static_cast<double>(r.pulses[k + 1].fall - r.pulses[k].rise);
    }
    const double n = static_cast<double>(r.pulses.size() - 2);
    x.push_back(duty), high.push_back(h / n), low.push_back(l / n);
    shares.push_back(h / (h + l));
    EXPECT_FALSE(pin_is_output(kPwmPin));
    EXPECT_EQ(read_int("mb_operand"), duty);
    EXPECT_EQ(read_int("scratch"), 0);
  }
  const Line hi = fit(x, high), lo = fit(x, low);
  const double step = hi.b;
  ASSERT_GT(step, 0.0);
  EXPECT_NEAR(-lo.b, step, 0.01 * step) << "a step moves from low to high";
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(high[i], hi.a + hi.b * x[i], step / 4) << x[i];
    EXPECT_NEAR(low[i], lo.a + lo.b * x[i], step / 4) << x[i];
    EXPECT_NEAR(shares[i], x[i] / kPwmPulseSteps, 0.02) << "duty " << x[i];
  }
  // high = c1 + duty steps, low = c2 + (256 - duty) steps: the fixed code
  // c1, c2 around the steps is small beside the 256 steps.
  const double c1 = hi.a, c2 = lo.a - kPwmPulseSteps * step;
  EXPECT_GE(c1, 0.0);
  EXPECT_GE(c2, 0.0);
  EXPECT_LT(c1 + c2, 0.1 * kPwmPulseSteps * step);
  // Duty 1: one step high, 255 low.
  EXPECT_NEAR((high[0] - c1) / step, 1.0, 0.25);
  EXPECT_NEAR((low[0] - c2) / step, 255.0, 0.25);
}

// Duties 0 and 255 (and what reduces to them) hold the pin for the run.
TEST_F(ToneTest, PwmStaticLevelsHoldThePin) {
  constexpr int kSentinel = 0x7654321;
  constexpr int kMs = 20;
  struct Case {
    int duty, level;
  };
  for (const Case c : {Case{0, 0}, Case{256, 0}, Case{255, 255}, Case{-1, 255}, Case{0x1FF, 255}}) {
    SCOPED_TRACE(c.duty);
    const bool high = c.level != 0;
    // Start from the opposite latch, so that the hold shows on the pin.
    set_latch(kPwmPin, !high);
    write_u32("scratch", kSentinel);
    const Run r = run("PWM", {u(kPwmPin), u(c.duty), kMs}, kPwmPin);
    EXPECT_GE(r.call.elapsed(), kMs * kMillisecond);
    EXPECT_LE(r.call.elapsed(), kMs * kMillisecond + kEpilogue);
    // The level is set within the run's first microseconds and held to the
    // end; afterwards the pin is an input on its pull-up.
    const Time from = r.call.start + kEpilogue, to = r.call.start + kMs * kMillisecond;
    EXPECT_EQ(r.log->level_at(from), high);
    EXPECT_TRUE(r.log->between(from, to).empty()) << "no edge while the level is held";
    EXPECT_TRUE(board.net(port_pin(kPwmPin)).level());
    EXPECT_EQ(latch_high(kPwmPin), high);
    EXPECT_FALSE(pin_is_output(kPwmPin));
    EXPECT_EQ(read_int("mb_operand"), c.level);
    EXPECT_EQ(read_int("scratch"), kSentinel);
  }
}

// With its latch low, the tone pin is low from the moment it becomes an
// output until the first pulse sets it.
TEST_F(ToneTest, LowLatchShowsUntilTheFirstPulse) {
  set_latch(kTonePin, false);
  const Run r = run("FREQOUT", {u(kTonePin), 2, 500, 0}, kTonePin);
  ASSERT_GE(r.edges.size(), 3u);
  EXPECT_FALSE(r.edges[0].level);
  EXPECT_TRUE(r.edges[1].level);
  EXPECT_LT(r.edges[1].t - r.call.start, kEpilogue);
  // The first real pulse has the first level, 16.
  const std::vector<Pulse> pulses(r.pulses.begin() + 1, r.pulses.end());
  expect_pulse_levels(pulses, tone_levels(500, 0, pulses.size()));
}

// IRQs stay masked for the whole run: a console byte that arrives early in
// the run is taken only when the command restores the mask, and the run is
// as long as asked and at most one pulse more.
TEST_F(ToneTest, IrqsStayMaskedForTheWholeRun) {
  struct Case {
    const char* fn;
    std::vector<std::uint32_t> args;
    int pin;
    int ms;
  };
  const Case cases[] = {
      {"FREQOUT", {u(kTonePin), 1000, 500, 0}, kTonePin, 1000},
      {"FREQOUT", {u(kTonePin), 20, 500, 800}, kTonePin, 20},
      {"PWM", {u(kPwmPin), 100, 20}, kPwmPin, 20},
      {"PWM", {u(kPwmPin), 0, 20}, kPwmPin, 20},
      {"PWM", {u(kPwmPin), 255, 20}, kPwmPin, 20},
  };
  constexpr std::uint8_t kByte = 0xA7;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fn) + " " + std::to_string(c.args[1]));
    const int before = read_int("uart0_rx_insert_idx");
    set_latch(c.pin, true);
    send_console_byte(kByte, board.now() + 2 * kMillisecond);
    const Run r = run(c.fn, c.args, c.pin);
    const Time run_end = r.call.start + c.ms * kMillisecond;
    const Time pulse = r.pulses.size() > 1 ? static_cast<Time>(mean_period_s(r.pulses) * kSecond) : 0;
    EXPECT_GE(r.call.elapsed(), c.ms * kMillisecond);
    EXPECT_LE(r.call.elapsed(), c.ms * kMillisecond + pulse + kEpilogue);

    const auto irqs = irqs_between(r.call.start, r.call.end);
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_GE(irqs[0].time, run_end) << "taken only after the run";
    EXPECT_EQ(board.image().symbol_at(irqs[0].address), "restoreIRQ");
    EXPECT_EQ(read_int("uart0_rx_insert_idx"), before + 1);
    EXPECT_EQ(board.read8(sym("uart0_rx_buffer") + static_cast<std::uint32_t>(before)), kByte);
    EXPECT_FALSE(board.cpu().cpsr() & sim::cpsr::kIrqMask) << "unmasked again";
    if (std::string(c.fn) == "FREQOUT") {
      EXPECT_FALSE(pin_is_output(kTonePin));
      EXPECT_TRUE(latch_high(kTonePin));
      EXPECT_EQ(read_u32("mb_accum"), pin_mask(kTonePin));
      EXPECT_EQ(read_int("scratch"), 0);
    }
  }
}

}  // namespace
}  // namespace fwtest
