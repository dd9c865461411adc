// Simulated time. Everything in the simulator runs on this clock, never on
// the wall clock: the same image and inputs always give the same trace.
#pragma once
#include <cstdint>
#include <limits>

namespace sim {

// Picoseconds since power-on. 2^64 ps is about 213 days of simulated time.
using Time = std::uint64_t;

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1000;
inline constexpr Time kMicrosecond = 1000 * kNanosecond;
inline constexpr Time kMillisecond = 1000 * kMicrosecond;
inline constexpr Time kSecond = 1000 * kMillisecond;
inline constexpr Time kTimeNever = std::numeric_limits<Time>::max();

inline constexpr double to_seconds(Time t) { return static_cast<double>(t) / static_cast<double>(kSecond); }

}  // namespace sim
