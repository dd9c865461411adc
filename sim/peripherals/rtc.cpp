/*
 * Computes a calendar clock on demand: the calendar array is valid for source tick sec_start, and
 * sync() steps it by the whole seconds passed since. Register reads and writes sync first, so
 * elapsed time is counted under the old settings before anything changes. While an interrupt is
 * armed, reschedule() books one event at the next second that might matter; that event syncs,
 * books its successor and updates the line. phase() and reanchor() carry the sub-second count
 * across changes of source, prescaler and run state, so phase() has to be taken before such a
 * change and reanchor() called after it.
 */
#include "peripherals/rtc.h"

#include <algorithm>
#include <array>

namespace sim {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// Register offsets.
constexpr std::uint32_t kILR = 0x00;
constexpr std::uint32_t kCTC = 0x04;
constexpr std::uint32_t kCCR = 0x08;
constexpr std::uint32_t kCIIR = 0x0C;
constexpr std::uint32_t kAMR = 0x10;
constexpr std::uint32_t kCTIME0 = 0x14;
constexpr std::uint32_t kCTIME1 = 0x18;
constexpr std::uint32_t kCTIME2 = 0x1C;
constexpr std::uint32_t kSEC = 0x20;
constexpr std::uint32_t kMIN = 0x24;
constexpr std::uint32_t kHOUR = 0x28;
constexpr std::uint32_t kDOM = 0x2C;
constexpr std::uint32_t kDOW = 0x30;
constexpr std::uint32_t kDOY = 0x34;
constexpr std::uint32_t kMONTH = 0x38;
constexpr std::uint32_t kYEAR = 0x3C;
constexpr std::uint32_t kALSEC = 0x60;
constexpr std::uint32_t kALMIN = 0x64;
constexpr std::uint32_t kALHOUR = 0x68;
constexpr std::uint32_t kALDOM = 0x6C;
constexpr std::uint32_t kALDOW = 0x70;
constexpr std::uint32_t kALDOY = 0x74;
constexpr std::uint32_t kALMON = 0x78;
constexpr std::uint32_t kALYEAR = 0x7C;
constexpr std::uint32_t kPREINT = 0x80;
constexpr std::uint32_t kPREFRAC = 0x84;

// ILR.
constexpr std::uint32_t kIlrRtccif = 1u << 0;
constexpr std::uint32_t kIlrRtcalf = 1u << 1;
constexpr std::uint32_t kIlrMask = kIlrRtccif | kIlrRtcalf;
// CCR.
constexpr std::uint32_t kCcrClken = 1u << 0;
constexpr std::uint32_t kCcrCtcrst = 1u << 1;
constexpr std::uint32_t kCcrCttest = 3u << 2;
constexpr std::uint32_t kCcrClksrc = 1u << 4;
constexpr std::uint32_t kCcrMask = kCcrClken | kCcrCtcrst | kCcrCttest | kCcrClksrc;

// The time fields in the bit order of CIIR and AMR.
enum Field : unsigned { kSec, kMin, kHour, kDom, kDow, kDoy, kMonth, kYear, kFields };
constexpr std::uint32_t field_bit(Field f) { return 1u << f; }
constexpr std::uint32_t kAllFields = (1u << kFields) - 1;  // CIIR and AMR width
// Register widths, not calendar ranges: SEC accepts up to 63 and MONTH 0 to 15, so the stepping
// code has to cope with such values.
constexpr std::array<std::uint32_t, kFields> kFieldMask = {0x3F, 0x3F, 0x1F, 0x1F, 0x07, 0x1FF, 0x0F, 0xFFF};

// Consolidated time registers: field positions.
constexpr unsigned kCtime0MinShift = 8;
constexpr unsigned kCtime0HourShift = 16;
constexpr unsigned kCtime0DowShift = 24;
constexpr unsigned kCtime1MonthShift = 8;
constexpr unsigned kCtime1YearShift = 16;
// CTC holds the 15-bit clock tick counter in bits 15:1.
constexpr unsigned kCtcShift = 1;

constexpr std::uint32_t kPreintMask = 0x1FFF;
constexpr std::uint32_t kPrefracMask = 0x7FFF;

// Clock ticks: 32768 per second, from the oscillator or the prescaler.
constexpr u64 kTicksPerSecond = 32768;
constexpr u64 kPsPerSecond = 1'000'000'000'000ULL;

// Calendar.
constexpr u64 kSecondsPerMinute = 60;
constexpr u64 kSecondsPerHour = 3600;
constexpr u64 kNever = ~u64{0};
constexpr std::uint32_t kLastSecond = 59;
constexpr std::uint32_t kLastMinute = 59;
constexpr std::uint32_t kLastHour = 23;
constexpr std::uint32_t kLastDow = 6;
constexpr std::uint32_t kLastMonth = 12;
constexpr std::uint32_t kFirstDay = 1;  // DOM, DOY
constexpr std::uint32_t kFirstMonth = 1;
constexpr std::uint32_t kLeapYearPeriod = 4;
constexpr std::uint32_t kDaysInYear = 365;
constexpr std::uint32_t kDaysInLeapYear = 366;
constexpr std::uint32_t kDaysInFebruaryLeap = 29;
constexpr std::uint32_t kFebruary = 2;
constexpr std::uint32_t kDaysInUnknownMonth = 31;
constexpr std::array<std::uint32_t, kLastMonth> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap(std::uint32_t year) { return year % kLeapYearPeriod == 0; }
std::uint32_t days_in_year(std::uint32_t year) { return leap(year) ? kDaysInLeapYear : kDaysInYear; }
std::uint32_t days_in_month(std::uint32_t month, std::uint32_t year) {
  // A MONTH of 0, as after reset, would otherwise index before the start of the table.
  if (month < kFirstMonth || month > kLastMonth) return kDaysInUnknownMonth;
  if (month == kFebruary && leap(year)) return kDaysInFebruaryLeap;
  return kDaysInMonth[month - kFirstMonth];
}

}  // namespace

