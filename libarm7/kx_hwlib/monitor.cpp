/*
 * monitor.cpp - line input from the console and the memory monitor.
 *
 * getline reads one line from the UART0 receive ring; breakpoint reads
 * lines until one begins with '^' and dumps eight words of memory for each
 * line that begins with '@'. Everything goes through the console driver and
 * printf, so it needs the UART0 receive interrupt: called with IRQs masked,
 * getline waits for ever.
 */
#include "kx_hwlib.h"

extern "C" {

char line[256];
int save4dump;

}  // extern "C"

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kBackspace = 8;
constexpr char kTab = 9;
constexpr char kBlank = 0x20;

constexpr char kCmdLabel = ':';
constexpr char kCmdBang = '!';
constexpr char kCmdQuote = '"';
constexpr char kCmdDump = '@';
constexpr char kCmdLeave = '^';

constexpr int kLineSize = sizeof line;
constexpr int kDumpWords = 8;
constexpr int kDumpBytes = kDumpWords * 4;
// The lowest address a dump starts at.
constexpr int kDumpLowest = 0x4000;
constexpr unsigned kWordAlign = ~3u;

char truncatedWarning[] = "-WARNING Line truncated\n";

bool is_command(char c) { return c == kCmdLabel || c == kCmdBang || c == kCmdQuote || c == kCmdDump || c == kCmdLeave; }

char next_char() {
  int c;
  while ((c = uart0Getch()) == -1) {
  }
  return static_cast<char>(c);
}

}  // namespace

extern "C" {

/* A line longer than the buffer keeps its first max_len - 1 characters and
   draws the warning. A buffer of no room at all (max_len < 1) has no place
   even for the terminating NUL: the line is read and dropped, nothing is
   stored, and the warning comes if the line was not empty. */
int getline(char *buf, int max_len) {
  int i = 0;
  bool lineTruncated = false;
  for (;;) {
    char c = next_char();
    if (c == kCR || c == kLF) break;
    if (c == kBackspace) {
      if (i > 0) --i;
      continue;
    }
    if (c == kTab) c = kBlank;
    if (max_len < 1) {
      lineTruncated = true;
      continue;
    }
    buf[i] = c;
    if (++i >= max_len) {
      --i;
      lineTruncated = true;
    }
  }
  if (max_len < 1) {
    if (lineTruncated) uart0Puts(truncatedWarning);
    return 0;
  }
  buf[i] = 0;
  if (lineTruncated) uart0Puts(truncatedWarning);
  if (!is_command(buf[0])) {
    puts(buf);
    putchar(kLF);
  }
  return i;
}

int hexdigit(char c) {
  const int v = static_cast<unsigned char>(c);
  if (v <= '9') return v - '0';
  return (v & 0x4F) - 0x37;
}

void dumpmem(char *buf) {
  unsigned int address = 0;
  if (buf[1] != 0) {
    for (const char *p = buf + 1; static_cast<unsigned char>(*p) > kBlank; ++p)
      address = address * 16 + static_cast<unsigned int>(hexdigit(*p));
    address &= kWordAlign;
  } else {
    address = static_cast<unsigned int>(save4dump) + kDumpBytes;
  }
  // Compared as signed: the upper half of the map counts as negative and
  // ends here too, so a dump never starts in the peripherals.
  if (static_cast<int>(address) < kDumpLowest) address = kDumpLowest;
  // No test that the words are memory: an address outside the map gives
  // a data abort, as on the chip.
  const volatile unsigned int *word = reinterpret_cast<const volatile unsigned int *>(address);
  for (int n = 0; n < kDumpWords; ++n) printf("%08X ", word[n]);
  save4dump = static_cast<int>(address);
  putchar(kLF);
}

void breakpoint(void) {
  for (;;) {
    getline(line, kLineSize);
    if (line[0] == kCmdDump)
      dumpmem(line);
    else if (line[0] == kCmdLeave)
      return;
  }
}

}  // extern "C"
