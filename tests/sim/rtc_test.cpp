// The real-time clock on its own: counting from the 32.768 kHz oscillator
// and from PCLK through the prescaler, the calendar's rollovers, the
// counter-increment and alarm interrupts with their masks, ILR clearing,
// the consolidated registers, and the reports of what is left out.
#include "peripherals/rtc.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "model_fixture.h"

namespace sim {
namespace {

// Byte offsets into the RTC's register block. SEC to YEAR are eight registers four bytes apart, so
// kYEAR is kSEC + 4 * 7, and the alarm registers from kALSEC follow the same order. The helpers
// that index by field rely on this.
constexpr std::uint32_t kILR = 0x00;
constexpr std::uint32_t kCTC = 0x04;
constexpr std::uint32_t kCCR = 0x08;
constexpr std::uint32_t kCIIR = 0x0C;
constexpr std::uint32_t kAMR = 0x10;
constexpr std::uint32_t kCTIME0 = 0x14;
constexpr std::uint32_t kCTIME1 = 0x18;
constexpr std::uint32_t kCTIME2 = 0x1C;
constexpr std::uint32_t kSEC = 0x20;
constexpr std::uint32_t kYEAR = 0x3C;
constexpr std::uint32_t kALSEC = 0x60;
constexpr std::uint32_t kPREINT = 0x80;
constexpr std::uint32_t kPREFRAC = 0x84;

// CCR bits. With kClksrc clear, the clock counts from PCLK through the prescaler instead of the
// oscillator.
constexpr std::uint32_t kClken = 0x01, kCtcrst = 0x02, kClksrc = 0x10;
constexpr std::uint32_t kOscillatorOn = kClken | kClksrc;  // what board init writes
// ILR flags: writing a 1 clears that flag, writing a 0 leaves it as it was.
constexpr std::uint32_t kRtccif = 1, kRtcalf = 2;
// CIIR / AMR bits.
constexpr std::uint32_t kFSec = 1, kFMin = 2, kFHour = 4, kFDom = 8, kFDow = 16, kFDoy = 32, kFMon = 64, kFYear = 128;
// In AMR a set bit leaves its field out of the comparison. With all eight set the alarm is off; it
// does not match every second.
constexpr std::uint32_t kAllMasked = 0xFF;
constexpr std::uint32_t kBoardAmr = 0x58;  // DOM, DOW and MONTH left out

// SEC, MIN, HOUR, DOM, DOW, DOY, MONTH, YEAR: the register order from 0x20.
using Time8 = std::array<std::uint32_t, 8>;

// The lost 0.125 ps per tick would add up to 4096 ps over a second, so this value suits the first
// tick's position but not a sum of many ticks.
constexpr Time kOscTick = kSecond / 32768;  // rounded down: 30517578 ps

class RtcTest : public ::testing::Test {
 protected:
  std::uint32_t rd(std::uint32_t off) { return rtc.read(off); }
  void wr(std::uint32_t off, std::uint32_t v) { rtc.write(off, v); }
  // The tests call this before they set CLKEN, so no second can pass between the eight writes and
  // carry into a field already written.
  void set_time(const Time8& t) {
    for (unsigned i = 0; i < t.size(); ++i) wr(kSEC + 4 * i, t[i]);
  }
  void set_alarm(const Time8& t) {
    for (unsigned i = 0; i < t.size(); ++i) wr(kALSEC + 4 * i, t[i]);
  }
  // Simulated time stands still between these reads, so the eight values belong to the same second
  // even when the clock is running.
  Time8 time() {
    Time8 t;
    for (unsigned i = 0; i < t.size(); ++i) t[i] = rd(kSEC + 4 * i);
    return t;
  }
  // The level of the RTC's request at the interrupt controller, which the tests check beside ILR
  // because the two must rise and fall together.
  bool line() const { return f.irq.asserted(vic_source::kRtc); }
  void seconds(std::uint64_t n) { f.step_time(n * kSecond); }

