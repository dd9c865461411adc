/*
 * serial.cpp - SEROUT and SERIN: asynchronous serial bytes on a logical pin,
 * made and sampled in software on pins 0 to 15 (timed on T0TC with IRQs
 * masked during each frame) and through UART0, the console's port, on
 * serial pin 16. Also the settings of these commands.
 *
 * Frame on a software pin: a start bit, eight data bits LSB first and, when
 * sending, two stop bits; no parity. posTrue 0 inverts every level.
 *
 * Arguments the line cannot work with are refused rather than guessed at:
 *  - a serial pin number outside 0 to 16 has no entry in SERbauds and no
 *    pin: xmit_byte sends nothing, recv_byte returns -1 (as on a timeout),
 *    SEROUT sends nothing and SERIN stores the timeout mark 0xFF in list[0];
 *    nothing is recorded and no pin or register is touched;
 *  - a rate whose bit time rounds to 0 us or less on a software pin (0 or
 *    less, or above 2000000 baud), or on pin 16 a rate whose UART0 divisor
 *    does not fit U0DLM:U0DLL or is 0 (below 15 or above 1875000 baud), is
 *    refused the same way: SEROUT and SERIN record nothing, send nothing or
 *    store 0xFF, and setHW0baud leaves UART0 at its rate. A software pin
 *    whose recorded rate is such a rate (SERbauds entries start at 0) makes
 *    xmit_byte send nothing and recv_byte return -1;
 *  - a negative SERINtimeout counts as 0: recv_byte gives up as soon as the
 *    line is not at once at the level it waits for, instead of waiting for
 *    some 71 minutes of wrapped unsigned limits.
 */
#include "kx_hwlib.h"
#include "lpc2103_regs.h"

extern "C" {

/* Initialised data: each variable takes a whole word, so the data area has
   the same size (84 bytes in all) whatever order the linker gives it. */
alignas(4) int SERbauds[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19200};
alignas(4) U8 lastSERpin = 0xFF;
alignas(4) int SERINtimeout = 500000;

int lastBitTime;

}  // extern "C"

namespace {

constexpr int UART_PIN = 16; /* serial pin 16 is UART0 */
constexpr U8 NO_PIN = 0xFF;  /* lastSERpin: no bit time cached */

constexpr unsigned FRAME_BITS = 11; /* start, 8 data, 2 stop */
constexpr unsigned DATA_BITS = 8;
constexpr unsigned STOP_BITS_MASK = 0x600; /* frame bits 9 and 10 */
constexpr unsigned BYTE_MASK = 0xFF;
constexpr unsigned MSB = 0x80;

/* The idle wait gets an eighth of SERINtimeout. */
constexpr int IDLE_LIMIT_SHIFT = 3;

/* 1000000 / baud rounded to the nearest microsecond. */
constexpr int TWICE_US_PER_S = 2000000;
inline int soft_bit_time(int baud) { return (idiv(TWICE_US_PER_S, baud) + 1) >> 1; }

/* UART0 divisor: PCLK / (16 * baud), rounded to nearest. */
constexpr int UART_PCLK_HZ = 15000000;
constexpr int UART_HALF_OVERSAMPLING = 8;
constexpr int UART_DIVISOR_MAX = 0xFFFF; /* U0DLM:U0DLL */
constexpr int UART_DLM_SHIFT = 8;
constexpr int UART_BAUD_MIN = 15;      /* divisor 62500; 14 baud: 66964 */
constexpr int UART_BAUD_MAX = 1875000; /* divisor 1; above: 0 */
constexpr int uart_divisor(int baud) { return (UART_PCLK_HZ / (baud * UART_HALF_OVERSAMPLING) + 1) >> 1; }
static_assert(uart_divisor(19200) == 49 && uart_divisor(9600) == 98 && uart_divisor(2400) == 391 &&
                  uart_divisor(115200) == 8,
              "UART0 divisors");
static_assert(uart_divisor(UART_BAUD_MIN) <= UART_DIVISOR_MAX && uart_divisor(UART_BAUD_MIN - 1) > UART_DIVISOR_MAX,
              "lowest UART0 rate");
static_assert(uart_divisor(UART_BAUD_MAX) == 1 && uart_divisor(UART_BAUD_MAX + 1) == 0, "highest UART0 rate");

constexpr bool is_serial_pin(int pin) { return pin >= 0 && pin <= UART_PIN; }

constexpr bool uart_rate_ok(int baud) { return baud >= UART_BAUD_MIN && baud <= UART_BAUD_MAX; }

/* A rate a software pin can run at: a bit time of at least 1 us. The
   division is done only for a rate in range, so no zero divisor. */
inline bool soft_rate_ok(int baud) { return baud > 0 && soft_bit_time(baud) > 0; }

/* The bit time of a software pin, computed once per pin and cached. 0 when
   the pin's recorded rate is one the line cannot run at. */
inline unsigned bit_time(int pin) {
  if (pin != lastSERpin) {
    const int baud = SERbauds[pin];
    lastBitTime = baud > 0 ? soft_bit_time(baud) : 0;
    lastSERpin = static_cast<U8>(pin);
  }
  return lastBitTime > 0 ? static_cast<unsigned>(lastBitTime) : 0u;
}

inline unsigned line_level(unsigned setclr) { return IO0PIN & setclr; }

/* Records the rate of a command; false (nothing recorded) when the pin or
   the rate is one the commands refuse. */
bool record_rate(int pin, int baud) {
  if (!is_serial_pin(pin)) return false;
  if (pin == UART_PIN) {
    if (!uart_rate_ok(baud)) return false;
    setHW0baud(baud);
    return true;
  }
  if (!soft_rate_ok(baud)) return false;
  SERbauds[pin] = baud;
  return true;
}

}  // namespace

