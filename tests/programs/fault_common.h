/*
 * fault_common.h - start of every fault test program: the board comes up
 * and the banner shows each (re)start on the console.
 */
#ifndef FAULT_COMMON_H
#define FAULT_COMMON_H

#include "kx_hwlib.h"
#include "lpc2103_regs.h"

inline void fault_program_start() {
  init_kalvex();
  printf("\nbeginning of program");
}

#endif /* FAULT_COMMON_H */
