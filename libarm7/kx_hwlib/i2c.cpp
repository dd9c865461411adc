/*
 * i2c.cpp - I2C bus master on any two logical pins, in software: the bus
 * layer (i2c_start, i2c_stop, i2c_shift, i2c_stall) and the commands I2COUT
 * and I2CIN.
 *
 * Both lines are open-drain: i2c_start clears their output latches and
 * nothing here sets them, so a line is pulled low by making its pin an
 * output and released (the bus pull-up takes it high) by making it an input.
 * The clock is paced by i2c_stall, I2Cdelay + 1 steps of the volatile
 * scratch per stall; only i2c_start reads T0TC (its bus-free time limit).
 * The start and repeated start conditions take one stall for each of their
 * phases too (bus free or set-up before SDA falls, hold after it), so the
 * I2Cdelay that gives a speed class its clock gives it its conditions.
 * A start that times out ends the command at once: I2COUT returns 0 and
 * I2CIN stores nothing, instead of clocking bytes into a bus nobody owns.
 * IRQs stay enabled: the master owns the clock, so an interrupt only
 * stretches the phase it falls in.
 */
#include "kx_hwlib.h"
#include "kx_pins.h"
#include "lpc2103_regs.h"

extern "C" {

/* Stall length; 0 = none. Zero at start (zero-initialised data). */
U8 I2Cdelay;

}  // extern "C"

namespace {

constexpr unsigned BUS_FREE_LIMIT_US = 100000u; /* i2c_start gives up after */
constexpr int ABSENT = -1;                      /* an I2CIN opt byte not sent */
constexpr int READ_BIT = 0x01;                  /* R/W bit of the address byte */
constexpr int BYTE_MASK = 0xFF;
constexpr unsigned MSB = 0x80;

/* Open-drain line control through the direction register only. */
inline void line_low(int mask) { IO0DIR = IO0DIR | static_cast<unsigned>(mask); }
inline void line_release(int mask) { IO0DIR = IO0DIR & ~static_cast<unsigned>(mask); }

/* One bit of a byte read by I2CIN: a clock pulse with SDA sampled at the end
   of the high time. Returns 1 for a high SDA. */
inline int read_bit(int sda_pin, int scl_pin) {
  line_low(scl_pin);
  i2c_stall();
  line_release(scl_pin);
  i2c_stall();
  return (IO0PIN & static_cast<unsigned>(sda_pin)) != 0 ? 1 : 0;
}

/* Waits for a free bus and makes a start condition; false when the bus did
   not read free within the time limit (both lines released, no start). */
bool start_condition(int sda_pin, int scl_pin) {
  const unsigned both = static_cast<unsigned>(sda_pin | scl_pin);

  line_release(scl_pin);
  line_release(sda_pin);
  IO0CLR = static_cast<unsigned>(scl_pin);
  IO0CLR = static_cast<unsigned>(sda_pin);

  const unsigned start = T0TC;
  for (;;) {
    /* Wait for the bus to be free: both lines high. */
    while ((IO0PIN & both) != both) {
      if (T0TC - start > BUS_FREE_LIMIT_US) return false;
    }
    i2c_stall(); /* bus free time before the start */
    line_low(sda_pin);
    if ((IO0PIN & both) == static_cast<unsigned>(scl_pin)) {
      i2c_stall(); /* start hold time */
      line_low(scl_pin);
      return true;
    }
    /* Someone else holds a line: let go and try again while time is left. */
    line_release(scl_pin);
    line_release(sda_pin);
    if (T0TC - start > BUS_FREE_LIMIT_US - 1u) return false;
  }
}

/* Repeated start, called with SCL low: SDA up, SCL up, then SDA falls while
   SCL is high; each phase is one stall. Leaves SDA low and SCL high (the
   next i2c_shift pulls SCL low first). */
void repeated_start(int sda_pin, int scl_pin) {
  line_release(sda_pin);
  i2c_stall();
  line_release(scl_pin);
  i2c_stall(); /* set-up time of the repeated start */
  line_low(sda_pin);
  i2c_stall(); /* its hold time */
}

/* The port-0 masks of a command's two pins; false when either pin number is
   not a logical pin. */
bool bus_masks(int sda_pin, int scl_pin, int &sda, int &scl) {
  if (!kx::pin_ok(sda_pin) || !kx::pin_ok(scl_pin)) return false;
  sda = gpioPinMap[sda_pin];
  scl = gpioPinMap[scl_pin];
  return true;
}

}  // namespace

