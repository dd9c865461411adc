/*
 * semihosting_calls - every semihosting call the simulator performs, in
 * ARM and Thumb state, then the end the test asks for in `request`
 * (written into RAM before the run): 0 SYS_EXIT_EXTENDED with
 * `exit_code`, 1 SYS_EXIT with `exit_reason`, 2 an unsupported call
 * (SYS_OPEN), 3 an SWI of the program's own (not semihosting), which
 * goes to its vector.
 */
#include "kx_hwlib.h"

extern "C" {
volatile unsigned request = 0;
volatile unsigned exit_code = 0;
volatile unsigned exit_reason = 0;
// What the calls returned, for the test to read.
volatile unsigned bad_handle_result = 0;
volatile unsigned bad_handle_errno = 0;
volatile unsigned good_write_result = 0xFFFFFFFF;
volatile unsigned clock_cs = 0;
volatile unsigned time_s = 0;
volatile unsigned elapsed[2] = {0, 0};
volatile unsigned elapsed_result = 0xFFFFFFFF;
volatile unsigned tickfreq = 0;
}

namespace {

constexpr unsigned kSysWritec = 0x03, kSysWrite0 = 0x04, kSysWrite = 0x05, kSysClock = 0x10, kSysTime = 0x11,
                   kSysErrno = 0x13, kSysExit = 0x18, kSysExitExtended = 0x20, kSysElapsed = 0x30, kSysTickfreq = 0x31,
                   kSysOpen = 0x01;
constexpr unsigned kApplicationExit = 0x20026;

unsigned semihost(unsigned op, const void* param) {
  register unsigned r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = param;
  __asm__ volatile("swi 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

// The same call from Thumb state: switch, SWI 0xAB, switch back.
unsigned semihost_thumb(unsigned op, const void* param) {
  register unsigned r0 __asm__("r0") = op;
  register const void* r1 __asm__("r1") = param;
  __asm__ volatile(
      "    add   r3, pc, #1\n"  // the Thumb code two instructions on
      "    bx    r3\n"
      "    .thumb\n"
      "    swi   0xAB\n"
      "    nop\n"
      "    bx    pc\n"  // word-aligned: back to ARM state at the next word
      "    nop\n"
      "    .arm\n"
      : "+r"(r0)
      : "r"(r1)
      : "r3", "memory", "cc");
  return r0;
}

void wait_for_transmitter() {
  constexpr unsigned kTransmitterEmpty = LPC_BIT(6);  // U0LSR's TEMT
  while ((U0LSR & kTransmitterEmpty) == 0) {
  }
}

}  // namespace

int main(void) {
  init_kalvex();
  printf("started\n");
  wait_for_transmitter();
  const char c = 'A';
  semihost(kSysWritec, &c);
  semihost(kSysWrite0, "-write0\n");
  const unsigned out[3] = {1, reinterpret_cast<unsigned>("to stdout\n"), 10};
  good_write_result = semihost(kSysWrite, out);
  const unsigned err[3] = {2, reinterpret_cast<unsigned>("to stderr\n"), 10};
  semihost(kSysWrite, err);
  const unsigned bad[3] = {7, reinterpret_cast<unsigned>("lost"), 4};
  bad_handle_result = semihost(kSysWrite, bad);
  bad_handle_errno = semihost(kSysErrno, 0);
  semihost_thumb(kSysWrite0, "from thumb\n");
  // Some simulated time: a counted delay, then the clocks.
  for (volatile unsigned i = 0; i < 200000; i = i + 1) {
  }
  clock_cs = semihost(kSysClock, 0);
  time_s = semihost(kSysTime, 0);
  elapsed_result = semihost(kSysElapsed, const_cast<unsigned*>(elapsed));
  tickfreq = semihost(kSysTickfreq, 0);
  switch (request) {
    case 1:
      semihost(kSysExit, reinterpret_cast<const void*>(exit_reason));
      break;
    case 2: {
      const unsigned open[3] = {reinterpret_cast<unsigned>("file"), 0, 4};
      semihost(kSysOpen, open);
      break;
    }
    case 3:
      __asm__ volatile("swi 0" ::: "memory");  // the library's SWI_Routine reports it and stops
      break;
    default: {
      const unsigned block[2] = {kApplicationExit, exit_code};
      semihost(kSysExitExtended, block);
    }
  }
  printf("after the exit\n");
  for (;;) {
  }
}
