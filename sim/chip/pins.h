// The LPC2103's port-0 pins as the board uses them, kept once: the logical
// pin map of the pin commands (logical pin n is this port-0 pin, as the
// firmware's gpioPinMap has it), the serial pins and pin naming.
#pragma once
#include <array>
#include <cstddef>
#include <string>

namespace sim::chip {

inline constexpr int kPortPins = 32;
inline constexpr int kLogicalPinCount = 24;
inline constexpr std::array<int, kLogicalPinCount> kLogicalPins = {9,  8,  30, 21, 20, 29, 4,  5,  6,  7,  13, 19,
                                                                   18, 17, 16, 15, 22, 23, 24, 10, 11, 12, 25, 26};
inline constexpr int kTxd0Pin = 0;  // P0.0
inline constexpr int kRxd0Pin = 1;  // P0.1

// The port-0 pin of logical pin n (0..23).
constexpr int logical_pin(int n) { return kLogicalPins.at(static_cast<std::size_t>(n)); }
// The logical pin on port-0 pin `pin`, or -1.
int logical_of(int pin);

// Parses a port pin's own name: "P0.9", "9", "TXD0", "RXD0"
// (case-insensitive). -1 when unknown.
int parse_port_pin(const std::string& text);
// Parses a pin name: a port pin's own name or a logical "L0".."L23"
// (case-insensitive). Throws std::invalid_argument naming the text and the
// accepted forms for anything else.
int parse_pin(const std::string& text);
// "P0.20 (L4)", "P0.0 (TXD0)" or "P0.2".
std::string pin_label(int pin);

}  // namespace sim::chip
