/* fault_fiq - selects Timer1's source as FIQ, unmasks FIQ and triggers the
   source by software: FIQ_Routine reports and stops the board. */
#include "fault_common.h"

int main(void) {
  fault_program_start();
  const unsigned source = 1u << VIC_SRC_TIMER1;
  VICSoftIntClear = source;
  VICIntSelect = source;
  VICIntEnable = source;
  __set_cpsr(__get_cpsr() & ~static_cast<unsigned>(F_BIT));
  VICSoftInt = source;
  for (;;) {
  }
}
