/*
 * flash_counter - keeps a start counter in a flash sector of its own: each
 * start prints the count found there, then stores it plus one with
 * WriteFlash, so the next start prints a count one higher.
 */
#include "kx_hwlib.h"

namespace {
constexpr unsigned COUNTER_ADDR = 0x7000; /* sector 7, beyond the program */
constexpr unsigned BLOCK = 256;           /* smallest block the ROM writes */
constexpr unsigned ERASED = 0xFFFFFFFFu;
constexpr int CHIP = 2103;

unsigned block[BLOCK / sizeof(unsigned)];
}  // namespace

int main(void) {
  init_kalvex();
  unsigned count = *reinterpret_cast<const volatile unsigned *>(COUNTER_ADDR);
  if (count == ERASED) count = 0;
  printf("starts before this one: %d\r\n", static_cast<int>(count));
  for (unsigned &w : block) w = ERASED;
  block[0] = count + 1;
  const int status = WriteFlash(COUNTER_ADDR, reinterpret_cast<unsigned>(block), BLOCK, CHIP);
  printf("stored %d: status %d\r\n", static_cast<int>(count + 1), status);
  for (;;) {
  }
}
