// VCD trace of chosen port-0 nets: 1 ns timescale, initial values at time 0
// in $dumpvars, one 1-bit wire per net, so GTKWave, PulseView and
// sigrok-cli read it. It subscribes to the nets and streams every change.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/time.h"
#include "pins/port0.h"

namespace sim {

class VcdWriter {
 public:
  // Opens `path` (std::runtime_error with the reason when it cannot) and
  // writes the header with the nets' current levels as time-0 values.
  // `names` gives each net's wire name (defaults to "P0.n").
  VcdWriter(const std::string& path, Port0& pins, const std::vector<int>& nets,
            const std::vector<std::string>& names = {});
  ~VcdWriter();

  // Writes the final time stamp and closes the file.
  void finish(Time end);

 private:
  void change(Time t, int slot, bool level);
  std::ofstream out_;
  std::string path_;
  std::vector<std::string> ids_;
  std::uint64_t last_ns_ = 0;
  std::vector<Connection> connections_;
  bool finished_ = false;
};

}  // namespace sim
