/*
 * serial.cpp - settings of the serial commands.
 */
#include "kx_hwlib.h"

extern "C" {

/* Initialised data: each variable takes a whole word, so the data area has
   the same size (84 bytes in all) whatever order the linker gives it. */
alignas(4) int SERbauds[17] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19200};
alignas(4) U8 lastSERpin = 0xFF;
alignas(4) int SERINtimeout = 500000;

}  // extern "C"
