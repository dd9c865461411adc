/*
 * stack_args - main calls functions whose 64-bit arguments the calling
 * convention places by the stack's 8-byte alignment: a variadic function
 * reading a double and long longs through va_arg (part of them in
 * registers, part on the stack), and a plain function taking a long long
 * on the stack. Each leaves what it read in globals.
 */
#include <stdarg.h>

#include "kx_hwlib.h"

extern "C" {
/* Inputs, volatile so that the compiler cannot fold the calls. */
volatile int va_count = 3;
volatile double va_double = 1.5;
volatile long long va_ll_first = 0x1122334455667788LL;
volatile long long va_ll_second = -7000000000LL;
volatile int plain_a = 10, plain_b = 20, plain_c = 30;
volatile long long plain_ll = 0x0102030405060708LL;

/* What the callees read. */
double read_double;
long long read_ll_first;
long long read_ll_second;
long long plain_sum;
int stack_args_done;
}

/* Reads one double, then count - 1 long longs. */
__attribute__((noinline)) void read_variadic(int count, ...) {
  va_list args;
  va_start(args, count);
  read_double = va_arg(args, double);
  if (count > 1) read_ll_first = va_arg(args, long long);
  if (count > 2) read_ll_second = va_arg(args, long long);
  va_end(args);
}

/* The long long goes on the stack: a, b and c take r0 to r2, and a 64-bit
   argument takes an even register pair or none. */
__attribute__((noinline)) long long add_on_stack(int a, int b, int c, long long d) { return a + b + c + d; }

int main(void) {
  read_variadic(va_count, va_double, va_ll_first, va_ll_second);
  plain_sum = add_on_stack(plain_a, plain_b, plain_c, plain_ll);
  stack_args_done = 1;
  for (;;) {
  }
}
