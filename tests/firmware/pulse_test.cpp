// PULSOUT, PULSIN, RCTIME and COUNT on the pin trace and against levels
// driven onto the net from outside: widths, timeouts, edge counts, and
// what each leaves in the shared globals.
#include <string>

#include <cmath>

#include "firmware_fixture.h"
#include "parts/pulse.h"
#include "parts/rc.h"
#include "signal_helpers.h"

namespace fwtest {
namespace {

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

constexpr Time kCallSlack = 10 * kMicrosecond;
constexpr std::uint32_t kIO0DIR = 0x08;
constexpr Time kTimeout = 1000000 * kMicrosecond;
// A measurement counts whole T0TC microseconds between two polls.
constexpr int kMeasureTolerance = 2;

// Levels driven onto a net from outside the chip, at given times.
class Stimulus {
 public:
  Stimulus(sim::Board& board, int port_pin) : board_(board), net_(board.net(port_pin)) {
    driver_ = net_.add_driver("test stimulus");
  }
  void at(Time t, bool high) {
    sim::Net* net = &net_;
    const int d = driver_;
    board_.scheduler().at(t, [net, d, high] { net->drive(d, high ? sim::Drive::High : sim::Drive::Low); });
  }
  // `count` pulses at `level` of `width`, `gap` apart (at the other level),
  // the first leading edge at `from`; the line rests at the other level.
  void pulses(Time from, bool level, Time width, Time gap, int count) {
    at(from > gap ? from - gap : 0, !level);
    for (int i = 0; i < count; ++i) {
      at(from + static_cast<Time>(i) * (width + gap), level);
      at(from + static_cast<Time>(i) * (width + gap) + width, !level);
    }
  }

 private:
  sim::Board& board_;
  sim::Net& net_;
  int driver_;
};

class PulseTest : public FirmwareTest {};

// ---- PULSOUT --------------------------------------------------------------

struct PulsoutCase {
  bool latch_high;
  int duration;
};

class PulsoutTest : public PulseTest, public ::testing::WithParamInterface<PulsoutCase> {};

TEST_P(PulsoutTest, InvertsThePinForTheDuration) {
  const PulsoutCase c = GetParam();
  constexpr int kPin = 2;
  set_latch(kPin, c.latch_high);
  board.call("PULSOUT", {u(kPin), 1});  // the pin is an output at its latch now
  set_latch(kPin, c.latch_high);
  EdgeLog& log = record(port_pin(kPin));
  const TimedCall call = timed_call("PULSOUT", {u(kPin), u(c.duration)});

  const auto edges = log.between(call.start, call.end);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].level, !c.latch_high);
  EXPECT_EQ(edges[1].level, c.latch_high);
  const Time width = edges[1].t - edges[0].t;
  if (c.duration <= 0) {
    EXPECT_LT(width, kMicrosecond) << "put back at once";
  } else {
    // The start is taken just before the pin turns: a little shorter.
    const double us = static_cast<double>(width) / kMicrosecond;
    EXPECT_GE(us, c.duration - 1.5);
    EXPECT_LE(us, c.duration + 0.5);
  }
  EXPECT_TRUE(pin_is_output(kPin));
  EXPECT_EQ(latch_high(kPin), c.latch_high);
  EXPECT_EQ(read_u32("lindex"), pin_mask(kPin));
  EXPECT_EQ(read_int("mb_accum"), c.duration);
  const Time start = time_of_t0tc(board, read_u32("mb_operand"));
  EXPECT_LE(start, edges[0].t);
  EXPECT_GE(start + kMicrosecond, call.start);
}

INSTANTIATE_TEST_SUITE_P(Pulses, PulsoutTest,
                         ::testing::Values(PulsoutCase{false, 1}, PulsoutCase{false, 10}, PulsoutCase{true, 50},
                                           PulsoutCase{false, 1000}, PulsoutCase{true, 100000}, PulsoutCase{false, 0},
                                           PulsoutCase{true, 0}, PulsoutCase{false, -3}, PulsoutCase{true, -3}),
                         [](const auto& info) {
                           return std::string(info.param.latch_high ? "high_" : "low_") +
                                  (info.param.duration < 0 ? "minus" + std::to_string(-info.param.duration)
                                                           : std::to_string(info.param.duration));
                         });

