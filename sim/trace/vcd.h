// VCD trace of chosen port-0 nets: a timescale of 1 ns (default), 10 ns,
// 100 ns or 1 us, initial values at time 0 in $dumpvars, one 1-bit wire per
// net, so GTKWave, PulseView and sigrok-cli read it. Each change is written
// at its time rounded down to the timescale (so a pulse shorter than one
// unit may show as two changes at one time stamp, of which readers keep
// the last); sigrok-cli reads a coarse trace far faster. It subscribes to the nets and streams every change
// into an OutputFile (see io/output_file.h: a write error stops nothing by
// itself but is reported through the file's OutputSet).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/time.h"
#include "io/output_file.h"
#include "pins/port0.h"

namespace sim {

class VcdWriter {
 public:
  // Writes the header with the nets' current levels as time-0 values into
  // `out`, which must outlive the writer. `names` gives each net's wire
  // name (defaults to "P0.n").
  // `timescale` is one of kTimescales (std::invalid_argument otherwise).
  VcdWriter(OutputFile& out, Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names = {},
            Time timescale = kNanosecond);
  // The same into a file of its own, put in place by finish() (an
  // OutputError when it cannot be created or written).
  VcdWriter(const std::string& path, Port0& pins, const std::vector<int>& nets,
            const std::vector<std::string>& names = {}, Time timescale = kNanosecond);
  ~VcdWriter();

  // Writes the final time stamp (and, for a file of its own, puts it in
  // place).
  void finish(Time end);

 private:
  void header(Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names);
  void change(Time t, int slot, bool level);
  std::unique_ptr<OutputSet> own_;
  OutputFile& out_;
  std::vector<std::string> ids_;
  Time unit_ = kNanosecond;
  std::uint64_t last_tick_ = 0;
  std::vector<Connection> connections_;
  bool finished_ = false;
};

}  // namespace sim
