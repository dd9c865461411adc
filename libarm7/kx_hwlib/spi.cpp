/*
 * spi.cpp - SPI bus master on any logical pins, in software: SPIshiftOut,
 * SPIOUT, SPIIN and SPIBI, and their setting SPImode.
 *
 * Every line is push-pull. There is no delay anywhere: the clock runs as
 * fast as the port-0 writes follow one another. Each bit's clock pulse is
 * IO0SET then IO0CLR of the clock whatever SPImode says; its bit 1 only
 * decides the clock's level before the first bit and after the last one.
 * A chip-select (and, in SPIIN, a data-out) pin number below 0 means no
 * such line: its mask is 0, so its writes change no pin. IRQs stay enabled.
 */
#include "kx_hwlib.h"
#include "kx_pins.h"
#include "lpc2103_regs.h"

extern "C" {

/* Bit 0: least significant bit first; bit 1: clock rests high. A whole
   word of the data area (see serial.cpp). */
alignas(4) U8 SPImode = 1;

}  // extern "C"

namespace {

constexpr unsigned MODE_LSB_FIRST = 0x01;
constexpr unsigned MODE_CLOCK_HIGH = 0x02;
constexpr int BITS = 8;

inline bool lsb_first() { return (SPImode & MODE_LSB_FIRST) != 0; }
inline bool clock_rests_high() { return (SPImode & MODE_CLOCK_HIGH) != 0; }

/* The value bit that bit step i handles. */
inline unsigned step_bit(bool lsb, int i) { return lsb ? 1u << i : 0x80u >> i; }

/* The mask of an optional pin: 0 for a negative pin number. */
inline unsigned optional_mask(int pin) { return pin < 0 ? 0u : static_cast<unsigned>(gpioPinMap[pin]); }

/* An optional pin is absent (negative) or a logical pin. */
inline bool optional_ok(int pin) { return pin < 0 || kx::pin_ok(pin); }

inline void clock_pulse(unsigned clk) {
  IO0SET = clk;
  IO0CLR = clk;
}

/* Clock to its resting level, chip select inactive and the data line high,
   input an input, then the outputs outputs (SPIIN and SPIBI). */
inline void setup_in(unsigned cs, unsigned dout, unsigned din, unsigned clk) {
  if (clock_rests_high())
    IO0SET = clk;
  else
    IO0CLR = clk;
  IO0SET = cs | dout;
  IO0DIR = IO0DIR & ~din;
  IO0DIR = IO0DIR | cs | dout | clk;
}

/* After the last bit: the clock back to its resting level, deselect. */
inline void finish(unsigned cs, unsigned clk) {
  if (clock_rests_high()) IO0SET = clk;
  IO0SET = cs;
}

/* One byte in, each bit sampled before its clock pulse. */
inline int read_byte(unsigned din, unsigned clk) {
  const bool lsb = lsb_first();
  unsigned val = 0;
  for (int i = 0; i < BITS; ++i) {
    const unsigned pins = IO0PIN;
    clock_pulse(clk);
    if (pins & din) val |= step_bit(lsb, i);
  }
  return static_cast<int>(val);
}

}  // namespace

extern "C" {

void SPIshiftOut(int clkpinMask, int outpinMask, int outByte) {
  const bool lsb = lsb_first();
  const unsigned clk = static_cast<unsigned>(clkpinMask);
  const unsigned dout = static_cast<unsigned>(outpinMask);
  for (int i = 0; i < BITS; ++i) {
    if (static_cast<unsigned>(outByte) & step_bit(lsb, i))
      IO0SET = dout;
    else
      IO0CLR = dout;
    clock_pulse(clk);
  }
}

void SPIOUT(int cspin, int outpin, int clkpin, int cnt, char *list) {
  if (!optional_ok(cspin) || !kx::pin_ok(outpin) || !kx::pin_ok(clkpin)) return;
  const unsigned cs = optional_mask(cspin);
  const unsigned dout = static_cast<unsigned>(gpioPinMap[outpin]);
  const unsigned clk = static_cast<unsigned>(gpioPinMap[clkpin]);

  if (clock_rests_high()) {
    IO0SET = clk;
    IO0SET = cs | dout;
    IO0DIR = IO0DIR | cs | dout | clk;
    IO0CLR = cs;
    /* Low, high, low after the select, before the first data bit. */
    IO0CLR = clk;
    IO0SET = clk;
    IO0CLR = clk;
  } else {
    IO0CLR = clk;
    IO0SET = cs | dout;
    IO0DIR = IO0DIR | cs | dout | clk;
    IO0CLR = cs;
    IO0CLR = clk;
  }

  initList(static_cast<unsigned>(cnt), list);
  while (readList()) SPIshiftOut(static_cast<int>(clk), static_cast<int>(dout), pb_val);

  finish(cs, clk);
}

void SPIIN(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt, char *list) {
  /* A refused pin leaves the list as it was. */
  if (!optional_ok(cspin) || !kx::pin_ok(inpin) || !kx::pin_ok(clkpin) || !optional_ok(outpin)) return;
  const unsigned cs = optional_mask(cspin);
  const unsigned dout = optional_mask(outpin);
  const unsigned din = static_cast<unsigned>(gpioPinMap[inpin]);
  const unsigned clk = static_cast<unsigned>(gpioPinMap[clkpin]);

  setup_in(cs, dout, din, clk);
  initList(static_cast<unsigned>(cnt), list);
  IO0CLR = cs;

  /* Command bytes: a negative value is not sent. */
  const int command[] = {out1, out2, out3};
  for (int v : command) {
    if (v >= 0) SPIshiftOut(static_cast<int>(clk), static_cast<int>(dout), v);
  }

  while (saveList(read_byte(din, clk))) {
  }

  finish(cs, clk);
}

void SPIBI(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt, char *list) {
  if (!optional_ok(cspin) || !kx::pin_ok(inpin) || !kx::pin_ok(clkpin) || !kx::pin_ok(outpin)) return;
  const unsigned cs = optional_mask(cspin);
  const unsigned dout = static_cast<unsigned>(gpioPinMap[outpin]);
  const unsigned din = static_cast<unsigned>(gpioPinMap[inpin]);
  const unsigned clk = static_cast<unsigned>(gpioPinMap[clkpin]);

  setup_in(cs, dout, din, clk);
  initList(static_cast<unsigned>(cnt), list);
  IO0CLR = cs;

  const bool lsb = lsb_first();
  /* out1, out2, then out3 for every further byte; no absent marker. */
  int outByte = out1;
  int following = out2;
  int room;
  do {
    unsigned val = 0;
    for (int i = 0; i < BITS; ++i) {
      const unsigned m = step_bit(lsb, i);
      if (static_cast<unsigned>(outByte) & m)
        IO0SET = dout;
      else
        IO0CLR = dout;
      const unsigned pins = IO0PIN;
      clock_pulse(clk);
      if (pins & din) val |= m;
    }
    room = saveList(static_cast<int>(val));
    outByte = following;
    following = out3;
  } while (room);

  finish(cs, clk);
}

}  // extern "C"
