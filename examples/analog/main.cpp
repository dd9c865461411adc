/*
 * analog - reads channel 0 (logical pin 16), where the wiring puts 1.0 V,
 * and prints the 10-bit result and the voltage in millivolts (3.3 V full
 * scale).
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  const int raw = (AD(0) >> 6) & 0x3FF;
  printf("channel 0: %d of 1023, %d mV\n", raw, idiv(raw * 3300, 1023));
  for (;;) {
  }
}
