/*
 * kx_hwlib.h - the interface of libarm7, the runtime library of the LPC2103
 * board. A user program includes this one header.
 *
 * It also brings the chip's register names (lpc2103_regs.h).
 * Every name has C linkage. Logical pins are 0 to 23 (gpioPinMap); times are
 * in the units each command names (milliseconds unless stated otherwise).
 */
#ifndef KX_HWLIB_H
#define KX_HWLIB_H

#include "kx_types.h"
#include "kx_globals.h"
#include "lpc2103_regs.h" /* the chip's registers by their datasheet names */

/* Marks a function of a program to stay in the image although nothing in
   it calls the function (e.g. for a debugger or the simulator to call):
   unused code is otherwise dropped at link time. */
#define KX_KEEP __attribute__((used, section(".text.kx_keep")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- processor control (ISR) ------------------------------------------ */
unsigned int __get_cpsr(void);
void __set_cpsr(unsigned int val);
unsigned int disableIRQ(void);
unsigned int restoreIRQ(unsigned int oldCPSR);
unsigned int enableIRQ(void);

/* ---- board (kalvex) --------------------------------------------------- */
void init_kalvex(void);
int idiv(int x, int y); /* x / y truncated; 0 when y is 0 */
int imod(int x, int y); /* remainder with the sign of x; 0 when y is 0 */

/* ---- console: UART0 driver (kalvex) ----------------------------------- */
int uart0Getch(void); /* 0 to 255, or -1 when nothing waits */
void uart0Putch(char ch);
void uart0Puts(char *string);

/* ---- console: formatted output (printf) ------------------------------- */
int putchar(int c);
int puts(char *s);
int printf(const char *format, ...);
int sprintf(char *out, const char *format, ...);

/* ---- argument lists and delays (kx_hwlib) ----------------------------- */
void initList(unsigned int cnt, char *list);
int readList(void);
int saveList(int val);
void WAIT(int time);
void SLEEP(int sleepSec);

/* ---- tone and software PWM (kx_hwlib) --------------------------------- */
void FREQOUT(int pin, int duration, int freq1, int freq2);
void PWM(int pin, int duty, int duration);

/* ---- strings (string): bytes compare unsigned; counts are int ---------- */
char *strcat(char *s1, char *s2);
char *strchr(char *s, int c);  /* never matches the NUL: null for c & 0xFF == 0 */
int strcmp(char *s1, char *s2);
char *strcpy(char *dst0, char *src0);
int strcspn(char *s1, char *s2);
int strlen(char *s);
char *strncat(char *s1, char *s2, int n);  /* always ends in NUL; n < 0: no limit */
int strncmp(char *s1, char *s2, int n);    /* n < 0: no limit */
char *strncpy(char *dst0, char *src0, int count);
char *strstr(char *searchee, char *lookfor);
char *strrchr(char *s, int c);

/* ---- byte strings and memory (kalvex) --------------------------------- */
int STRLEN(char *str);
void *MEMSET(void *m, char c, int n);            /* n <= 0: nothing */
void *MEMCPY(void *dst0, void *src0, int len0);  /* upward; len0 <= 0: nothing */

/* ---- numbers (kx_hwlib) ----------------------------------------------- */
/* A decimal number, or hexadecimal when useHex is non-zero or after a '$';
   a '-' anywhere makes it negative; wraps modulo 2^32. */
int do_str2num(char *str, char useHex);

#ifdef __cplusplus
}
#endif

#endif /* KX_HWLIB_H */
