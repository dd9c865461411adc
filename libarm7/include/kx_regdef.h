/*
 * kx_regdef.h - definitions of the working globals that the pin commands
 * leave behind (declared in kx_globals.h). Included by exactly one file of
 * the library, kx_hwlib/lists.cpp.
 */
#ifndef KX_REGDEF_H
#define KX_REGDEF_H

#include "kx_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

volatile int scratch; /* busy-wait counter: every step is a memory access */
int lindex;
int mb_accum;
int mb_operand;
int next; /* declared beside the others; nothing uses it */

#ifdef __cplusplus
}
#endif

#endif /* KX_REGDEF_H */
