/*
 * tone.cpp - FREQOUT (one or two sine tones as a pulse-width-modulated pulse
 * train) and PWM (fixed-duty pulses), both made entirely in software with
 * IRQs masked.
 */
#include "kx_clock.h"
#include "kx_hwlib.h"
#include "kx_pins.h"
#include "lpc2103_regs.h"

/* ---- sine table, computed at compile time --------------------------- */
namespace {

constexpr double PI = 3.14159265358979323846;

/* sin(x) for |x| <= pi by its Taylor series; 24 terms are far more than
   double precision needs on that range. */
constexpr double taylor_sin(double x) {
  double term = x;
  double sum = x;
  for (int n = 1; n < 24; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

/* 127 * sin(2 * pi * i / 256), rounded to nearest (no entry is a tie). */
constexpr signed char sine_entry(int i) {
  const int k = i < 128 ? i : i - 256; /* angle reduced to [-pi, pi) */
  const double v = 127.0 * taylor_sin(2.0 * PI * k / 256.0);
  const int r = v >= 0 ? static_cast<int>(v + 0.5) : -static_cast<int>(-v + 0.5);
  return static_cast<signed char>(r);
}

struct SineTable {
  signed char v[256];
};

constexpr SineTable make_sine_table() {
  SineTable t{};
  for (int i = 0; i < 256; ++i) t.v[i] = sine_entry(i);
  return t;
}

constexpr SineTable kSine = make_sine_table();

constexpr bool sine_is_odd_around_half_cycle() {
  for (int i = 0; i < 128; ++i)
    if (kSine.v[i + 128] != -kSine.v[i]) return false;
  return true;
}

static_assert(kSine.v[0] == 0 && kSine.v[64] == 127 && kSine.v[128] == 0 && kSine.v[192] == -127,
              "sine table landmarks");
static_assert(kSine.v[1] == 3 && kSine.v[32] == 90 && kSine.v[100] == 81 && kSine.v[200] == -125, "sine table samples");
static_assert(sine_is_odd_around_half_cycle(), "entry i + 128 is the negative of entry i");

}  // namespace

#define KX_SIN1(i) kSine.v[i]
#define KX_SIN4(i) KX_SIN1(i), KX_SIN1(i + 1), KX_SIN1(i + 2), KX_SIN1(i + 3)
#define KX_SIN16(i) KX_SIN4(i), KX_SIN4(i + 4), KX_SIN4(i + 8), KX_SIN4(i + 12)
#define KX_SIN64(i) KX_SIN16(i), KX_SIN16(i + 16), KX_SIN16(i + 32), KX_SIN16(i + 48)

extern "C" const signed char sin_tbl[256] = {
    KX_SIN64(0),
    KX_SIN64(64),
    KX_SIN64(128),
    KX_SIN64(192),
};

#undef KX_SIN1
#undef KX_SIN4
#undef KX_SIN16
#undef KX_SIN64

/* ---- pulse timing ----------------------------------------------------- */
namespace {

constexpr int PHASE_STEP = 9;            /* phase units per pulse */
constexpr int SINGLE_TONE_RATE = 621095; /* phase units per second */
constexpr int DUAL_TONE_RATE = 526000;
constexpr int FREQOUT_PULSE_STEPS = 34; /* scratch steps per pulse */
constexpr int PWM_PULSE_STEPS = 256;
constexpr int TABLE_SIZE = 256;
constexpr int SAMPLE_OFFSET = 128;      /* sample -128..127 -> 0..255 */
constexpr int SINGLE_LEVEL_DIVISOR = 8; /* 32 levels */
constexpr int DUAL_LEVEL_DIVISOR = 16;  /* 16 levels per tone */
constexpr unsigned US_PER_MS = 1000u;

/*
 * A FREQOUT pulse lasts PHASE_STEP / rate seconds: the tone constants
 * presume it. In PCLK ticks that is PHASE_STEP * PCLK_HZ / rate, not an
 * integer, so the pulse train keeps a running deadline advanced by the whole
 * part per pulse plus one more tick whenever the remainders add up to a
 * whole one: over many pulses the average is exact.
 */
template <unsigned RATE>
struct PulseLength {
  static constexpr unsigned NUM = PHASE_STEP * kx::PCLK_HZ;
  static constexpr unsigned WHOLE = NUM / RATE;
  static constexpr unsigned REM = NUM % RATE;
};
static_assert(PulseLength<SINGLE_TONE_RATE>::WHOLE == 217 && PulseLength<SINGLE_TONE_RATE>::REM == 222385,
              "single-tone pulse 135000000 / 621095 PCLK ticks");
static_assert(PulseLength<DUAL_TONE_RATE>::WHOLE == 256 && PulseLength<DUAL_TONE_RATE>::REM == 344000,
              "dual-tone pulse 135000000 / 526000 PCLK ticks");

/* Time in PCLK ticks, modulo 2^32: T0TC counts every T0_TICKS_PER_COUNT
   ticks, T0PC the ticks within a count. 15 * 2^32 is 0 modulo 2^32, so the
   value runs on smoothly across the wrap of T0TC. T0TC is read first: a
   count between the two reads can then only make the value early (T0PC has
   restarted from 0), never late. */
inline unsigned pclk_ticks() {
  const unsigned tc = T0TC;
  const unsigned pc = T0PC;
  return tc * kx::T0_TICKS_PER_COUNT + pc;
}

/* FREQOUT's steps: scratch := steps, then decrement until it is 0. Each step
   is one read, a subtraction, one write and a test. steps >= 1. */
inline void count_steps(int steps) {
  scratch = steps;
  int v;
  do {
    v = scratch - 1;
    scratch = v;
  } while (v != 0);
}

/* PWM's steps: scratch := steps, then while it is not 0, decrement. */
inline void count_steps_while(int steps) {
  scratch = steps;
  int v;
  while ((v = scratch) != 0) scratch = v - 1;
}

/* The pulse train of FREQOUT, until target microseconds have passed since
   start. Returns with the pin high (latch set) after the last pulse. */
template <bool DUAL, unsigned RATE>
void tone_pulses(int setclr, unsigned start, unsigned target, int period1, int period2) {
  int freq1Interval = 0;
  int freq2Interval = 0;
  unsigned deadline = pclk_ticks();
  unsigned fraction = 0;

  while (T0TC - start < target) {
    int level;
    if (DUAL) {
      const int s1 = sin_tbl[idiv(freq1Interval * TABLE_SIZE, period1)];
      const int s2 = sin_tbl[idiv(freq2Interval * TABLE_SIZE, period2)];
      level = (s1 + SAMPLE_OFFSET) / DUAL_LEVEL_DIVISOR + (s2 + SAMPLE_OFFSET) / DUAL_LEVEL_DIVISOR;
    } else {
      const int s = sin_tbl[idiv(freq1Interval * TABLE_SIZE, period1)];
      level = (s + SAMPLE_OFFSET) / SINGLE_LEVEL_DIVISOR;
    }
    /* Level 0 is pulsed as level 1 with the pin low throughout. */
    if (level == 0) {
      IO0CLR = setclr;
      level = 1;
    } else {
      IO0SET = setclr;
    }
    mb_operand = level;

    count_steps(level + 1); /* high */
    IO0CLR = setclr;
    count_steps(FREQOUT_PULSE_STEPS - 1 - level); /* low */
    IO0SET = setclr;

    freq1Interval = imod(freq1Interval + PHASE_STEP, period1);
    if (DUAL) freq2Interval = imod(freq2Interval + PHASE_STEP, period2);

    /* Hold the high computing stretch until this pulse's end. The
       signed difference keeps the comparison right across the wrap. */
    deadline += PulseLength<RATE>::WHOLE;
    fraction += PulseLength<RATE>::REM;
    if (fraction >= RATE) {
      fraction -= RATE;
      ++deadline;
    }
    while (static_cast<int>(pclk_ticks() - deadline) < 0) {
    }
  }
}

}  // namespace

extern "C" {

void FREQOUT(int pin, int duration, int freq1, int freq2) {
  /* A negative freq1 would index outside sin_tbl: no tone at all. */
  if (!kx::pin_ok(pin) || freq1 < 0) return;
  if (freq1 == 0) freq1 = 1;
  const bool dual = freq2 > 0;
  int period1;
  int period2 = 0;
  if (dual) {
    period1 = idiv(DUAL_TONE_RATE, freq1);
    period2 = idiv(DUAL_TONE_RATE, freq2);
  } else {
    period1 = idiv(SINGLE_TONE_RATE, freq1);
  }

  const int setclr = gpioPinMap[pin];
  IO0DIR |= setclr;
  const unsigned cpsr = disableIRQ();

  const unsigned target = static_cast<unsigned>(duration) * US_PER_MS;
  const unsigned start = T0TC;
  mb_accum = setclr;
  if (dual)
    tone_pulses<true, DUAL_TONE_RATE>(setclr, start, target, period1, period2);
  else
    tone_pulses<false, SINGLE_TONE_RATE>(setclr, start, target, period1, period2);

  restoreIRQ(cpsr);
  IO0DIR &= ~setclr;
}

void PWM(int pin, int duty, int duration) {
  if (!kx::pin_ok(pin)) return;
  const int setclr = gpioPinMap[pin];
  const int level = duty & 0xFF;
  mb_operand = level;
  IO0DIR |= setclr;
  if (level != 0)
    IO0SET = setclr;
  else
    IO0CLR = setclr;

  const unsigned cpsr = disableIRQ();
  const unsigned start = T0TC;
  const unsigned target = static_cast<unsigned>(duration) * US_PER_MS;

  if (level == 0 || level == PWM_PULSE_STEPS - 1) {
    /* Static level: the pin stays where step 2 put it. */
    while (T0TC - start < target) {
    }
  } else {
    while (T0TC - start < target) {
      count_steps_while(level); /* high */
      IO0CLR = setclr;
      count_steps_while(PWM_PULSE_STEPS - level); /* low */
      IO0SET = setclr;
    }
  }

  restoreIRQ(cpsr);
  IO0DIR &= ~setclr;
}

}  // extern "C"
