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

/* ---- I2C master on any two pins, open-drain (kx_hwlib) ---------------- */
/* The bus routines take port-0 masks; the commands logical pins. `addr` is
   the device address in bits 7..1 (bit 0 is ignored). */
extern U8 I2Cdelay; /* stall length: each stall is I2Cdelay + 1 steps; 0 none */
void i2c_stall(void);
void i2c_start(int sda_pin, int scl_pin); /* leaves SCL low */
void i2c_stop(int sda_pin, int scl_pin);  /* leaves both lines released */
char i2c_shift(int sda_pin, int scl_pin, char value); /* 1 if acknowledged */
/* Writes the opt bytes that are not -1 (none when opt1 is -1), then reads
   into list; the byte that fills the list is not acknowledged. */
void I2CIN(int sda_pin, int scl_pin, int addr, int opt1, int opt2, int opt3, int opt4, int opt5, int cnt,
           char *list);
int I2COUT(int sda_pin, int scl_pin, int addr, int cnt, char *list); /* 1 if all acknowledged */

/* ---- SPI master on any pins, push-pull (kx_hwlib) --------------------- */
/* SPImode bit 0: LSB first; bit 1: clock rests high. A negative cspin
   means no chip select (and a negative outpin no data line, in SPIIN). */
void SPIshiftOut(int clkpinMask, int outpinMask, int outByte);
void SPIOUT(int cspin, int outpin, int clkpin, int cnt, char *list);
/* Sends each of out1..out3 that is 0 or more, then reads into list. */
void SPIIN(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt, char *list);
/* One byte out for each byte in: out1, out2, then out3 for the rest. */
void SPIBI(int cspin, int inpin, int clkpin, int outpin, int out1, int out2, int out3, int cnt, char *list);

/* ---- 1-Wire master on one pin, open-drain (kx_hwlib) ------------------ */
/* The lower routines take a port-0 mask and leave IRQs as they are; the
   commands mask IRQs for the whole transaction. */
char ow_reset(int setclr); /* 1 if a device answered with a presence pulse */
void ow_sendbyte(int setclr, int data);
int OWOUT(int pin, int cnt, char *list); /* reset, send; the presence result */
/* Reset, send each of out1..out6 that is 0 or more, then read into list. */
void OWIN(int pin, int out1, int out2, int out3, int out4, int out5, int out6, int cnt, char *list);

#ifdef __cplusplus
}
#endif

#endif /* KX_HWLIB_H */
