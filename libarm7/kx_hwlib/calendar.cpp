/*
 * calendar.cpp - count_the_days: the day of the year and the day of the week
 * from the date the real-time clock holds (DOM, MONTH, YEAR), written back
 * into DOY and DOW.
 *
 * Leap years are the years divisible by 4, which is the calendar from 2006
 * to 2099 (and the clock's own rule). Weekdays count from 1 January 2006, a
 * Sunday, as 0.
 */
#include "kx_hwlib.h"
#include "lpc2103_regs.h"

extern "C" {

/* Lengths of January to November in a common year; December is never
   summed, being the last month. */
extern constexpr U8 day_cnt[11] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};

}  // extern "C"

namespace {

constexpr unsigned MONTHS_IN_TABLE = sizeof(day_cnt) / sizeof(day_cnt[0]);
constexpr unsigned FIRST_MONTH = 1;
constexpr unsigned LAST_MONTH = 12;
static_assert(MONTHS_IN_TABLE == LAST_MONTH - 1, "day_cnt covers the months before December");
constexpr unsigned FEBRUARY = 2;
constexpr unsigned LEAP_PERIOD = 4;
constexpr unsigned BASE_YEAR = 2006; /* 1 January is day 1, a Sunday */
constexpr int DAYS_IN_YEAR = 365;
constexpr int DAYS_IN_WEEK = 7;

constexpr int days_before(unsigned month) {
  int d = 0;
  for (unsigned i = 0; i + 1 < month; ++i) d += day_cnt[i];
  return d;
}
static_assert(days_before(LAST_MONTH) == 334 && days_before(FEBRUARY + 1) == 59, "month table");

bool leap(unsigned year) { return year % LEAP_PERIOD == 0; }

}  // namespace

extern "C" void count_the_days(void) {
  /* A MONTH outside 1 to 12 names no date: DOY and DOW are left as they
     are, rather than summing months the table does not hold. The month
     loop is bounded by the table too, should MONTH change while it runs. */
  const unsigned month = MONTH;
  if (month < FIRST_MONTH || month > LAST_MONTH) return;

  int day = static_cast<int>(DOM);
  for (unsigned i = 0; i < MONTH - 1u && i < MONTHS_IN_TABLE; ++i) day += day_cnt[i];
  if (leap(YEAR) && MONTH > FEBRUARY) day += 1;
  DOY = static_cast<unsigned>(day);

  for (unsigned y = BASE_YEAR; y < YEAR; ++y) day += DAYS_IN_YEAR + (leap(y) ? 1 : 0);
  DOW = static_cast<unsigned>(imod(day - 1, DAYS_IN_WEEK));
}
