// The LPC2103's memory map as the simulator lays it out. Any address
// outside these ranges (and outside the peripheral windows) is unmapped,
// so an access there aborts as on the chip. Flash is read-only to the core
// (the chip writes it only through the boot ROM's programming entry): a
// store to it aborts too, so that a stray store is never silently lost.
#pragma once
#include <cstdint>

namespace sim::memory_map {

inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 32 * 1024;
inline constexpr std::uint32_t kRamBase = 0x40000000;
inline constexpr std::uint32_t kRamSize = 8 * 1024;
inline constexpr std::uint32_t kBootRomBase = 0x7FFFE000;
inline constexpr std::uint32_t kBootRomSize = 8 * 1024;
// Where a function called from the host returns to: a word of the boot ROM
// holding a branch to itself, watched by the CPU.
inline constexpr std::uint32_t kReturnTrap = 0x7FFFFF00;

inline constexpr bool in_flash(std::uint32_t a, std::uint32_t n) { return a < kFlashSize && n <= kFlashSize - a; }
inline constexpr bool in_ram(std::uint32_t a, std::uint32_t n) {
  return a >= kRamBase && a - kRamBase < kRamSize && n <= kRamSize - (a - kRamBase);
}

}  // namespace sim::memory_map
