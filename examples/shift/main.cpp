/*
 * shift - a 74HC164-style register on data pin 6 / clock pin 7 receives
 * 0xA5 MSB first (SHIFTOUT); a 74HC165-style source on data pin 8 / clock
 * pin 9 presents 0x3C, read back MSB first (SHIFTIN).
 */
#include "kx_hwlib.h"

static int out_word[1] = {0xA5};
static int in_word[1];

int main(void) {
  init_kalvex();
  SHIFTOUT(6, 7, 1, 1, out_word, 8);
  SHIFTIN(8, 9, 0, 1, in_word, 8);
  printf("shifted out %02X, shifted in %02X\n", out_word[0], in_word[0]);
  for (;;) {
  }
}
