/*
 * console - the console and its memory monitor: prints a greeting, then
 * waits in breakpoint() for lines typed on the console ("@40000200" dumps
 * eight words, "@" the next eight, "^" leaves) and says goodbye.
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  printf("monitor: @ADDR dumps memory, ^ leaves\n");
  breakpoint();
  printf("left the monitor after dumping from %08X\n", save4dump);
  for (;;) {
  }
}
