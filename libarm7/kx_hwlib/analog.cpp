/*
 * analog.cpp - configAD and AD: the 10-bit converter's eight channels, one
 * software-started conversion at a time.
 */
#include "kx_clock.h"
#include "kx_hwlib.h"
#include "lpc2103_regs.h"

namespace {

/* Channels 3 to 5 have their pin-select field in PINSEL0. */
constexpr unsigned FIRST_PINSEL0_CHANNEL = 3;
constexpr unsigned PINSEL0_CHANNELS = 3;

/* Converter clock PCLK / (CLKDIV + 1) = 3 MHz, below the chip's 4.5 MHz. */
constexpr unsigned AD_CLKDIV = 4;
constexpr unsigned AD_MAX_CLOCK_HZ = 4500000;
static_assert(kx::PCLK_HZ / (AD_CLKDIV + 1) == 3000000 && kx::PCLK_HZ / (AD_CLKDIV + 1) <= AD_MAX_CLOCK_HZ,
              "converter clock");

/* Channel select, divider, converter on; no burst, 11 clocks. */
constexpr unsigned AD_SETUP = (AD_CLKDIV << AD0CR_CLKDIV_SHIFT) | AD0CR_PDN;
constexpr unsigned AD_START = AD_SETUP | (AD0CR_START_NOW << AD0CR_START_SHIFT);
static_assert(AD_SETUP == 0x200400 && AD_START == 0x1200400, "AD0CR values");

constexpr unsigned LOW_HALF = 0xFFFF;

/* Channels 0 to 7, one entry of adPinMap each. */
constexpr unsigned CHANNELS = sizeof adPinMap / sizeof adPinMap[0];
static_assert(CHANNELS == 8, "eight channels");
constexpr bool channel_ok(int channel) { return static_cast<unsigned>(channel) < CHANNELS; }

/* What AD returns for a channel it refuses: no conversion gives it (a
   result is 0 to 65535). */
constexpr int AD_REFUSED = -1;

}  // namespace

extern "C" {

void configAD(int channel) {
  if (!channel_ok(channel)) return;
  if (static_cast<unsigned>(channel) - FIRST_PINSEL0_CHANNEL < PINSEL0_CHANNELS)
    PINSEL0 = PINSEL0 | static_cast<unsigned>(adPinMap[channel]);
  else
    PINSEL1 = PINSEL1 | static_cast<unsigned>(adPinMap[channel]);
}

int AD(int channel) {
  /* A select bit above bit 7 would land in other fields of AD0CR. */
  if (!channel_ok(channel)) return AD_REFUSED;
  const unsigned select = 1u << channel;
  AD0CR = AD_SETUP + select;
  AD0CR = AD_START + select;
  while (static_cast<int>(AD0GDR) >= 0) {
  }
  return static_cast<int>(AD0GDR & LOW_HALF);
}

}  // extern "C"
