/*
 * hwpwm.cpp - HWPWM: up to eight PWM outputs from the match timers Timer2,
 * Timer3 and Timer1 in PWM mode, one period for all, one duty entry per
 * channel. Once set, the outputs run without processor work.
 *
 * A timer counts PCLK (15 counts a microsecond); its period match resets it
 * after cycle x 15 counts and an output is high from its match value to the
 * end of the cycle, so a channel's match value is the part of the cycle it
 * stays low. Pins become PWM outputs through PINSEL, not IO0DIR.
 */
#include "kx_clock.h"
#include "kx_hwlib.h"
#include "lpc2103_regs.h"

namespace {

using namespace kx;

constexpr unsigned TICKS_PER_US = PCLK_HZ / 1000000u;
static_assert(TICKS_PER_US == 15, "the timers count PCLK at 15 MHz");

/* Entries: negative releases a channel, 0 keeps it low (one count high per
   cycle), 1 to 1023 give a high time of about (v + 1) / 1024 of the cycle. */
constexpr int ENTRY_FULL = 1023;
constexpr unsigned ENTRY_SHIFT = 10; /* the product is scaled by 1/1024 */

constexpr unsigned CHANNELS = 8;

/* A channel's pin-select field holds 10 in its PWM function, 00 as GPIO. */
constexpr unsigned PINSEL_PWM = 2u;
constexpr unsigned PINSEL_FIELD_PWM_MASK = PINSEL_FIELD_MASK;

enum TimerId : U8 { TIMER1, TIMER2, TIMER3 };
enum PinselId : U8 { SEL0, SEL1 };

struct Channel {
  U8 timer;
  U8 pinsel;
  U8 field_shift; /* of the pin's two-bit field */
};

/* Channel n: its timer and pin (P0.9, P0.8, P0.30, P0.21, P0.20, P0.7,
   P0.13, P0.19); the match register follows in match_register(). */
constexpr Channel CHANNEL[CHANNELS] = {
    {TIMER2, SEL0, 18}, {TIMER2, SEL0, 16}, {TIMER3, SEL1, 28}, {TIMER3, SEL1, 10},
    {TIMER1, SEL1, 8},  {TIMER2, SEL0, 14}, {TIMER1, SEL0, 26}, {TIMER1, SEL1, 6},
};

constexpr unsigned pwm_bits(unsigned n) { return PINSEL_PWM << CHANNEL[n].field_shift; }
static_assert(pwm_bits(0) == 0x80000 && pwm_bits(1) == 0x20000 && pwm_bits(2) == 0x20000000 && pwm_bits(3) == 0x800 &&
                  pwm_bits(4) == 0x200 && pwm_bits(5) == 0x8000 && pwm_bits(6) == 0x8000000 && pwm_bits(7) == 0x80,
              "PWM functions of the channel pins");

volatile unsigned int &match_register(unsigned n) {
  switch (n) {
    case 0:
      return T2MR2;
    case 1:
      return T2MR1;
    case 2:
      return T3MR3;
    case 3:
      return T3MR0;
    case 4:
      return T1MR3;
    case 5:
      return T2MR0;
    case 6:
      return T1MR1;
    default:
      return T1MR2;
  }
}

volatile unsigned int &pinsel_register(unsigned n) { return CHANNEL[n].pinsel == SEL0 ? PINSEL0 : PINSEL1; }

/* Counts per cycle and the prescale that gives them. */
struct Timebase {
  unsigned counts;
  unsigned prescale;
};

/*
 * Timers 2 and 3 are 16 bits wide: their period register holds at most
 * 65535, a cycle of 65536 counts, 4369 us at one count per PCLK tick. Longer
 * periods written as cycle x 15 - 1 would keep only the low 16 bits (a 20 ms
 * servo period would come out as 2.52 ms, its duties scrambled), and these
 * channels would no longer share the period of Timer1's. So for them alone,
 * and only then, the count is slowed by a prescale: 3, 5 or 15 PCLK ticks a
 * count keep the period exact (cycle x 15 is a multiple of each) up to
 * 65536 us; beyond that the fewest ticks a count that fit, the period
 * rounded to the nearest count (within half a count, under 1.1 us at the
 * longest period). The duty keeps its meaning in the coarser counts.
 */
constexpr unsigned COUNTS_16BIT = 0x10000;

Timebase timebase_16bit(unsigned ticks) {
  if (ticks <= COUNTS_16BIT) return {ticks, 0};
  constexpr unsigned EXACT_STEPS[] = {3, 5, TICKS_PER_US};
  for (const unsigned step : EXACT_STEPS)
    if (ticks / step <= COUNTS_16BIT) return {ticks / step, step - 1};
  const unsigned step = (ticks + COUNTS_16BIT - 1) / COUNTS_16BIT;
  return {(ticks + step / 2) / step, step - 1};
}
static_assert(TICKS_PER_US % 3 == 0 && TICKS_PER_US % 5 == 0, "exact steps divide cycle x 15");

/* Match value of entry v >= 0 in a cycle of `counts`. The product is a
   signed 32-bit number shifted arithmetically, as the entry table is
   defined; it stays positive for every period up to 140083 us. */
unsigned match_value(unsigned counts, int v) {
  if (v == 0) return counts - 1u;
  const int product = static_cast<int>(counts * static_cast<unsigned>(ENTRY_FULL - v));
  return static_cast<unsigned>(product >> ENTRY_SHIFT);
}

/*
 * Restarts a timer in PWM mode with its period match resetting the count.
 * The prescale counter is cleared with the prescale: it counts up to the
 * prescale register and only then resets, so one left above a new, smaller
 * prescale (Timer1's millisecond count runs up to 14999) would first run
 * through its whole range, holding the outputs for minutes.
 */
void start_timer(volatile unsigned int &pr, volatile unsigned int &pc, volatile unsigned int &tc,
                 volatile unsigned int &tcr, volatile unsigned int &period, volatile unsigned int &mcr,
                 volatile unsigned int &pwmcon, Timebase t, unsigned reset_on_period) {
  pr = t.prescale;
  pc = 0;
  tc = 0;
  tcr = TCR_COUNTER_ENABLE;
  period = t.counts - 1u;
  mcr = reset_on_period;
  tc = 0;
  pwmcon = PWMCON_ALL_OUTPUTS;
}

constexpr unsigned PERIOD_T2 = 3; /* T2MR3 */
constexpr unsigned PERIOD_T3 = 1; /* T3MR1 */
constexpr unsigned PERIOD_T1 = 0; /* T1MR0 */
static_assert(MCR_RESET_ON_MR(PERIOD_T2) == 0x400 && MCR_RESET_ON_MR(PERIOD_T3) == 0x10 &&
                  MCR_RESET_ON_MR(PERIOD_T1) == 0x2,
              "match control values");

/* Timer3 drives channels 2 and 3, Timer1 channels 4, 6 and 7. */
constexpr int TIMER3_FROM_COUNT = 3;
constexpr int TIMER1_FROM_COUNT = 5;

}  // namespace

