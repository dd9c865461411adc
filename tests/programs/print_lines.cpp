/*
 * print_lines - console-bound output: 10,000 numbered lines through printf
 * at 19200 baud, each byte waiting for the transmitter, then idles.
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  for (int i = 0; i < 10000; ++i) printf("line %d of the console test\n", i);
  for (;;) {
  }
}
