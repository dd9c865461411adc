// sigrok-cli as an independent check of what went over the wire: the test
// traces the bus nets to a VCD file and hands it to sigrok-cli's protocol
// decoders, whose annotations it then compares with what the command sent.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "bus_fixture.h"
#include "common/sigrok_cli.h"
#include "trace/vcd.h"

namespace fwtest {

using sigrok::run_command;

// A VCD trace of some nets, in a temporary file removed when done.
class VcdCapture {
 public:
  VcdCapture(sim::Board& board, const std::vector<int>& nets, const std::vector<std::string>& names,
             const std::string& tag)
      : board_(board) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/bus_sigrok_" + std::to_string(::getpid()) + "_" + tag + ".vcd";
    writer_ = std::make_unique<sim::VcdWriter>(path_, board.pins(), nets, names);
  }
  ~VcdCapture() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }
  // Ends the trace at the board's time; the file is then complete.
  const std::string& finish() {
    if (writer_) {
      writer_->finish(board_.now());
      writer_.reset();
    }
    return path_;
  }

 private:
  sim::Board& board_;
  std::string path_;
  std::unique_ptr<sim::VcdWriter> writer_;
};

// The annotation texts of `decoder` ("i2c", "spi", ...) for the VCD at
// `path`: each line "DECODER-N: TEXT" gives TEXT. `options` is the whole
// -P value after the decoder's name (e.g. ":scl=SCL:sda=SDA"); `samplerate`
// downsampling keeps sigrok-cli fast on our 1 ns traces.
inline std::vector<std::string> sigrok_annotations(const std::string& path, const std::string& pd_chain,
                                                   const std::string& annotations, unsigned downsample,
                                                   std::string* raw = nullptr) {
  const std::string cmd = "sigrok-cli -I vcd:downsample=" + std::to_string(downsample) + " -i '" + path + "' -P " +
                          pd_chain + " -A " + annotations + " 2>&1";
  const auto r = run_command(cmd);
  std::vector<std::string> out;
  if (!r) return out;
  if (raw) *raw = cmd + "\n" + r->second;
  std::istringstream in(r->second);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(": ");
    const auto dash = line.find('-');
    if (colon == std::string::npos || dash == std::string::npos || dash > colon) continue;
    out.push_back(line.substr(colon + 2));
  }
  return out;
}

}  // namespace fwtest

namespace fwtest {

// sigrok's i2c annotations (start, repeated start, stop, addresses, data,
// ACK/NACK) as our I2C events: an address comes back as its byte on the
// wire (address << 1 | R/W).
inline std::vector<I2cEvent> sigrok_i2c_events(const std::vector<std::string>& lines) {
  std::vector<I2cEvent> out;
  for (const std::string& l : lines) {
    auto value_after = [&](const std::string& prefix) {
      return static_cast<std::uint8_t>(std::stoul(l.substr(prefix.size()), nullptr, 16));
    };
    if (l.rfind("Start", 0) == 0) {
      out.push_back(i2c_start_event());
    } else if (l == "Stop") {
      out.push_back(i2c_stop_event());
    } else if (l.rfind("Address write: ", 0) == 0) {
      out.push_back(i2c_byte(static_cast<std::uint8_t>(value_after("Address write: ") << 1), false));
    } else if (l.rfind("Address read: ", 0) == 0) {
      out.push_back(i2c_byte(static_cast<std::uint8_t>(value_after("Address read: ") << 1 | 1), false));
    } else if (l.rfind("Data write: ", 0) == 0) {
      out.push_back(i2c_byte(value_after("Data write: "), false));
    } else if (l.rfind("Data read: ", 0) == 0) {
      out.push_back(i2c_byte(value_after("Data read: "), false));
    } else if ((l == "ACK" || l == "NACK") && !out.empty() && out.back().kind == I2cEvent::Byte) {
      out.back().ack = l == "ACK";
    }
  }
  return out;
}

inline const char* kSigrokI2cAnnotations =
    "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write";

}  // namespace fwtest