struct Rtc::State {
  std::uint32_t ilr = 0, ccr = 0, ciir = 0, amr = 0, preint = 0, prefrac = 0;
  std::array<std::uint32_t, kFields> time{};   // SEC..YEAR
  std::array<std::uint32_t, kFields> alarm{};  // ALSEC..ALYEAR

  // While counting: the source tick at which the second held in `time`
  // began. While stopped: the frozen sub-second count.
  u64 sec_start = 0;
  u64 frozen_phase = 0;
  // Source tick of the next second boundary whose step is evaluated for
  // interrupts (kNever while nothing is armed); set by reschedule().
  u64 next_check = kNever;

  Scheduler::EventId event = Scheduler::kNoEvent;
  // Lifetime token: it expires with this State, which tells the clock callback that the Rtc is
  // gone.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  bool running() const { return (ccr & kCcrClken) && !(ccr & kCcrCtcrst); }
  bool from_oscillator() const { return (ccr & kCcrClksrc) != 0; }
  bool alarm_enabled() const { return (amr & kAllFields) != kAllFields; }
  // Decides whether an event is needed at all. When false, time still advances but no step is
  // tested for interrupts.
  bool armed() const { return running() && (ciir != 0 || alarm_enabled()); }
  // Source ticks in one second.
  u64 per_second() const { return from_oscillator() ? kTicksPerSecond : (u64{preint} + 1) * kTicksPerSecond + prefrac; }

