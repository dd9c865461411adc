// Formatted output: putchar, puts, printf, sprintf.
//
// Conversions %d %u %x %X %c %s and %%, with a '-' flag (fill after the
// text), a '0' flag (fill with '0'), and a decimal field width. No
// precision, no length modifiers, no floating point. Console output goes
// byte by byte to uart0Putch, unbuffered and without line-end translation.
// Nothing here keeps state between calls, so an exception handler may print
// while the main program is itself inside printf.
//
// Freestanding: no libc, no heap. <stdarg.h> is the compiler's own.

#include <stdarg.h>

#if defined(LIBARM7_HOST_BUILD)
// Host build (unit tests, fuzzing): the public functions carry a kx_ prefix
// so they do not collide with the host C library, and the test supplies
// uart0Putch.
#define KX_PUBLIC(name) kx_##name
extern "C" {
void uart0Putch(char ch);
int kx_putchar(int c);
int kx_puts(char *s);
int kx_printf(const char *format, ...);
int kx_sprintf(char *out, const char *format, ...);
}
#else
#define KX_PUBLIC(name) name
#include "kx_hwlib.h"
#endif

namespace {

// Bits of the fill flags; they combine freely.
constexpr int kPadRight = 1;  // the fill follows the text
constexpr int kPadZero = 2;   // the fill is '0' instead of a blank

// Field widths are capped here: wider than any buffer in 8 KB of RAM or any
// console field, and it keeps widths and counts far from overflowing int
// however many digits a format gives.
constexpr int kWidthMax = 0xFFFF;

// Ten decimal digits of a 32-bit value, a sign and the NUL.
constexpr int kDigitBufSize = 12;
static_assert(sizeof(int) == 4, "the digit buffer is sized for 32-bit int");

// Destination of a character: the console when str is null; otherwise the
// cursor *str, which advances. No bound: the caller provides the room.
// A null cursor (sprintf into a null buffer) stores nothing, so such a call
// only counts instead of writing through a null pointer.
void printchar(char **str, int c) {
  if (str == nullptr) {
    KX_PUBLIC(putchar)(c);
  } else if (*str != nullptr) {
    **str = static_cast<char>(c);
    ++*str;
  }
}

// Writes string, filled to at least width characters; never cuts it.
int prints(char **out, const char *string, int width, int pad) {
  int padchar = ' ';
  if (width > 0) {
    int len = 0;
    for (const char *p = string; *p != '\0'; ++p) {
      ++len;
    }
    width = (len >= width) ? 0 : width - len;
    if (pad & kPadZero) {
      padchar = '0';
    }
  }

  int pc = 0;
  if (!(pad & kPadRight)) {
    for (; width > 0; --width) {
      printchar(out, padchar);
      ++pc;
    }
  }
  for (; *string != '\0'; ++string) {
    printchar(out, *string);
    ++pc;
  }
  for (; width > 0; --width) {
    printchar(out, padchar);
    ++pc;
  }
  return pc;
}

// Writes i in base b (10 or 16). Only a signed base-10 conversion shows a
// sign; the others show the unsigned 32-bit form of the value.
int printi(char **out, int i, int b, int sg, int width, int pad, int letbase) {
  char print_buf[kDigitBufSize];

  if (i == 0) {
    print_buf[0] = '0';
    print_buf[1] = '\0';
    return prints(out, print_buf, width, pad);
  }

  // Negate in unsigned arithmetic: -2^31 becomes 2^31 and keeps all ten
  // of its digits.
  unsigned u = static_cast<unsigned>(i);
  bool neg = false;
  if (sg && b == 10 && i < 0) {
    neg = true;
    u = 0u - u;
  }

  char *s = print_buf + kDigitBufSize - 1;
  *s = '\0';
  const unsigned base = static_cast<unsigned>(b);
  while (u != 0) {
    const unsigned t = u % base;
    const int digit = (t <= 9) ? '0' + static_cast<int>(t) : letbase + static_cast<int>(t) - 10;
    *--s = static_cast<char>(digit);
    u /= base;
  }

  int pc = 0;
  if (neg) {
    if (width != 0 && (pad & kPadZero)) {
      // Zero fill: the sign goes first, before the zeros.
      printchar(out, '-');
      ++pc;
      --width;
    } else {
      *--s = '-';
    }
  }
  return pc + prints(out, s, width, pad);
}

// Walks the format, taking one value from args per conversion (none for %%
// and for unknown conversion characters). Returns the characters written;
// into a buffer it also stores a NUL, not counted.
int print(char **out, const char *format, va_list args) {
  int pc = 0;

  // A null format is taken as an empty one.
  if (format == nullptr) {
    format = "";
  }

  for (; *format != '\0'; ++format) {
    if (*format != '%') {
      printchar(out, *format);
      ++pc;
      continue;
    }

    ++format;
    if (*format == '\0') {
      break;  // a lone '%' at the end is dropped
    }
    if (*format == '%') {
      printchar(out, '%');
      ++pc;
      continue;
    }

    int pad = 0;
    int width = 0;
    if (*format == '-') {
      ++format;
      pad = kPadRight;
    }
    while (*format == '0') {
      ++format;
      pad |= kPadZero;
    }
    for (; *format >= '0' && *format <= '9'; ++format) {
      width = width * 10 + (*format - '0');
      if (width > kWidthMax) {
        width = kWidthMax;
      }
    }

    if (*format == '\0') {
      break;  // unfinished conversion: nothing written or consumed
    }

    switch (*format) {
      case 's': {
        const char *s = va_arg(args, const char *);
        pc += prints(out, (s != nullptr) ? s : "(null)", width, pad);
        break;
      }
      case 'd':
        pc += printi(out, va_arg(args, int), 10, 1, width, pad, 'a');
        break;
      case 'u':
        pc += printi(out, va_arg(args, int), 10, 0, width, pad, 'a');
        break;
      case 'x':
        pc += printi(out, va_arg(args, int), 16, 0, width, pad, 'a');
        break;
      case 'X':
        pc += printi(out, va_arg(args, int), 16, 0, width, pad, 'A');
        break;
      case 'c': {
        // A NUL character makes an empty text: only the fill appears.
        char scr[2];
        scr[0] = static_cast<char>(va_arg(args, int));
        scr[1] = '\0';
        pc += prints(out, scr, width, pad);
        break;
      }
      default:
        // Unknown conversion: dropped with its flags and width.
        break;
    }
  }

  if (out != nullptr && *out != nullptr) {
    **out = '\0';
  }
  return pc;
}

}  // namespace

extern "C" int KX_PUBLIC(putchar)(int c) {
  uart0Putch(static_cast<char>(c));
  return c & 0xFF;
}

// Sends s without adding a newline; returns the last byte sent, or 0 for an
// empty string. A null pointer is taken as an empty string.
extern "C" int KX_PUBLIC(puts)(char *s) {
  int last = 0;
  if (s != nullptr) {
    for (; *s != '\0'; ++s) {
      last = KX_PUBLIC(putchar)(*s);
    }
  }
  return last;
}

extern "C" int KX_PUBLIC(printf)(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int pc = print(nullptr, format, args);
  va_end(args);
  return pc;
}

// Stores through a local copy of out, so the caller's pointer stays put.
// The buffer receives the count + 1 bytes (the NUL).
extern "C" int KX_PUBLIC(sprintf)(char *out, const char *format, ...) {
  char *cursor = out;
  va_list args;
  va_start(args, format);
  const int pc = print(&cursor, format, args);
  va_end(args);
  return pc;
}
