// 16-bit mono PCM WAV file writer, into an OutputFile (io/output_file.h).
// The header's sizes are filled in by finish(); on a destination that
// cannot seek (a pipe) they stay at their streaming value 0xFFFFFFFF.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "io/output_file.h"

namespace sim {

class WavWriter {
 public:
  // `out` must outlive the writer.
  WavWriter(OutputFile& out, unsigned sample_rate);
  // A file of its own, put in place by finish() (OutputError when it
  // cannot be created or written).
  WavWriter(const std::string& path, unsigned sample_rate);
  ~WavWriter();
  // A sample in -1..1 (clipped).
  void write(double sample);
  // Fills in the sizes (and, for a file of its own, puts it in place).
  void finish();

 private:
  std::string header(std::uint32_t riff_bytes, std::uint32_t data_bytes) const;
  std::unique_ptr<OutputSet> own_;
  OutputFile& out_;
  unsigned rate_;
  std::uint32_t samples_ = 0;
  bool finished_ = false;
};

}  // namespace sim
