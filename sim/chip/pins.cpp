/*
 * Translates between pin names and port-0 numbers. parse_pin() handles the logical names itself
 * and leaves the rest to parse_port_pin(), while pin_label() goes the other way with the help of
 * logical_of().
 */
#include "chip/pins.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace sim::chip {

int logical_of(int pin) {
  for (int n = 0; n < kLogicalPinCount; ++n)
    if (kLogicalPins[static_cast<std::size_t>(n)] == pin) return n;
  return -1;
}

int parse_port_pin(const std::string& text) {
  std::string s;
  for (char c : text) s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (s == "TXD0") return kTxd0Pin;
  if (s == "RXD0") return kRxd0Pin;
  if (s.rfind("P0.", 0) == 0) s = s.substr(3);
  // Two digits at most keep std::stoi() within range, and the check below then limits the value:
  // "P0.31" gives 31, "32" gives -1.
  if (s.empty() || s.size() > 2 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return -1;
  const int n = std::stoi(s);
  return n < kPortPins ? n : -1;
}

int parse_pin(const std::string& text) {
  std::string u;
  for (char c : text) u.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // An L with a digit after it is settled here: "L4" gives port pin 20, and "L24" throws at once
  // with the logical range in its message.
  if (u.size() >= 2 && u[0] == 'L' && std::isdigit(static_cast<unsigned char>(u[1]))) {
    const std::string digits = u.substr(1);
    if (digits.size() <= 2 && digits.find_first_not_of("0123456789") == std::string::npos) {
      const int n = std::stoi(digits);
      if (n < kLogicalPinCount) return logical_pin(n);
    }
    throw std::invalid_argument("unknown pin '" + text + "': logical pins are L0 to L23");
  }
  const int p = parse_port_pin(text);
  if (p < 0) throw std::invalid_argument("unknown pin '" + text + "': use 0-31, P0.0-P0.31, TXD0, RXD0 or L0-L23");
  return p;
}

std::string pin_label(int pin) {
  std::string s = "P0." + std::to_string(pin);
  if (pin == kTxd0Pin) return s + " (TXD0)";
  if (pin == kRxd0Pin) return s + " (RXD0)";
  const int n = logical_of(pin);
  return n >= 0 ? s + " (L" + std::to_string(n) + ")" : s;
}

}  // namespace sim::chip
