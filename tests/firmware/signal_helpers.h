// Helpers of the pin-command tests: the simulated time at which T0TC took a
// value, and a reference decoder of asynchronous serial frames from a net's
// edges, written from the line format rather than from the firmware.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "firmware_fixture.h"

namespace fwtest {

inline constexpr std::uint32_t kTimerPC = 0x10;        // TnPC
inline constexpr std::uint64_t kT0TicksPerCount = 15;  // T0PR + 1 after init_kalvex

// The time at which T0TC became `value` (a value at or before its count
// now), to within one PCLK tick.
inline Time time_of_t0tc(sim::Board& board, std::uint32_t value) {
  const std::uint32_t tc = board.timer(0).read(kTimerTC);
  const std::uint32_t pc = board.timer(0).read(kTimerPC);
  const Time pclk = kSecond / kPclkHz;  // rounded down: below 1 ns of error over 15 ticks
  return board.now() - pc * pclk - static_cast<Time>(tc - value) * kMicrosecond;
}

struct Frame {
  std::uint8_t byte;
  Time start;    // leading edge of the start bit
  bool stop_ok;  // the (first) stop bit was at the idle level
};

// Decodes frames of 8 data bits LSB first from `log`, idle high when
// `idle_high`: each start bit's leading edge, then every bit sampled at its
// middle, `bit` apart; the first stop bit is checked.
inline std::vector<Frame> decode_frames(const EdgeLog& log, Time from, Time to, Time bit, bool idle_high) {
  std::vector<Frame> out;
  const auto edges = log.between(from, to);
  Time busy_until = from;
  for (const Edge& e : edges) {
    if (e.t < busy_until || e.level == idle_high) continue;
    // A start bit must still be there at its middle.
    if (log.level_at(e.t + bit / 2) == idle_high) continue;
    std::uint8_t byte = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (log.level_at(e.t + bit / 2 + (i + 1) * bit) == idle_high) byte |= static_cast<std::uint8_t>(1u << i);
    const bool stop_ok = log.level_at(e.t + bit / 2 + 9 * bit) == idle_high;
    out.push_back({byte, e.t, stop_ok});
    busy_until = e.t + bit / 2 + 9 * bit;
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(const std::vector<Frame>& frames) {
  std::vector<std::uint8_t> b;
  for (const Frame& f : frames) b.push_back(f.byte);
  return b;
}

}  // namespace fwtest
