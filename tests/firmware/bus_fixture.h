// Shared pieces of the bus command tests (I2C, SPI, 1-Wire): the pins they
// use, small decoders written from the protocols (not from our code) that
// read the recorded edges of the nets, and a helper that calls a library
// function with a buffer in RAM.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_fixture.h"

namespace fwtest {

inline std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

// Test buffers in the scratch RAM.
inline constexpr std::uint32_t kListAddr = kScratchRam;         // what a command sends
inline constexpr std::uint32_t kBufAddr = kScratchRam + 0x200;  // what it stores
inline constexpr std::uint8_t kUntouched = 0xEE;                // marks RAM a command must leave

// UART0's FIFO control (offset in the block): FIFOs on, receive interrupt
// at one byte, for tests that want the console interrupt at once.
inline constexpr std::uint32_t kU0FCR = 0x08;
inline constexpr std::uint32_t kFcrFifoTrigger1 = 0x01;

// One edge of one of several nets, merged in time order.
struct NetEdge {
  Time t;
  int line;  // index into the list of logs given to merge()
  bool level;
};

// The edges of several nets in [from, to], in time order; at the same time
// the earlier log in the list comes first (a clock before the data that a
// device changes on that very edge).
inline std::vector<NetEdge> merge(const std::vector<const EdgeLog*>& logs, Time from, Time to) {
  std::vector<NetEdge> all;
  for (std::size_t i = 0; i < logs.size(); ++i)
    for (const Edge& e : logs[i]->between(from, to)) all.push_back({e.t, static_cast<int>(i), e.level});
  std::stable_sort(all.begin(), all.end(),
                   [](const NetEdge& a, const NetEdge& b) { return a.t != b.t ? a.t < b.t : a.line < b.line; });
  return all;
}

// ---- I2C ----------------------------------------------------------------
struct I2cEvent {
  enum Kind { Start, Stop, Byte } kind;
  std::uint8_t value = 0;
  bool ack = false;
  bool operator==(const I2cEvent& o) const {
    return kind == o.kind && (kind != Byte || (value == o.value && ack == o.ack));
  }
};
inline I2cEvent i2c_start_event() { return {I2cEvent::Start}; }
inline I2cEvent i2c_stop_event() { return {I2cEvent::Stop}; }
inline I2cEvent i2c_byte(std::uint8_t v, bool ack) { return {I2cEvent::Byte, v, ack}; }

inline std::string to_string(const std::vector<I2cEvent>& events) {
  std::string s;
  char buf[16];
  for (const I2cEvent& e : events) {
    if (e.kind == I2cEvent::Start) s += "S ";
    if (e.kind == I2cEvent::Stop) s += "P ";
    if (e.kind == I2cEvent::Byte) {
      std::snprintf(buf, sizeof buf, "%02X%s ", e.value, e.ack ? "+" : "-");
      s += buf;
    }
  }
  return s;
}

// Start and stop conditions (SDA moving while SCL is high) and bytes: eight
// bits sampled on SCL's rising edges, the ninth rising edge the acknowledge
// (SDA low). A start (repeated or not) drops a partial byte.
inline std::vector<I2cEvent> decode_i2c(const EdgeLog& sda, const EdgeLog& scl, Time from, Time to) {
  std::vector<I2cEvent> out;
  bool sda_level = sda.level_at(from), scl_level = scl.level_at(from);
  unsigned bits = 0;
  std::uint8_t value = 0;
  for (const NetEdge& e : merge({&scl, &sda}, from, to)) {
    if (e.line == 1) {
      if (scl_level && sda_level != e.level) {
        out.push_back(e.level ? i2c_stop_event() : i2c_start_event());
        bits = 0;
        value = 0;
      }
      sda_level = e.level;
      continue;
    }
    scl_level = e.level;
    if (!e.level) continue;
    if (bits < 8) {
      value = static_cast<std::uint8_t>((value << 1) | (sda_level ? 1 : 0));
      ++bits;
    } else {
      out.push_back(i2c_byte(value, !sda_level));
      bits = 0;
      value = 0;
    }
  }
  return out;
}

// ---- SPI ----------------------------------------------------------------
// What happened on the lines during one command: chip-select edges, clock
// pulses (rising edges), and the data-out and data-in levels at each rising
// edge.
struct SpiTrace {
  std::vector<Edge> cs_edges;
  unsigned rising = 0;
  unsigned falling = 0;
  std::vector<bool> mosi_at_rise;
  std::vector<bool> miso_at_rise;
};

// `cs` may be null; `mosi` and `miso` too.
inline SpiTrace trace_spi(const EdgeLog* cs, const EdgeLog& clk, const EdgeLog* mosi, const EdgeLog* miso, Time from,
                          Time to) {
  SpiTrace t;
  if (cs) t.cs_edges = cs->between(from, to);
  for (const Edge& e : clk.between(from, to)) {
    if (!e.level) {
      ++t.falling;
      continue;
    }
    ++t.rising;
    if (mosi) t.mosi_at_rise.push_back(mosi->level_at(e.t));
    if (miso) t.miso_at_rise.push_back(miso->level_at(e.t));
  }
  return t;
}

// Bytes from bits, eight at a time.
inline std::vector<std::uint8_t> bytes_of(const std::vector<bool>& bits, bool lsb_first, std::size_t skip = 0) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = skip; i + 8 <= bits.size(); i += 8) {
    std::uint8_t v = 0;
    for (std::size_t k = 0; k < 8; ++k)
      if (bits[i + k]) v = static_cast<std::uint8_t>(v | (lsb_first ? 1u << k : 0x80u >> k));
    out.push_back(v);
  }
  return out;
}

// ---- 1-Wire ---------------------------------------------------------------
// The low pulses of a line: when each began and how long it lasted.
struct LowPulse {
  Time fall;
  Time length;
};
inline std::vector<LowPulse> low_pulses(const EdgeLog& line, Time from, Time to) {
  std::vector<LowPulse> out;
  bool have_fall = false;
  Time fall = 0;
  for (const Edge& e : line.between(from, to)) {
    if (!e.level) {
      fall = e.t;
      have_fall = true;
    } else if (have_fall) {
      out.push_back({fall, e.t - fall});
      have_fall = false;
    }
  }
  return out;
}

}  // namespace fwtest
