// Each call passes an argument that its conversion does not take.
#include "kx_hwlib.h"

void mismatched(char *buf, const char *text) {
  printf("%d\n", text);      // a pointer for %d
  printf("%s\n", 42);        // an int for %s
  sprintf(buf, "%x %x", 1);  // one value short
}
