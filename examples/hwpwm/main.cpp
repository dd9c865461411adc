/*
 * hwpwm - hardware PWM: a 1 kHz square wave at half duty on channel 0
 * (logical pin 0, P0.9) and a quarter duty on channel 1 (logical pin 1,
 * P0.8), running on their own from the timers while the program waits.
 */
#include "kx_hwlib.h"

static int duty[2] = {511, 255};

int main(void) {
  init_kalvex();
  HWPWM(1000, 2, duty);
  printf("PWM: 1000 us period, channel 0 at 512/1024, channel 1 at 256/1024\n");
  for (;;) {
  }
}
