/*
 * kx_wrflash.cpp - state of the flash writer.
 */
#include "kx_hwlib.h"

extern "C" {

/* Sector that the last WriteFlash erased or found erased; 0xFF matches no
   sector. A whole word of the data area (see kx_hwlib/serial.cpp). */
alignas(4) char sector_erased = static_cast<char>(0xFF);

}  // extern "C"
