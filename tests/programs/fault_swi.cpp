/* fault_swi - a software interrupt at fault_site: SWI_Routine reports and
   stops the board. */
#include "fault_common.h"

int main(void) {
  fault_program_start();
  __asm__ volatile(
      "    .global fault_site\n"
      "fault_site:\n"
      "    swi   0\n"
      :
      :
      : "memory");
  for (;;) {
  }
}
