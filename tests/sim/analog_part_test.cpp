// The analog part: a constant voltage, the three waves on their time grid,
// a voltage set from the Board API while the program runs, the wiring
// checks, and what the converter reads from it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "board/board.h"
#include "parts/analog.h"
#include "parts/registry.h"
#include "peripherals/adc.h"

namespace sim {
namespace {

constexpr int kPinL16 = 22;  // P0.22, AD0.0
// Tolerance of 1 nV, enough for rounding in the parsed and stored voltages.
constexpr double kVolt = 1e-9;

// A whole board with one analog part on L16. The log is declared before the board, which holds a
// pointer to it, so it is destroyed after the board.
struct AnalogFixture : ::testing::Test {
  std::ostringstream log;
  Board board{BoardOptions{true, &log}};
  // Puts the pin in front of the test's own keys, so the cases list just the keys they are about.
  AnalogPart& attach(const PartValues& values) {
    PartValues v = {{"pin", "L16"}};
    v.insert(v.end(), values.begin(), values.end());
    return board.attach_as<AnalogPart>("analog", v);
  }
  double volts() { return board.net(kPinL16).volts(); }
  // Moves time on to `t` with the core asleep, running every event at its time.
  void advance_to(Time t) {
    // The next time is read afresh on each round because an event may schedule another, as a wave
    // does for its next step. The clock moves only forward, so an event already due runs at the
    // present time. Events at exactly t are run too, which the edge test below relies on.
    for (Time next; (next = board.scheduler().next_time()) <= t;) {
      if (next > board.now()) board.clock().advance_to(next);
      board.scheduler().run_due(board.now());
    }
    board.clock().advance_to(t);
  }
};

TEST_F(AnalogFixture, ConstantVoltage) {
  attach({{"volts", "1.2"}});
  EXPECT_NEAR(volts(), 1.2, kVolt);
  EXPECT_FALSE(board.net(kPinL16).level()) << "below the input threshold";
  // L17 is P0.23, the net checked below. The two voltages lie on either side of the input
  // threshold, so the same part gives a low and a high level.
  board.attach("analog", {{"pin", "L17"}, {"volts", "2.5"}});
  EXPECT_NEAR(board.net(23).volts(), 2.5, kVolt);
  EXPECT_TRUE(board.net(23).level());
}

// The points must be in ascending order, since the test walks through them with a clock that
// cannot go back.
struct WaveCase {
  const char* name;
  const char* wave;
  // Expected voltage at fractions of the period (offset 1.5, amp 1).
  std::vector<std::pair<double, double>> points;
};
class AnalogWave : public AnalogFixture, public ::testing::WithParamInterface<WaveCase> {};

// 10 Hz gives a 100 ms period, so with a 1 ms step these fractions fall on the grid. The triangle
// climbs by 4 x amp per period: at 0.1 it is 1.5 + 0.4 = 1.9 V. Both the net and wave_at are
// checked, so the voltage driven must agree with the computed shape.
TEST_P(AnalogWave, FollowsItsShapeOnItsTimeGrid) {
  const WaveCase& c = GetParam();
  AnalogPart& p = attach({{"wave", c.wave}, {"freq", "10"}, {"amp", "1"}, {"offset", "1.5"}, {"step", "1ms"}});
  const Time period = 100 * kMillisecond;
  for (const auto& [fraction, v] : c.points) {
    const Time t = static_cast<Time>(fraction * static_cast<double>(period));
    advance_to(t);
    EXPECT_NEAR(volts(), v, 1e-6) << "at " << fraction << " of the period";
    EXPECT_NEAR(p.wave_at(t), v, 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AnalogWave,
    ::testing::Values(
        WaveCase{"Sine", "sine", {{0, 1.5}, {0.25, 2.5}, {0.5, 1.5}, {0.75, 0.5}, {1.0, 1.5}, {1.25, 2.5}}},
        WaveCase{"Triangle", "triangle", {{0, 1.5}, {0.1, 1.9}, {0.25, 2.5}, {0.5, 1.5}, {0.75, 0.5}, {0.9, 1.1}}},
        WaveCase{"Square", "square", {{0, 2.5}, {0.49, 2.5}, {0.5, 0.5}, {0.99, 0.5}, {1.0, 2.5}}}),
    [](const auto& info) { return std::string(info.param.name); });

// 1.5 ms lies between two steps. The held value is about 1.563 V; a sine computed at the present
// time would give about 1.594 V.
TEST_F(AnalogFixture, SineIsHeldBetweenSteps) {
  attach({{"wave", "sine"}, {"freq", "10"}, {"amp", "1"}, {"offset", "1.5"}, {"step", "1ms"}});
  advance_to(1500 * kMicrosecond);
  EXPECT_NEAR(volts(), 1.5 + std::sin(2 * std::numbers::pi * 0.01), 1e-9) << "the value of the 1 ms step";
}

// The period is 1 ms, so edges come at 0.5, 1.0 and so on up to 3.0 ms: six, with the last one
// exactly at the end time. The starting level is no edge, because the part is attached before the
// listener.
TEST_F(AnalogFixture, SquareChangesExactlyAtHalfPeriods) {
  attach({{"wave", "square"}, {"freq", "1k"}, {"amp", "1.65"}});
  std::vector<Time> edges;
  auto c = board.net(kPinL16).on_edge([&](Time t, bool) { edges.push_back(t); });
  advance_to(3 * kMillisecond);
  ASSERT_EQ(edges.size(), 6u);
  for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(edges[i], (i + 1) * 500 * kMicrosecond);
}

TEST_F(AnalogFixture, SetFromTheBoardWhileRunning) {
  AnalogPart& pot = attach({{"wave", "sine"}});
  pot.set_volts(0.8);
  EXPECT_NEAR(volts(), 0.8, kVolt);
  advance_to(300 * kMillisecond);
  EXPECT_NEAR(volts(), 0.8, kVolt) << "the wave stopped";
  // Both values lie just outside 0 to 3.3 V. The check after them shows that a refused value
  // leaves the earlier voltage in place.
  EXPECT_THROW(pot.set_volts(3.4), std::invalid_argument);
  EXPECT_THROW(pot.set_volts(-0.1), std::invalid_argument);
  EXPECT_NEAR(volts(), 0.8, kVolt);
}

// With the pin's bit set in both arguments the GPIO drives it to 3.3 V. Once both are zero the
// part's voltage returns without being set again.
TEST_F(AnalogFixture, ADigitalDriverOverridesIt) {
  attach({{"volts", "1.2"}});
  board.pins().set_gpio(1u << kPinL16, 1u << kPinL16);
  EXPECT_NEAR(volts(), 3.3, kVolt);
  board.pins().set_gpio(0, 0);
  EXPECT_NEAR(volts(), 1.2, kVolt);
}

TEST_F(AnalogFixture, ConverterReadsThePart) {
  attach({{"volts", "1.65"}});
  board.pins().set_function(kPinL16, Adc::kPinFunction);
  constexpr std::uint32_t kAD0CR = 0x00, kAD0GDR = 0x04;
  // Power on, start now, divider 1 and channel 0. Half of the 3.3 V reference must come back as
  // 512, half of 1024.
  board.adc().write(kAD0CR, (1u << 21) | (1u << 24) | (1u << 8) | 1);
  advance_to(board.now() + 100 * kMicrosecond);
  EXPECT_EQ((board.adc().read(kAD0GDR) >> 6) & 0x3FF, 512u);
}

struct BadWiring {
  const char* name;
  PartValues values;
  const char* message;
};
class AnalogWiring : public AnalogFixture, public ::testing::WithParamInterface<BadWiring> {};

// The message is matched as a substring, so a row may quote just its telling part. An exception of
// another type is not caught here and fails the test. The last check makes sure a refused part is
// not left on the board.
TEST_P(AnalogWiring, IsRefusedWithAClearMessage) {
  try {
    attach(GetParam().values);
    FAIL() << "accepted";
  } catch (const WiringError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_TRUE(board.parts().empty());
}

// The wave rows fail on their extremes: offset 2 with amp 1.5 peaks at 3.5 V. On speed, 1M is a 1
// us period and 500.001k falls just short of 2 us. WaveBelowZero gives no amp, so it depends on
// the part's default being more than 0.5 V.
INSTANTIATE_TEST_SUITE_P(
    Keys, AnalogWiring,
    ::testing::Values(
        BadWiring{"Neither", {}, "give either volts=V or wave="},
        BadWiring{"Both", {{"volts", "1"}, {"wave", "sine"}}, "give either volts=V or wave="},
        BadWiring{"VoltsAboveVdda", {{"volts", "3.4"}}, "within 0 and 3.3 V"},
        BadWiring{"VoltsNegative", {{"volts", "-0.1"}}, "within 0 and 3.3 V"},
        BadWiring{"UnknownWave", {{"wave", "saw"}}, "saw"},
        BadWiring{"WaveAboveVdda", {{"wave", "sine"}, {"offset", "2"}, {"amp", "1.5"}}, "must stay within 0 and 3.3 V"},
        BadWiring{"WaveBelowZero", {{"wave", "triangle"}, {"offset", "0.5"}}, "must stay within 0 and 3.3 V"},
        BadWiring{"ZeroFrequency", {{"wave", "sine"}, {"freq", "0"}}, "above 0 Hz"},
        BadWiring{"SineTooFast", {{"wave", "sine"}, {"freq", "1M"}}, "at least 2 us"},
        BadWiring{"ZeroStep", {{"wave", "sine"}, {"step", "0"}}, "above 0"},
        // A square wave is held to the same rate as the others.
        BadWiring{"SquareTooFast", {{"wave", "square"}, {"freq", "1e15"}}, "at least 2 us (500 kHz at most)"},
        BadWiring{"SquareJustTooFast", {{"wave", "square"}, {"freq", "500.001k"}}, "at least 2 us"},
        BadWiring{"StepBelowAMicrosecond", {{"wave", "sine"}, {"step", "999ns"}}, "must be 1 us or more"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
