/*
 * i2c - a 24C02-like EEPROM and an LM75-like thermometer on one I2C bus
 * (SDA on logical pin 8, SCL on pin 9): writes a word into the EEPROM,
 * waits out its write cycle by acknowledge polling, reads the word back,
 * then reads the temperature register through a repeated start.
 */
#include "kx_hwlib.h"

#define SDA 8
#define SCL 9
#define EEPROM 0xA0 /* 0x50 in bits 7..1 */
#define SENSOR 0x90 /* 0x48 in bits 7..1 */
#define WORD_ADDRESS 0x10
#define TEMPERATURE 0x00  /* the sensor's pointer register */
#define FAST_MODE_DELAY 4 /* I2Cdelay for a 400 kHz device at 60 MHz */
#define ABSENT -1

static char page[] = {WORD_ADDRESS, 'b', 'o', 'a', 'r', 'd'};
static char back[6];
static char temp[2];

int main(void) {
  init_kalvex();
  I2Cdelay = FAST_MODE_DELAY;

  if (!I2COUT(SDA, SCL, EEPROM, sizeof page, page)) {
    printf("no EEPROM at 0x50\n");
  } else {
    while (!I2COUT(SDA, SCL, EEPROM, 0, page)) {
    }
    I2CIN(SDA, SCL, EEPROM, WORD_ADDRESS, ABSENT, ABSENT, ABSENT, ABSENT, 5, back);
    printf("EEPROM holds: %s\n", back);
  }
  I2CIN(SDA, SCL, SENSOR, TEMPERATURE, ABSENT, ABSENT, ABSENT, ABSENT, 2, temp);
  /* Whole degrees in the first byte, half a degree in bit 7 of the second. */
  printf("temperature: %d.%d C\n", (signed char)temp[0], (temp[1] & 0x80) ? 5 : 0);
  for (;;) {
  }
}
