// The byte lanes of a peripheral access: what a byte or halfword read sees
// of a word register, and what a byte or halfword store reaches it as
// (zero-extended, in its lane, as the APB bridge does for the byte-wide
// registers of the UART and others). Shared by both engines' bus paths.
#pragma once
#include <cstdint>

#include "chip/bus_device.h"

namespace sim::bus_lanes {

inline constexpr std::uint32_t kWordBytes = 4;

// The part of a register value `v` that an access of `size` bytes at `off` sees.
inline std::uint32_t lane(std::uint32_t v, std::uint32_t off, unsigned size) {
  if (size >= kWordBytes) return v;
  const unsigned shift = (off & (kWordBytes - 1)) * 8;
  return static_cast<std::uint32_t>((v >> shift) & ((1ull << (size * 8)) - 1));
}

inline std::uint32_t read(BusDevice& p, std::uint32_t off, unsigned size) {
  return lane(p.read(off & ~(kWordBytes - 1)), off, size);
}

inline void write(BusDevice& p, std::uint32_t off, std::uint32_t value) {
  p.write(off & ~(kWordBytes - 1), value << ((off & (kWordBytes - 1)) * 8));
}

}  // namespace sim::bus_lanes