// An input pin becomes an output for the pulse and stays one.
TEST_F(PulseTest, PulsoutMakesThePinAnOutput) {
  constexpr int kPin = 11;
  ASSERT_FALSE(pin_is_output(kPin));
  set_latch(kPin, false);
  EdgeLog& log = record(port_pin(kPin));
  const TimedCall call = timed_call("PULSOUT", {u(kPin), 20});
  // Pulled up as an input, low once an output, then the pulse.
  const auto edges = log.between(call.start, call.end);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_FALSE(edges[0].level);
  EXPECT_TRUE(edges[1].level);
  EXPECT_NEAR(static_cast<double>(edges[2].t - edges[1].t), 20.0 * kMicrosecond, 1.5 * kMicrosecond);
  EXPECT_TRUE(pin_is_output(kPin));
}

// ---- PULSIN ---------------------------------------------------------------

struct PulsinCase {
  int state;
  int width_us;
};

class PulsinTest : public PulseTest, public ::testing::WithParamInterface<PulsinCase> {};

TEST_P(PulsinTest, MeasuresTheNextWholePulse) {
  const PulsinCase c = GetParam();
  constexpr int kPin = 12;
  const bool level = c.state != 0;
  Stimulus line(board, port_pin(kPin));
  const Time width = static_cast<Time>(c.width_us) * kMicrosecond;
  const Time gap = std::max<Time>(width, 30 * kMicrosecond);
  const Time first = board.now() + 200 * kMicrosecond + 333 * kNanosecond;
  line.pulses(first, level, width, gap, 3);
  const TimedCall call = timed_call("PULSIN", {u(kPin), u(c.state)});
  EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(call.result)), c.width_us, kMeasureTolerance);
  EXPECT_GE(call.end, first + width);
  EXPECT_LE(call.end, first + width + kCallSlack);
  EXPECT_FALSE(pin_is_output(kPin));
  EXPECT_EQ(read_u32("lindex"), pin_mask(kPin));
  EXPECT_EQ(read_u32("mb_accum"), level ? 0u : pin_mask(kPin)) << "the idle level";
  const Time leading = time_of_t0tc(board, read_u32("mb_operand"));
  EXPECT_NEAR(static_cast<double>(leading), static_cast<double>(first), 1.5 * kMicrosecond) << "the leading edge";
}

INSTANTIATE_TEST_SUITE_P(Widths, PulsinTest,
                         ::testing::Values(PulsinCase{1, 3}, PulsinCase{1, 5}, PulsinCase{0, 5}, PulsinCase{1, 20},
                                           PulsinCase{2, 100}, PulsinCase{0, 1000}, PulsinCase{1, 54321},
                                           PulsinCase{0, 250000}, PulsinCase{1, 999000}, PulsinCase{-7, 777}),
                         [](const auto& info) {
                           return "state" + std::string(info.param.state < 0 ? "minus" : "") +
                                  std::to_string(std::abs(info.param.state)) + "_" +
                                  std::to_string(info.param.width_us) + "us";
                         });

// Started in the middle of a pulse, PULSIN waits for it to end and measures
// the next one.
TEST_F(PulseTest, PulsinIgnoresAPulseInProgress) {
  constexpr int kPin = 13;
  Stimulus line(board, port_pin(kPin));
  const Time now = board.now();
  line.at(now, true);  // a 300 us pulse, 100 us in
  line.at(now + 200 * kMicrosecond, false);
  line.at(now + 400 * kMicrosecond, true);  // the next one: 150 us
  line.at(now + 550 * kMicrosecond, false);
  board.run_for(100 * kMicrosecond);
  const TimedCall call = timed_call("PULSIN", {u(kPin), 1});
  EXPECT_NEAR(static_cast<double>(call.result), 150.0, kMeasureTolerance);
}

// Each phase gives up after a second of its own.
TEST_F(PulseTest, PulsinTimeouts) {
  constexpr int kPin = 14;
  struct Case {
    const char* what;
    int state;
    std::vector<std::pair<Time, bool>> levels;  // relative to the call
    Time expect;                                // elapsed until it returns 0
  };
  const Case cases[] = {
      {"held low, waiting for a high pulse (phase 2)", 1, {{0, false}}, kTimeout},
      {"held high, waiting for idle (phase 1)", 1, {{0, true}}, kTimeout},
      {"held low, waiting for idle low (phase 1)", 0, {{0, false}}, kTimeout},
      {"idle for 0.4 s, then a pulse longer than a second (phase 3)",
       1,
       {{0, false}, {400 * kMillisecond, true}},
       400 * kMillisecond + kTimeout},
      {"busy for 0.6 s, then idle for good (phases 1 and 2)",
       1,
       {{0, true}, {600 * kMillisecond, false}},
       600 * kMillisecond + kTimeout},
  };
  Stimulus line(board, port_pin(kPin));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Time t0 = board.now() + kMicrosecond;
    for (const auto& [t, level] : c.levels) line.at(t0 + t, level);
    const TimedCall call = timed_call("PULSIN", {u(kPin), u(c.state)});
    EXPECT_EQ(call.result, 0u);
    EXPECT_GE(call.elapsed(), c.expect);
    EXPECT_LE(call.elapsed(), c.expect + kCallSlack);
  }
}

