/*
 * onewire - a DS18B20-like thermometer on logical pin 5: starts a
 * conversion for every device on the line (SKIP ROM, CONVERT T), waits the
 * 750 ms a 12-bit conversion takes, then reads the scratchpad and shows
 * the temperature in sixteenths of a degree.
 */
#include "kx_hwlib.h"

#define PIN 5
#define SKIP_ROM 0xCC
#define CONVERT_T 0x44
#define READ_SCRATCHPAD 0xBE
#define CONVERSION_MS 750
#define NONE -1

static char convert[] = {SKIP_ROM, CONVERT_T};
static char scratchpad[9];

int main(void) {
  init_kalvex();
  if (!OWOUT(PIN, sizeof convert, convert)) {
    printf("no device on pin %d\n", PIN);
  } else {
    WAIT(CONVERSION_MS);
    OWIN(PIN, SKIP_ROM, READ_SCRATCHPAD, NONE, NONE, NONE, NONE, sizeof scratchpad, scratchpad);
    const int raw = (short)(scratchpad[0] | scratchpad[1] << 8);
    printf("temperature: %d/16 C (%d.%04d C)\n", raw, raw >> 4, (raw & 15) * 625);
  }
  for (;;) {
  }
}
