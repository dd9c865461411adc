/*
 * kx_pins.h - the logical pin numbers the pin commands accept (internal to
 * libarm7): 0 to 23, one entry of gpioPinMap each. A command refuses any
 * other number before it reads the table or touches a pin, in its own way
 * of reporting a failure.
 */
#ifndef KX_PINS_H
#define KX_PINS_H

#include "kx_globals.h"

namespace kx {

constexpr unsigned LOGICAL_PINS = sizeof gpioPinMap / sizeof gpioPinMap[0];
static_assert(LOGICAL_PINS == 24, "logical pins 0 to 23");

/* Negative numbers wrap to large unsigned ones and fail too. */
constexpr bool pin_ok(int pin) { return static_cast<unsigned>(pin) < LOGICAL_PINS; }

}  // namespace kx

#endif /* KX_PINS_H */
