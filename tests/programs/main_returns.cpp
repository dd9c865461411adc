/*
 * main_returns - a program whose main returns after board initialisation.
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  return 0;
}
