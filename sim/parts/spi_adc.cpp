#include "parts/spi_adc.h"

#include <algorithm>
#include <cmath>

#include "parts/bus/bus_keys.h"
#include "parts/registry.h"

namespace sim {

namespace {
constexpr int kStartBit = 1;
constexpr int kConfigBits = 4;  // SGL/DIFF, D2, D1, D0
constexpr int kLastConfig = kStartBit + kConfigBits;
constexpr unsigned kSingleBit = 0x8;  // SGL/DIFF within the four
constexpr unsigned kSelectMask = 0x7;
constexpr double kCodes = 1 << SpiAdcPart::kBits;
}  // namespace

SpiAdcPart::SpiAdcPart(PartContext& ctx, const PartConfig& cfg)
    : BusPart(ctx, "spi-adc"),
      checks_(*this, ctx.report),
      vref_(cfg.number("vref")),
      inputs_{},
      slave_(spi_slave(cfg, *this, kTiming, checks_)) {
  if (vref_ <= 0) cfg.fail("vref", "must be above 0 V");
  for (int c = 0; c < kChannels; ++c) inputs_[static_cast<std::size_t>(c)] = cfg.number("ch" + std::to_string(c));
}

void SpiAdcPart::reset() {
  checks_.clear();
  in_bits_ = 0;
  config_ = 0;
  result_ = 0;
  out_index_ = -1;
  conversions_ = 0;
  slave_.reset(now());
}

int SpiAdcPart::code(bool single, int select) const {
  double v;
  if (single) {
    v = inputs_[static_cast<std::size_t>(select)];
  } else {
    // Pairs: select 0 is CH0+ CH1-, 1 is CH1+ CH0-, 2 is CH2+ CH3-, ...
    const int plus = select;
    const int minus = select ^ 1;
    v = inputs_[static_cast<std::size_t>(plus)] - inputs_[static_cast<std::size_t>(minus)];
  }
  const double c = std::floor(kCodes * v / vref_);
  return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(kMaxCode)));
}

void SpiAdcPart::spi_select(Time) {
  in_bits_ = 0;
  config_ = 0;
  out_index_ = -1;
}

void SpiAdcPart::spi_deselect(unsigned, Time) {
  in_bits_ = 0;
  out_index_ = -1;
}

void SpiAdcPart::spi_in(bool bit, Time) {
  if (in_bits_ == 0) {
    if (bit) in_bits_ = kStartBit;
    return;
  }
  if (in_bits_ < kLastConfig) {
    config_ = (config_ << 1) | (bit ? 1u : 0u);
    ++in_bits_;
    if (in_bits_ == kLastConfig) {
      result_ = code((config_ & kSingleBit) != 0, static_cast<int>(config_ & kSelectMask));
      ++conversions_;
    }
    return;
  }
  // The sample clock and everything after it: DIN is not looked at.
  ++in_bits_;
}

std::optional<bool> SpiAdcPart::spi_out(Time) {
  // The null bit goes out after the sample clock, i.e. once the start bit,
  // the four configuration bits and one more bit have been taken in.
  if (in_bits_ < kLastConfig + 1) return std::nullopt;
  const int i = out_index_ < 0 ? 0 : out_index_;
  out_index_ = i + 1;
  if (i == 0) return false;                                       // null bit
  if (i <= kBits) return ((result_ >> (kBits - i)) & 1) != 0;     // B9 .. B0
  if (i < 2 * kBits) return ((result_ >> (i - kBits)) & 1) != 0;  // B1 .. B9
  return false;
}

std::vector<Figure> SpiAdcPart::figures() const {
  std::vector<Figure> f{{"conversions", static_cast<std::int64_t>(conversions_), ""}};
  for (Figure& c : checks_.figures()) f.push_back(std::move(c));
  return f;
}

const PartKind& spi_adc_kind() {
  static const PartKind kind = [] {
    PartKind k{"spi-adc", "an 8-channel 10-bit SPI converter like an MCP3008", bus_keys::spi("0"),
               [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<SpiAdcPart>(ctx, cfg); }};
    k.keys.push_back(KeySpec("vref", ValueType::Number, "reference voltage").units("V").defaults("3.3"));
    for (int c = 0; c < SpiAdcPart::kChannels; ++c)
      k.keys.push_back(KeySpec("ch" + std::to_string(c), ValueType::Number, "input of channel " + std::to_string(c))
                           .units("V")
                           .defaults("0"));
    return k;
  }();
  return kind;
}

}  // namespace sim
