/*
 * calendar - sets the real-time clock's date to 29 February 2024 and lets
 * count_the_days work out the day of the year and of the week.
 */
#include "kx_hwlib.h"

static const char *const weekday[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

int main(void) {
  init_kalvex();
  YEAR = 2024;
  MONTH = 2;
  DOM = 29;
  count_the_days();
  printf("2024-02-29 is day %u of the year, a %s\n", DOY, weekday[DOW % 7]);
  for (;;) {
  }
}
