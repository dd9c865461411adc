/*
 * kalvex.cpp - the board module: board initialisation, pin map, integer
 * division, the UART0 console driver (interrupt-driven receive ring, polled
 * transmit), the real-time-clock wake-up, and STRLEN, MEMSET, MEMCPY.
 */
#include "kx_clock.h"
#include "kx_hwlib.h"
#include "kx_memory.h"
#include "kx_pll.h"
#include "lpc2103_regs.h"

extern "C" {

/* Port-0 mask of each logical pin (P0.n is bit n). */
const int gpioPinMap[24] = {
    1 << 9,  1 << 8,  1 << 30, 1 << 21, 1 << 20, 1 << 29, 1 << 4,  1 << 5,  1 << 6,  1 << 7,  1 << 13, 1 << 19,
    1 << 18, 1 << 17, 1 << 16, 1 << 15, 1 << 22, 1 << 23, 1 << 24, 1 << 10, 1 << 11, 1 << 12, 1 << 25, 1 << 26,
};

/* Pin-select field of each analog channel AD0.0 to AD0.7, both bits set
   (function 11): P0.22-P0.24 and P0.25-P0.26 in PINSEL1, P0.10-P0.12 in
   PINSEL0. */
const int adPinMap[8] = {
    3 << 12, 3 << 14, 3 << 16, 3 << 20, 3 << 22, 3 << 24, 3 << 18, 3 << 20,
};

/* The zero divisor is caught here, so the runtime's division routine is
   never called with 0 and the result is 0 without relying on its
   divide-by-zero hook. A divisor of -1 is negation, done in unsigned
   arithmetic so that INT_MIN / -1 wraps to INT_MIN as the runtime's
   division would, instead of overflowing. */
int idiv(int x, int y) {
  if (y == 0) return 0;
  if (y == -1) return static_cast<int>(0u - static_cast<unsigned>(x));
  return x / y;
}

int imod(int x, int y) {
  if (y == 0 || y == -1) return 0;
  return x % y;
}

/* ---- UART0 console driver ------------------------------------------- */

/* Receive ring: empty when the indices are equal; holds at most 255 bytes,
   the slot at the insert index is never readable. The handler alone writes
   the buffer and the insert index, the reader alone the extract index. */
char uart0_rx_buffer[256];
volatile int uart0_rx_insert_idx;
volatile int uart0_rx_extract_idx;
int debug_rx_cnt;

}  // extern "C"

namespace {

constexpr int RX_RING_MASK = 0xFF; /* 256 slots */

/* Keeps the compiler from moving memory accesses across this point: the
   ring's data must be in place before the index that publishes it moves. */
inline void compiler_barrier() { __asm__ volatile("" ::: "memory"); }

/* A read whose value is not needed: it clears a UART condition. */
inline void discard(volatile unsigned int &reg) {
  const unsigned int value = reg;
  (void)value;
}

}  // namespace

extern "C" {

void doUart0Stuff(void) {
  const int extract = uart0_rx_extract_idx;
  for (;;) {
    const unsigned int iir = U0IIR;
    if (iir & U0IIR_NO_INT) break;
    switch (iir & U0IIR_ID_MASK) {
      case U0IIR_ID_RLS:
        discard(U0LSR);
        break;
      case U0IIR_ID_RDA:
      case U0IIR_ID_CTI:
        do {
          const char byte = static_cast<char>(U0RBR);
          const int insert = uart0_rx_insert_idx;
          const int next = (insert + 1) & RX_RING_MASK;
          uart0_rx_buffer[insert] = byte;
          ++debug_rx_cnt;
          compiler_barrier();
          /* Full ring: the byte stays in the one slot outside the
             readable contents and is overwritten by the next one. */
          if (next != extract) uart0_rx_insert_idx = next;
        } while (U0LSR & U0LSR_RDR);
        break;
      default:
        /* Any other identification (the transmitter's THRE, if a
           program enabled it) is cleared by the U0IIR read above.
           U0RBR is left alone: reading it here would throw away a
           received byte still below the trigger level, which the
           receive-data or time-out interrupt delivers instead. */
        discard(U0LSR);
        break;
    }
  }
  VICVectAddr = 0;
}

int uart0Getch(void) {
  const int extract = uart0_rx_extract_idx;
  if (extract == uart0_rx_insert_idx) return -1;
  const int ch = static_cast<unsigned char>(uart0_rx_buffer[extract]);
  compiler_barrier();
  uart0_rx_extract_idx = (extract + 1) & RX_RING_MASK;
  return ch;
}

void uart0Putch(char ch) {
  while ((U0LSR & U0LSR_THRE) == 0) {
  }
  U0THR = static_cast<unsigned char>(ch);
}

void uart0Puts(char *string) {
  for (const char *p = string; *p != 0; ++p) uart0Putch(*p);
}

}  // extern "C"

