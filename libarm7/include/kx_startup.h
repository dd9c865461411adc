/*
 * kx_startup.h - stack layout of the processor modes, shared by the start-up
 * code (crt0.S) and the exception handlers (ISR.S). Usable from C++ too.
 *
 * RAM, from the top of the image's stacks downwards (full-descending stacks,
 * a stack pointer holds the address just above its area):
 *   0x40001EDC  _stack_end: undefined-instruction SP
 *   0x40001ED8  abort SP
 *   0x40001ED4  FIQ SP
 *   0x40001ED0  IRQ SP (256 bytes)
 *   0x40001DD0  supervisor SP
 *   0x40001DC8  System-mode SP, rounded down to 8 (the 4 bytes above it
 *               are unused); the System stack grows down towards _end
 *
 * The calling convention wants SP 8-byte aligned at every public call:
 * a caller lays out 64-bit arguments (double, long long) on the stack by
 * that alignment, and va_arg finds them by the same rule, so from a stack
 * only 4-byte aligned a variadic function reads them from the wrong words.
 *
 * The undefined, abort, FIQ and supervisor stacks are 4 bytes each, too
 * small for a handler that prints. The fault handlers therefore run on a
 * stack of their own: the 512 bytes from RAM_BASE up to the data area
 * (0x40000000 to 0x400001FF), which nothing else in the image uses. A
 * handler that never returns may then print without touching the IRQ or
 * System stacks or any variable.
 */
#ifndef KX_STARTUP_H
#define KX_STARTUP_H

#include "lpc2103_regs.h"

#define UND_STACK_SIZE 4
#define ABT_STACK_SIZE 4
#define FIQ_STACK_SIZE 4
#define IRQ_STACK_SIZE 0x100
#define SVC_STACK_SIZE 4

/* Address just above the undefined-instruction stack (= _stack_end). */
#define STACK_END (RAM_BASE + LPC_U(0x1EDC))
/* Bottom of the five mode stacks. */
#define MODE_STACKS_BOTTOM \
  (STACK_END - UND_STACK_SIZE - ABT_STACK_SIZE - FIQ_STACK_SIZE - IRQ_STACK_SIZE - SVC_STACK_SIZE)
/* The System stack's alignment at a public call. */
#define SYS_STACK_ALIGN 8
/* Top of the System-mode stack: below the mode stacks, aligned down. */
#define SYS_STACK_TOP (MODE_STACKS_BOTTOM & ~(SYS_STACK_ALIGN - 1))

/* Initialised data starts here (= _data); below it lies the fault stack. */
#define DATA_START (RAM_BASE + LPC_U(0x200))
#define FAULT_STACK_TOP DATA_START
#define FAULT_STACK_SIZE (FAULT_STACK_TOP - RAM_BASE)

#endif /* KX_STARTUP_H */