// ---- RCTIME ---------------------------------------------------------------

TEST_F(PulseTest, RctimeTimesTheLevel) {
  constexpr int kPin = 15;
  struct Case {
    int state;
    bool level;     // held from the call on
    Time hold;      // until it changes; 0: for good
    int expect_us;  // -1: measured hold
    Time elapsed;
  };
  const Case cases[] = {
      {1, true, 345 * kMicrosecond, -1, 345 * kMicrosecond},
      {0, false, 1200 * kMicrosecond, -1, 1200 * kMicrosecond},
      {2, false, 80 * kMicrosecond, -1, 80 * kMicrosecond},  // 2 means low
      {1, false, 0, 1, 0},                                   // not at the level: 1 at once
      {2, true, 0, 1, 0},
      {1, true, 0, 0, kTimeout},  // stays: 0 after a second
      {-1, false, 0, 0, kTimeout},
  };
  Stimulus line(board, port_pin(kPin));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + (c.level ? " high" : " low"));
    line.at(board.now(), c.level);
    board.run_for(kMicrosecond);
    const Time t0 = board.now();
    if (c.hold) line.at(t0 + c.hold, !c.level);
    write_u32("mb_operand", 0x777);
    const TimedCall call = timed_call("RCTIME", {u(kPin), u(c.state)});
    const int expect = c.expect_us >= 0 ? c.expect_us : static_cast<int>(c.hold / kMicrosecond);
    EXPECT_NEAR(static_cast<double>(static_cast<std::int32_t>(call.result)), expect, kMeasureTolerance);
    EXPECT_GE(call.elapsed() + kMicrosecond, c.elapsed);
    EXPECT_LE(call.elapsed(), c.elapsed + kCallSlack);
    EXPECT_FALSE(pin_is_output(kPin));
    EXPECT_EQ(read_u32("lindex"), pin_mask(kPin));
    EXPECT_EQ(read_u32("mb_accum"), c.state == 1 ? pin_mask(kPin) : 0u);
    if (c.expect_us == 1)
      EXPECT_EQ(read_int("mb_operand"), 0x777) << "unchanged when it returned 1";
    else
      EXPECT_NEAR(static_cast<double>(time_of_t0tc(board, read_u32("mb_operand"))), static_cast<double>(t0),
                  1.5 * kMicrosecond);
  }
}

// ---- COUNT ----------------------------------------------------------------

class CountTest : public PulseTest {
 protected:
  static constexpr int kPin = 10;
  void SetUp() override {
    PulseTest::SetUp();
    write_u32("lindex", 0x1111);
    write_u32("mb_accum", 0x2222);
  }
  void expect_globals() {
    EXPECT_EQ(read_u32("mb_operand"), pin_mask(kPin));
    EXPECT_EQ(read_int("lindex"), 0x1111);
    EXPECT_EQ(read_int("mb_accum"), 0x2222);
    EXPECT_FALSE(pin_is_output(kPin));
  }
};

// A square wave of known frequency over a window of whole periods: the
// window starts in the middle of a level, so it sees 2 n changes.
TEST_F(CountTest, CountsPulsesOfAKnownFrequency) {
  struct Case {
    int hz, ms;
  };
  Stimulus line(board, port_pin(kPin));
  for (const Case c : {Case{1000, 100}, Case{10000, 20}, Case{50000, 10}, Case{7, 1000}}) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz");
    const Time half = kSecond / static_cast<Time>(2 * c.hz);
    const int n = c.hz * c.ms / 1000;
    // The first edge a quarter period after the call.
    line.pulses(board.now() + half / 2, true, half, half, n + 2);
    const TimedCall call = timed_call("COUNT", {u(kPin), u(c.ms)});
    EXPECT_EQ(static_cast<int>(call.result), n);
    EXPECT_GE(call.elapsed(), c.ms * kMillisecond - kMicrosecond);
    EXPECT_LE(call.elapsed(), c.ms * kMillisecond + kCallSlack);
    expect_globals();
    board.run_for(3 * half * 2);  // the rest of the wave
  }
}

