/*
 * str2num.cpp - do_str2num: a decimal or hexadecimal number with a sign, read
 * from anywhere in a text.
 *
 * Bytes before the first digit are passed over; the first byte after it that
 * is no digit of the current mode ends the number. '$' switches to
 * hexadecimal for the rest of the text and '-' makes the result negative,
 * wherever either stands, so neither ends a number. The value wraps modulo
 * 2^32 without a check (done in unsigned arithmetic, so the wrap is defined).
 */
#if defined(LIBARM7_HOST_BUILD)
extern "C" int do_str2num(char *str, char useHex);
#else
#include "kx_hwlib.h"
#endif

namespace {

constexpr unsigned char HEX_SWITCH = '$';
constexpr unsigned char MINUS = '-';
constexpr unsigned char DIGIT_0 = '0';
constexpr unsigned char DIGIT_9 = '9';
/* Clearing bit 5 folds 'a'..'f' onto 'A'..'F'; A is then 10 after taking
   off 0x37. */
constexpr unsigned char CASE_FOLD = 0xDF;
constexpr unsigned char HEX_A = 'A';
constexpr unsigned char HEX_F = 'F';
constexpr unsigned HEX_LETTER_OFFSET = 0x37;
static_assert('A' - HEX_LETTER_OFFSET == 10 && 'F' - HEX_LETTER_OFFSET == 15, "hex letters");

constexpr unsigned DECIMAL = 10;
constexpr unsigned HEXADECIMAL = 16;

}  // namespace

extern "C" int do_str2num(char *str, char useHex) {
  bool hex = useHex != 0;
  bool negative = false;
  bool number_started = false;
  unsigned digits = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(str); *p != 0; ++p) {
    const unsigned char b = *p;
    if (b == HEX_SWITCH) {
      hex = true;
    } else if (b == MINUS) {
      negative = true;
    } else if (b >= DIGIT_0 && b <= DIGIT_9) {
      digits = digits * (hex ? HEXADECIMAL : DECIMAL) + (b - DIGIT_0);
      number_started = true;
    } else if (hex && (b & CASE_FOLD) >= HEX_A && (b & CASE_FOLD) <= HEX_F) {
      digits = digits * HEXADECIMAL + ((b & CASE_FOLD) - HEX_LETTER_OFFSET);
      number_started = true;
    } else if (number_started) {
      break;
    }
  }
  return static_cast<int>(negative ? 0u - digits : digits);
}
