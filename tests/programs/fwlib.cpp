/*
 * fwlib - the whole of libarm7 in one image. main brings the board up and
 * idles; tests call the library's functions by name.
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  for (;;) {
  }
}
