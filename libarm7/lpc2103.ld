/*
 * lpc2103.ld - memory map of a libarm7 program on the LPC2103.
 *
 * Flash (32 KB at 0): the vector table and Reset_Handler (crt0.S), code and
 * constants up to _etext, then the initial values of the data area.
 * RAM (8 KB at 0x40000000):
 *   0x40000000 .. 0x400001FF   fault-handler stack (kx_startup.h)
 *   _data = 0x40000200 .. _edata            initialised data
 *   _bss_start .. _bss_end = _end           zero-initialised data
 *       (_bss_start is _edata rounded up to the alignment of the program's
 *       zero-initialised data, 8 for a long long or a double: the few
 *       bytes between are neither copied nor cleared)
 *   _end .. 0x40001DCC          System-mode stack (grows down)
 *   0x40001DCC .. 0x40001EDC    supervisor, IRQ, FIQ, abort, undefined stacks
 *   _stack_end = 0x40001EDC .. 0x40001FFF   not used by the image
 * All link symbols are multiples of 4.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_startup)
EXTERN(_startup)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 32K
    RAM   (rwx) : ORIGIN = 0x40000000, LENGTH = 8K
}

_stack_end = 0x40001EDC;

SECTIONS
{
    .text 0x00000000 :
    {
        KEEP(*(.vectors))
        /* Functions marked KX_KEEP (kx_hwlib.h) stay even when unused. */
        KEEP(*(.text.kx_keep .text.kx_keep.*))
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        /* Start-up runs no constructors: there must be none. */
        _ctors_start = .;
        KEEP(*(.init_array .init_array.* .ctors .ctors.* .preinit_array))
        _ctors_end = .;
        . = ALIGN(4);
    } > FLASH

    /* No unwinding in this system (no exceptions). */
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }

    . = ALIGN(4);
    _etext = .;

    .data 0x40000200 : AT(_etext)
    {
        _data = .;
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM

    /* Load address = run address, so that a loader that clears the bss
       segment clears RAM, not flash after the data image. The section
       starts at the alignment of its most aligned variable. */
    .bss (NOLOAD) : AT(ADDR(.bss))
    {
        _bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > RAM
    _end = _bss_end;
}

ASSERT(_etext + (_edata - _data) <= 0x8000,
       "libarm7: the program does not fit the 32 KB flash (code, constants and initial data)")
/* The System-mode stack (top 0x40001DCC, shared with User mode) must keep
   at least 512 bytes: a program whose data reach further does not fit. */
ASSERT(_end <= 0x40001DCC - 512,
       "libarm7: the program does not fit the 8 KB RAM (data and bss leave the System stack less than 512 bytes below 0x40001DCC)")
ASSERT(_ctors_start == _ctors_end,
       "libarm7: static constructors are not supported (start-up does not run them)")
ASSERT(Reset_Handler == 0x3C, "libarm7: Reset_Handler must start at 0x3C")
