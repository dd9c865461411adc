// The I2C bus layer and commands on bare nets (no device): the pacing of
// i2c_stall, the bus-free wait of i2c_start, what goes on the wire when no
// device answers, and the state every command leaves behind. The same
// commands against simulated devices are in i2c_device_test.cpp.
#include "bus_fixture.h"

namespace fwtest {
namespace {

constexpr int kSda = 8;  // P0.6
constexpr int kScl = 9;  // P0.7
constexpr Time kBusFreeLimit = 100000 * kMicrosecond;
constexpr Time kSlack = 50 * kMicrosecond;  // call set-up, the last polls
constexpr int kAbsent = -1;
constexpr std::uint32_t kSentinel = 0x5A5A5A5A;

class I2cTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    sda_log = &record(port_pin(kSda));
    scl_log = &record(port_pin(kScl));
  }
  std::vector<I2cEvent> events(const TimedCall& c) const { return decode_i2c(*sda_log, *scl_log, c.start, c.end); }
  // Both lines released, latches low: the state every command leaves.
  void expect_released() {
    EXPECT_FALSE(pin_is_output(kSda));
    EXPECT_FALSE(pin_is_output(kScl));
    EXPECT_FALSE(latch_high(kSda));
    EXPECT_FALSE(latch_high(kScl));
  }
  void set_delay(int n) { board.write8(sym("I2Cdelay"), static_cast<std::uint8_t>(n)); }

  EdgeLog* sda_log = nullptr;
  EdgeLog* scl_log = nullptr;
};

TEST_F(I2cTest, DelayStartsAtZero) { EXPECT_EQ(read_u8("I2Cdelay"), 0); }

// With I2Cdelay 0 a stall returns at once and leaves scratch alone; with n
// it makes n + 1 decrement steps, so its length grows by one step per unit,
// and leaves -1 in scratch.
TEST_F(I2cTest, StallIsDelayPlusOneSteps) {
  write_u32("scratch", kSentinel);
  const TimedCall zero = timed_call("i2c_stall");
  EXPECT_EQ(read_u32("scratch"), kSentinel);

  std::vector<double> n, t;
  for (int d : {1, 2, 3, 5, 8, 13, 255}) {
    set_delay(d);
    write_u32("scratch", kSentinel);
    const TimedCall c = timed_call("i2c_stall");
    EXPECT_EQ(read_int("scratch"), -1) << d;
    n.push_back(d + 1);
    t.push_back(static_cast<double>(c.elapsed()));
  }
  // A straight line through (steps, time): every point on it within half a
  // step (the flash accelerator's line fetches shift single points a little).
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n.size(); ++i) mx += n[i], my += t[i];
  mx /= static_cast<double>(n.size());
  my /= static_cast<double>(n.size());
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n.size(); ++i) sxy += (n[i] - mx) * (t[i] - my), sxx += (n[i] - mx) * (n[i] - mx);
  const double step = sxy / sxx, base = my - step * mx;
  ASSERT_GT(step, 0);
  for (std::size_t i = 0; i < n.size(); ++i) EXPECT_NEAR(t[i], base + step * n[i], step / 2) << n[i] - 1;
  EXPECT_LT(static_cast<double>(zero.elapsed()), base + step) << "no step at all with I2Cdelay 0";
}

// A free bus: the start condition (SDA falls while SCL is high), then SCL
// low; the latches are cleared first.
TEST_F(I2cTest, StartOnAFreeBus) {
  set_latch(kSda, true);
  set_latch(kScl, true);
  const TimedCall c = timed_call("i2c_start", {pin_mask(kSda), pin_mask(kScl)});
  const auto sda = sda_log->between(c.start, c.end), scl = scl_log->between(c.start, c.end);
  ASSERT_EQ(sda.size(), 1u);
  ASSERT_EQ(scl.size(), 1u);
  EXPECT_FALSE(sda[0].level);
  EXPECT_FALSE(scl[0].level);
  EXPECT_LT(sda[0].t, scl[0].t);
  EXPECT_EQ(events(c), std::vector<I2cEvent>{i2c_start_event()});
  EXPECT_TRUE(pin_is_output(kSda));
  EXPECT_TRUE(pin_is_output(kScl));
  EXPECT_FALSE(latch_high(kSda));
  EXPECT_FALSE(latch_high(kScl));
  EXPECT_LT(c.elapsed(), 20 * kMicrosecond);
}