  // One second: returns the fields that changed, as CIIR bits.
  std::uint32_t step() {
    // Each return marks where the carry stops, so changed holds SEC plus each field the carry
    // reached. From 23:59:59 it covers SEC, MIN, HOUR and the three day fields at least.
    std::uint32_t changed = field_bit(kSec);
    auto& t = time;
    if (t[kSec] < kLastSecond) {
      ++t[kSec];
      return changed;
    }
    t[kSec] = 0;
    changed |= field_bit(kMin);
    if (t[kMin] < kLastMinute) {
      ++t[kMin];
      return changed;
    }
    t[kMin] = 0;
    changed |= field_bit(kHour);
    if (t[kHour] < kLastHour) {
      ++t[kHour];
      return changed;
    }
    t[kHour] = 0;
    changed |= field_bit(kDom) | field_bit(kDow) | field_bit(kDoy);
    // DOW is a free-running count from 0 to 6. It is not derived from the date, so it is only as
    // right as the value the program wrote.
    t[kDow] = t[kDow] < kLastDow ? t[kDow] + 1 : 0;
    // The day of the year turns over with the year that is ending.
    t[kDoy] = t[kDoy] < days_in_year(t[kYear]) ? t[kDoy] + 1 : kFirstDay;
    if (t[kDom] < days_in_month(t[kMonth], t[kYear])) {
      ++t[kDom];
      return changed;
    }
    t[kDom] = kFirstDay;
    changed |= field_bit(kMonth);
    if (t[kMonth] < kLastMonth) {
      ++t[kMonth];
      return changed;
    }
    t[kMonth] = kFirstMonth;
    changed |= field_bit(kYear);
    // The year wraps from 4095 to 0 at the register's width.
    t[kYear] = (t[kYear] + 1) & kFieldMask[kYear];
    return changed;
  }

  // With all fields masked this returns true, so callers test alarm_enabled() first.
  bool alarm_matches() const {
    for (unsigned f = 0; f < kFields; ++f) {
      if (!(amr & (1u << f)) && time[f] != alarm[f]) return false;
    }
    return true;
  }

  // Seconds from now until the next step that is not quiet, that is one
  // that may change a field enabled in CIIR or at which the alarm may
  // match (kNever: none). Erring early is harmless: that step is simply
  // evaluated. Out-of-range time-of-day fields make every step count.
  u64 seconds_to_next_check() const {
    const auto& t = time;
    const bool sane = t[kSec] <= kLastSecond && t[kMin] <= kLastMinute && t[kHour] <= kLastHour;
    // At 10:58:50 to_minute is 10, to_hour is 60 + 10 = 70 and to_midnight is 13 * 3600 + 70 =
    // 46870. The range test matters because the subtractions are unsigned and would wrap for a SEC
    // of 63.
    const u64 to_minute = sane ? kSecondsPerMinute - t[kSec] : 1;
    const u64 to_hour = sane ? (kLastMinute - t[kMin]) * kSecondsPerMinute + to_minute : 1;
    const u64 to_midnight = sane ? (kLastHour - t[kHour]) * kSecondsPerHour + to_hour : 1;
    u64 next = kNever;
    // The finest enabled field decides alone, because a coarser field changes only on a step that
    // also changes the finer ones.
    if (ciir & field_bit(kSec)) {
      next = 1;
    } else if (ciir & field_bit(kMin)) {
      next = to_minute;
    } else if (ciir & field_bit(kHour)) {
      next = to_hour;
    } else if (ciir) {
      next = to_midnight;  // the day, month and year change only at midnight
    }
    if (alarm_enabled()) {
      u64 a;
      if (!(amr & field_bit(kSec))) {
        // Only a step onto SEC == ALSEC can match.
        if (!sane) {
          a = 1;
        } else if (alarm[kSec] > kLastSecond) {
          // ALSEC can hold 60 to 63, which a SEC already in range does not reach.
          a = kNever;
        } else {
          // With SEC 50 and ALSEC 5 this is 65 - 50 = 15 seconds. Equal values give 0, which means
          // a full minute, since the present second has already been stepped onto.
          a = (alarm[kSec] + kSecondsPerMinute - t[kSec]) % kSecondsPerMinute;
          if (a == 0) a = kSecondsPerMinute;
        }
      } else if (!(amr & field_bit(kMin))) {
        // With SEC masked, each second of the matching minute sets the alarm flag again, so the
        // next step counts. Outside that minute nothing can match before MIN changes.
        a = t[kMin] == alarm[kMin] ? 1 : to_minute;
      } else if (!(amr & field_bit(kHour))) {
        a = t[kHour] == alarm[kHour] ? 1 : to_hour;
      } else {
        // Only day, month or year fields are compared here, and these stay constant until
        // midnight.
        a = alarm_matches() ? 1 : to_midnight;
      }
      next = std::min(next, a);
    }
    return next;
  }

