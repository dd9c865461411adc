/* fault_stray_irq - raises an enabled IRQ that has no vectored slot
   (Timer0's source, triggered by software), so the VIC's default vector,
   UNDEF_Routine, takes it. The IRQ arrives while the program spins at
   fault_site. */
#include "fault_common.h"

int main(void) {
  fault_program_start();
  const unsigned source = 1u << VIC_SRC_TIMER0;
  /* The software request survives a restart: clear it before enabling
     the source, so the IRQ comes only from the store below. */
  VICSoftIntClear = source;
  VICIntEnable = source;
  __asm__ volatile(
      "    str   %1, [%0]\n"
      "    .global fault_site\n"
      "fault_site:\n"
      "    b     fault_site\n"
      :
      : "r"(&VICSoftInt), "r"(source)
      : "memory");
  for (;;) {
  }
}