// A line held low by someone else: i2c_start gives up a little over
// 100000 us after its call, without a start condition, both lines released.
TEST_F(I2cTest, StartGivesUpOnABusHeldLow) {
  for (int held : {kSda, kScl}) {
    SCOPED_TRACE(held == kSda ? "SDA held" : "SCL held");
    sim::Net& net = board.net(port_pin(held));
    const int drv = net.add_driver("test");
    net.drive(drv, sim::Drive::OpenDrainLow);
    const TimedCall c = timed_call("i2c_start", {pin_mask(kSda), pin_mask(kScl)});
    net.drive(drv, sim::Drive::Released);
    board.run_for(10 * kMicrosecond);
    EXPECT_GT(c.elapsed(), kBusFreeLimit);
    EXPECT_LT(c.elapsed(), kBusFreeLimit + kSlack);
    EXPECT_TRUE((held == kSda ? scl_log : sda_log)->between(c.start, c.end).empty()) << "the free line never moved";
    expect_released();
  }
}

// A bus held low for longer than i2c_start waits: the commands end there.
// I2COUT reports the failure (0) and I2CIN stores nothing, and neither
// clocks a bit into the bus it never got.
TEST_F(I2cTest, CommandsFailWhenTheStartTimesOut) {
  sim::Net& sda = board.net(port_pin(kSda));
  const int drv = sda.add_driver("test");
  sda.drive(drv, sim::Drive::OpenDrainLow);
  write_bytes(kListAddr, {0x11, 0x22});
  write_bytes(kBufAddr, std::vector<std::uint8_t>(4, kUntouched));
  const TimedCall o = timed_call("I2COUT", {u(kSda), u(kScl), 0xA0, 2, kListAddr});
  EXPECT_EQ(o.result, 0u) << "a failure, not success";
  EXPECT_GT(o.elapsed(), kBusFreeLimit);
  EXPECT_LT(o.elapsed(), kBusFreeLimit + kSlack);
  EXPECT_TRUE(scl_log->between(o.start, o.end).empty()) << "no clock";
  expect_released();
  const TimedCall i =
      timed_call("I2CIN", {u(kSda), u(kScl), 0x90, 0, u(kAbsent), u(kAbsent), u(kAbsent), u(kAbsent), 2, kBufAddr});
  EXPECT_GT(i.elapsed(), kBusFreeLimit);
  EXPECT_LT(i.elapsed(), kBusFreeLimit + kSlack);
  EXPECT_TRUE(scl_log->between(i.start, i.end).empty()) << "no clock";
  EXPECT_EQ(read_bytes(kBufAddr, 4), std::vector<std::uint8_t>(4, kUntouched)) << "nothing stored";
  expect_released();
  sda.drive(drv, sim::Drive::Released);
}

// A bus that becomes free in time: the start condition follows at once.
TEST_F(I2cTest, StartWaitsForTheBus) {
  sim::Net& sda = board.net(port_pin(kSda));
  const int drv = sda.add_driver("test");
  sda.drive(drv, sim::Drive::OpenDrainLow);
  const Time release_at = board.now() + 2 * kMillisecond;
  board.scheduler().at(release_at, [&sda, drv] { sda.drive(drv, sim::Drive::Released); });
  const TimedCall c = timed_call("i2c_start", {pin_mask(kSda), pin_mask(kScl)});
  EXPECT_GE(c.end, release_at);
  EXPECT_LT(c.end, release_at + 10 * kMicrosecond);
  // SDA released while SCL is high is a stop condition on the wire; then the
  // start condition.
  const auto wire = events(c);
  EXPECT_EQ(wire, (std::vector<I2cEvent>{i2c_stop_event(), i2c_start_event()})) << to_string(wire);
}