  // `n` seconds. The steps before the boundary tick next_check cannot
  // raise an interrupt and go in whole runs of seconds inside a minute;
  // from there on each step is evaluated while armed.
  void advance(u64 n) {
    const u64 per = per_second();
    u64 quiet = n;
    if (armed() && next_check != kNever) {
      // With next_check ten seconds ahead, nine steps are quiet and the tenth is evaluated. If the
      // boundary has already been reached, ahead is 0 and all steps are evaluated.
      const u64 ahead = next_check > sec_start ? (next_check - sec_start) / per : 0;
      quiet = std::min(n, ahead > 0 ? ahead - 1 : 0);
    }
    // Must use the full n, before the quiet steps are taken off. Moving by whole seconds leaves
    // the remainder as the sub-second phase.
    sec_start += n * per;
    n -= quiet;
    while (quiet > 0) {
      if (time[kSec] < kLastSecond) {
        // Jumps within the minute in one addition; only the carry out of second 59 needs step(). A
        // long unarmed gap thus costs about two passes a minute instead of sixty.
        const u64 run = std::min<u64>(quiet, kLastSecond - time[kSec]);
        time[kSec] += static_cast<std::uint32_t>(run);
        quiet -= run;
        // The run used up the last quiet second. Going on would take one step too many and wrap
        // the unsigned counter.
        if (quiet == 0) break;
      }
      step();
      --quiet;
    }
    for (; n > 0; --n) {
      const std::uint32_t changed = step();
      if (!armed()) continue;
      if (changed & ciir) ilr |= kIlrRtccif;
      // Tested after each step and not only on a change, so a lasting match sets the flag again
      // one second after the program clears it.
      if (alarm_enabled() && alarm_matches()) ilr |= kIlrRtcalf;
    }
  }
};

Rtc::Rtc(Context& ctx) : Peripheral(ctx, "RTC", kBase, kSize), s_(std::make_unique<State>()) {
  // The callback holds a weak reference, so it neither keeps the token alive nor touches this
  // object once State is destroyed. It rebooks the event because a new PCLK rate moves the time at
  // which a given PCLK tick falls.
  std::weak_ptr<int> alive = s_->alive;
  ctx_.clock.on_change([this, alive] {
    if (!alive.expired()) reschedule();
  });
  reset();
}

// The pending event captures this and must not outlive the object.
Rtc::~Rtc() { ctx_.scheduler.cancel(s_->event); }

void Rtc::reset() {
  State& s = *s_;
  ctx_.scheduler.cancel_and_clear(s.event);
  s.ilr = s.ccr = s.ciir = s.amr = s.preint = s.prefrac = 0;
  s.time = {};
  s.alarm = {};
  s.sec_start = 0;
  s.frozen_phase = 0;
  s.next_check = kNever;
  update_irq();
}

u64 Rtc::source_ticks() const {
  if (s_->from_oscillator()) {
    // The product needs 128 bits: picoseconds times 32768 would overflow 64 bits after about 563
    // seconds of simulated time.
    return static_cast<u64>(u128{ctx_.clock.now()} * kTicksPerSecond / kPsPerSecond);
  }
  return ctx_.clock.pclk_ticks();
}

void Rtc::sync() {
  State& s = *s_;
  if (!s.running()) return;
  const u64 now = source_ticks();
  // Guards the unsigned subtraction below.
  if (now <= s.sec_start) return;
  const u64 per = s.per_second();
  // Whole seconds only. The rest stays between sec_start and now, where phase() finds it.
  const u64 seconds = (now - s.sec_start) / per;
  if (seconds > 0) s.advance(seconds);
}

