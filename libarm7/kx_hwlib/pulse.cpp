/*
 * pulse.cpp - PULSOUT, PULSIN, RCTIME and COUNT: pulses made and measured on
 * a logical pin, timed on the microsecond counter T0TC. None masks IRQs, so
 * a handler that runs meanwhile lengthens what it interrupts.
 */
#include "kx_hwlib.h"
#include "kx_pins.h"
#include "lpc2103_regs.h"

namespace {

/* Each waiting phase of PULSIN and RCTIME gives up after one second. */
constexpr unsigned PHASE_TIMEOUT_US = 1000000u;
constexpr unsigned US_PER_MS = 1000u;

inline unsigned pin_level(unsigned mask) { return IO0PIN & mask; }

}  // namespace

extern "C" {

void PULSOUT(int pin, int duration) {
  if (!kx::pin_ok(pin)) return;
  const unsigned mask = static_cast<unsigned>(gpioPinMap[pin]);
  IO0DIR |= mask;
  /* The start is taken before the pin turns, so the pulse comes out a few
     instructions shorter than asked, never longer. */
  const unsigned start = T0TC;
  const bool was_high = pin_level(mask) != 0;
  lindex = static_cast<int>(mask);
  mb_accum = duration;
  mb_operand = static_cast<int>(start);

  if (was_high)
    IO0CLR = mask;
  else
    IO0SET = mask;
  /* Signed: a duration of 0 or less puts the pin back at once. */
  while (static_cast<int>(T0TC - start) < duration) {
  }
  if (was_high)
    IO0SET = mask;
  else
    IO0CLR = mask;
}

int PULSIN(int pin, int state) {
  if (!kx::pin_ok(pin)) return 0; /* as a timeout */
  const unsigned mask = static_cast<unsigned>(gpioPinMap[pin]);
  IO0DIR &= ~mask;
  unsigned start = T0TC;
  lindex = static_cast<int>(mask);
  mb_operand = static_cast<int>(start);
  const unsigned idle = state == 0 ? mask : 0u;
  mb_accum = static_cast<int>(idle);

  /* Phase 1: the idle level first, so a pulse already under way is never
     measured in part. */
  while (pin_level(mask) != idle)
    if (T0TC - start > PHASE_TIMEOUT_US) return 0;

  /* Phase 2: the leading edge. */
  start = T0TC;
  mb_operand = static_cast<int>(start);
  while (pin_level(mask) == idle)
    if (T0TC - start > PHASE_TIMEOUT_US) return 0;

  /* Phase 3: the pulse itself, from its leading edge. */
  start = T0TC;
  mb_operand = static_cast<int>(start);
  while (T0TC - start < PHASE_TIMEOUT_US && pin_level(mask) != idle) {
  }
  if (T0TC - start < PHASE_TIMEOUT_US) return static_cast<int>(T0TC - start);
  return 0;
}

int RCTIME(int pin, int state) {
  if (!kx::pin_ok(pin)) return 0; /* as a timeout */
  const unsigned mask = static_cast<unsigned>(gpioPinMap[pin]);
  IO0DIR &= ~mask;
  lindex = static_cast<int>(mask);
  const unsigned level = state == 1 ? mask : 0u;
  mb_accum = static_cast<int>(level);
  if (pin_level(mask) != level) return 1;

  const unsigned start = T0TC;
  mb_operand = static_cast<int>(start);
  while (T0TC - start < PHASE_TIMEOUT_US && pin_level(mask) == level) {
  }
  if (T0TC - start < PHASE_TIMEOUT_US) return static_cast<int>(T0TC - start);
  return 0;
}

int COUNT(int pin, int duration) {
  if (!kx::pin_ok(pin)) return 0;
  const unsigned target = static_cast<unsigned>(duration) * US_PER_MS;
  const unsigned mask = static_cast<unsigned>(gpioPinMap[pin]);
  IO0DIR &= ~mask;
  unsigned previous = pin_level(mask);
  const unsigned start = T0TC;
  int changes = 0;
  mb_operand = static_cast<int>(mask);

  /* Both edges count, one sample per pass; a pulse cut off at either end
     of the window counts as a whole one. */
  while (T0TC - start < target) {
    const unsigned sample = pin_level(mask);
    if (sample != previous) ++changes;
    previous = sample;
  }
  return (changes + 1) / 2;
}

}  // extern "C"
