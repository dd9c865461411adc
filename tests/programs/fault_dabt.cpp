/* fault_dabt - a load from the unmapped address 0x80000000 at fault_site. */
#include "fault_common.h"

int main(void) {
  fault_program_start();
  __asm__ volatile(
      "    mov   r0, #0x80000000\n"
      "    .global fault_site\n"
      "fault_site:\n"
      "    ldr   r0, [r0]\n"
      :
      :
      : "r0", "memory");
  for (;;) {
  }
}
