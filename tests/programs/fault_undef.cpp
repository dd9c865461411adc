/* fault_undef - executes an undefined instruction at fault_site. */
#include "fault_common.h"

int main(void) {
  fault_program_start();
  /* 0xE7F000F0 is undefined on every ARM architecture version. */
  __asm__ volatile(
      "    .global fault_site\n"
      "fault_site:\n"
      "    .inst 0xe7f000f0\n");
  for (;;) {
  }
}
