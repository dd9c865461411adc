// WAIT and SLEEP against simulated time and the microsecond counter T0TC.
#include <climits>

#include "firmware_fixture.h"

namespace fwtest {
namespace {

constexpr std::uint32_t kUsPerMs = 1000;
// T0TC advances once per microsecond; a wait compares whole counts, so it
// may end up to one count (1 us) before the full time since its first
// instruction, and returns a few instructions after the count was reached.
constexpr Time kCounterResolution = 1 * kMicrosecond;
constexpr Time kReturnSlack = 3 * kMicrosecond;

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

class DelayTest : public FirmwareTest {};

TEST_F(DelayTest, WaitLastsTheGivenMilliseconds) {
  for (int ms : {1, 7, 25}) {
    SCOPED_TRACE(ms);
    const std::uint32_t tc_before = t0tc();
    const TimedCall c = timed_call("WAIT", {u(ms)});
    const std::uint32_t tc_after = t0tc();
    EXPECT_GE(c.elapsed(), ms * kMillisecond - kCounterResolution);
    EXPECT_LE(c.elapsed(), ms * kMillisecond + kReturnSlack);
    EXPECT_GE(tc_after - tc_before, ms * kUsPerMs);
    EXPECT_EQ(read_int("mb_accum"), ms * 1000);
    EXPECT_LE(read_u32("mb_operand") - tc_before, 1u) << "the start time";
  }
}

TEST_F(DelayTest, NonPositiveWaitsReturnAtOnce) {
  struct Case {
    int ms;
    std::int32_t accum;  // ms x 1000 as a 32-bit pattern
  };
  for (const Case c : {Case{0, 0}, Case{-5, -5000}, Case{-1, -1000}, Case{INT_MIN, 0}}) {
    SCOPED_TRACE(c.ms);
    const std::uint32_t tc_before = t0tc();
    const TimedCall call = timed_call("WAIT", {u(c.ms)});
    EXPECT_LE(call.elapsed(), kReturnSlack);
    EXPECT_EQ(read_int("mb_accum"), c.accum);
    EXPECT_LE(read_u32("mb_operand") - tc_before, 1u) << "the start time";
  }
}

TEST_F(DelayTest, SleepWaitsWholeSeconds) {
  const TimedCall c = timed_call("SLEEP", {1});
  EXPECT_GE(c.elapsed(), kSecond - kCounterResolution);
  EXPECT_LE(c.elapsed(), kSecond + kReturnSlack);
  EXPECT_EQ(read_int("mb_accum"), 1000000);
  const TimedCall zero = timed_call("SLEEP", {0});
  EXPECT_LE(zero.elapsed(), kReturnSlack);
}

// Waits of up to 70 minutes and beyond, with T0TC sped up. A single
// comparison ends at the first poll at or after the target, whatever the
// rate. The millisecond steps need at least one poll each, so there T0TC
// runs slower than 1000 counts per poll (a poll takes some 18 cycles): the
// end is then set by the counter, not by the number of steps. The waits run
// one after the other on the same counter, which wraps on the way.
TEST_F(DelayTest, LongWaitsUseOneComparisonUpTo4200000MsAndMillisecondStepsAbove) {
  constexpr std::uint32_t kFastRate = 20000;  // counts per microsecond
  constexpr std::uint32_t kStepRate = 2500;
  struct Case {
    int ms;
    std::uint64_t target_us;
    bool steps;  // millisecond steps (mb_accum -1)
  };
  const Case cases[] = {
      {4200000, 4200000000ull, false},
      {4200001, 4200001000ull, true},
      {3000000, 3000000000ull, false},
  };
  std::uint64_t total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    const std::uint32_t rate = c.steps ? kStepRate : kFastRate;
    const std::uint32_t slack = 2 * rate;  // counts: a couple of microseconds
    board.timer(0).set_test_rate_multiplier(rate);
    const std::uint32_t tc_before = t0tc();
    call("WAIT", {u(c.ms)}, 10 * kSecond);
    const std::uint32_t tc_after = t0tc();
    const auto target = static_cast<std::uint32_t>(c.target_us);
    // Ended when T0TC - start reached the target, not much later.
    EXPECT_GE(tc_after - tc_before, target);
    EXPECT_LE(tc_after - tc_before, target + slack);
    if (c.steps) {
      EXPECT_EQ(read_int("mb_accum"), -1);
      // The final mark: start + time x 1000, modulo 2^32.
      EXPECT_LE(read_u32("mb_operand") - (tc_before + target), slack);
      EXPECT_LE(tc_after - read_u32("mb_operand"), slack) << "no drift over the steps";
    } else {
      EXPECT_EQ(read_u32("mb_accum"), target);
      EXPECT_LE(read_u32("mb_operand") - tc_before, slack) << "the start time";
    }
    total += c.target_us;
  }
  ASSERT_GT(total, 1ull << 32) << "the counter wrapped during the waits";
}

// IRQs stay enabled: a console byte that arrives during a wait is taken
// into the receive ring while the wait goes on, and the wait still ends on
// time.
TEST_F(DelayTest, WaitLeavesIrqsEnabled) {
  constexpr std::uint8_t kByte = 0x5A;
  constexpr int kMs = 10;
  send_console_byte(kByte, board.now() + 2 * kMillisecond);
  const TimedCall c = timed_call("WAIT", {kMs});
  const auto irqs = irqs_between(c.start, c.end);
  ASSERT_EQ(irqs.size(), 1u);
  EXPECT_EQ(board.image().symbol_at(irqs[0].address), "WAIT");
  EXPECT_EQ(read_int("uart0_rx_insert_idx"), 1);
  EXPECT_EQ(board.read8(sym("uart0_rx_buffer")), kByte);
  EXPECT_GE(c.elapsed(), kMs * kMillisecond - kCounterResolution);
  EXPECT_LE(c.elapsed(), kMs * kMillisecond + kReturnSlack);
}

}  // namespace
}  // namespace fwtest
