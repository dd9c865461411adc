// The ARM7TDMI-S's program status register fields, its modes and its
// exception vectors: one set of names for both engines, the run loop and
// the debugger.
#pragma once
#include <cstdint>

namespace sim {

// CPSR (and SPSR) fields.
namespace cpsr {
inline constexpr std::uint32_t kFlagN = 1u << 31;
inline constexpr std::uint32_t kFlagZ = 1u << 30;
inline constexpr std::uint32_t kFlagC = 1u << 29;
inline constexpr std::uint32_t kFlagV = 1u << 28;
inline constexpr std::uint32_t kIrqMask = 1u << 7;
inline constexpr std::uint32_t kFiqMask = 1u << 6;
inline constexpr std::uint32_t kThumb = 1u << 5;
inline constexpr std::uint32_t kModeMask = 0x1F;
inline constexpr std::uint32_t kModeUsr = 0x10;
inline constexpr std::uint32_t kModeFiq = 0x11;
inline constexpr std::uint32_t kModeIrq = 0x12;
inline constexpr std::uint32_t kModeSvc = 0x13;
inline constexpr std::uint32_t kModeAbt = 0x17;
inline constexpr std::uint32_t kModeUnd = 0x1B;
inline constexpr std::uint32_t kModeSys = 0x1F;
// The bits an ARMv4T core has (the flags and the control byte).
inline constexpr std::uint32_t kImplemented = 0xF00000FF;
}  // namespace cpsr

// Exception vectors.
namespace vector {
inline constexpr std::uint32_t kReset = 0x00;
inline constexpr std::uint32_t kUndefined = 0x04;
inline constexpr std::uint32_t kSwi = 0x08;
inline constexpr std::uint32_t kPrefetchAbort = 0x0C;
inline constexpr std::uint32_t kDataAbort = 0x10;
inline constexpr std::uint32_t kIrq = 0x18;
inline constexpr std::uint32_t kFiq = 0x1C;
}  // namespace vector

}  // namespace sim
