/*
 * spi - a 25LC040-like EEPROM on SPI (chip select on logical pin 14, clock
 * 11, data in 12, data out 13), mode 0, most significant bit first: sets
 * the write latch, writes four bytes, polls the status register until the
 * write cycle ends and reads the bytes back.
 */
#include "kx_hwlib.h"

#define CS 14
#define CLK 11
#define MOSI 12 /* data into the EEPROM */
#define MISO 13 /* data out of it */
#define MSB_FIRST_CLOCK_LOW 0
#define WREN 0x06
#define WRITE 0x02
#define READ 0x03
#define RDSR 0x05
#define WIP 0x01 /* status: write in progress */
#define ADDRESS 0x20
#define NONE -1

static char wren[] = {WREN};
static char write[] = {WRITE, ADDRESS, 'S', 'P', 'I', '!'};
static char status[1];
static char back[5];

int main(void) {
  init_kalvex();
  SPImode = MSB_FIRST_CLOCK_LOW;

  SPIOUT(CS, MOSI, CLK, sizeof wren, wren);
  SPIOUT(CS, MOSI, CLK, sizeof write, write);
  int polls = 0;
  do {
    SPIIN(CS, MISO, CLK, MOSI, RDSR, NONE, NONE, 1, status);
    ++polls;
  } while (status[0] & WIP);
  SPIIN(CS, MISO, CLK, MOSI, READ, ADDRESS, NONE, 4, back);
  printf("EEPROM holds: %s (write cycle %s)\n", back, polls > 1 ? "polled" : "already over");
  for (;;) {
  }
}
