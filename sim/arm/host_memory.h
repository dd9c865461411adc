// Little-endian host memory, a fixed size (1, 2 or 4 bytes) at a time,
// with no library call: the engine's and its bus's reads and writes of
// mapped memory.
#pragma once
#include <cstdint>
#include <cstring>

namespace sim::arm {

inline std::uint32_t host_get(const std::uint8_t* p, unsigned size) {
  if (size == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  if (size == 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  return *p;
}

inline void host_put(std::uint8_t* p, unsigned size, std::uint32_t value) {
  if (size == 4) {
    std::memcpy(p, &value, 4);
  } else if (size == 2) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else {
    *p = static_cast<std::uint8_t>(value);
  }
}

}  // namespace sim::arm
