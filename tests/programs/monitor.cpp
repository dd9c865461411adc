/*
 * monitor - the memory monitor on the console: after its banner the program
 * sits in breakpoint; each '^' line leaves it, which the program reports
 * before it enters the monitor again.
 */
#include "kx_hwlib.h"

int main(void) {
  init_kalvex();
  printf("\nmonitor\n");
  for (;;) {
    breakpoint();
    printf("left the monitor\n");
  }
}
