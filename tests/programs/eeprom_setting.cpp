/*
 * eeprom_setting - keeps a setting in an I2C EEPROM between runs: a run
 * counter at address 0 of a 24C02 (device address 0x50, SDA on L8, SCL on
 * L9). It reads the counter (a blank device reads 0xFF: never run), adds
 * one, writes it back, waits for the write cycle by acknowledge polling and
 * prints "run N".
 */
#include "kx_hwlib.h"

#define SDA 8
#define SCL 9
#define EEPROM 0xA0  /* 0x50 << 1 */
#define SETTING 0x00 /* its word address */
#define BLANK 0xFF
#define FAST_MODE_DELAY 4 /* I2Cdelay for a 400 kHz device at 60 MHz */
#define ABSENT -1

int main(void) {
  char value[1];
  char write[2];

  init_kalvex();
  I2Cdelay = FAST_MODE_DELAY;

  value[0] = BLANK;
  I2CIN(SDA, SCL, EEPROM, SETTING, ABSENT, ABSENT, ABSENT, ABSENT, 1, value);
  const int runs = (value[0] == BLANK ? 0 : value[0]) + 1;

  write[0] = SETTING;
  write[1] = (char)runs;
  if (!I2COUT(SDA, SCL, EEPROM, 2, write)) {
    printf("no EEPROM at 0x50\r\n");
  } else {
    while (!I2COUT(SDA, SCL, EEPROM, 0, write)) {
    }
    printf("run %d\r\n", runs);
  }
  for (;;) {
  }
}