  // Must stay declared before rtc: members are initialised in declaration order, and rtc is built
  // from f.ctx.
  testing::ModelFixture f;
  Rtc rtc{f.ctx};
};

TEST_F(RtcTest, PowerOnValuesAreZeroAndTheClockStands) {
  for (std::uint32_t off = kILR; off <= kCTIME2; off += 4) EXPECT_EQ(rd(off), 0u) << off;
  EXPECT_EQ(time(), Time8{});
  // CLKEN is still 0, so passing time must not count, and the model must not have queued any event
  // for it.
  seconds(3);
  EXPECT_EQ(rd(kSEC), 0u);
  EXPECT_TRUE(f.scheduler.empty());
}

// The board's own set-up, then seconds from the oscillator: exactly 32768
// ticks of 1/32768 s each.
TEST_F(RtcTest, BoardSetupAndSecondsFromTheOscillator) {
  wr(kPREINT, 456);
  // PREINT is PCLK / 32768 - 1 and PREFRAC is what remains. For 15 MHz, 15000000 / 32768 is 457
  // whole, giving 456, and 15000000 - 457 * 32768 = 25024. The constant 14967232 is 15000000 -
  // 32768, which accounts for the + 1.
  wr(kPREFRAC, 14967232 - rd(kPREINT) * 32768);
  wr(kCIIR, 0);
  wr(kAMR, kBoardAmr);
  wr(kCCR, kOscillatorOn);
  EXPECT_EQ(rd(kPREINT), 456u);
  EXPECT_EQ(rd(kPREFRAC), 25024u);
  EXPECT_EQ(rd(kAMR), kBoardAmr);
  EXPECT_EQ(rd(kCCR), kOscillatorOn);

  const std::uint64_t start = f.clock.cycles();
  const std::uint64_t cycles_per_second = f.clock.cclk_hz();
  // One CCLK cycle short of the second, tick 32768 has not come yet, so CTC still shows 32767. The
  // count sits in CTC from bit 1 up, hence the shifts.
  f.step_cycles(cycles_per_second - 1);
  EXPECT_EQ(rd(kSEC), 0u);
  EXPECT_EQ(rd(kCTC), 32767u << 1);
  f.step_cycles(1);
  EXPECT_EQ(rd(kSEC), 1u);
  EXPECT_EQ(rd(kCTC), 0u);
  f.step_cycles(cycles_per_second / 2);
  EXPECT_EQ(rd(kCTC), 16384u << 1);
  // Steps to an absolute point, 100 seconds after start, whatever was stepped before. 100 seconds
  // is 1 minute 40, so SEC reads 40 and MIN reads 1.
  f.step_cycles(start + 100 * cycles_per_second - f.clock.cycles());
  EXPECT_EQ(rd(kSEC), 40u);
  EXPECT_EQ(rd(kSEC + 4), 1u);
  EXPECT_TRUE(f.report.errors().empty());
}

TEST_F(RtcTest, OscillatorTickBoundary) {
  f.clock.set_cclk_hz(1'000'000'000);  // 1 ns cycles for a fine step
  wr(kCCR, kOscillatorOn);
  // The first tick falls at 30517.578125 ns.
  f.step_cycles(kOscTick / kNanosecond);
  // The integer division gives 30517 cycles, about 0.58 ns before the tick. The next cycle passes
  // it.
  EXPECT_EQ(rd(kCTC), 0u);
  f.step_cycles(1);
  EXPECT_EQ(rd(kCTC), 1u << 1);
}

// One calendar case: load from, run after_seconds in a single step, expect to. The name becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct Rollover {
  const char* name;
  Time8 from;
  std::uint64_t after_seconds;
  Time8 to;
};
class RtcRollover : public RtcTest, public ::testing::WithParamInterface<Rollover> {};

// Comparing all eight fields also catches one that moves when it should not. DOW and DOY are
// counters of their own, not worked out from the date. In SixtyDaysAtOnce, DOY goes from 32 to 92,
// DOW from 4 to 64 mod 7 = 1, and 1 February passes 29 and 31 days to reach 1 April.
TEST_P(RtcRollover, CarriesThroughTheCalendar) {
  const Rollover& c = GetParam();
  set_time(c.from);
  wr(kCCR, kOscillatorOn);
  seconds(c.after_seconds);
  EXPECT_EQ(time(), c.to);
}

//                                  SEC MIN HOUR DOM DOW DOY MON YEAR
INSTANTIATE_TEST_SUITE_P(
    Rtc, RtcRollover,
    ::testing::Values(
        Rollover{"Second", {0, 0, 0, 1, 0, 1, 1, 2024}, 1, {1, 0, 0, 1, 0, 1, 1, 2024}},
        Rollover{"Minute", {59, 34, 12, 5, 2, 5, 1, 2024}, 1, {0, 35, 12, 5, 2, 5, 1, 2024}},
        Rollover{"Hour", {59, 59, 12, 5, 2, 5, 1, 2024}, 1, {0, 0, 13, 5, 2, 5, 1, 2024}},
        Rollover{"Day", {59, 59, 23, 5, 2, 5, 1, 2024}, 1, {0, 0, 0, 6, 3, 6, 1, 2024}},
        Rollover{"WeekWraps", {59, 59, 23, 6, 6, 6, 1, 2024}, 1, {0, 0, 0, 7, 0, 7, 1, 2024}},
        Rollover{"EndOfJanuary", {59, 59, 23, 31, 3, 31, 1, 2024}, 1, {0, 0, 0, 1, 4, 32, 2, 2024}},
        Rollover{"EndOfApril", {59, 59, 23, 30, 2, 121, 4, 2024}, 1, {0, 0, 0, 1, 3, 122, 5, 2024}},
        Rollover{"FebruaryCommonYear", {59, 59, 23, 28, 2, 59, 2, 2023}, 1, {0, 0, 0, 1, 3, 60, 3, 2023}},
        Rollover{"FebruaryLeapYear", {59, 59, 23, 28, 3, 59, 2, 2024}, 1, {0, 0, 0, 29, 4, 60, 2, 2024}},
        Rollover{"LeapDay", {59, 59, 23, 29, 4, 60, 2, 2024}, 1, {0, 0, 0, 1, 5, 61, 3, 2024}},
        Rollover{"Year2100IsLeapAsOnTheChip", {59, 59, 23, 28, 0, 59, 2, 2100}, 1, {0, 0, 0, 29, 1, 60, 2, 2100}},
        Rollover{"NewYear", {59, 59, 23, 31, 0, 365, 12, 2023}, 1, {0, 0, 0, 1, 1, 1, 1, 2024}},
        Rollover{"NewYearAfterLeapYear", {59, 59, 23, 31, 2, 366, 12, 2024}, 1, {0, 0, 0, 1, 3, 1, 1, 2025}},
        Rollover{"YearCounterWraps", {59, 59, 23, 31, 0, 365, 12, 4095}, 1, {0, 0, 0, 1, 1, 1, 1, 0}},
        Rollover{"OutOfRangeSecondTurnsOver", {61, 10, 0, 1, 0, 1, 1, 2024}, 1, {0, 11, 0, 1, 0, 1, 1, 2024}},
        Rollover{"OutOfRangeMonth", {59, 59, 23, 31, 0, 1, 15, 2024}, 1, {0, 0, 0, 1, 1, 2, 1, 2025}},
        Rollover{"SixtyDaysAtOnce", {0, 0, 0, 1, 4, 32, 2, 2024}, 60 * 86400, {0, 0, 0, 1, 1, 92, 4, 2024}},
        Rollover{"MixedRun", {30, 59, 22, 28, 0, 59, 2, 2023}, 3600 + 45, {15, 0, 0, 1, 1, 60, 3, 2023}}),
    [](const auto& info) { return std::string(info.param.name); });

// The calendar's boundaries at the oscillator tick that ends the second:
// one 1 ns cycle before it every register, the consolidated ones too, still
// holds the old date; at it, the new one.
struct Boundary {
  const char* name;
  Time8 before, after;
};
class RtcBoundary : public RtcTest, public ::testing::WithParamInterface<Boundary> {};

TEST_P(RtcBoundary, TurnsOnTheTickThatEndsTheSecond) {
  const Boundary& c = GetParam();
  // Cycles of 1 ns let the test stop just before the tick that ends the second.
  f.clock.set_cclk_hz(1'000'000'000);
  set_time(c.before);
  wr(kCCR, kOscillatorOn);
  // Packs a Time8 as CTIME0 to CTIME2 show it. DOW (index 4) goes into the top byte of CTIME0,
  // ahead of DOM (index 3), which opens CTIME1; DOY stands alone in CTIME2. For 23:59:59 on day of
  // week 3, CTIME0 is 0x03173B3B.
  auto ctime = [&](const Time8& t) {
    return std::array<std::uint32_t, 3>{t[0] | t[1] << 8 | t[2] << 16 | t[4] << 24, t[3] | t[6] << 8 | t[7] << 16,
                                        t[5]};
  };
  auto consolidated = [&] { return std::array<std::uint32_t, 3>{rd(kCTIME0), rd(kCTIME1), rd(kCTIME2)}; };
  f.step_cycles(kSecond / kNanosecond - 1);
  EXPECT_EQ(time(), c.before);
  EXPECT_EQ(consolidated(), ctime(c.before));
  f.step_cycles(1);
  EXPECT_EQ(time(), c.after);
  EXPECT_EQ(consolidated(), ctime(c.after));
}

//                                  SEC MIN HOUR DOM DOW DOY MON YEAR
INSTANTIATE_TEST_SUITE_P(
    Rtc, RtcBoundary,
    ::testing::Values(
        Boundary{"Midnight", {59, 59, 23, 14, 3, 165, 6, 2023}, {0, 0, 0, 15, 4, 166, 6, 2023}},
        Boundary{"EndOfThirtyDayMonth", {59, 59, 23, 30, 5, 273, 9, 2023}, {0, 0, 0, 1, 6, 274, 10, 2023}},
        Boundary{"EndOfFebruaryCommonYear", {59, 59, 23, 28, 2, 59, 2, 2023}, {0, 0, 0, 1, 3, 60, 3, 2023}},
        Boundary{"IntoLeapDay", {59, 59, 23, 28, 3, 59, 2, 2024}, {0, 0, 0, 29, 4, 60, 2, 2024}},
        Boundary{"OutOfLeapDay", {59, 59, 23, 29, 4, 60, 2, 2024}, {0, 0, 0, 1, 5, 61, 3, 2024}},
        Boundary{"NewYearAfterCommonYear", {59, 59, 23, 31, 0, 365, 12, 2023}, {0, 0, 0, 1, 1, 1, 1, 2024}},
        Boundary{"NewYearAfterLeapYear", {59, 59, 23, 31, 2, 366, 12, 2024}, {0, 0, 0, 1, 3, 1, 1, 2025}},
        Boundary{"SaturdayToSunday", {59, 59, 23, 6, 6, 6, 1, 2024}, {0, 0, 0, 7, 0, 7, 1, 2024}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcTest, ConsolidatedRegisters) {
  set_time({59, 58, 23, 31, 6, 366, 12, 2024});
  EXPECT_EQ(rd(kCTIME0), 59u | 58u << 8 | 23u << 16 | 6u << 24);
  EXPECT_EQ(rd(kCTIME1), 31u | 12u << 8 | 2024u << 16);
  EXPECT_EQ(rd(kCTIME2), 366u);
  // Fields keep their widths.
  wr(kYEAR, 0x1234);
  // YEAR is 12 bits wide, so the top digit of 0x1234 is dropped.
  EXPECT_EQ(rd(kYEAR), 0x234u);
}

// One counter-increment case: ciir enables a single field, and from lies seconds_until seconds
// before that field next changes.
struct Increment {
  const char* name;
  std::uint32_t ciir;
  Time8 from;
  std::uint64_t seconds_until;  // the step that changes the field
};
class RtcIncrement : public RtcTest, public ::testing::WithParamInterface<Increment> {};

// Other fields may change earlier, as SEC does each second, and must not raise the flag. AMR stays
// 0 here, so every field is compared for the alarm; expecting exactly RTCCIF also shows that the
// alarm did not match.
TEST_P(RtcIncrement, InterruptWhenAnEnabledFieldChanges) {
  const Increment& c = GetParam();
  set_time(c.from);
  wr(kCIIR, c.ciir);
  wr(kCCR, kOscillatorOn);
  // When the field changes on the very first second there is no quiet stretch to check.
  if (c.seconds_until > 1) {
    seconds(c.seconds_until - 1);
    EXPECT_EQ(rd(kILR), 0u);
    EXPECT_FALSE(line());
  }
  seconds(1);
  EXPECT_EQ(rd(kILR), kRtccif);
  EXPECT_TRUE(line());
  wr(kILR, kRtccif);
  EXPECT_EQ(rd(kILR), 0u);
  EXPECT_FALSE(line());
}

// Hour starts at 00:59:00 and so needs 60 seconds; Year starts at 23:59:58 on 31 December and
// needs 2.
INSTANTIATE_TEST_SUITE_P(Rtc, RtcIncrement,
                         ::testing::Values(Increment{"Second", kFSec, {10, 0, 0, 1, 0, 1, 1, 2024}, 1},
                                           Increment{"Minute", kFMin, {55, 0, 0, 1, 0, 1, 1, 2024}, 5},
                                           Increment{"Hour", kFHour, {0, 59, 0, 1, 0, 1, 1, 2024}, 60},
                                           Increment{"DayOfMonth", kFDom, {50, 59, 23, 1, 0, 1, 1, 2024}, 10},
                                           Increment{"DayOfWeek", kFDow, {50, 59, 23, 1, 0, 1, 1, 2024}, 10},
                                           Increment{"DayOfYear", kFDoy, {50, 59, 23, 1, 0, 1, 1, 2024}, 10},
                                           Increment{"Month", kFMon, {50, 59, 23, 31, 0, 31, 1, 2024}, 10},
                                           Increment{"Year", kFYear, {58, 59, 23, 31, 0, 366, 12, 2024}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Board mask 0x58: SEC, MIN, HOUR, DOY and YEAR are compared.
TEST_F(RtcTest, AlarmComparesTheUnmaskedFields) {
  set_time({55, 30, 8, 1, 0, 100, 4, 2024});
  set_alarm({0, 31, 8, 17, 5, 100, 9, 2024});  // DOM, DOW, MONTH differ: masked
  wr(kAMR, kBoardAmr);
  wr(kCCR, kOscillatorOn);
  // From 08:30:55 this reaches 08:30:59, one second before the match.
  seconds(4);
  EXPECT_EQ(rd(kILR), 0u);
  EXPECT_FALSE(line());
  seconds(1);
  EXPECT_EQ(rd(kILR), kRtcalf);
  EXPECT_TRUE(line());
  wr(kILR, kRtccif);  // the other flag: no effect
  EXPECT_EQ(rd(kILR), kRtcalf);
  wr(kILR, kRtcalf);
  EXPECT_EQ(rd(kILR), 0u);
  EXPECT_FALSE(line());
  // Passes two more minute boundaries. MIN is no longer 31, so the cleared flag must stay clear.
  seconds(120);
  EXPECT_EQ(rd(kILR), 0u) << "no match again";
}

TEST_F(RtcTest, AlarmOnAComparedFieldThatDiffersNeverFires) {
  set_time({55, 30, 8, 1, 0, 100, 4, 2024});
  // Only YEAR differs, and the board mask compares it. The ten seconds run past 08:31:00, where
  // the other compared fields do match.
  set_alarm({0, 31, 8, 1, 0, 100, 4, 2025});
  wr(kAMR, kBoardAmr);
  wr(kCCR, kOscillatorOn);
  seconds(10);
  EXPECT_EQ(rd(kILR), 0u);
}

// With SEC masked the match lasts a minute: each second of it sets the flag.
TEST_F(RtcTest, AlarmWithSecondsMaskedFiresEachSecondOfTheMatch) {
  set_time({58, 9, 0, 1, 0, 1, 1, 2024});
  set_alarm({0, 10, 0, 0, 0, 0, 0, 0});
  // 0xFF without bit 1 is 0xFD: MIN alone is compared, so the zeros in the other alarm registers
  // do not matter.
  wr(kAMR, static_cast<std::uint32_t>(kAllMasked & ~kFMin));
  wr(kCCR, kOscillatorOn);
  seconds(2);
  EXPECT_EQ(rd(kILR), kRtcalf);
  wr(kILR, kRtcalf);
  seconds(1);
  EXPECT_EQ(rd(kILR), kRtcalf);
  wr(kILR, kRtcalf);
  // Runs from 00:10:01 to 00:11:00. The seconds from 10:02 to 10:59 match and set the flag, which
  // then holds until it is cleared.
  seconds(59);
  EXPECT_EQ(rd(kILR), kRtcalf) << "still in minute 10 at 10:59";
  wr(kILR, kRtcalf);
  seconds(1);
  EXPECT_EQ(rd(kILR), 0u) << "minute 11";
}

TEST_F(RtcTest, EventsOnlyWhileAnInterruptCanHappen) {
  wr(kAMR, kAllMasked);
  wr(kCCR, kOscillatorOn);
  EXPECT_TRUE(f.scheduler.empty()) << "all masked: the alarm is off";
  // With no event queued, the model has to work out the time when it is read: 1000 seconds is 16
  // minutes 40.
  seconds(1000);
  EXPECT_EQ(rd(kSEC + 4), 16u);
  EXPECT_EQ(rd(kILR), 0u);
  // Enabling an interrupt while the clock runs must queue an event at once, without waiting for
  // another CCR write.
  wr(kCIIR, kFHour);
  EXPECT_FALSE(f.scheduler.empty());
  wr(kCIIR, 0);
  wr(kAMR, kBoardAmr);
  EXPECT_FALSE(f.scheduler.empty());
  wr(kCCR, 0);
  EXPECT_TRUE(f.scheduler.empty()) << "stopped";
}

TEST_F(RtcTest, ClearingBothFlagsAtOnce) {
  wr(kCIIR, kFSec);
  // The time starts from the power-on zeros, so the first second takes SEC from 0 to 1. That is
  // both an enabled increment and the alarm's match, and the two flags rise together.
  set_alarm({1, 0, 0, 0, 0, 0, 0, 0});
  wr(kAMR, static_cast<std::uint32_t>(kAllMasked & ~kFSec));
  wr(kCCR, kOscillatorOn);
  seconds(1);
  EXPECT_EQ(rd(kILR), kRtccif | kRtcalf);
  wr(kILR, kRtccif | kRtcalf);
  EXPECT_EQ(rd(kILR), 0u);
  EXPECT_FALSE(line());
}

// PCLK through the prescaler as board init sets it: a second is exactly
// (456 + 1) * 32768 + 25024 = 15'000'000 PCLK ticks.
TEST_F(RtcTest, CountsFromPclkThroughThePrescaler) {
  f.clock.set_cclk_hz(60'000'000);  // PCLK 15 MHz
  wr(kPREINT, 456);
  wr(kPREFRAC, 25024);
  wr(kCIIR, kFSec);
  wr(kCCR, kClken);
  const std::uint64_t per_second = 15'000'000ull * f.clock.apb_divider();  // CCLK cycles at divider 4
  // Stops one PCLK tick, four CCLK cycles, before the second is complete.
  f.step_cycles(per_second - f.clock.apb_divider());
  EXPECT_EQ(rd(kSEC), 0u);
  EXPECT_EQ(rd(kILR), 0u);
  f.step_cycles(f.clock.apb_divider());
  EXPECT_EQ(rd(kSEC), 1u);
  EXPECT_EQ(rd(kILR), kRtccif);
  f.step_cycles(per_second / 2);
  // Of the 32768 ticks in a second, 25024 last 458 PCLK ticks and the rest 457. Half a second is
  // 7500000 PCLK ticks, and an exact 16384 needs the long ones spread out: with the long ones all
  // first, 7500000 / 458 would give just 16375.
  EXPECT_EQ(rd(kCTC), 16384u << 1);
  // PCLK doubled: the prescaler, set for 15 MHz, now runs twice as fast.
  f.step_cycles(per_second / 2);
  // The step before this completed second 2 and set the flag, so it is cleared below. At divider
  // 2, half as many CCLK cycles carry the same 15000000 PCLK ticks.
  f.clock.set_apb_divider(2);
  wr(kILR, kRtccif);
  f.step_cycles(per_second / 2 - f.clock.apb_divider());
  EXPECT_EQ(rd(kSEC), 2u);
  EXPECT_EQ(rd(kILR), 0u);
  f.step_cycles(f.clock.apb_divider());
  EXPECT_EQ(rd(kSEC), 3u);
  EXPECT_EQ(rd(kILR), kRtccif);
}

TEST_F(RtcTest, StopAndTickCounterReset) {
  wr(kCCR, kOscillatorOn);
  f.step_time(1500 * kMillisecond);
  EXPECT_EQ(rd(kSEC), 1u);
  EXPECT_EQ(rd(kCTC), 16384u << 1);
  wr(kCCR, kClksrc);  // stopped: time and tick counter frozen
  seconds(5);
  EXPECT_EQ(rd(kSEC), 1u);
  EXPECT_EQ(rd(kCTC), 16384u << 1);
  wr(kCCR, kOscillatorOn);  // runs on from the same phase
  // The half second counted before the stop still stands, so another half completes second 2.
  f.step_time(500 * kMillisecond);
  EXPECT_EQ(rd(kSEC), 2u);
  EXPECT_EQ(rd(kCTC), 0u);
  f.step_time(250 * kMillisecond);
  wr(kCCR, kOscillatorOn | kCtcrst);  // tick counter held at 0, no seconds
  EXPECT_EQ(rd(kCTC), 0u);
  seconds(3);
  EXPECT_EQ(rd(kSEC), 2u);
  EXPECT_EQ(rd(kCTC), 0u);
  wr(kCCR, kOscillatorOn);  // a full second from the release
  // The quarter second counted before the reset is lost. One microsecond is shorter than a tick of
  // about 30.5, so this stops within the last tick.
  f.step_time(1000 * kMillisecond - 1 * kMicrosecond);
  EXPECT_EQ(rd(kSEC), 2u);
  f.step_time(1 * kMicrosecond);
  EXPECT_EQ(rd(kSEC), 3u);
}

// A second-by-second reference of the calendar and both interrupts, against
// which the model (which skips the seconds at which nothing can happen) is
// checked at sparse, random read points (fixed seed).
struct ReferenceRtc {
  Time8 t{};
  Time8 al{};
  std::uint32_t ciir = 0, amr = 0, ilr = 0;

  // A month outside 1 to 12 gets 31 days, which also keeps the index within the table. The leap
  // rule is a plain division by four, so 2100 and year 0 are leap years.
  static std::uint32_t month_days(std::uint32_t m, std::uint32_t y) {
    static constexpr std::uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 31;
    return m == 2 && y % 4 == 0 ? 29 : days[m - 1];
  }
  // Advances one second, carrying from SEC upwards and collecting the changed fields as CIIR bits.
  // Both interrupts are judged after the carries, on the new time. A match is therefore found only
  // when a second is counted, not when an alarm register is written.
  void second() {
    std::uint32_t changed = kFSec;
    if (++t[0] > 59) {
      t[0] = 0, changed |= kFMin;
      if (++t[1] > 59) {
        t[1] = 0, changed |= kFHour;
        if (++t[2] > 23) {
          t[2] = 0, changed |= kFDom | kFDow | kFDoy;
          t[4] = t[4] >= 6 ? 0 : t[4] + 1;
          // Must come before the year is advanced below: day 366 of 2024 is judged by 2024, not by
          // 2025. The month length likewise uses the old month and year.
          t[5] = t[5] >= (t[7] % 4 == 0 ? 366u : 365u) ? 1 : t[5] + 1;
          if (++t[3] > month_days(t[6], t[7])) {
            t[3] = 1, changed |= kFMon;
            if (++t[6] > 12) t[6] = 1, changed |= kFYear, t[7] = (t[7] + 1) & 0xFFF;
          }
        }
      }
    }
    if (changed & ciir) ilr |= kRtccif;
    // Without this start value, a mask of 0xFF would skip every comparison and match each second.
    bool match = (amr & kAllMasked) != kAllMasked;
    for (unsigned i = 0; i < 8; ++i) match = match && ((amr >> i & 1) || t[i] == al[i]);
    if (match) ilr |= kRtcalf;
  }
};

TEST_F(RtcTest, SkippedSecondsMatchSecondBySecondReference) {
  std::uint32_t seed = 777;
  // A linear congruential generator on wrapping 32-bit arithmetic, giving 0 to n - 1; n must not
  // be 0. The low eight bits are dropped because they repeat with short periods. Adding or
  // removing a call changes every later round.
  auto rnd = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  ReferenceRtc ref;
  // Ten seconds before midnight, going into a leap day, so the first seconds counted already carry
  // through to DOM.
  ref.t = {50, 59, 23, 28, 3, 59, 2, 2024};
  set_time(ref.t);
  wr(kCCR, kOscillatorOn);
  for (int round = 0; round < 400; ++round) {
    // New settings: an alarm near the present time, random masks.
    if (rnd(3) == 0) {
      // Usually one field from MIN to YEAR. SEC is left out there because it would raise an
      // interrupt every second and leave the model nothing to skip; one time in four any mask is
      // allowed.
      ref.ciir = rnd(4) == 0 ? rnd(256) : 1u << (1 + rnd(7));
      wr(kCIIR, ref.ciir);
    }
    // Each field is usually the present value, sometimes up to two more, so that matches fall
    // within the coming gap often enough.
    for (unsigned i = 0; i < 8; ++i) ref.al[i] = ref.t[i] + (rnd(3) == 0 ? rnd(3) : 0);
    if (rnd(4) == 0) ref.al[0] = 61;  // never matches while SEC is compared
    set_alarm(ref.al);
    // Either any mask, or the board's with SEC, MIN and HOUR masked at random.
    ref.amr = rnd(2) ? rnd(256) : kBoardAmr | rnd(8);
    wr(kAMR, ref.amr);
    const std::uint32_t gap = rnd(5) == 0 ? rnd(200'000) : rnd(4000);
    // The reference counts every second while the model covers the gap in one step of up to 199999
    // seconds, more than two days. A gap of 0 must change nothing.
    for (std::uint32_t i = 0; i < gap; ++i) ref.second();
    seconds(gap);
    ASSERT_EQ(time(), ref.t) << "round " << round;
    ASSERT_EQ(rd(kILR), ref.ilr) << "round " << round;
    ASSERT_EQ(line(), ref.ilr != 0);
    // Clears neither flag, one or both. A flag left set carries into the next round, so the check
    // also covers flags that stay set.
    const std::uint32_t clear = rnd(4);
    wr(kILR, clear);
    ref.ilr &= ~clear;
  }
}

TEST_F(RtcTest, ResetIsPowerOnAndClearsTheLine) {
  set_time({1, 2, 3, 4, 5, 6, 7, 2008});
  wr(kCIIR, kFSec);
  wr(kCCR, kOscillatorOn);
  seconds(1);
  EXPECT_TRUE(line());
  rtc.reset();
  EXPECT_FALSE(line());
  EXPECT_EQ(time(), Time8{});
  EXPECT_EQ(rd(kCCR), 0u);
  EXPECT_EQ(rd(kPREINT), 0u);
  // The running clock had an increment interrupt enabled, so reset must also withdraw the event
  // queued for it.
  EXPECT_TRUE(f.scheduler.empty());
}

using testing::Unimplemented;
class RtcUnimplemented : public RtcTest, public ::testing::WithParamInterface<Unimplemented> {};

TEST_P(RtcUnimplemented, IsReported) { testing::expect_reported(f, rtc, GetParam()); }

// For an offset without a register name, the expected report text is the full address: 0x40
// appears as 0xE0024040.
INSTANTIATE_TEST_SUITE_P(Rtc, RtcUnimplemented,
                         ::testing::Values(Unimplemented{"TestMode", kCCR, 0x0C, true, "CTTEST"},
                                           Unimplemented{"CtcWrite", kCTC, 1, true, "CTC"},
                                           Unimplemented{"Ctime0Write", kCTIME0, 1, true, "CTIME0"},
                                           Unimplemented{"Ctime2Write", kCTIME2, 1, true, "CTIME2"},
                                           Unimplemented{"UnknownRead", 0x40, 0, false, "0xE0024040"},
                                           Unimplemented{"UnknownWrite", 0x88, 1, true, "0xE0024088"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim
