/*
 * Models a thermometer as four registers behind a pointer that the bus callbacks move and follow.
 * An address callback restarts the byte count and decides whether the next written byte is the
 * pointer; later bytes go to the selected register or come from it. Temperatures are held in
 * degrees and encoded when a register is read, except during shutdown, when the value captured on
 * entry is returned.
 */
#include "parts/i2c_sensor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "parts/bus/bus_keys.h"
#include "parts/registry.h"

namespace sim {

namespace {
constexpr std::uint8_t kPointerMask = 0x03;
constexpr std::uint8_t kShutdown = 0x01;
constexpr double kMinC = -55.0;
constexpr double kMaxC = 125.0;
constexpr double kStepsPerDegree = 2.0;  // 0.5 degree a step
constexpr int kValueShift = 7;           // 9 bits at the top of 16
constexpr unsigned kValueMask = 0x1FF;
constexpr std::uint16_t kLimitMask = 0xFF80;  // the bits a limit register keeps
constexpr double kThystDefault = 75.0;
constexpr double kTosDefault = 80.0;
constexpr unsigned kByteBits = 8;
constexpr std::uint16_t kLowByte = 0x00FF;
}  // namespace

// Floor rounds towards minus infinity, also below zero, where a plain cast would round up. For
// -25.3 the doubled value -50.6 becomes -51, its low nine bits are 0x1CD, and the shift gives
// 0xE680. Clamping first keeps the step count between -110 and 250, which fits nine signed bits.
std::uint16_t I2cSensorPart::encode(double celsius) {
  const double c = std::clamp(celsius, kMinC, kMaxC);
  const int steps = static_cast<int>(std::floor(c * kStepsPerDegree));
  return static_cast<std::uint16_t>((static_cast<unsigned>(steps) & kValueMask) << kValueShift);
}

I2cSensorPart::I2cSensorPart(PartContext& ctx, const PartConfig& cfg)
    : BusPart(ctx, "i2c-sensor"),
      checks_(*this, ctx.report),
      slave_(i2c_slave(cfg, kFirstAddress, kLastAddress, *this, checks_)),
      temp_(cfg.number("temp")) {}

// temp_ is kept, being the surroundings rather than device state. frozen_ needs no clearing,
// because reg() uses it only with the shutdown bit set, and setting that bit captures it anew.
void I2cSensorPart::reset() {
  slave_.reset();
  checks_.clear();
  config_ = 0;
  thyst_ = encode(kThystDefault);
  tos_ = encode(kTosDefault);
  pointer_ = kTemperature;
  pointer_next_ = false;
  byte_ = 0;
  reads_ = writes_ = 0;
}

std::uint16_t I2cSensorPart::reg(Register r) const {
  switch (r) {
    case kTemperature:
      return (config_ & kShutdown) ? frozen_ : encode(temp_);
    case kConfiguration:
      return config_;
    case kThyst:
      return thyst_;
    case kTos:
      return tos_;
  }
  return 0;
}

// A read address leaves pointer_ as it was, so it reads the register chosen by an earlier write.
// Restarting byte_ makes the transfer begin with the high byte again.
bool I2cSensorPart::i2c_address(bool read, Time) {
  pointer_next_ = !read;
  byte_ = 0;
  return true;
}

bool I2cSensorPart::i2c_write(std::uint8_t byte, Time t) {
  ++writes_;
  if (pointer_next_) {
    if (byte & ~kPointerMask) {
      char detail[80];
      std::snprintf(detail, sizeof detail, "pointer byte 0x%02X has bits 7:2 set (only pointers 0 to 3 exist)", byte);
      checks_.violation("pointer bits 7:2", t, detail, TimingChecks::Kind::Protocol);
    }
    // The masked pointer is at most 3, which keeps the cast to Register in i2c_read within the
    // named values.
    pointer_ = byte & kPointerMask;
    pointer_next_ = false;
    return true;
  }
  const unsigned i = byte_++;
  switch (pointer_) {
    case kConfiguration:
      if (i == 0) {
        // Capture happens only on the change from running to shut down, so this test must come
        // before config_ is overwritten. Writing the bit again while shut down keeps the old
        // reading.
        if ((byte & kShutdown) && !(config_ & kShutdown)) frozen_ = encode(temp_);
        config_ = byte;
      }
      break;
    case kThyst:
    case kTos: {
      std::uint16_t& limit = pointer_ == kThyst ? thyst_ : tos_;
      // Each byte replaces its own half, so a write that ends after one byte keeps the old low
      // half. Bytes after the second change nothing.
      if (i == 0) limit = static_cast<std::uint16_t>((byte << kByteBits) | (limit & kLowByte));
      if (i == 1) limit = static_cast<std::uint16_t>((limit & ~kLowByte) | byte);
      // Drops the seven bits below the half-degree step: bytes 0x4B 0xFF are stored as 0x4B80,
      // which is 75.5 degrees.
      limit &= kLimitMask;
      break;
    }
    default:  // the temperature register is read only
      break;
  }
  return true;
}

std::uint8_t I2cSensorPart::i2c_read(Time) {
  ++reads_;
  const std::uint16_t v = reg(static_cast<Register>(pointer_));
  const unsigned i = byte_++;
  if (pointer_ == kConfiguration) return static_cast<std::uint8_t>(v);
  // Even counts send the high byte and odd counts the low one, so 23.5 degrees reads 0x17, 0x80,
  // 0x17, 0x80 for as long as the master goes on.
  return static_cast<std::uint8_t>(i % 2 == 0 ? v >> kByteBits : v);
}

std::vector<Figure> I2cSensorPart::figures() const {
  std::vector<Figure> f{{"bytes read", static_cast<std::int64_t>(reads_), ""},
                        {"bytes written", static_cast<std::int64_t>(writes_), ""},
                        {"temperature", temp_, "C"}};
  for (Figure& c : checks_.figures()) f.push_back(std::move(c));
  return f;
}

const PartKind& i2c_sensor_kind() {
  static const PartKind kind = [] {
    PartKind k{"i2c-sensor", "an I2C thermometer like an LM75 (pointer, temperature, configuration, limits)",
               bus_keys::i2c("0x48", "0x48 to 0x4F"),
               [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<I2cSensorPart>(ctx, cfg); }};
    k.keys.push_back(KeySpec("temp", ValueType::Number, "temperature").units("C").defaults("25"));
    return k;
  }();
  return kind;
}

}  // namespace sim
