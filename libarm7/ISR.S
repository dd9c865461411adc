/*
 * ISR.S - CPSR access, IRQ masking, and every routine that the processor or
 * the interrupt controller enters.
 */
#include "kx_startup.h"

    .syntax unified
    .arm

/* unsigned int __get_cpsr(void) */
    .section .text.__get_cpsr, "ax", %progbits
    .global __get_cpsr
    .type   __get_cpsr, %function
__get_cpsr:
    mrs     r0, CPSR
    bx      lr
    .size   __get_cpsr, . - __get_cpsr

/* void __set_cpsr(unsigned int val): flags (31:24) and control (7:0) fields */
    .section .text.__set_cpsr, "ax", %progbits
    .global __set_cpsr
    .type   __set_cpsr, %function
__set_cpsr:
    msr     CPSR_fc, r0
    bx      lr
    .size   __set_cpsr, . - __set_cpsr

/* unsigned int disableIRQ(void): sets I, returns the old CPSR */
    .section .text.disableIRQ, "ax", %progbits
    .global disableIRQ
    .type   disableIRQ, %function
disableIRQ:
    mrs     r0, CPSR
    orr     r1, r0, #I_BIT
    msr     CPSR_c, r1
    bx      lr
    .size   disableIRQ, . - disableIRQ

/* unsigned int restoreIRQ(unsigned int oldCPSR): I := oldCPSR's I bit,
   returns the CPSR as it was before */
    .section .text.restoreIRQ, "ax", %progbits
    .global restoreIRQ
    .type   restoreIRQ, %function
restoreIRQ:
    mrs     r1, CPSR
    and     r0, r0, #I_BIT
    bic     r2, r1, #I_BIT
    orr     r2, r2, r0
    msr     CPSR_c, r2
    mov     r0, r1
    bx      lr
    .size   restoreIRQ, . - restoreIRQ

/* unsigned int enableIRQ(void): clears I, returns the old CPSR */
    .section .text.enableIRQ, "ax", %progbits
    .global enableIRQ
    .type   enableIRQ, %function
enableIRQ:
    mrs     r0, CPSR
    bic     r1, r0, #I_BIT
    msr     CPSR_c, r1
    bx      lr
    .size   enableIRQ, . - enableIRQ

/*
 * Interrupt and exception entries.
 *
 * Each builds the same 36-byte frame: r12, then r0-r3 with a frame record
 * for r11 (r11, the stack pointer before the record, lr, pc), and points
 * r11 at the record's pc slot:
 *
 *     sp ->  r0 r1 r2 r3 r11 old-sp lr pc   r12   <- old sp
 *                                     ^ r11
 *
 * The two IRQ entries call their body in kalvex, unwind the frame and
 * return to the interrupted instruction (lr - 4), restoring the CPSR from
 * the SPSR. IRQs stay masked throughout, so they never nest.
 *
 * The fault handlers never return. The undefined, abort, FIQ and supervisor
 * stacks are 4 bytes each, far too small for the frame and printf, so a
 * fault handler first moves its own stack pointer to FAULT_STACK_TOP: the
 * 512 bytes below the data area that nothing else uses (kx_startup.h). A
 * handler then cannot overwrite another stack or a variable, also when it
 * runs in IRQ mode (UNDEF_Routine through the VIC's default vector), and a
 * fault inside a handler starts again from the same top. The restart
 * through address 0 sets every stack pointer again.
 */

    .macro  FRAME_ENTRY
    str     ip, [sp, #-4]!
    mov     ip, sp
    stmfd   sp!, {r0-r3, fp, ip, lr, pc}
    sub     fp, ip, #4
    .endm

    .macro  FAULT_ENTRY
    ldr     sp, =FAULT_STACK_TOP
    FRAME_ENTRY
    .endm

    .macro  IRQ_HANDLER name, body
    .section .text.\name, "ax", %progbits
    .global \name
    .type   \name, %function
\name:
    FRAME_ENTRY
    bl      \body
    ldmdb   fp, {r0-r3, fp, sp, lr}
    ldmfd   sp!, {ip}
    subs    pc, lr, #4
    .size   \name, . - \name
    .endm

    IRQ_HANDLER uart0ISR, doUart0Stuff
    IRQ_HANDLER RTC_ISR, doRTCStuff

/* Undefined instruction; also the VIC's default vector for stray IRQs.
   save_regs[0] := lr (faulting instruction + 4, or IRQ return + 4). */
    .section .text.UNDEF_Routine, "ax", %progbits
    .global UNDEF_Routine
    .type   UNDEF_Routine, %function
UNDEF_Routine:
    FAULT_ENTRY
    ldr     r3, =save_regs
    str     lr, [r3]
    ldr     r0, =undef_msg
    ldr     r1, [r3]
    bl      printf
    mov     pc, #0                  @ restart, in this mode
    .size   UNDEF_Routine, . - UNDEF_Routine
    .ltorg

/* Prefetch abort: save_regs[0] := lr (faulting instruction + 4). */
    .section .text.PAbt_Routine, "ax", %progbits
    .global PAbt_Routine
    .type   PAbt_Routine, %function
PAbt_Routine:
    FAULT_ENTRY
    ldr     r3, =save_regs
    str     lr, [r3]
    ldr     r0, =pabt_msg
    ldr     r1, [r3]
    bl      printf
    mov     pc, #0                  @ restart, in this mode
    .size   PAbt_Routine, . - PAbt_Routine
    .ltorg

/* Data abort: save_regs[0] := lr (faulting instruction + 8), [1] := r11
   as the entry leaves it (this frame), [2] := r8 of the interrupted code. */
    .section .text.DAbt_Routine, "ax", %progbits
    .global DAbt_Routine
    .type   DAbt_Routine, %function
DAbt_Routine:
    FAULT_ENTRY
    ldr     r3, =save_regs
    str     lr, [r3]
    str     fp, [r3, #4]
    str     r8, [r3, #8]
    ldr     r0, =dabt_msg
    ldr     r1, [r3]
    bl      printf
    mov     pc, #0                  @ restart, in this mode
    .size   DAbt_Routine, . - DAbt_Routine
    .ltorg

/* FIQ: report and stop; only a hardware reset ends the wait. */
    .section .text.FIQ_Routine, "ax", %progbits
    .global FIQ_Routine
    .type   FIQ_Routine, %function
FIQ_Routine:
    FAULT_ENTRY
    ldr     r0, =fiq_msg
    bl      puts
1:  b       1b
    .size   FIQ_Routine, . - FIQ_Routine
    .ltorg

/* Software interrupt: report and stop. */
    .section .text.SWI_Routine, "ax", %progbits
    .global SWI_Routine
    .type   SWI_Routine, %function
SWI_Routine:
    FAULT_ENTRY
    ldr     r0, =swi_msg
    bl      puts
1:  b       1b
    .size   SWI_Routine, . - SWI_Routine
    .ltorg

    .section .rodata.isr_messages, "a", %progbits
undef_msg:  .asciz  "Undefined routine %x\n"
pabt_msg:   .asciz  "Prefetch Abort %x\n"
dabt_msg:   .asciz  "Data Abort %x\n"
fiq_msg:    .asciz  "Fast Int\r"
swi_msg:    .asciz  "Software Int\r"
    .balign 4

/* Fault record, six words, cleared by every start-up. */
    .section .bss.save_regs, "aw", %nobits
    .balign 4
    .global save_regs
    .type   save_regs, %object
save_regs:
    .space  6 * 4
    .size   save_regs, . - save_regs