// i2c_shift of 0xA0 with nobody to acknowledge: SDA 1, 0, 1, 0, 0, 0, 0, 0
// on the eight clocks, released on the ninth, which reads high: 0.
TEST_F(I2cTest, ShiftPutsTheBitsMsbFirstAndReadsTheAcknowledge) {
  for (int delay : {0, 3}) {
    SCOPED_TRACE(delay);
    set_delay(delay);
    call("i2c_start", {pin_mask(kSda), pin_mask(kScl)});
    const TimedCall c = timed_call("i2c_shift", {pin_mask(kSda), pin_mask(kScl), 0xA0});
    EXPECT_EQ(c.result, 0u);
    EXPECT_EQ(events({0, c.start, c.end}), std::vector<I2cEvent>{i2c_byte(0xA0, false)});
    // SDA moves only while SCL is low.
    for (const Edge& e : sda_log->between(c.start, c.end)) EXPECT_FALSE(scl_log->level_at(e.t)) << e.t;
    EXPECT_TRUE(pin_is_output(kScl)) << "SCL left low";
    EXPECT_FALSE(pin_is_output(kSda)) << "SDA released by the acknowledge clock";
    call("i2c_stop", {pin_mask(kSda), pin_mask(kScl)});
    expect_released();
  }
}

// Commands to an address where nothing answers: the address byte, no
// acknowledge, a stop, nothing more; the list stays as it was.
TEST_F(I2cTest, AbsentDevice) {
  struct Case {
    const char* what;
    const char* fn;
    std::vector<std::uint32_t> args;
    std::vector<I2cEvent> wire;
    std::uint32_t result;
  };
  const std::uint32_t list = kListAddr, buf = kBufAddr;
  const std::vector<Case> cases = {
      {"I2COUT",
       "I2COUT",
       {u(kSda), u(kScl), 0xA1, 2, list},
       {i2c_start_event(), i2c_byte(0xA0, false), i2c_stop_event()},
       0},
      {"I2COUT count 0",
       "I2COUT",
       {u(kSda), u(kScl), 0xA0, 0, list},
       {i2c_start_event(), i2c_byte(0xA0, false), i2c_stop_event()},
       0},
      {"I2CIN with a command byte",
       "I2CIN",
       {u(kSda), u(kScl), 0x90, 0, u(kAbsent), u(kAbsent), u(kAbsent), u(kAbsent), 2, buf},
       {i2c_start_event(), i2c_byte(0x90, false), i2c_stop_event()},
       0},
      {"I2CIN read at once",
       "I2CIN",
       {u(kSda), u(kScl), 0x90, u(kAbsent), 3, 3, 3, 3, 2, buf},
       {i2c_start_event(), i2c_byte(0x91, false), i2c_stop_event()},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(list, {0x11, 0x22});
    write_bytes(buf, std::vector<std::uint8_t>(4, kUntouched));
    write_u32("pb_val", kSentinel);
    const TimedCall r = timed_call(c.fn, c.args);
    const auto wire = events(r);
    EXPECT_EQ(wire, c.wire) << to_string(wire);
    if (std::string(c.fn) == "I2COUT") {
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(read_u32("pb_val"), kSentinel) << "no byte taken from the list";
    }
    EXPECT_EQ(read_bytes(buf, 4), std::vector<std::uint8_t>(4, kUntouched));
    expect_released();
  }
}

// The clock slows by the same amount per unit of I2Cdelay, and every
// command with a non-zero delay leaves -1 in scratch.
TEST_F(I2cTest, DelayPacesTheClock) {
  auto high_time = [&](int delay) {
    set_delay(delay);
    const TimedCall c = timed_call("I2COUT", {u(kSda), u(kScl), 0xA0, 0, kListAddr});
    // The high time of the first data clock of the address byte.
    const auto scl = scl_log->between(c.start, c.end);
    for (std::size_t i = 0; i + 1 < scl.size(); ++i)
      if (scl[i].level && !scl[i + 1].level) return scl[i + 1].t - scl[i].t;
    ADD_FAILURE() << "no clock pulse";
    return Time{0};
  };
  const Time h0 = high_time(0), h3 = high_time(3), h6 = high_time(6), h9 = high_time(9);
  EXPECT_EQ(read_int("scratch"), -1);
  EXPECT_GT(h3, h0);
  EXPECT_NEAR(static_cast<double>(h9 - h6), static_cast<double>(h6 - h3), 0.05 * static_cast<double>(h6 - h3));
}

}  // namespace
}  // namespace fwtest
