/*
 * Models a serial-in, parallel-out register that watches two nets and drives neither. The data
 * callback only stamps the time of the latest change; the clock callback does the work on a rising
 * edge, comparing that stamp with the setup limit, then sampling the data level into both the
 * stage word and the history. Reset empties this shared state but keeps the configured width and
 * the edge subscriptions.
 */
#include "parts/shift_register.h"

#include <cstdio>

#include "parts/registry.h"
#include "parts/values.h"

namespace sim {

namespace {
constexpr std::int64_t kMinBits = 8;
constexpr std::int64_t kMaxBits = 32;
}  // namespace

ShiftRegisterPart::ShiftRegisterPart(PartContext& ctx, const PartConfig& cfg)
    : Part(ctx, "shift-register"),
      clock_(make_pin(cfg, "clock", PinRole::Input)),
      data_(make_pin(cfg, "data", PinRole::Input)),
      bits_(0) {
  const std::int64_t bits = cfg.integer("bits");
  if (bits < kMinBits || bits > kMaxBits) cfg.fail("bits", "must be 8 to 32");
  bits_ = static_cast<unsigned>(bits);
  clock_edges_ = clock_.on_edge([this](Time t, bool level) { clock_edge(t, level); });
  data_edges_ = data_.on_edge([this](Time t, bool) {
    last_data_change_ = t;
    data_changed_ = true;
  });
}

void ShiftRegisterPart::reset() {
  outputs_ = 0;
  taken_.clear();
  data_changed_ = false;
  setup_violations_ = 0;
}

void ShiftRegisterPart::clock_edge(Time t, bool level) {
  if (!level) return;
  // The flag is needed because the stamp starts at 0 and reset leaves it alone: without it, a
  // clock edge at 5 ns would count as a violation with no data change. A gap of exactly kSetup
  // passes.
  if (data_changed_ && t - last_data_change_ < kSetup) {
    ++setup_violations_;
    report().warning(name() + ": data changed " + values::format_time(t - last_data_change_) +
                     " before the rising clock edge (setup time " + values::format_time(kSetup) + ")");
  }
  const bool bit = data_.level();
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. With 8 stages the mask is
  // 0xFF: 0x81 taking a 1 becomes 0x103, then 0x03.
  const std::uint32_t mask = bits_ == 32 ? 0xFFFFFFFFu : (1u << bits_) - 1;
  outputs_ = ((outputs_ << 1) | (bit ? 1u : 0u)) & mask;
  taken_.push_back(bit);
}

std::vector<Figure> ShiftRegisterPart::figures() const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%0*X", static_cast<int>((bits_ + 3) / 4), outputs_);
  return {{"bits taken", static_cast<std::int64_t>(taken_.size()), ""},
          {"outputs", std::string(hex), ""},
          {"setup violations", static_cast<std::int64_t>(setup_violations_), ""}};
}

const PartKind& shift_register_kind() {
  static const PartKind kind{
      "shift-register",
      "a serial-in, parallel-out shift register like a 74HC164, clocked on the rising edge",
      {
          KeySpec("clock", ValueType::Pin, "the clock input").needed(),
          KeySpec("data", ValueType::Pin, "the serial data input").needed(),
          KeySpec("bits", ValueType::Integer, "stages, 8 to 32").defaults("8"),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<ShiftRegisterPart>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
