/*
 * wiggle.cpp - a last-resort signal for debugging without a console: halts
 * the program for good and toggles three port pins as fast as it can.
 */
#include "kx_hwlib.h"
#include "lpc2103_regs.h"

namespace {
/* P0.13, P0.15 and P0.16: logical pins 10, 15 and 14. */
constexpr unsigned WIGGLE_PINS = (1u << 13) | (1u << 15) | (1u << 16);
static_assert(WIGGLE_PINS == 0x1A000, "wiggle pins");
}  // namespace

extern "C" {

int wiggle(void) {
  /* Unsigned, so that counting on past INT_MAX wraps instead of
     overflowing. */
  unsigned v = static_cast<unsigned>(mb_accum);
  for (;;) {
    IO0DIR = IO0DIR | WIGGLE_PINS;
    if (v & 1u)
      IO0SET = WIGGLE_PINS;
    else
      IO0CLR = WIGGLE_PINS;
    v = v + 1u;
  }
}

}  // extern "C"