/* ---- board initialisation ----------------------------------------------- */
namespace {

using namespace kx;

constexpr unsigned bit(unsigned n) { return 1u << n; }

/* PINSEL field of port pin n (two bits per pin; PINSEL1 from P0.16 on). */
constexpr unsigned pinsel_field(unsigned n, unsigned function) { return function << (2u * (n % 16u)); }

constexpr unsigned PLL_MSEL = PLL_M - 1u;
constexpr unsigned PLL_PSEL = 1u; /* P = 2^PSEL = 2 */
static_assert((1u << PLL_PSEL) == PLL_P, "PLL divider");
constexpr unsigned PLLCFG_VALUE = (PLL_PSEL << PLLCFG_PSEL_SHIFT) | (PLL_MSEL << PLLCFG_MSEL_SHIFT);
static_assert(PLLCFG_VALUE == 0x22, "PLLCFG: M = 3, P = 2");

constexpr unsigned MAM_FETCH_CYCLES = 3;

/* Port-0 pins whose direction init_kalvex keeps: P0.0 to P0.3, P0.27,
   P0.28 and P0.31. All others (the 24 logical pins and P0.14) become
   inputs. */
constexpr unsigned IO0DIR_KEPT = bit(0) | bit(1) | bit(2) | bit(3) | bit(27) | bit(28) | bit(31);
static_assert(IO0DIR_KEPT == 0x9800000F, "directions kept");

/* P0.0 = TXD0, P0.1 = RXD0 (function 01 each). */
constexpr unsigned PINSEL_FUNC_1 = 1u;
constexpr unsigned PINSEL_FUNC_3 = 3u;
constexpr unsigned PINSEL0_UART0_MASK = pinsel_field(0, PINSEL_FIELD_MASK) | pinsel_field(1, PINSEL_FIELD_MASK);
constexpr unsigned PINSEL0_UART0 = pinsel_field(0, PINSEL_FUNC_1) | pinsel_field(1, PINSEL_FUNC_1);
static_assert(PINSEL0_UART0_MASK == 0xF && PINSEL0_UART0 == 5, "UART0 pins");

/* Analog inputs AD0.0 to AD0.7 (function 11): P0.22 to P0.26 in PINSEL1,
   P0.10 to P0.12 in PINSEL0 (logical pins 16 to 23). */
constexpr unsigned PINSEL1_ADC = pinsel_field(22, PINSEL_FUNC_3) | pinsel_field(23, PINSEL_FUNC_3) |
                                 pinsel_field(24, PINSEL_FUNC_3) | pinsel_field(25, PINSEL_FUNC_3) |
                                 pinsel_field(26, PINSEL_FUNC_3);
constexpr unsigned PINSEL0_ADC =
    pinsel_field(10, PINSEL_FUNC_3) | pinsel_field(11, PINSEL_FUNC_3) | pinsel_field(12, PINSEL_FUNC_3);
static_assert(PINSEL1_ADC == 0x003FF000 && PINSEL0_ADC == 0x03F00000, "ADC pins");

/* Console: 19200 baud from PCLK / (16 * divisor), rounded (19133 baud). */
constexpr unsigned CONSOLE_BAUD = 19200;
constexpr unsigned UART0_DIVISOR = (PCLK_HZ + 8u * CONSOLE_BAUD) / (16u * CONSOLE_BAUD);
static_assert(UART0_DIVISOR == 49, "UART0 divisor");

/* RTC prescaler from PCLK for a 32768 Hz reference: integer and fractional
   parts of PCLK / 32768 - 1. */
constexpr unsigned RTC_REFERENCE_HZ = 32768;
constexpr unsigned RTC_PREINT = PCLK_HZ / RTC_REFERENCE_HZ - 1u;
static_assert(RTC_PREINT == 456, "PREINT");
static_assert((PCLK_HZ - RTC_REFERENCE_HZ) - RTC_PREINT * RTC_REFERENCE_HZ == 25024, "PREFRAC");

/* Alarm compares seconds, minutes, hours, day of year and year. */
constexpr unsigned AMR_VALUE = AMR_AMRDOM | AMR_AMRDOW | AMR_AMRMON;
static_assert(AMR_VALUE == 0x58, "AMR");

constexpr unsigned VIC_ALL_SOURCES = 0xFFFFFFFFu;
constexpr unsigned VIC_ALL_IRQ = 0;

unsigned handler_address(void (*handler)(void)) { return reinterpret_cast<unsigned>(handler); }

}  // namespace