extern "C" {

void setHW0baud(int baud) {
  if (baud == SERbauds[UART_PIN] || !uart_rate_ok(baud)) return;
  SERbauds[UART_PIN] = baud;
  U0IER = 0;
  const unsigned divisor = static_cast<unsigned>(uart_divisor(baud));
  /* Let the transmitter empty first: a character still leaving at the old
     rate would finish at the new one, garbled. */
  while ((U0LSR & U0LSR_TEMT) == 0) {
  }
  WAIT(1);
  /* Clear what UART0 has pending; a byte this read takes is lost. */
  (void)U0IIR;
  (void)U0RBR;
  (void)U0LSR;
  U0LCR = U0LCR_DLAB;
  U0DLM = divisor >> UART_DLM_SHIFT;
  U0DLL = divisor & BYTE_MASK;
  U0LCR = U0LCR_8N1;
  U0IER = U0IER_RBR_INT;
}

int recv_byte(int pin, int posTrue) {
  if (!is_serial_pin(pin)) return -1;
  if (pin == UART_PIN) return uart0Getch();

  const unsigned bt = bit_time(pin);
  if (bt == 0) return -1;
  const unsigned setclr = static_cast<unsigned>(gpioPinMap[pin]);
  IO0DIR &= ~setclr;

  const unsigned start = T0TC;
  const int timeout = SERINtimeout > 0 ? SERINtimeout : 0;
  const unsigned idle_limit = static_cast<unsigned>(timeout >> IDLE_LIMIT_SHIFT);
  const unsigned start_limit = static_cast<unsigned>(timeout);
  const unsigned idle = posTrue ? setclr : 0u;

  /* Let a frame in progress end: the line must idle first. */
  while (line_level(setclr) != idle)
    if (T0TC - start > idle_limit) return -1;
  while (line_level(setclr) == idle)
    if (T0TC - start > start_limit) return -1;
  /* The edge came up to a microsecond before it was seen. */
  const unsigned edge = T0TC - 1;
  const unsigned cpsr = disableIRQ();

  while (T0TC - edge < (bt >> 1)) {
  }
  unsigned mark = T0TC;
  unsigned chr = 0;
  for (unsigned i = 0; i < DATA_BITS; ++i) {
    while (T0TC - mark < bt) {
    }
    chr = line_level(setclr) ? (chr >> 1) | MSB : chr >> 1;
    mark += bt; /* from the mark, not the sample: no drift */
  }
  restoreIRQ(cpsr);

  if (!posTrue) chr ^= BYTE_MASK;
  return static_cast<int>(chr);
}

void xmit_byte(int pin, int posTrue, int chr) {
  if (!is_serial_pin(pin)) return;
  if (pin == UART_PIN) {
    uart0Putch(static_cast<char>(chr & BYTE_MASK));
    return;
  }

  const unsigned setclr = static_cast<unsigned>(gpioPinMap[pin]);
  const unsigned bt = bit_time(pin);
  if (bt == 0) return;
  /* Bit 0 start (0), bits 1-8 data, bits 9-10 stop (1). Bits of chr
     above bit 7 fall on the stop bits or are never sent. */
  unsigned frame = (static_cast<unsigned>(chr) << 1) | STOP_BITS_MASK;

  const unsigned cpsr = disableIRQ();
  if (posTrue)
    IO0SET = setclr;
  else
    IO0CLR = setclr;
  IO0DIR |= setclr;

  /* Start on a fresh count of T0TC: the start bit then begins just after
     the count's tick, as every later bit does after its own, instead of
     anywhere up to a microsecond into it (a start bit up to 1 us short).
     The line idles for at most that microsecond more. */
  const unsigned before = T0TC;
  unsigned start;
  while ((start = T0TC) == before) {
  }
  mb_operand = static_cast<int>(start);
  if (!posTrue) frame = ~frame;
  unsigned mark = start;
  for (unsigned k = 0; k < FRAME_BITS; ++k) {
    if (frame & 1u)
      IO0SET = setclr;
    else
      IO0CLR = setclr;
    while (T0TC - mark < bt) {
    }
    mark += bt;
    frame >>= 1;
  }
  mb_operand = static_cast<int>(mark);
  restoreIRQ(cpsr);
}

void SERIN(int pin, int baud, int posTrue, int cnt, char *list) {
  initList(static_cast<unsigned>(cnt), list);
  if (!record_rate(pin, baud)) {
    saveList(-1);
  } else {
    for (;;) {
      const int chr = recv_byte(pin, posTrue);
      if (chr < 0) {
        saveList(-1); /* 0xFF marks the missing byte */
        break;
      }
      if (!saveList(chr)) break;
    }
  }
  lastSERpin = NO_PIN;
}

void SEROUT(int pin, int baud, int posTrue, int cnt, char *list) {
  initList(static_cast<unsigned>(cnt), list);
  if (record_rate(pin, baud))
    while (readList()) xmit_byte(pin, posTrue, pb_val);
  lastSERpin = NO_PIN;
}

}  // extern "C"
