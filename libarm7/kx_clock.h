/*
 * kx_clock.h - the clock plan that init_kalvex sets up and that the timed
 * commands rely on (internal to libarm7).
 */
#ifndef KX_CLOCK_H
#define KX_CLOCK_H

namespace kx {

constexpr unsigned CRYSTAL_HZ = 20000000u;
constexpr unsigned PLL_M = 3; /* CCLK = 60 MHz */
constexpr unsigned PLL_P = 2; /* CCO = 240 MHz */
constexpr unsigned CCLK_HZ = CRYSTAL_HZ * PLL_M;
constexpr unsigned APB_DIVISOR = 4; /* APBDIV = 0 */
constexpr unsigned PCLK_HZ = CCLK_HZ / APB_DIVISOR;
static_assert(PCLK_HZ == 15000000u, "PCLK is 15 MHz");

/* Timer0 counts microseconds: prescale register value, and PCLK ticks per
   count (T0PC runs 0 .. T0_PRESCALE within one count). */
constexpr unsigned T0_PRESCALE = PCLK_HZ / 1000000u - 1u;
constexpr unsigned T0_TICKS_PER_COUNT = T0_PRESCALE + 1u;
static_assert(T0_PRESCALE == 14, "Timer0 prescale 14");

/* Timer1 counts milliseconds. */
constexpr unsigned T1_PRESCALE = PCLK_HZ / 1000u - 1u;
static_assert(T1_PRESCALE == 14999, "Timer1 prescale 14999");

}  // namespace kx

#endif /* KX_CLOCK_H */
