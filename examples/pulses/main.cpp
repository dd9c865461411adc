/*
 * pulses - measures the 1 kHz, 30 % pulse train the wiring puts on logical
 * pin 4: the width of a high pulse with PULSIN, the pulses in 100 ms with
 * COUNT, then answers with a 250 us pulse of its own on pin 5 (PULSOUT).
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  const int high = PULSIN(4, 1);
  const int low = PULSIN(4, 0);
  const int pulses = COUNT(4, 100);
  printf("high %d us, low %d us, %d pulses in 100 ms\n", high, low, pulses);
  PULSOUT(5, 250);
  printf("sent a 250 us pulse on pin 5\n");
  for (;;) {
  }
}
