/*
 * crt0.S - exception vector table and reset handler.
 *
 * The vector table sits at address 0 (MEMMAP = 1 keeps it read from flash).
 * Reset_Handler gives every processor mode its stack, leaves the processor
 * in System mode with IRQ and FIQ masked, copies the initialised data from
 * flash, clears the zero-initialised data and jumps to main. A fault handler
 * restarts the program by jumping to address 0, from whatever mode it runs
 * in; every step below sets its mode explicitly, so that works too.
 *
 * The fault handlers of ISR.S do not use the 4-byte undefined, abort, FIQ
 * and supervisor stacks set up here: they switch to FAULT_STACK_TOP
 * (kx_startup.h), so these stack pointers stay exactly as laid out.
 */
#include "kx_startup.h"

    .syntax unified
    .arm

    .section .vectors, "ax", %progbits
    .global _startup
    .global _vectors
    .global Reset_Handler
    .global Reset_Addr, Undef_Addr, SWI_Addr, PAbt_Addr, DAbt_Addr, FIQ_Addr

_startup:
_vectors:
    ldr     pc, Reset_Addr          @ 0x00 reset
    ldr     pc, Undef_Addr          @ 0x04 undefined instruction
    ldr     pc, SWI_Addr            @ 0x08 software interrupt
    ldr     pc, PAbt_Addr           @ 0x0C prefetch abort
    ldr     pc, DAbt_Addr           @ 0x10 data abort
    nop                             @ 0x14 reserved
    /* 0x18 IRQ: PC := VICVectAddr, addressed relative to this word's PC
       (0x18 + 8); the offset is -0xFF0, the 32-bit wrap of the address. */
    ldr     pc, [pc, #((VICVectAddr - 0x100000000) - (0x18 + 8))]
    ldr     pc, FIQ_Addr            @ 0x1C FIQ

Reset_Addr: .word   Reset_Handler   @ 0x20
Undef_Addr: .word   UNDEF_Routine   @ 0x24
SWI_Addr:   .word   SWI_Routine     @ 0x28
PAbt_Addr:  .word   PAbt_Routine    @ 0x2C
DAbt_Addr:  .word   DAbt_Routine    @ 0x30
FIQ_Addr:   .word   FIQ_Routine     @ 0x34
            .word   0               @ 0x38

    .type   Reset_Handler, %function
Reset_Handler:                      @ 0x3C
    .if (Reset_Handler - _startup) != 0x3C
    .error "Reset_Handler must start at 0x3C"
    .endif

    /* One stack per mode, from _stack_end downwards. */
    ldr     r0, =_stack_end

    msr     CPSR_c, #(MODE_UND | I_BIT | F_BIT)
    mov     sp, r0
    sub     r0, r0, #UND_STACK_SIZE

    msr     CPSR_c, #(MODE_ABT | I_BIT | F_BIT)
    mov     sp, r0
    sub     r0, r0, #ABT_STACK_SIZE

    msr     CPSR_c, #(MODE_FIQ | I_BIT | F_BIT)
    mov     sp, r0
    sub     r0, r0, #FIQ_STACK_SIZE

    msr     CPSR_c, #(MODE_IRQ | I_BIT | F_BIT)
    mov     sp, r0
    sub     r0, r0, #IRQ_STACK_SIZE

    msr     CPSR_c, #(MODE_SVC | I_BIT | F_BIT)
    mov     sp, r0
    sub     r0, r0, #SVC_STACK_SIZE

    /* System mode, IRQ and FIQ masked, for the whole program; its stack
       8-byte aligned, as every public call expects. */
    msr     CPSR_c, #(MODE_SYS | I_BIT | F_BIT)
    bic     sp, r0, #(SYS_STACK_ALIGN - 1)

    /* Initialised data: copy words from _etext to [_data, _edata). */
    ldr     r1, =_etext
    ldr     r2, =_data
    ldr     r3, =_edata
1:  cmp     r2, r3
    ldrlo   r0, [r1], #4
    strlo   r0, [r2], #4
    blo     1b

    /* Zero-initialised data: clear [_bss_start, _bss_end). */
    mov     r0, #0
    ldr     r1, =_bss_start
    ldr     r2, =_bss_end
2:  cmp     r1, r2
    strlo   r0, [r1], #4
    blo     2b

    /* main must never return. Should it return all the same, it comes
       back to main_returned, which waits there for ever (IRQs as main left
       them), rather than running on into whatever follows. */
    ldr     lr, =main_returned
    b       main

    .size   Reset_Handler, . - Reset_Handler
    .ltorg

    .global main_returned
    .type   main_returned, %function
main_returned:
    b       main_returned
    .size   main_returned, . - main_returned
