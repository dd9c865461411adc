// Idle mode ended by the RTC's once-a-second interrupt (program rtc_idle):
// the core sleeps until the next RTC second, RTC_ISR runs, and doRTCStuff
// leaves the running state as board initialisation has it, touching no
// other interrupt source.
#include "peripherals/vic.h"
#include "startup_fixture.h"

namespace startup_test {
namespace {

constexpr std::uint32_t kCtcShift = 1;  // CTC bits 15:1 hold the tick counter
constexpr std::uint32_t kRtcTicksPerSecond = 32768;
constexpr std::uint32_t kIlrFlags = 0x3;  // RTCCIF, RTCALF

class RtcIdleTest : public BoardFixture {
 protected:
  std::uint32_t rtc_phase() const { return (board.read32(reg::CTC) >> kCtcShift) & (kRtcTicksPerSecond - 1); }
};

TEST_F(RtcIdleTest, WakesAtTheNextRtcSecondAndRestoresTheRunningState) {
  start(program_path("rtc_idle"));
  ASSERT_TRUE(board.run_until([&] { return board.cpu().power_mode() == sim::PowerMode::Idle; }, 50 * kMillisecond,
                              5 * kMicrosecond));
  const Time idle_at = board.now();
  const std::uint32_t phase = rtc_phase();
  const Time expected_wake = idle_at + (kRtcTicksPerSecond - phase) * kSecond / kRtcTicksPerSecond;
  const std::size_t exceptions_before = board.cpu().exceptions().size();
  const std::uint64_t instructions_before = board.cpu().instructions();
  std::uint64_t instructions_at_wake = 0;
  board.cpu().on_exception([&](const sim::ExceptionRecord&) {
    if (!instructions_at_wake) instructions_at_wake = board.cpu().instructions();
  });
  EXPECT_EQ(board.read32(reg::T0TCR), 0u) << "the program stopped Timer0 before idling";

  ASSERT_TRUE(board.run_until([&] { return var("rtc_woke") == 1; }, 1100 * kMillisecond, kMillisecond));

  // Woken once, by the RTC, at the second's boundary; asleep until then.
  const auto& log_entries = board.cpu().exceptions();
  ASSERT_EQ(log_entries.size(), exceptions_before + 1);
  const sim::ExceptionRecord& irq = log_entries.back();
  EXPECT_EQ(irq.kind, sim::ExceptionKind::Irq);
  const double tick_s = 1.0 / kRtcTicksPerSecond;
  EXPECT_NEAR(sim::to_seconds(irq.time), sim::to_seconds(expected_wake), 2 * tick_s);
  EXPECT_LT(instructions_at_wake - instructions_before, 10u) << "the core slept rather than ran";
  EXPECT_LT(var("rtc_wake_ctc") >> kCtcShift, 4u) << "just past the RTC second";

  // What doRTCStuff left, as the program saw it right after the wake-up.
  EXPECT_EQ(var("rtc_vic_enable"), (1u << kVicSrcUart0) | (1u << kVicSrcTimer0))
      << "UART0 on, RTC off, Timer0 untouched";
  EXPECT_EQ(var("rtc_ilr") & kIlrFlags, 0u);
  EXPECT_EQ(var("rtc_pcon"), 0u);
  EXPECT_EQ(var("rtc_t0tcr"), 1u);
  // Timer0 stood still through the idle second and counts again.
  EXPECT_LT(var("rtc_idle_end") - var("rtc_idle_start"), 100u);
  const std::uint32_t t0 = board.read32(reg::T0TC);
  run_for(kMillisecond);
  EXPECT_NEAR(board.read32(reg::T0TC) - t0, 1000, 1);

  EXPECT_EQ(board.cpu().power_mode(), sim::PowerMode::Run);
  EXPECT_EQ(board.read32(reg::PCON), 0u);
  EXPECT_EQ(board.read32(reg::VICIntEnable), (1u << kVicSrcUart0) | (1u << kVicSrcTimer0));
  EXPECT_EQ(board.vic().in_service(), 0u) << "the handler ended the interrupt";
  EXPECT_EQ(board.cpu().exceptions().size(), exceptions_before + 1) << "the RTC source stays off";
  board.cpu().on_exception({});
}

}  // namespace
}  // namespace startup_test