extern "C" {

void init_kalvex(void) {
  /* 1: logical pins (and P0.14) become inputs. */
  IO0DIR = IO0DIR & IO0DIR_KEPT;

  /* 2-5: PLL to 60 MHz: configure, enable, wait for lock, connect. */
  PLLCFG = PLLCFG_VALUE;
  PLLCON = PLLCON_PLLE;
  kx::pll_feed();
  while ((PLLSTAT & PLLSTAT_PLOCK) == 0) {
  }
  PLLCON = PLLCON_PLLE | PLLCON_PLLC;
  kx::pll_feed();

  /* 6: memory accelerator: timing first, then on. */
  MAMTIM = MAM_FETCH_CYCLES;
  MAMCR = MAMCR_FULLY_ENABLED;

  /* 7: PCLK = CCLK / 4. 8: vectors from flash. */
  APBDIV = APBDIV_CCLK_DIV4;
  MEMMAP = MEMMAP_USER_FLASH;

  /* 9: every source off and IRQ; stray IRQs to UNDEF_Routine. */
  VICIntEnClr = VIC_ALL_SOURCES;
  VICIntSelect = VIC_ALL_IRQ;
  VICDefVectAddr = handler_address(UNDEF_Routine);
  /* A restart after a fault taken inside an interrupt (or a stray IRQ)
     leaves that priority level in service in the VIC, masking it and
     every lower one for good: end it. IRQs never nest, so one write ends
     the only level that can be in service; with none, it does nothing. */
  VICVectAddr = 0;

  /* 10: P0.0 = TXD0, P0.1 = RXD0. */
  PINSEL0 = (PINSEL0 & ~PINSEL0_UART0_MASK) | PINSEL0_UART0;

  /* 11: UART0 interrupts off; clear pending identification, data and
     line status. */
  U0IER = 0;
  discard(U0IIR);
  discard(U0RBR);
  discard(U0LSR);

  /* 12: 19200 baud, 8N1. 13: FIFOs on, receive trigger 8 bytes. */
  U0LCR = U0LCR_DLAB;
  U0DLL = UART0_DIVISOR & 0xFFu;
  U0DLM = UART0_DIVISOR >> 8;
  U0LCR = U0LCR_8N1;
  U0FCR = U0FCR_FIFO_ENABLE | U0FCR_RX_TRIGGER_8;

  /* 14: UART0 in vectored slot 0, enabled. */
  VICIntEnable = bit(VIC_SRC_UART0);
  VICVectCntl0 = VICVectCntl_ENABLE | VIC_SRC_UART0;
  VICVectAddr0 = handler_address(uart0ISR);

  /* 15: empty receive ring, before the UART may interrupt (16). */
  uart0_rx_insert_idx = 0;
  uart0_rx_extract_idx = 0;
  U0IER = U0IER_RBR_INT;

  /* 17: Timer1 counts milliseconds from 0. */
  T1PR = T1_PRESCALE;
  T1TC = 0;
  T1TCR = TCR_COUNTER_ENABLE;

  /* 18: Timer0 counts microseconds; its counter runs on from where it
     was (never written). */
  T0PR = T0_PRESCALE;
  T0TCR = TCR_COUNTER_ENABLE;

  /* 19: RTC prescaler; the fraction follows from PREINT as read back. */
  PREINT = RTC_PREINT;
  PREFRAC = (PCLK_HZ - RTC_REFERENCE_HZ) - PREINT * RTC_REFERENCE_HZ;

  /* 20: ADC status. 21: the eight ADC pins in their analog function. */
  AD0STAT = 0;
  PINSEL1 = PINSEL1 | PINSEL1_ADC;
  PINSEL0 = PINSEL0 | PINSEL0_ADC;

  /* 22: RTC in vectored slot 1, its source left disabled. */
  VICVectAddr1 = handler_address(RTC_ISR);
  VICVectCntl1 = VICVectCntl_ENABLE | VIC_SRC_RTC;

  /* 23: RTC: no increment interrupts, alarm mask, run from 32 kHz. The
     time registers are kept across restarts. */
  CIIR = 0;
  AMR = AMR_VALUE;
  CCR = CCR_CLKEN | CCR_CLKSRC;

  /* 24: IRQs on; FIQ stays masked. */
  enableIRQ();
}

/* ---- RTC wake-up -------------------------------------------------------- */

/* Body of RTC_ISR: undoes a power-saving wait that a user program arranged
   and ends the interrupt. */
void doRTCStuff(void) {
  PCON = 0;
  T0TCR = TCR_COUNTER_ENABLE;
  VICIntEnable = VICIntEnable | bit(VIC_SRC_UART0);
  VICIntEnClr = bit(VIC_SRC_RTC);
  ILR = ILR_RTCCIF | ILR_RTCALF;
  VICVectAddr = 0;
}

}  // extern "C"

/* ---- byte strings and memory ------------------------------------------ */

extern "C" {

int STRLEN(char *str) { return kx::str_length(str); }

void *MEMSET(void *m, char c, int n) { return kx::mem_fill(m, c, n); }

void *MEMCPY(void *dst0, void *src0, int len0) { return kx::mem_copy_up(dst0, src0, len0); }

}  // extern "C"
