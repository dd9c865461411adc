/*
 * serout_l3 - sends one message with SEROUT on logical pin 3 at 9600 baud,
 * true polarity, then idles: the bytes a uart part on L3 must capture
 * exactly (text, line ends, 0x00 and 0xFF among them).
 */
#include "kx_hwlib.h"

/* The bytes sent; a test reads them back by name. */
extern "C" {
char serout_message[] = "SEROUT on L3\r\n\x00\xFF\x7F\x80 end\n";
}

int main(void) {
  init_kalvex();
  SEROUT(3, 9600, 1, sizeof serout_message - 1, serout_message);
  for (;;) {
  }
}