u64 Rtc::phase() const {
  const State& s = *s_;
  if (!s.running()) return s.frozen_phase;
  const u64 now = source_ticks();
  const u64 into = now > s.sec_start ? now - s.sec_start : 0;
  if (s.from_oscillator()) return into;
  // Scales PCLK ticks to 32768 a second: with PREINT 1 and PREFRAC 0 a second has 65536 ticks, so
  // 32768 ticks in gives 16384. The result stays below 32768 only if sync() ran first, as read()
  // and write() ensure.
  return static_cast<u64>(u128{into} * kTicksPerSecond / s.per_second());
}

void Rtc::reanchor(u64 phase) {
  State& s = *s_;
  // Tests the new run state, since callers change CCR or the prescaler beforehand. A stopped clock
  // just stores the count for a later start.
  if (!s.running()) {
    s.frozen_phase = phase;
    return;
  }
  // Source ticks into the second that give this phase (the smallest such).
  const u64 into = s.from_oscillator()
                       ? phase
                       : static_cast<u64>((u128{phase} * s.per_second() + kTicksPerSecond - 1) / kTicksPerSecond);
  // Rounding up above makes phase() return the same count again. With 65537 ticks a second, phase
  // 1 needs 3 ticks; 2 ticks would read back as 0.
  const u64 now = source_ticks();
  // Early in a run the phase can exceed the ticks elapsed so far; sec_start then stops at 0
  // instead of wrapping.
  s.sec_start = now >= into ? now - into : 0;
}

void Rtc::reschedule() {
  State& s = *s_;
  ctx_.scheduler.cancel_and_clear(s.event);
  s.next_check = kNever;
  if (!s.armed()) return;
  const u64 seconds = s.seconds_to_next_check();
  if (seconds == kNever) return;
  // The calendar and sec_start always lag by the same amount, so the boundary is right even when
  // the clock callback gets here without a sync.
  const u64 next = s.sec_start + seconds * s.per_second();
  s.next_check = next;
  // Rounded up so that source_ticks() has reached the boundary when the event fires. Tick 1 falls
  // at 30517578.125 ps; at 30517578 ps the count would still be 0 and sync() would find the second
  // unfinished.
  const Time at = s.from_oscillator()
                      ? static_cast<Time>((u128{next} * kPsPerSecond + kTicksPerSecond - 1) / kTicksPerSecond)
                      : ctx_.clock.time_of_pclk_tick(next);
  s.event = ctx_.scheduler.at(at, [this] {
    // The event has fired, so its id is dropped before reschedule() tries to cancel it. sync()
    // comes first because it sets the ILR bits and moves the calendar on which the next booking
    // rests.
    s_->event = Scheduler::kNoEvent;
    sync();
    reschedule();
    update_irq();
  });
}

void Rtc::update_irq() { raise_irq(vic_source::kRtc, s_->ilr != 0); }

std::uint32_t Rtc::read(std::uint32_t offset) {
  State& s = *s_;
  // Catching up may set ILR bits, so the line is updated even though this is a read.
  sync();
  update_irq();
  const auto& t = s.time;
  switch (offset) {
    case kILR:
      return s.ilr;
    case kCTC:
      // The tick count sits one bit up: half a second, 16384 ticks, reads as 0x8000.
      return static_cast<std::uint32_t>((phase() & (kTicksPerSecond - 1)) << kCtcShift);
    case kCCR:
      return s.ccr;
    case kCIIR:
      return s.ciir;
    case kAMR:
      return s.amr;
    case kCTIME0:
      // 12:34:56 with DOW 3 reads as 0x030C2238.
      return t[kSec] | t[kMin] << kCtime0MinShift | t[kHour] << kCtime0HourShift | t[kDow] << kCtime0DowShift;
    case kCTIME1:
      return t[kDom] | t[kMonth] << kCtime1MonthShift | t[kYear] << kCtime1YearShift;
    case kCTIME2:
      return t[kDoy];
    case kSEC:
      return t[kSec];
    case kMIN:
      return t[kMin];
    case kHOUR:
      return t[kHour];
    case kDOM:
      return t[kDom];
    case kDOW:
      return t[kDow];
    case kDOY:
      return t[kDoy];
    case kMONTH:
      return t[kMonth];
    case kYEAR:
      return t[kYear];
    case kALSEC:
      return s.alarm[kSec];
    case kALMIN:
      return s.alarm[kMin];
    case kALHOUR:
      return s.alarm[kHour];
    case kALDOM:
      return s.alarm[kDom];
    case kALDOW:
      return s.alarm[kDow];
    case kALDOY:
      return s.alarm[kDoy];
    case kALMON:
      return s.alarm[kMonth];
    case kALYEAR:
      return s.alarm[kYear];
    case kPREINT:
      return s.preint;
    case kPREFRAC:
      return s.prefrac;
    default:
      return unimplemented_read(offset);
  }
}

