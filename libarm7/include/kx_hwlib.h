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
/* Conversions: %d (int), %u %x %X (unsigned int), %c (int, its low 8 bits),
   %s (char pointer; null prints "(null)") and %%; flags '-' (fill after the
   text) and '0' (fill with zeros), and a decimal field width. No precision,
   no length modifiers (%ld prints "d"), no floating point. The compiler
   checks the arguments against the format (a mismatch is a warning). */
#define KX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
int putchar(int c);
int puts(char *s); /* no newline added; returns the last character sent */
int printf(const char *format, ...) KX_PRINTF_FORMAT(1, 2);
int sprintf(char *out, const char *format, ...) KX_PRINTF_FORMAT(2, 3);

/* ---- console: line input and memory monitor (kx_hwlib) ---------------- */
/* The monitor's input line and the start address of its last dump. */
extern char line[256];
extern int save4dump;
/* Reads one line (CR or LF ends it) into line[0..max_len-1], NUL-terminated;
   backspace steps back, tab becomes a blank; returns its length. A longer
   line keeps its first max_len - 1 characters and prints
   "-WARNING Line truncated\n". Echoes the line and a newline unless it
   begins with one of : ! " @ ^. Needs IRQs enabled. */
int getline(char *line, int max_len);
/* Reads lines until one begins with '^'; a line "@ADDR" (hexadecimal) dumps
   the eight words from ADDR (word-aligned, at least 0x4000), a bare "@" the
   eight after the last dump. An address outside memory gives a data abort. */
void breakpoint(void);
void dumpmem(char *line);
int hexdigit(char c); /* '0'-'9', 'A'-'F', 'a'-'f' give 0-15 */

/* ---- argument lists and delays (kx_hwlib) ----------------------------- */
void initList(unsigned int cnt, char *list);
int readList(void);
int saveList(int val);
void WAIT(int time);
void SLEEP(int sleepSec);

/* ---- tone and software PWM (kx_hwlib) --------------------------------- */
void FREQOUT(int pin, int duration, int freq1, int freq2);
void PWM(int pin, int duty, int duration);

/* ---- pulses (kx_hwlib), times in microseconds unless stated ----------- */
void PULSOUT(int pin, int duration); /* invert the pin for duration us */
int PULSIN(int pin, int state);      /* next whole pulse at state (non-0: high); 0 on timeout */
int RCTIME(int pin, int state);      /* time until the pin leaves state (1: high); 0 timeout, 1 not at state */
int COUNT(int pin, int duration);    /* pulses seen in duration ms */

/* ---- asynchronous serial (kx_hwlib): pins 0-15 in software, 16 UART0 --- */
void setHW0baud(int baud);
int recv_byte(int pin, int posTrue); /* 0 to 255, or -1 (timeout, or nothing waiting on pin 16) */
void xmit_byte(int pin, int posTrue, int chr);
void SERIN(int pin, int baud, int posTrue, int cnt, char *list);
void SEROUT(int pin, int baud, int posTrue, int cnt, char *list);

/* ---- synchronous shift (kx_hwlib) ------------------------------------- */
/* mode 0: LSB first, otherwise MSB first. */
void SHIFTOUT(int sda_pin, int scl_pin, int mode, int cnt, int *list, int bitLength);
/* mode 0/1: MSB/LSB first sampled before each clock pulse; 2/3: after. */
void SHIFTIN(int sda_pin, int scl_pin, int mode, int cnt, int *list, int bitLength);

/* ---- analog input (kx_hwlib): channels 0 to 7 on logical pins 16-23 --- */
void configAD(int channel); /* the channel's pin into its analog function */
/* One conversion of `channel`: the 10-bit result in bits 15:6. */
int AD(int channel);

/* ---- in-application flash writer (kx_wrflash) ------------------------ */
/* Result words of the boot ROM: [0] the status of the last command (0 =
   success), [3] the stage of the last failed prepare or erase (0xAA the
   prepare before the erase, 0xBB the erase, 0xCC the prepare before the
   copy). */
