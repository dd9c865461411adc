/*
 * Streams samples into a 16-bit mono PCM file whose 44-byte header goes out first and is corrected
 * last. Both constructors write the header at once with placeholder sizes, write() appends two
 * bytes per sample and counts them, and finish() derives the real sizes from that count and writes
 * the header again over offset 0. Samples that come after finish() are ignored.
 */
#include "trace/wav.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBits = 16;
constexpr std::uint32_t kBytesPerSample = kBits / 8;
constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint32_t kRiffOverhead = kHeaderBytes - 8;  // the RIFF size counts from byte 8
constexpr std::uint32_t kStreamingSize = 0xFFFFFFFF;       // size not known (yet)
// At this cap, 2147483625 samples, the data takes 4294967250 bytes and the RIFF size is
// 4294967286, so both fit in 32 bits and stay below kStreamingSize.
constexpr std::uint32_t kMaxSamples = (kStreamingSize - kHeaderBytes) / kBytesPerSample;
constexpr double kFullScale = 32767.0;

void le32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>(v >> (8 * i)));
}
void le16(std::string& o, std::uint16_t v) {
  o.push_back(static_cast<char>(v));
  o.push_back(static_cast<char>(v >> 8));
}

// Runs inside the initializer of out_ and assigns own_, which works because own_ is declared
// before out_ and so is already constructed.
OutputFile& open_own(std::unique_ptr<OutputSet>& own, const std::string& path) {
  own = std::make_unique<OutputSet>();
  return own->open(path, "WAV file");
}
}  // namespace

WavWriter::WavWriter(OutputFile& out, unsigned sample_rate) : out_(out), rate_(sample_rate) {
  out_.write(header(kStreamingSize, kStreamingSize));
}

WavWriter::WavWriter(const std::string& path, unsigned sample_rate) : out_(open_own(own_, path)), rate_(sample_rate) {
  out_.write(header(kStreamingSize, kStreamingSize));
}

WavWriter::~WavWriter() = default;

std::string WavWriter::header(std::uint32_t riff_bytes, std::uint32_t data_bytes) const {
  std::string h = "RIFF";
  le32(h, riff_bytes);
  h += "WAVEfmt ";
  le32(h, 16);
  le16(h, kPcm);
  le16(h, kChannels);
  le32(h, rate_);
  le32(h, rate_ * kChannels * kBytesPerSample);
  le16(h, kChannels * kBytesPerSample);
  le16(h, kBits);
  h += "data";
  le32(h, data_bytes);
  return h;
}

void WavWriter::write(double sample) {
  if (finished_ || samples_ >= kMaxSamples) return;  // a WAV file holds at most 4 GB
  const double s = std::clamp(sample, -1.0, 1.0);
  std::string b;
  // Full scale is symmetric: -1.0 gives -32767 and 1.0 gives 32767.
  le16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * kFullScale))));
  out_.write(b);
  ++samples_;
}

void WavWriter::finish() {
  if (finished_) return;
  finished_ = true;
  const std::uint32_t data = samples_ * kBytesPerSample;
  const std::string h = header(kRiffOverhead + data, data);
  out_.overwrite(0, h.data(), h.size());
  if (own_) own_->commit();
}

}  // namespace sim