// Console bytes arriving during the window run the UART0 interrupt; levels
// longer than the handler are still all seen.
TEST_F(CountTest, CountsWhileConsoleTrafficArrives) {
  constexpr int kHz = 10000, kMs = 30;
  Stimulus line(board, port_pin(kPin));
  const Time half = kSecond / (2 * kHz);
  const int n = kHz * kMs / 1000;
  const Time t0 = board.now();
  line.pulses(t0 + half / 2, true, half, half, n + 2);
  for (int i = 0; i < 40; ++i)
    send_console_byte(static_cast<std::uint8_t>('a' + i % 26), t0 + i * 10 * kConsoleBitTime);
  const int before = read_int("uart0_rx_insert_idx");
  const TimedCall call = timed_call("COUNT", {u(kPin), u(kMs)});
  EXPECT_EQ(static_cast<int>(call.result), n);
  EXPECT_GE(irqs_between(call.start, call.end).size(), 3u) << "the handler ran during the window";
  EXPECT_GE(read_int("uart0_rx_insert_idx") - before, 32);
  expect_globals();
}

// (changes + 1) / 2: a pulse cut off at either end counts as a whole one.
TEST_F(CountTest, HalvesTheChangesRoundingUp) {
  Stimulus line(board, port_pin(kPin));
  for (int changes : {0, 1, 2, 3, 4, 7}) {
    SCOPED_TRACE(changes);
    line.at(board.now(), false);
    board.run_for(kMicrosecond);
    const Time t0 = board.now();
    for (int i = 0; i < changes; ++i) line.at(t0 + static_cast<Time>(100 + 100 * i) * kMicrosecond, i % 2 == 0);
    const TimedCall call = timed_call("COUNT", {u(kPin), 2});
    EXPECT_EQ(static_cast<int>(call.result), (changes + 1) / 2);
    expect_globals();
  }
  const TimedCall zero = timed_call("COUNT", {u(kPin), 0});
  EXPECT_EQ(zero.result, 0u);
  EXPECT_LE(zero.elapsed(), kCallSlack);
}

// ---- against the parts ------------------------------------------------------

std::string logical(int pin) { return "L" + std::to_string(pin); }
std::string us(Time t) { return std::to_string(t / kNanosecond) + "ns"; }

// RCTIME after the program charged the network: the pin reads high for
// r c ln(V0 / Vth), V0 the full charge through the pin's output resistance.
TEST_F(PulseTest, RctimeMeasuresTheRcDischarge) {
  struct Case {
    const char* r;
    const char* c;
  };
  const Case cases[] = {{"100k", "1n"}, {"47k", "4.7n"}, {"100k", "10n"}, {"1M", "10n"}, {"220k", "1u"}};
  constexpr int kPin = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.r) + " " + c.c);
    auto& rc = board.attach_as<sim::RcPart>("rc", {{"pin", logical(kPin)}, {"r", c.r}, {"c", c.c}});
    const double expect_us = rc.high_time_from_full_charge() * 1e6;
    // The textbook figure, within 0.5 % for r >> Rout.
    EXPECT_NEAR(expect_us, rc.r() * rc.c() * std::log(2.0) * 1e6, 0.005 * expect_us);
    // Charge: the pin an output driven high for 200 charging time constants
    // (100 ohms x 1 uF at most).
    set_latch(kPin, true);
    board.gpio().write(kIO0DIR, board.gpio().dir() | pin_mask(kPin));
    board.run_for(20 * kMillisecond);
    EXPECT_TRUE(board.net(port_pin(kPin)).level());
    const TimedCall call = timed_call("RCTIME", {u(kPin), 1}, 2 * kSecond);
    EXPECT_NEAR(static_cast<double>(call.result), expect_us, kMeasureTolerance);
    EXPECT_FALSE(board.net(port_pin(kPin)).level());
    board.detach(rc);
  }
}

