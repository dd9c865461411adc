// 16-bit mono PCM WAV file writer.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>

namespace sim {

class WavWriter {
 public:
  // std::runtime_error when the file cannot be created.
  WavWriter(const std::string& path, unsigned sample_rate);
  ~WavWriter();
  // A sample in -1..1 (clipped).
  void write(double sample);
  // Fills in the sizes and closes the file.
  void finish();

 private:
  void header(std::uint32_t data_bytes);
  std::ofstream out_;
  std::string path_;
  unsigned rate_;
  std::uint32_t samples_ = 0;
  bool finished_ = false;
};

}  // namespace sim
