#include "trace/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBits = 16;
constexpr std::uint32_t kBytesPerSample = kBits / 8;
constexpr double kFullScale = 32767.0;

void le32(std::ofstream& o, std::uint32_t v) {
  const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  o.write(b, 4);
}
void le16(std::ofstream& o, std::uint16_t v) {
  const char b[2] = {char(v), char(v >> 8)};
  o.write(b, 2);
}
}  // namespace

WavWriter::WavWriter(const std::string& path, unsigned sample_rate)
    : out_(path, std::ios::binary | std::ios::trunc), path_(path), rate_(sample_rate) {
  if (!out_) throw std::runtime_error(path + ": cannot create WAV file: " + std::strerror(errno));
  header(0);
}

WavWriter::~WavWriter() {
  try {
    finish();
  } catch (...) {
  }
}

void WavWriter::header(std::uint32_t data_bytes) {
  out_.write("RIFF", 4);
  le32(out_, 36 + data_bytes);
  out_.write("WAVEfmt ", 8);
  le32(out_, 16);
  le16(out_, kPcm);
  le16(out_, kChannels);
  le32(out_, rate_);
  le32(out_, rate_ * kChannels * kBytesPerSample);
  le16(out_, kChannels * kBytesPerSample);
  le16(out_, kBits);
  out_.write("data", 4);
  le32(out_, data_bytes);
}

void WavWriter::write(double sample) {
  const double s = std::clamp(sample, -1.0, 1.0);
  le16(out_, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * kFullScale))));
  ++samples_;
}

void WavWriter::finish() {
  if (finished_) return;
  finished_ = true;
  out_.seekp(0);
  header(samples_ * kBytesPerSample);
  out_.close();
  if (!out_) throw std::runtime_error(path_ + ": write error");
}

}  // namespace sim
