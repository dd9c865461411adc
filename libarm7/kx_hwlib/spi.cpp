/*
 * spi.cpp - settings of the SPI commands.
 */
#include "kx_hwlib.h"

extern "C" {

/* Bit 0: least significant bit first; bit 1: clock rests high. A whole
   word of the data area (see serial.cpp). */
alignas(4) U8 SPImode = 1;

}  // extern "C"