extern "C" {

void i2c_stall(void) {
  const int n = I2Cdelay;
  if (n == 0) return;
  scratch = n;
  do {
    scratch = scratch - 1;
  } while (scratch != -1);
}

void i2c_start(int sda_pin, int scl_pin) { (void)start_condition(sda_pin, scl_pin); }

void i2c_stop(int sda_pin, int scl_pin) {
  line_low(sda_pin);
  i2c_stall();
  line_release(scl_pin);
  i2c_stall();
  line_release(sda_pin);
}

char i2c_shift(int sda_pin, int scl_pin, char value) {
  for (unsigned bit = MSB; bit != 0; bit >>= 1) {
    line_low(scl_pin);
    i2c_stall();
    if (static_cast<unsigned>(value) & bit)
      line_release(sda_pin);
    else
      line_low(sda_pin);
    line_release(scl_pin);
    i2c_stall();
  }

  /* Acknowledge clock: SDA is sampled as soon as SCL is released. */
  line_low(scl_pin);
  line_release(sda_pin);
  i2c_stall();
  i2c_stall();
  line_release(scl_pin);
  const unsigned pins = IO0PIN;
  i2c_stall();
  line_low(scl_pin);
  return (pins & static_cast<unsigned>(sda_pin)) == 0 ? 1 : 0;
}

void I2CIN(int sda_pin, int scl_pin, int addr, int opt1, int opt2, int opt3, int opt4, int opt5, int cnt, char *list) {
  int sda, scl;
  if (!bus_masks(sda_pin, scl_pin, sda, scl)) return;
  initList(static_cast<unsigned>(cnt), list);
  if (!start_condition(sda, scl)) return; /* the list stays as it was */

  if (opt1 != ABSENT) {
    if (!i2c_shift(sda, scl, static_cast<char>(addr & ~READ_BIT & BYTE_MASK))) {
      i2c_stop(sda, scl);
      return;
    }
    int acked = i2c_shift(sda, scl, static_cast<char>(opt1));
    const int more[] = {opt2, opt3, opt4, opt5};
    for (int v : more) {
      if (acked && v != ABSENT) acked = i2c_shift(sda, scl, static_cast<char>(v));
    }
    if (!acked) {
      i2c_stop(sda, scl);
      return;
    }
    repeated_start(sda, scl);
  }

  if (!i2c_shift(sda, scl, static_cast<char>((addr | READ_BIT) & BYTE_MASK))) {
    i2c_stop(sda, scl);
    return;
  }

  int room;
  do {
    int value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 1) | read_bit(sda, scl);
    line_low(scl);
    room = saveList(value);
    /* Every byte is acknowledged but the one that fills the list. */
    if (room) line_low(sda);
    i2c_stall();
    i2c_stall();
    line_release(scl);
    i2c_stall();
    line_low(scl);
    line_release(sda);
  } while (room);

  i2c_stop(sda, scl);
}

int I2COUT(int sda_pin, int scl_pin, int addr, int cnt, char *list) {
  int sda, scl;
  if (!bus_masks(sda_pin, scl_pin, sda, scl)) return 0;
  initList(static_cast<unsigned>(cnt), list);
  if (!start_condition(sda, scl)) return 0; /* no start, nothing sent */
  int itsOK = i2c_shift(sda, scl, static_cast<char>(addr & ~READ_BIT & BYTE_MASK));
  while (itsOK && readList()) itsOK = i2c_shift(sda, scl, static_cast<char>(pb_val));
  i2c_stop(sda, scl);
  return itsOK;
}

}  // extern "C"
