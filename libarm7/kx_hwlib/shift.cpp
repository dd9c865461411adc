/*
 * shift.cpp - SHIFTOUT and SHIFTIN: words of 2 to 32 bits clocked out of or
 * into a data pin, on a clock pin the library drives. The clock rests low;
 * a clock pulse is IO0SET then at once IO0CLR of the clock mask. There is no
 * delay anywhere: the clock runs as fast as port-0 writes follow one
 * another. IRQs stay enabled.
 *
 * The list is an array of int words; the cursor's pb_cnt and pb_j serve as
 * word count and index (initList with a null byte list).
 *
 * Decided here:
 *  - a bitLength above 32 moves 32 bits: an int word has no bit 32, and the
 *    nearest transfer the word can hold beats clocking bits that do not
 *    exist;
 *  - a SHIFTIN count of 0 (or 256: the count is taken modulo 256) reads no
 *    word and stores nothing, as SHIFTOUT sends nothing for it: the caller
 *    may have passed an empty array. The pins are set up all the same.
 */
#include "kx_hwlib.h"
#include "kx_pins.h"
#include "lpc2103_regs.h"

namespace {

constexpr int WORD_BITS = 32;
constexpr int ONE_MEANS_BITS = 8; /* bitLength 1 means a byte */
constexpr U8 CURSOR_END = 0xFF;   /* pb_cnt after the last word of SHIFTOUT */

enum ShiftOutMode { OUT_LSB_FIRST = 0 };
enum ShiftInMode { IN_MSB_BEFORE = 0, IN_LSB_BEFORE = 1, IN_MSB_AFTER = 2, IN_LSB_AFTER = 3 };

/* Bits per word: 1 means 8, 0 or less none, above 32 capped at 32. */
constexpr int word_bits(int bitLength) {
  return bitLength == 1 ? ONE_MEANS_BITS : bitLength > WORD_BITS ? WORD_BITS : bitLength <= 0 ? 0 : bitLength;
}
static_assert(word_bits(1) == 8 && word_bits(2) == 2 && word_bits(32) == 32 && word_bits(40) == 32 &&
                  word_bits(0) == 0 && word_bits(-5) == 0,
              "bits per word");

inline void clock_pulse(unsigned clk) {
  IO0SET = clk;
  IO0CLR = clk;
}

inline void put_bit(unsigned dat, bool one) {
  if (one)
    IO0SET = dat;
  else
    IO0CLR = dat;
}

void shift_word_out(unsigned dat, unsigned clk, unsigned word, int bits, bool lsb_first) {
  if (bits == 0) return;
  if (lsb_first) {
    for (int i = 0; i < bits; ++i) {
      put_bit(dat, word & 1u);
      clock_pulse(clk);
      word >>= 1;
    }
  } else {
    for (unsigned m = 1u << (bits - 1); m != 0; m >>= 1) {
      put_bit(dat, word & m);
      clock_pulse(clk);
    }
  }
}

/* One word in. The first bit read lands in bit bits-1 (MSB first) or bit 0
   (LSB first). */
template <bool LSB_FIRST, bool SAMPLE_AFTER>
unsigned shift_word_in(unsigned dat, unsigned clk, int bits) {
  unsigned val = 0;
  unsigned m = LSB_FIRST ? 1u : 1u << (bits - 1);
  for (int i = 0; i < bits; ++i) {
    unsigned reading;
    if (SAMPLE_AFTER) {
      clock_pulse(clk);
      reading = IO0PIN;
    } else {
      reading = IO0PIN;
      clock_pulse(clk);
    }
    if (reading & dat) val |= m;
    m = LSB_FIRST ? m << 1 : m >> 1;
  }
  return val;
}

unsigned shift_in_mode(int mode, unsigned dat, unsigned clk, int bits) {
  if (bits == 0) return 0;
  switch (mode) {
    case IN_MSB_BEFORE:
      return shift_word_in<false, false>(dat, clk, bits);
    case IN_LSB_BEFORE:
      return shift_word_in<true, false>(dat, clk, bits);
    case IN_MSB_AFTER:
      return shift_word_in<false, true>(dat, clk, bits);
    case IN_LSB_AFTER:
      return shift_word_in<true, true>(dat, clk, bits);
    default:
      return 0; /* no clock pulses */
  }
}

}  // namespace

extern "C" {

void SHIFTOUT(int sda_pin, int scl_pin, int mode, int cnt, int *list, int bitLength) {
  if (!kx::pin_ok(sda_pin) || !kx::pin_ok(scl_pin)) return;
  initList(static_cast<unsigned>(cnt), nullptr);
  const unsigned dat = static_cast<unsigned>(gpioPinMap[sda_pin]);
  const unsigned clk = static_cast<unsigned>(gpioPinMap[scl_pin]);
  IO0CLR = clk;
  IO0CLR = dat;
  IO0DIR |= clk;
  IO0DIR |= dat;

  const int bits = word_bits(bitLength);
  const bool lsb_first = mode == OUT_LSB_FIRST;
  for (;;) {
    pb_cnt = static_cast<U8>(pb_cnt - 1);
    if (pb_cnt == CURSOR_END) break;
    const unsigned word = static_cast<unsigned>(list[pb_j]);
    pb_j = static_cast<U8>(pb_j + 1);
    shift_word_out(dat, clk, word, bits, lsb_first);
  }
}

void SHIFTIN(int sda_pin, int scl_pin, int mode, int cnt, int *list, int bitLength) {
  if (!kx::pin_ok(sda_pin) || !kx::pin_ok(scl_pin)) return; /* the list stays as it was */
  initList(static_cast<unsigned>(cnt), nullptr);
  const unsigned dat = static_cast<unsigned>(gpioPinMap[sda_pin]);
  const unsigned clk = static_cast<unsigned>(gpioPinMap[scl_pin]);
  IO0CLR = clk;
  IO0DIR |= clk;
  IO0DIR &= ~dat;

  if (pb_cnt == 0) return;
  const int bits = word_bits(bitLength);
  do {
    list[pb_j] = static_cast<int>(shift_in_mode(mode, dat, clk, bits));
    pb_j = static_cast<U8>(pb_j + 1);
    pb_cnt = static_cast<U8>(pb_cnt - 1);
  } while (pb_cnt != 0);
}

}  // extern "C"
