/*
 * serial - software serial at 9600 baud: sends a greeting on logical pin 3
 * (SEROUT, to the peer's receiver), then reads the five bytes the peer
 * sends on pin 2 (SERIN) and shows them on the console.
 */
#include "kx_hwlib.h"

static char greeting[] = "hello\r\n";
static char reply[6];

int main(void) {
  init_kalvex();
  SEROUT(3, 9600, 1, sizeof greeting - 1, greeting);
  SERIN(2, 9600, 1, 5, reply);
  printf("peer said: %s\n", reply);
  for (;;) {
  }
}
