/*
 * kx_globals.h - globals of libarm7 shared between its modules and visible
 * to user programs. All have C linkage. Plain char is unsigned throughout
 * (built with -funsigned-char).
 */
#ifndef KX_GLOBALS_H
#define KX_GLOBALS_H

#include "kx_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- kalvex: pin map -------------------------------------------------- */
/* Port-0 bit mask of logical pins 0 to 23. */
extern const int gpioPinMap[24];
/* Pin-select field mask (both bits) of analog channels 0 to 7: channels 3
   to 5 in PINSEL0, the others in PINSEL1. */
extern const int adPinMap[8];

/* ---- kalvex: UART0 receive ring --------------------------------------- */
/* Written only by the UART0 interrupt handler (insert index, buffer) or only
   by the reader (extract index); volatile because the other side changes
   them under interrupt. */
extern char uart0_rx_buffer[256];
extern volatile int uart0_rx_insert_idx;
extern volatile int uart0_rx_extract_idx;
extern int debug_rx_cnt;

/* ---- ISR: fault record ------------------------------------------------ */
/* Word 0: the exception mode's link register on entry to a fault handler;
   word 1: r11 and word 2: r8 after a data abort. */
extern unsigned int save_regs[6];

/* ---- kx_hwlib: argument-list cursor ----------------------------------- */
extern U8 pb_cnt;   /* element count, modulo 256 */
extern U8 pb_j;     /* calls since initList, modulo 256 */
extern U16 pb_k;    /* cleared by initList */
extern int pb_val;  /* element fetched by the last successful readList */
extern char *Clist; /* next element to read or store */

/* ---- kx_hwlib: working globals (defined in kx_regdef.h) --------------- */
extern volatile int scratch;
extern int lindex;
extern int mb_accum;
extern int mb_operand;
extern int next;

/* ---- kx_hwlib: tone table --------------------------------------------- */
/* One sine cycle: entry i is 127 * sin(2 * pi * i / 256), rounded. */
extern const signed char sin_tbl[256];

/* ---- settings and state with initial values (the .data area) ---------- */
extern char sector_erased; /* kx_wrflash: last sector erased; 0xFF = none */
extern int SERbauds[17];   /* serial: baud per serial pin; [16] = UART0 */
extern U8 lastSERpin;      /* serial: pin of lastBitTime; 255 = none */
extern int SERINtimeout;   /* serial: receive timeout in microseconds */
extern int lastBitTime;    /* serial: bit time of lastSERpin, microseconds */
extern U8 SPImode;         /* SPI: bit 0 LSB first, bit 1 clock rests high */

/* ---- exception and interrupt entries (entered by the hardware only) --- */
void uart0ISR(void);
void RTC_ISR(void);
void FIQ_Routine(void);
void SWI_Routine(void);
void UNDEF_Routine(void);
void PAbt_Routine(void);
void DAbt_Routine(void);

/* Bodies of the two IRQ entries, in kalvex. */
void doUart0Stuff(void);
void doRTCStuff(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_GLOBALS_H */
