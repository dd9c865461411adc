/*
 * kx_pll.h - the PLL's feed sequence, shared by the board initialisation
 * and the flash writer, which stops and restarts the PLL (internal to
 * libarm7).
 */
#ifndef KX_PLL_H
#define KX_PLL_H

#include "lpc2103_regs.h"

namespace kx {

/* A write to PLLCON or PLLCFG takes effect only after this sequence. */
inline void pll_feed() {
  PLLFEED = PLLFEED_FIRST;
  PLLFEED = PLLFEED_SECOND;
}

}  // namespace kx

#endif /* KX_PLL_H */
