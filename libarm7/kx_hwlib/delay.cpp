/*
 * delay.cpp - WAIT and SLEEP, busy-waits on the microsecond counter T0TC.
 */
#include "kx_hwlib.h"
#include "lpc2103_regs.h"

namespace {
/* Above this many milliseconds the microsecond total no longer fits one
   unsigned 32-bit comparison (4200000000 < 2^32), so WAIT steps per ms. */
constexpr int WAIT_SINGLE_COMPARE_MAX_MS = 4200000;
constexpr unsigned US_PER_MS = 1000u;
}  // namespace

extern "C" {

void WAIT(int time) {
  const unsigned start = T0TC;
  mb_operand = static_cast<int>(start);
  mb_accum = time;

  if (time > WAIT_SINGLE_COMPARE_MAX_MS) {
    /* Millisecond steps against a mark that advances by exactly 1000 us,
       so a late step is made up by the following ones: no drift. */
    unsigned mark = start;
    for (int i = 0; i < time; ++i) {
      while (T0TC - mark < US_PER_MS) {
      }
      mark += US_PER_MS;
    }
    mb_operand = static_cast<int>(mark);
    mb_accum = -1;
    return;
  }

  const unsigned target = static_cast<unsigned>(time) * US_PER_MS;
  mb_accum = static_cast<int>(target);
  if (time <= 0) return;
  while (T0TC - start < target) {
  }
}

void SLEEP(int sleepSec) { WAIT(static_cast<int>(static_cast<unsigned>(sleepSec) * 1000u)); }

}  // extern "C"
