/*
 * hwpwm_eight - eight hardware PWM outputs at 1 kHz, set once; main then
 * idles while they run.
 */
#include "kx_hwlib.h"

int duties[8] = {0, 1, 128, 256, 512, 768, 1000, 1023};

int main(void) {
  init_kalvex();
  HWPWM(1000, 8, duties);
  for (;;) {
  }
}
