// Running sigrok-cli's protocol decoders on a VCD file from a test: the
// independent check of a protocol signal beside our own parts.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "common/host_programs.h"

namespace sigrok {

// Output of a shell command and its exit status; nullopt when it cannot run.
inline std::optional<std::pair<int, std::string>> run_command(const std::string& cmd) {
  FILE* p = ::popen(host_programs::bounded(cmd).c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
}

// A path in TMPDIR (or /tmp) unique to this process.
inline std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/sigrok_test_" + std::to_string(::getpid()) + "_" + name;
}

// Removes the file when the test ends, however it ends.
struct TempFile {
  std::string path;
  ~TempFile() { std::remove(path.c_str()); }
};

// Bytes from sigrok-cli's "-A uart=rx-data" lines in hex format, one
// annotation a line, e.g. "uart-1: 4F". Other lines (notices on stderr)
// are passed over; the caller shows the whole output on a mismatch.
inline std::string parse_rx_data(const std::string& text) {
  static const std::string kPrefix = "uart-";
  std::string bytes;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(": ");
    if (line.compare(0, kPrefix.size(), kPrefix) != 0 || colon == std::string::npos) continue;
    const std::string value = line.substr(colon + 2);
    std::size_t used = 0;
    const unsigned long v = std::stoul(value, &used, 16);
    EXPECT_EQ(used, value.size()) << line;
    EXPECT_LE(v, 0xFFu) << line;
    bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

// Decodes the UART line `channel` of the VCD file (1 ns timescale) at
// `baud` (inverted levels when `invert`); the received bytes, or nullopt
// with a failure recorded when sigrok-cli fails. The input is downsampled
// to about 200 samples a bit: sigrok-cli expands a VCD to one sample per
// time unit, which at slow rates would take seconds.
inline std::optional<std::string> decode_uart(const std::string& vcd_path, const std::string& channel, unsigned baud,
                                              bool invert = false) {
  constexpr unsigned kSamplesPerBit = 200;
  constexpr unsigned long kVcdUnitsPerSecond = 1000000000ul;
  const unsigned long downsample =
      std::max(1ul, kVcdUnitsPerSecond / (static_cast<unsigned long>(baud) * kSamplesPerBit));
  const std::string cmd = "sigrok-cli -I vcd:downsample=" + std::to_string(downsample) + " -i '" + vcd_path +
                          "' -P uart:rx=" + channel + ":baudrate=" + std::to_string(baud) +
                          (invert ? ":invert_rx=yes" : "") + ":format=hex -A uart=rx-data 2>&1";
  const auto result = run_command(cmd);
  if (!result) {
    ADD_FAILURE() << "cannot run: " << cmd;
    return std::nullopt;
  }
  if (result->first != 0) {
    ADD_FAILURE() << cmd << "\n" << result->second;
    return std::nullopt;
  }
  return parse_rx_data(result->second);
}

}  // namespace sigrok
