/*
 * onewire.cpp - 1-Wire bus master on one logical pin: ow_reset (reset pulse
 * and presence), ow_sendbyte (eight write slots), and the commands OWOUT and
 * OWIN.
 *
 * The line is open-drain: ow_reset clears the pin's output latch once, and
 * from then on the line is pulled low by making the pin an output and
 * released by making it an input. Every wait is measured on T0TC and ends at
 * the first reading at or beyond its time. OWOUT and OWIN mask IRQs from
 * just before the reset until the last slot has ended (an interrupt inside a
 * slot would stretch it past the device's windows); the two lower functions
 * leave masking to their caller. Bytes go least significant bit first.
 */
#include "kx_hwlib.h"
#include "kx_pins.h"
#include "lpc2103_regs.h"

namespace {

/* Times in microseconds from the start of their step. */
constexpr unsigned RESET_IDLE_US = 10;      /* released, latch low */
constexpr unsigned RESET_LOW_US = 500;      /* reset pulse */
constexpr unsigned PRESENCE_WAIT_US = 15;   /* release to the window */
constexpr unsigned PRESENCE_WINDOW_US = 60; /* watch for a low line */
constexpr unsigned PRESENCE_SAMPLE_US = 20; /* first low (or window end) to the sample */
constexpr unsigned RESET_RELEASE_US = 500;  /* release to return */
constexpr unsigned WRITE1_LOW_US = 5;
constexpr unsigned WRITE0_LOW_US = 90;
constexpr unsigned WRITE_SLOT_US = 100;
constexpr unsigned READ_LOW_COUNTS = 2; /* read slot low time: 1 to 2 us */
constexpr unsigned READ_SAMPLE_US = 10;
constexpr unsigned READ_SLOT_US = 100;
constexpr int BITS = 8;

static_assert(WRITE1_LOW_US < WRITE0_LOW_US && WRITE0_LOW_US < WRITE_SLOT_US, "write slot phases in order");
static_assert(READ_LOW_COUNTS < READ_SAMPLE_US && READ_SAMPLE_US < READ_SLOT_US, "read slot phases in order");

inline void line_low(unsigned mask) { IO0DIR = IO0DIR | mask; }
inline void line_release(unsigned mask) { IO0DIR = IO0DIR & ~mask; }
inline bool line_high(unsigned mask) { return (IO0PIN & mask) != 0; }

inline void wait_since(unsigned start, unsigned us) {
  while (T0TC - start < us) {
  }
}

/* One byte from eight read slots. A slave needs the master's low pulse to
   last at least 1 us: two counts of T0TC from a reading taken after the
   line fell hold it low for 1 to 2 us whatever the phase of the count.
   The sample then comes 10 us after the fall, inside the 15 us in which a
   slave holds a 0. */
int read_byte(unsigned mask) {
  int value = 0;
  for (int i = 0; i < BITS; ++i) {
    line_low(mask);
    const unsigned start = T0TC;
    wait_since(start, READ_LOW_COUNTS);
    line_release(mask);
    wait_since(start, READ_SAMPLE_US);
    if (line_high(mask)) value |= 1 << i;
    wait_since(start, READ_SLOT_US);
  }
  return value;
}

}  // namespace

extern "C" {

char ow_reset(int setclr) {
  const unsigned mask = static_cast<unsigned>(setclr);

  line_release(mask);
  IO0CLR = mask;
  wait_since(T0TC, RESET_IDLE_US);

  line_low(mask);
  wait_since(T0TC, RESET_LOW_US);

  line_release(mask);
  const unsigned release = T0TC;
  wait_since(release, PRESENCE_WAIT_US);

  const unsigned window = T0TC;
  while (T0TC - window < PRESENCE_WINDOW_US) {
    if (!line_high(mask)) break;
  }
  wait_since(T0TC, PRESENCE_SAMPLE_US);
  const bool present = !line_high(mask);

  wait_since(release, RESET_RELEASE_US);
  return present ? 1 : 0;
}

void ow_sendbyte(int setclr, int data) {
  const unsigned mask = static_cast<unsigned>(setclr);
  for (int i = 0; i < BITS; ++i) {
    const unsigned start = T0TC;
    line_low(mask);
    wait_since(start, WRITE1_LOW_US);
    if (data & (1 << i)) line_release(mask);
    wait_since(start, WRITE0_LOW_US);
    line_release(mask);
    wait_since(start, WRITE_SLOT_US);
  }
}

int OWOUT(int pin, int cnt, char *list) {
  if (!kx::pin_ok(pin)) return 0; /* no presence */
  initList(static_cast<unsigned>(cnt), list);
  const int setclr = gpioPinMap[pin];

  const unsigned cpsr = disableIRQ();
  const int result = ow_reset(setclr);
  while (readList()) ow_sendbyte(setclr, pb_val);
  restoreIRQ(cpsr);
  return result;
}

void OWIN(int pin, int out1, int out2, int out3, int out4, int out5, int out6, int cnt, char *list) {
  if (!kx::pin_ok(pin)) return; /* the list stays as it was */
  initList(static_cast<unsigned>(cnt), list);
  const int setclr = gpioPinMap[pin];

  const unsigned cpsr = disableIRQ();
  ow_reset(setclr);
  const int command[] = {out1, out2, out3, out4, out5, out6};
  for (int v : command) {
    if (v >= 0) /* a negative value is no command byte */
      ow_sendbyte(setclr, v);
  }
  while (saveList(read_byte(static_cast<unsigned>(setclr)))) {
  }
  restoreIRQ(cpsr);
}

}  // extern "C"
