// Every conversion the library supports, with the argument it takes.
#include "kx_hwlib.h"

void matched(char *buf, const char *text, unsigned int word) {
  printf("%d %u %x %X %c %s %% %-5d|%05d|%8s\n", -1, word, word, word, 'A', text, 42, -42, text);
  sprintf(buf, "%08X ", word);
}