extern unsigned int results[4];
/* Writes `size` bytes from RAM at `data` to flash at `flash_addr`, erasing
   the sector first unless it is the one erased last (sector_erased).
   cpu_type is 2103, 2106 or 2138; any other gives -1. Returns the boot
   ROM's status (0 when written). IRQs are masked and the PLL off throughout;
   P0.15 is high while the ROM runs. */
int WriteFlash(unsigned int flash_addr, unsigned int data, unsigned int size, int cpu_type);
void start_pll(void); /* PLL on, locked and connected (60 MHz) */
void stop_pll(void);  /* PLL off: the core runs from the crystal */
/* Halts for good, toggling P0.13, P0.15 and P0.16 together (starting high
   when mb_accum is odd). */
int wiggle(void) __attribute__((noreturn));

/* ---- strings (string): bytes compare unsigned; counts are int ---------- */
char *strcat(char *s1, char *s2);
char *strchr(char *s, int c); /* never matches the NUL: null for c & 0xFF == 0 */
int strcmp(char *s1, char *s2);
char *strcpy(char *dst0, char *src0);
int strcspn(char *s1, char *s2);
int strlen(char *s);
char *strncat(char *s1, char *s2, int n); /* always ends in NUL; n < 0: no limit */
int strncmp(char *s1, char *s2, int n);   /* n < 0: no limit */
char *strncpy(char *dst0, char *src0, int count);
char *strstr(char *searchee, char *lookfor);
char *strrchr(char *s, int c);

/* ---- byte strings and memory (kalvex) --------------------------------- */
int STRLEN(char *str);
void *MEMSET(void *m, char c, int n);           /* n <= 0: nothing */
void *MEMCPY(void *dst0, void *src0, int len0); /* upward; len0 <= 0: nothing */

/* ---- hardware PWM (kx_hwlib) ------------------------------------------ */
/* Sets the period (cycle microseconds, 1 to 140083) of the PWM timers and
   applies cnt entries of list to channels 0 to cnt - 1 (0 to 7 on P0.9,
   P0.8, P0.30, P0.21, P0.20, P0.7, P0.13, P0.19; logical pins 0 to 4, 9 to
   11): an entry of 0 keeps the output low, 1 to 1023 give a high time of
   about (entry + 1) / 1024 of the period, 1023 keeps it high, a negative
   entry gives a pin in its PWM function back to GPIO. Timer2 runs channels
   0, 1 and 5; Timer3 channels 2 and 3 (cnt of 3 or more); Timer1 channels 4,
   6 and 7 (cnt of 5 or more; T1TC then no longer counts milliseconds). The
   outputs run on their own until the next call. */
void HWPWM(int cycle, int cnt, int *list);

/* ---- calendar (kx_hwlib) ---------------------------------------------- */
/* Lengths of January to November in a common year. */
extern const U8 day_cnt[11];
/* From the clock's DOM, MONTH and YEAR, writes DOY (1 for 1 January) and DOW
   (0 Sunday to 6 Saturday; weekdays are right from 2006 to 2099). A MONTH
   outside 1 to 12 leaves DOY and DOW unchanged. */
void count_the_days(void);

/* ---- numbers (kx_hwlib) ----------------------------------------------- */
/* A decimal number, or hexadecimal when useHex is non-zero or after a '$';
   a '-' anywhere makes it negative; wraps modulo 2^32. */
int do_str2num(char *str, char useHex);

/* ---- I2C master on any two pins, open-drain (kx_hwlib) ---------------- */
/* The bus routines take port-0 masks; the commands logical pins. `addr` is
   the device address in bits 7..1 (bit 0 is ignored). */
extern U8 I2Cdelay; /* stall length: each stall is I2Cdelay + 1 steps; 0 none */
void i2c_stall(void);
void i2c_start(int sda_pin, int scl_pin);             /* leaves SCL low */
void i2c_stop(int sda_pin, int scl_pin);              /* leaves both lines released */
char i2c_shift(int sda_pin, int scl_pin, char value); /* 1 if acknowledged */
/* Writes the opt bytes that are not -1 (none when opt1 is -1), then reads
   into list; the byte that fills the list is not acknowledged. */
void I2CIN(int sda_pin, int scl_pin, int addr, int opt1, int opt2, int opt3, int opt4, int opt5, int cnt, char *list);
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
