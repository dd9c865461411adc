/* fault_pabt - jumps (at fault_site) to the unmapped address fault_target. */
#include "fault_common.h"

int main(void) {
  fault_program_start();
  __asm__ volatile(
      "    .global fault_target\n"
      "    .set  fault_target, 0x00100000\n"
      "    mov   r0, #fault_target\n"
      "    .global fault_site\n"
      "fault_site:\n"
      "    mov   pc, r0\n"
      :
      :
      : "r0", "memory");
  for (;;) {
  }
}
