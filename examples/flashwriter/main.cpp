/*
 * flashwriter - keeps a boot counter in the last flash sector: reads it,
 * adds one and writes it back with WriteFlash. Run it with --flash FILE
 * and the count goes on from one run to the next.
 */
#include "kx_hwlib.h"

#define COUNTER_SECTOR_ADDR 0x7000u /* sector 7 */

static unsigned int block[64] __attribute__((aligned(4))); /* 256 bytes */

int main(void) {
  init_kalvex();
  unsigned int count = *(volatile unsigned int *)COUNTER_SECTOR_ADDR;
  if (count == 0xFFFFFFFFu) /* erased: the first run */
    count = 0;
  ++count;
  block[0] = count;
  const int status = WriteFlash(COUNTER_SECTOR_ADDR, (unsigned int)block, sizeof block, 2103);
  printf("boot %u, WriteFlash status %d, flash now holds %u\n", count, status,
         *(volatile unsigned int *)COUNTER_SECTOR_ADDR);
  for (;;) {
  }
}
