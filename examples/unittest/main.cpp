/*
 * unittest - a program that tests itself: each check of a few small
 * functions prints "ok" or "FAIL" with its name on the console, and the
 * program ends the run through ARM semihosting with the number of failed
 * checks as its exit status, so CI runs it on its own:
 *   lpc2103-sim unittest.elf --semihosting --time 10s
 * exits 0 when every check passed.
 */
#include "kx_hwlib.h"

namespace {

// ---- the code under test ----------------------------------------------

// Clamps v into [lo, hi].
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The 8-bit two's-complement checksum of a message: the sum of all bytes
// and the checksum is 0 modulo 256.
unsigned char checksum(const unsigned char* p, unsigned n) {
  unsigned sum = 0;
  for (unsigned i = 0; i < n; ++i) sum += p[i];
  return static_cast<unsigned char>(0x100 - (sum & 0xFF));
}

// Binary-coded decimal of 0..99, as an RTC keeps it.
unsigned to_bcd(unsigned v) { return (v / 10) << 4 | v % 10; }

// ---- a very small test harness ----------------------------------------

int failures = 0;

void check(bool passed, const char* name) {
  printf("%s %s\n", passed ? "ok  " : "FAIL", name);
  if (!passed) ++failures;
}

// Semihosting: the operation in r0, its parameter block in r1, SWI 0x123456.
constexpr unsigned kSysExitExtended = 0x20;
constexpr unsigned kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit

[[noreturn]] void exit_run(int status) {
  // The last line is still leaving the UART: wait until its transmitter is
  // empty (U0LSR's TEMT bit), or the console would not see all of it.
  constexpr unsigned kTransmitterEmpty = LPC_BIT(6);
  while ((U0LSR & kTransmitterEmpty) == 0) {
  }
  const unsigned block[2] = {kApplicationExit, static_cast<unsigned>(status)};
  register unsigned op __asm__("r0") = kSysExitExtended;
  register const unsigned* param __asm__("r1") = block;
  __asm__ volatile("swi 0x123456" : "+r"(op) : "r"(param) : "memory");
  for (;;) {
  }
}

}  // namespace

int main(void) {
  init_kalvex();
  printf("unittest: 5 checks\n");
  check(clamp(5, 0, 10) == 5, "clamp inside");
  check(clamp(-3, 0, 10) == 0 && clamp(42, 0, 10) == 10, "clamp outside");
  const unsigned char msg[] = {0x01, 0x02, 0xFD};
  check(checksum(msg, sizeof msg) == 0x00, "checksum of a message that sums to 0x100");
  check(checksum(msg, 2) == 0xFD, "checksum of 01 02");
  check(to_bcd(59) == 0x59 && to_bcd(7) == 0x07, "bcd");
  printf("unittest: %d failed\n", failures);
  exit_run(failures);
}
