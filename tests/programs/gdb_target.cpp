/*
 * gdb_target - a program for the debugger test: a short tone, a global
 * counted up three times, a call of add3 (for GDB's finish and its own
 * calls of the function), a Thumb function that counts a global of its own
 * (for watchpoints in Thumb state), then a store to an address outside the
 * map (a data abort) at fault_site.
 */
#include "kx_hwlib.h"

extern "C" {
volatile int counter;
volatile int total;

volatile int thumb_counter;

__attribute__((noinline)) int add3(int a, int b, int c) { return a + b + c; }

// A leaf, so that it returns with BX LR to its ARM caller.
__attribute__((noinline, target("thumb"))) void thumb_count(void) { thumb_counter = thumb_counter + 1; }
}

int main(void) {
  init_kalvex();
  printf("gdb target\n");
  FREQOUT(0, 2, 440, 0);
  for (int i = 0; i < 3; ++i) counter = counter + 1;
  total = add3(counter, 20, 300);
  thumb_count();
  __asm__ volatile(
      "    mov   r0, #0x80000000\n"
      "    .global fault_site\n"
      "fault_site:\n"
      "    str   r0, [r0]\n"
      :
      :
      : "r0", "memory");
  for (;;) {
  }
}
