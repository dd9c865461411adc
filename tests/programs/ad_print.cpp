/*
 * ad_print - converts analog channel 0 once and prints the 10-bit result.
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  printf("AD0 %d\r\n", AD(0) >> 6);
  for (;;) {
  }
}