extern "C" void HWPWM(int cycle, int cnt, int *list) {
  const unsigned ticks = static_cast<unsigned>(cycle) * TICKS_PER_US;
  Timebase base[3];
  base[TIMER1] = {ticks, 0};
  base[TIMER2] = base[TIMER3] = timebase_16bit(ticks);

  start_timer(T2PR, T2PC, T2TC, T2TCR, T2MR3, T2MCR, PWM2CON, base[TIMER2], MCR_RESET_ON_MR(PERIOD_T2));
  if (cnt >= TIMER3_FROM_COUNT)
    start_timer(T3PR, T3PC, T3TC, T3TCR, T3MR1, T3MCR, PWM3CON, base[TIMER3], MCR_RESET_ON_MR(PERIOD_T3));
  if (cnt >= TIMER1_FROM_COUNT)
    start_timer(T1PR, T1PC, T1TC, T1TCR, T1MR0, T1MCR, PWM1CON, base[TIMER1], MCR_RESET_ON_MR(PERIOD_T1));

  /* pb_j is the channel index; the list holds ints, not bytes. */
  initList(static_cast<unsigned>(cnt), nullptr);
  for (int k = 0; k < cnt; ++k) {
    const int v = list[pb_j];
    const unsigned n = pb_j;
    pb_j = static_cast<U8>(pb_j + 1);
    if (n >= CHANNELS) continue; /* entries past the eighth are read and ignored */
    volatile unsigned int &pinsel = pinsel_register(n);
    const unsigned shift = CHANNEL[n].field_shift;
    if (v >= 0) {
      pinsel = pinsel | pwm_bits(n);
      match_register(n) = match_value(base[CHANNEL[n].timer].counts, v);
    } else if (((pinsel >> shift) & PINSEL_FIELD_PWM_MASK) == PINSEL_PWM) {
      /* Only a pin in its PWM function goes back to GPIO: one that
         another function holds is left alone. */
      pinsel = pinsel & ~(PINSEL_FIELD_PWM_MASK << shift);
    }
  }
}
