// Simulated time, the scheduler and the port-0 nets on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <vector>

#include "board/board.h"
#include "io/byte_ring.h"
#include "model_fixture.h"

namespace sim {
namespace {

// A net changed by an event is stamped with the event's due time, although
// the clock (moved on by a whole instruction) is past it; changes outside
// events with now; and never earlier than a stamp already given.
TEST(ClockTest, NetChangesInEventsCarryTheEventsTime) {
  Clock clock;
  Scheduler scheduler;
  scheduler.set_clock(&clock);
  std::ostringstream log;
  Reporter report{&log};
  Port0 pins{clock, report};
  std::vector<Time> stamps;
  const Connection listening = pins.net(3).on_edge([&](Time t, bool) { stamps.push_back(t); });
  const int drv = pins.net(3).add_driver("test");

  clock.add_cycles(20);  // 1 us
  scheduler.at(1100 * kNanosecond, [&] { pins.net(3).drive(drv, Drive::Low); });
  scheduler.at(1150 * kNanosecond, [&] { pins.net(3).drive(drv, Drive::High); });
  clock.add_cycles(10);  // 1.5 us: both are due
  scheduler.run_due(clock.now());
  pins.net(3).drive(drv, Drive::Low);  // outside an event: now
  // An event scheduled in the past runs at the next check, stamped no
  // earlier than what came before.
  scheduler.at(kMicrosecond, [&] { pins.net(3).drive(drv, Drive::High); });
  scheduler.run_due(clock.now());
  EXPECT_EQ(stamps,
            (std::vector<Time>{1100 * kNanosecond, 1150 * kNanosecond, 1500 * kNanosecond, 1500 * kNanosecond}));
  EXPECT_EQ(clock.event_time(), kTimeNever);
}

TEST(ClockTest, CyclesTimeAndPclkTicksConvertExactlyAcrossRateChanges) {
  Clock c;
  EXPECT_EQ(c.cclk_hz(), 20'000'000u);
  EXPECT_EQ(c.pclk_hz(), 5'000'000u);
  c.add_cycles(20);
  EXPECT_EQ(c.now(), kMicrosecond);
  EXPECT_EQ(c.pclk_ticks(), 5u);
  c.set_cclk_hz(60'000'000);  // the PLL connects
  c.add_cycles(60);
  EXPECT_EQ(c.now(), 2 * kMicrosecond);
  EXPECT_EQ(c.pclk_ticks(), 5u + 15u);
  // 60 MHz: 3 cycles are 50 ns exactly; a cycle ends at 16.666 ns.
  c.add_cycles(3);
  EXPECT_EQ(c.now(), 2 * kMicrosecond + 50 * kNanosecond);
  EXPECT_EQ(c.cycle_at_or_after(c.now() + 1), c.cycles() + 1);
  EXPECT_EQ(c.cycle_at_or_after(c.now()), c.cycles());
  c.set_apb_divider(1);
  EXPECT_EQ(c.pclk_hz(), 60'000'000u);
  const auto ticks = c.pclk_ticks();
  c.add_cycles(7);
  EXPECT_EQ(c.pclk_ticks(), ticks + 7);
  EXPECT_EQ(c.time_of_pclk_tick(ticks + 7), c.now());
  EXPECT_THROW(c.set_apb_divider(3), std::invalid_argument);
  const Time target = c.now() + kMillisecond + 1;
  c.advance_to(target);  // the first cycle boundary at or after the target
  EXPECT_GE(c.now(), target);
  EXPECT_LT(c.time_of_cycle(c.cycles() - 1), target);
}

TEST(SchedulerTest, RunsInTimeOrderTiesInScheduleOrderAndSkipsCancelled) {
  Scheduler s;
  std::vector<int> order;
  s.at(30, [&] { order.push_back(3); });
  const auto cancelled = s.at(10, [&] { order.push_back(99); });
  s.at(20, [&] { order.push_back(1); });
  s.at(20, [&] {
    order.push_back(2);
    s.at(20, [&] { order.push_back(4); });  // scheduled while running: same time, runs in this pass
  });
  s.cancel(cancelled);
  EXPECT_EQ(s.next_time(), 20u);
  s.run_due(25);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(s.next_time(), 30u);
  s.run_due(30);
  EXPECT_EQ(order.back(), 3);
  EXPECT_TRUE(s.empty());
  int earlier = 0;
  s.on_earliest_changed([&] { ++earlier; });
  s.at(100, [] {});
  s.at(200, [] {});  // later than the earliest: no notice
  s.at(50, [] {});
  EXPECT_EQ(earlier, 2);
}

// An event that schedules itself again at the same instant never lets
// run_due() finish; a stop request (Ctrl-C) still ends it within one check
// interval, and the events left run in order once the flag is clear.
TEST(SchedulerTest, AStopRequestEndsAStormOfEventsAtOneInstant) {
  Scheduler s;
  std::atomic<bool> stop = false;
  s.set_stop_flag(&stop);
  constexpr unsigned kRequestAt = 3000, kStormEnd = 100000;
  unsigned ran = 0;
  std::function<void()> storm = [&] {
    if (++ran == kRequestAt) stop = true;
    if (ran < kStormEnd) s.at(5, storm);
  };
  s.at(5, storm);
  s.run_due(5);
  EXPECT_GE(ran, kRequestAt);
  EXPECT_LT(ran, kRequestAt + Scheduler::kStopCheckEvents);
  EXPECT_EQ(s.next_time(), 5u) << "the rest stays due";
  stop = false;
  s.run_due(5);
  EXPECT_EQ(ran, kStormEnd);
  EXPECT_TRUE(s.empty());
}

// The same through the board: a part whose events never end in simulated
// time; the request (as Ctrl-C makes it) stops the run with the storm cut.
TEST(SchedulerTest, ABoardRunInAStormOfEventsStopsOnRequest) {
  std::ostringstream log;
  Board board(BoardOptions{false, &log});
  board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
  constexpr unsigned kRequestAt = 5000;
  unsigned ran = 0;
  std::function<void()> storm = [&] {
    if (++ran == kRequestAt) board.cpu().request_stop();
    board.scheduler().at(board.now(), storm);
  };
  board.scheduler().at(board.now() + kMicrosecond, storm);
  EXPECT_EQ(board.run_for(kMillisecond), StopReason::Requested);
  EXPECT_LT(ran, kRequestAt + 2 * Scheduler::kStopCheckEvents);
  EXPECT_LT(board.now(), 2 * kMicrosecond);
}

// The pty's backlog: the newest bytes stay, in order, across the wrap.
TEST(ByteRingTest, KeepsTheNewestBytesInOrderAcrossTheWrap) {
  ByteRing r(8);
  auto drain = [&r] {
    std::string out;
    while (!r.empty()) {
      out += r.front();
      r.consume(r.front().size());
    }
    return out;
  };
  EXPECT_EQ(r.push("abcde"), 0u);
  r.consume(3);
  EXPECT_EQ(r.push("fghijk"), 0u) << "de + fghijk is 8: fits, wrapping";
  EXPECT_EQ(r.front(), "defgh") << "one piece up to the end of the buffer";
  EXPECT_EQ(r.push("lm"), 2u) << "the two oldest go";
  EXPECT_EQ(drain(), "fghijklm");
  EXPECT_EQ(r.push("0123456789ABC"), 5u) << "longer than the ring: its newest 8";
  EXPECT_EQ(drain(), "56789ABC");
  EXPECT_EQ(r.push("xy"), 0u);
  EXPECT_EQ(r.push("12345678"), 2u);
  EXPECT_EQ(drain(), "12345678");
}

TEST(Port0Test, NetsResolveFromChipPartsAndPullAndTimeStampChanges) {
  testing::ModelFixture fx;
  Net& n = fx.pins.net(9);
  std::vector<std::pair<Time, bool>> seen;
  const Connection c = n.on_edge([&](Time t, bool level) { seen.emplace_back(t, level); });
  EXPECT_TRUE(n.level());  // board pull-up
  EXPECT_FALSE(n.driven());
  fx.pins.set_gpio(0, 1u << 9);  // output, latch low
  EXPECT_FALSE(n.level());
  EXPECT_TRUE(n.chip_driving());
  fx.clock.add_cycles(20);
  fx.pins.set_gpio(1u << 9, 1u << 9);
  EXPECT_TRUE(n.level());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (std::pair<Time, bool>{kMicrosecond, true}));
  // A part's open-drain pull-down wins over the chip's high; a conflict is reported.
  const int part = n.add_driver("test part");
  n.drive(part, Drive::OpenDrainLow);
  EXPECT_FALSE(n.level());
  n.drive(part, Drive::Low);
  EXPECT_NE(fx.log.str().find("conflict"), std::string::npos);
  n.drive(part, Drive::Released);
  EXPECT_TRUE(n.level());
  // Input again: the pull decides.
  fx.pins.set_gpio(1u << 9, 0);
  n.set_pull(Pull::Down);
  EXPECT_FALSE(n.level());
  EXPECT_EQ(fx.pins.levels() & (1u << 9), 0u);
}

TEST(Port0Test, APeripheralOutputReachesItsNetOnlyWhilePinselSelectsIt) {
  testing::ModelFixture fx;
  Net& tx = fx.pins.net(0);
  fx.pins.set_gpio(0, 1u << 0);               // GPIO output low
  fx.pins.set_peripheral_output(0, 1, true);  // TXD0 idles high
  EXPECT_FALSE(tx.level());
  fx.pins.set_function(0, 1);
  EXPECT_TRUE(tx.level());
  fx.pins.set_peripheral_output(0, 1, false);
  EXPECT_FALSE(tx.level());
  fx.pins.set_function(0, 0);
  fx.pins.set_gpio(0, 0);
  EXPECT_TRUE(tx.level());  // input with the pull-up
}

TEST(Port0Test, PinNames) {
  const std::pair<const char*, int> cases[] = {{"P0.9", 9},   {"p0.31", 31}, {"13", 13},  {"TXD0", 0}, {"rxd0", 1},
                                               {"P0.32", -1}, {"", -1},      {"P0.", -1}, {"x9", -1},  {"123", -1}};
  for (auto [text, pin] : cases) EXPECT_EQ(Port0::parse_pin_name(text), pin) << text;
}

}  // namespace
}  // namespace sim