// PULSIN against a pulse source: widths from a few microseconds to just
// under a second, high and low pulses.
TEST_F(PulseTest, PulsinMeasuresThePulsePart) {
  struct Case {
    int state;
    Time width;
  };
  const Case cases[] = {{1, 4 * kMicrosecond},    {0, 7 * kMicrosecond},      {1, 150 * kMicrosecond},
                        {0, 2500 * kMicrosecond}, {1, 123457 * kMicrosecond}, {1, 999 * kMillisecond}};
  constexpr int kPin = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(us(c.width));
    const bool high = c.state != 0;
    // idle is the opposite level; the pulse is the stretch away from it.
    const Time other = std::max<Time>(c.width, 50 * kMicrosecond);
    auto& p = board.attach_as<sim::PulsePart>("pulse", {{"pin", logical(kPin)},
                                                        {"high", us(high ? c.width : other)},
                                                        {"low", us(high ? other : c.width)},
                                                        {"delay", "300us"},
                                                        {"idle", high ? "0" : "1"}});
    const TimedCall call = timed_call("PULSIN", {u(kPin), u(c.state)}, 4 * kSecond);
    EXPECT_NEAR(static_cast<double>(call.result), static_cast<double>(c.width / kMicrosecond), kMeasureTolerance);
    EXPECT_GE(p.pulses(), 1u);
    board.detach(p);
  }
}

// A pulse source already in its first pulse when PULSIN starts: that pulse
// is passed over and the next one measured.
TEST_F(PulseTest, PulsinPassesOverThePulsePartsPulseInProgress) {
  constexpr int kPin = 12;
  auto& p = board.attach_as<sim::PulsePart>("pulse", {{"pin", logical(kPin)}, {"high", "400us"}, {"low", "600us"}});
  board.run_for(100 * kMicrosecond);
  ASSERT_TRUE(board.net(port_pin(kPin)).level());
  const TimedCall call = timed_call("PULSIN", {u(kPin), 1});
  EXPECT_NEAR(static_cast<double>(call.result), 400.0, kMeasureTolerance);
  EXPECT_GE(call.end - call.start, 1300 * kMicrosecond) << "measured the second pulse";
  EXPECT_EQ(p.pulses(), 2u);
}

// The three timeouts against pulse parts: a line held at the pulse's level
// (phase 1), held idle (phase 2), and a pulse longer than a second (phase
// 3, about a second after its leading edge).
TEST_F(PulseTest, PulsinTimeoutsAgainstThePulsePart) {
  struct Case {
    const char* what;
    sim::PartValues pulse;
    Time expect;  // from the call to the result 0
  };
  constexpr int kPin = 12;
  const Case cases[] = {
      {"held high (phase 1)", {{"high", "1ms"}, {"low", "1ms"}, {"idle", "1"}, {"delay", "5s"}}, kTimeout},
      {"held low (phase 2)", {{"high", "1ms"}, {"low", "1ms"}, {"idle", "0"}, {"delay", "5s"}}, kTimeout},
      {"a 1.5 s pulse (phase 3)",
       {{"high", "1500ms"}, {"low", "1ms"}, {"idle", "0"}, {"delay", "200ms"}},
       200 * kMillisecond + kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::PartValues values = c.pulse;
    values.push_back({"pin", logical(kPin)});
    auto& p = board.attach_as<sim::PulsePart>("pulse", values);
    const TimedCall call = timed_call("PULSIN", {u(kPin), 1}, 4 * kSecond);
    EXPECT_EQ(call.result, 0u);
    EXPECT_GE(call.elapsed(), c.expect);
    EXPECT_LE(call.elapsed(), c.expect + kCallSlack);
    board.detach(p);
  }
}

// COUNT against a pulse source of known frequency, with and without console
// bytes arriving in the window.
TEST_F(CountTest, CountsThePulsePart) {
  for (bool traffic : {false, true}) {
    SCOPED_TRACE(traffic ? "with console traffic" : "quiet");
    // 2 kHz, the first rising edge 100 us after the call: 200 pulses in 100 ms.
    auto& p = board.attach_as<sim::PulsePart>(
        "pulse", {{"pin", logical(kPin)}, {"high", "250us"}, {"low", "250us"}, {"delay", "100us"}});
    if (traffic)
      for (int i = 0; i < 60; ++i)
        send_console_byte(static_cast<std::uint8_t>('0' + i % 10), board.now() + i * 10 * kConsoleBitTime);
    const TimedCall call = timed_call("COUNT", {u(kPin), 100});
    EXPECT_EQ(call.result, 200u);
    if (traffic) {
      EXPECT_GE(irqs_between(call.start, call.end).size(), 5u);
    }
    expect_globals();
    board.detach(p);
    board.run_for(40 * kConsoleBitTime);
  }
}

}  // namespace
}  // namespace fwtest
