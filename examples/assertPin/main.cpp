/*
 * assertPin - the demonstration program: initialises the board, announces
 * itself on the console, then sounds a 500 Hz tone on logical pin 0 for
 * ever, one second per FREQOUT call.
 */
#include "kx_hwlib.h"

extern "C" {

/* Logical pin 0 as an output, driven high. Not called by main. */
KX_KEEP void pinHigh(void) {
  IO0DIR |= gpioPinMap[0];
  IO0SET = gpioPinMap[0];
}

/* Logical pin 0 as an output, driven low. Not called by main. */
KX_KEEP void pinLow(void) {
  IO0DIR |= gpioPinMap[0];
  IO0CLR = gpioPinMap[0];
}

}  // extern "C"

int main(void) {
  init_kalvex();
  IO0DIR |= gpioPinMap[0];
  printf("\nbeginning of program");
  for (;;) FREQOUT(0, 1000, 500, 0);
}