void Rtc::write(std::uint32_t offset, std::uint32_t value) {
  State& s = *s_;
  // Seconds already passed belong to the old time, prescaler and masks, so they are stepped before
  // the register changes.
  sync();
  auto set_time = [&](Field f) { s.time[f] = value & kFieldMask[f]; };
  auto set_alarm = [&](Field f) { s.alarm[f] = value & kFieldMask[f]; };
  switch (offset) {
    case kILR:
      // Writing 1 clears a flag and writing 0 leaves it: value 1 drops the increment flag and
      // keeps the alarm flag.
      s.ilr &= ~(value & kIlrMask);
      break;
    case kCTC:
      unimplemented_write(offset, "CTC (read-only)");
      return;
    case kCCR: {
      // Keep the sub-second count across a change of source or a stop;
      // CTCRST clears it and holds it at 0.
      u64 p = phase();
      // The phase was taken above because phase() depends on the source and run bits replaced
      // here.
      s.ccr = value & kCcrMask;
      if (s.ccr & kCcrCttest) unimplemented_feature(offset, "test mode (CCR CTTEST)");
      if (s.ccr & kCcrCtcrst) p = 0;
      reanchor(p);
      break;
    }
    case kCIIR:
      s.ciir = value & kAllFields;
      break;
    case kAMR:
      s.amr = value & kAllFields;
      break;
    case kCTIME0:
      unimplemented_write(offset, "CTIME0 (read-only)");
      return;
    case kCTIME1:
      unimplemented_write(offset, "CTIME1 (read-only)");
      return;
    case kCTIME2:
      unimplemented_write(offset, "CTIME2 (read-only)");
      return;
    case kSEC:
      set_time(kSec);
      break;
    case kMIN:
      set_time(kMin);
      break;
    case kHOUR:
      set_time(kHour);
      break;
    case kDOM:
      set_time(kDom);
      break;
    case kDOW:
      set_time(kDow);
      break;
    case kDOY:
      set_time(kDoy);
      break;
    case kMONTH:
      set_time(kMonth);
      break;
    case kYEAR:
      set_time(kYear);
      break;
    case kALSEC:
      set_alarm(kSec);
      break;
    case kALMIN:
      set_alarm(kMin);
      break;
    case kALHOUR:
      set_alarm(kHour);
      break;
    case kALDOM:
      set_alarm(kDom);
      break;
    case kALDOW:
      set_alarm(kDow);
      break;
    case kALDOY:
      set_alarm(kDoy);
      break;
    case kALMON:
      set_alarm(kMonth);
      break;
    case kALYEAR:
      set_alarm(kYear);
      break;
    case kPREINT:
    case kPREFRAC: {
      // The prescaler sets the length of a second on PCLK: keep the phase.
      const u64 p = phase();
      if (offset == kPREINT) {
        s.preint = value & kPreintMask;
      } else {
        s.prefrac = value & kPrefracMask;
      }
      // per_second() already uses the new prescaler here, so half a second in stays half a second
      // in, though its length in PCLK ticks differs.
      reanchor(p);
      break;
    }
    default:
      unimplemented_write(offset);
      return;
  }
  // Time, alarm, masks and prescaler each affect which second matters next, so the old booking is
  // dropped after any accepted write.
  reschedule();
  update_irq();
}

}  // namespace sim
