/*
 * Models the thermometer as a state machine driven by the 1-Wire slave. A bus reset puts phase_ at
 * the ROM command; each slot then asks ow_slot() whether to send or receive, and received bits go
 * to ow_received(). A completed ROM step leads to the function command, which reads or writes the
 * scratchpad or starts a conversion. The conversion runs as a scheduler event apart from the bus
 * phases, and bit_ counts the progress within the current phase, so it has to be 0 when a phase
 * that counts bits begins.
 */
#include "parts/ds18b20.h"

#include <algorithm>
#include <cmath>

#include "parts/registry.h"

namespace sim {

namespace {
constexpr unsigned kByteBits = 8;
constexpr unsigned kRomBits = Ds18b20Part::kRomBytes * kByteBits;
constexpr unsigned kWriteScratchBytes = 3;     // TH, TL, configuration
constexpr std::uint8_t kCrcPolynomial = 0x8C;  // x^8 + x^5 + x^4 + 1, reflected
constexpr unsigned kSerialBytes = 6;
// Configuration register: R1 R0 in bits 6-5, the other bits read 1 (bit 7 0).
constexpr std::uint8_t kResolutionMask = 0x60;
constexpr unsigned kResolutionShift = 5;
constexpr std::uint8_t kConfigFixedOnes = 0x1F;
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
constexpr double kMinC = -55.0;
constexpr double kMaxC = 125.0;
constexpr double kSteps12 = 16.0;  // 0.0625 degree a step at 12 bits
constexpr std::uint8_t kDefaultTh = 75;
constexpr std::uint8_t kDefaultTl = 70;
constexpr std::uint8_t kDefaultConfig = 0x7F;  // 12 bits
// Scratchpad bytes 5 to 7 as the part gives them.
constexpr std::uint8_t kReserved5 = 0xFF;
constexpr std::uint8_t kReserved6 = 0x0C;
constexpr std::uint8_t kReserved7 = 0x10;
}  // namespace

std::uint8_t Ds18b20Part::crc8(const std::uint8_t* data, std::size_t n) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    // Takes the data bits least significant first, so the register shifts right and the polynomial
    // is the reflected one. Over data followed by its own CRC the result is 0, which is how a
    // master can check a block.
    for (unsigned k = 0; k < kByteBits; ++k) {
      const bool mix = (crc ^ b) & 1;
      crc >>= 1;
      if (mix) crc ^= kCrcPolynomial;
      b >>= 1;
    }
  }
  return crc;
}

std::uint16_t Ds18b20Part::encode(double celsius, int bits) {
  const double c = std::clamp(celsius, kMinC, kMaxC);
  const int raw = static_cast<int>(std::lround(c * kSteps12));
  // Rounds to 1/16 degree first and then clears the bits the resolution lacks, which goes down to
  // the coarser step. At 9 bits unused is (1 << 3) - 1 = 7: 25.3 degrees gives 404.8, rounded to
  // 405, masked to 400, or 25.0 degrees. A negative reading keeps its two's complement form in the
  // 16 bits.
  const int unused = (1 << (kMaxBits - std::clamp(bits, kMinBits, kMaxBits))) - 1;
  return static_cast<std::uint16_t>(raw & ~unused);
}

Ds18b20Part::Ds18b20Part(PartContext& ctx, const PartConfig& cfg)
    : Part(ctx, "ds18b20"),
      checks_(*this, ctx.report),
      scheduler_(ctx.scheduler),
      temp_(cfg.number("temp")),
      th_(kDefaultTh),
      tl_(kDefaultTl),
      config_(kDefaultConfig),
      ee_th_(kDefaultTh),
      ee_tl_(kDefaultTl),
      ee_config_(kDefaultConfig),
      slave_(make_pin(cfg, "pin", PinRole::OpenDrain), ctx.scheduler, *this, checks_) {
  const std::int64_t serial = cfg.integer("serial");
  // The sign is tested first, because a negative number cast to unsigned would no longer be
  // recognisable as one.
  if (serial < 0 || static_cast<std::uint64_t>(serial) > kSerialMax) cfg.fail("serial", "must be a 48-bit number");
  rom_[0] = kFamily;
  for (unsigned i = 0; i < kSerialBytes; ++i)
    rom_[1 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(serial) >> (kByteBits * i));
  // Must come after the family and serial bytes are filled in, as it covers all seven of them.
  rom_[kRomBytes - 1] = crc8(rom_.data(), kRomBytes - 1);
}

// The pending event's callback captures this and must not run once the part is gone.
Ds18b20Part::~Ds18b20Part() { scheduler_.cancel(conversion_); }

// Restores the scratchpad from the ee_ copies, which survive along with temp_ and the ROM code. A
// conversion under way is dropped, so it cannot overwrite the power-on temperature later.
void Ds18b20Part::reset() {
  slave_.reset();
  checks_.clear();
  scheduler_.cancel_and_clear(conversion_);
  temperature_ = kPowerOnTemperature;
  th_ = ee_th_;
  tl_ = ee_tl_;
  config_ = ee_config_;
  busy_until_ = 0;
  phase_ = Phase::Idle;
  bit_ = 0;
  in_ = 0;
  resets_ = conversions_ = commands_ = 0;
}

// Built anew on each call, so the CRC matches the current registers. The configuration is masked
// here and not when written: a written 0x00 reads back as 0x1F.
std::array<std::uint8_t, Ds18b20Part::kScratchpadBytes> Ds18b20Part::scratchpad() const {
  std::array<std::uint8_t, kScratchpadBytes> s{
      static_cast<std::uint8_t>(temperature_),
      static_cast<std::uint8_t>(temperature_ >> kByteBits),
      th_,
      tl_,
      static_cast<std::uint8_t>((config_ & kResolutionMask) | kConfigFixedOnes),
      kReserved5,
      kReserved6,
      kReserved7,
      0};
  s[kScratchpadBytes - 1] = crc8(s.data(), kScratchpadBytes - 1);
  return s;
}

// The default 0x7F gives 0x60 >> 5 = 3, so 9 + 3 = 12 bits.
int Ds18b20Part::resolution_bits() const { return kMinBits + ((config_ & kResolutionMask) >> kResolutionShift); }

bool Ds18b20Part::alarm() const {
  // The cast restores the sign before the shift: -0.5 degrees is raw -8 and gives -1. The power-on
  // value 0x0550 gives 85, so with the default TH of 75 a part that has not converted yet answers
  // an alarm search.
  const int whole = static_cast<std::int16_t>(temperature_) >> 4;  // whole degrees, rounded down
  return whole >= static_cast<std::int8_t>(th_) || whole <= static_cast<std::int8_t>(tl_);
}

// Copies the bytes, so a caller may pass a local array. At least one byte is needed, since the
// Send phase reads a bit before it tests for the end.
void Ds18b20Part::send(const std::uint8_t* bytes, std::size_t n, Phase after) {
  out_.assign(bytes, bytes + n);
  bit_ = 0;
  phase_ = Phase::Send;
  after_send_ = after;
}

// Abandons whatever phase the bus was in, but not a running conversion, which still finishes at
// its time.
void Ds18b20Part::ow_reset(Time) {
  ++resets_;
  phase_ = Phase::RomCommand;
  bit_ = 0;
  in_ = 0;
}

OneWireTarget::Slot Ds18b20Part::ow_slot(Time t) {
  switch (phase_) {
    case Phase::Idle:
      return Slot::Ignore;
    case Phase::RomCommand:
    case Phase::MatchRom:
    case Phase::SearchChoice:
    case Phase::Function:
    case Phase::WriteScratch:
      return Slot::Receive;
    case Phase::SearchBit:
      // The bit, its complement and the master's choice all use the same bit_; it moves on in
      // ow_received() once the choice matches.
      phase_ = Phase::SearchNot;
      return rom_bit(bit_) ? Slot::Send1 : Slot::Send0;
    case Phase::SearchNot:
      phase_ = Phase::SearchChoice;
      return rom_bit(bit_) ? Slot::Send0 : Slot::Send1;
    case Phase::Send: {
      const bool b = (out_[bit_ / kByteBits] >> (bit_ % kByteBits)) & 1;
      // The phase changes while the last bit is being handed out, so the very next slot already
      // belongs to after_send_.
      if (++bit_ == out_.size() * kByteBits) {
        phase_ = after_send_;
        bit_ = 0;
        in_ = 0;
      }
      return b ? Slot::Send1 : Slot::Send0;
    }
    case Phase::Busy:
      // Nothing leaves this phase when the time is up: the slots keep answering 1 until the next
      // bus reset.
      return t < busy_until_ ? Slot::Send0 : Slot::Send1;
    case Phase::Ones:
      return Slot::Send1;
  }
  return Slot::Ignore;
}

void Ds18b20Part::ow_received(bool bit, Time t) {
  switch (phase_) {
    case Phase::RomCommand:
    case Phase::Function:
      in_ |= (bit ? 1u : 0u) << bit_;
      if (++bit_ == kByteBits) {
        const std::uint8_t cmd = static_cast<std::uint8_t>(in_);
        // Cleared before the dispatch, because the phases that the commands enter count from bit
        // 0. phase_ itself is still untouched and tells which kind of command this was.
        bit_ = 0;
        in_ = 0;
        ++commands_;
        if (phase_ == Phase::RomCommand)
          rom_command(cmd, t);
        else
          function_command(cmd, t);
      }
      break;
    case Phase::MatchRom:
    case Phase::SearchChoice:
      // A match is decided bit by bit, so a part drops out at the first difference and the others
      // on the line carry on. After all 64 bits agree, the part takes a function command, at the
      // end of a search as well.
      if (bit != rom_bit(bit_)) {
        phase_ = Phase::Idle;  // not us: wait for the next reset
        break;
      }
      if (++bit_ == kRomBits) {
        phase_ = Phase::Function;
        bit_ = 0;
        in_ = 0;
      } else if (phase_ == Phase::SearchChoice) {
        phase_ = Phase::SearchBit;
      }
      break;
    case Phase::WriteScratch:
      in_ |= (bit ? 1u : 0u) << (bit_ % kByteBits);
      if (++bit_ % kByteBits == 0) {
        const std::uint8_t b = static_cast<std::uint8_t>(in_);
        in_ = 0;
        // After 16 bits the index is 16 / 8 - 1 = 1, which is TL. Each byte takes effect as soon
        // as it is complete, so a reset partway keeps the ones already stored.
        const unsigned index = bit_ / kByteBits - 1;
        if (index == 0) th_ = b;
        if (index == 1) tl_ = b;
        if (index == 2) config_ = b;
        if (index + 1 == kWriteScratchBytes) phase_ = Phase::Idle;
      }
      break;
    default:
      break;
  }
}

void Ds18b20Part::rom_command(std::uint8_t cmd, Time) {
  switch (cmd) {
    case kReadRom:
      send(rom_.data(), rom_.size(), Phase::Function);
      break;
    case kMatchRom:
      phase_ = Phase::MatchRom;
      break;
    case kSkipRom:
      phase_ = Phase::Function;
      break;
    case kAlarmSearch:
      // Without an alarm the part stays silent until the next reset, so the search finds just the
      // parts that have one.
      phase_ = alarm() ? Phase::SearchBit : Phase::Idle;
      break;
    case kSearchRom:
      phase_ = Phase::SearchBit;
      break;
    default:
      phase_ = Phase::Idle;
      break;
  }
}

void Ds18b20Part::finish_conversion(Time) {
  conversion_ = Scheduler::kNoEvent;
  // Temperature and resolution are read at the end of the conversion, so a set_temperature()
  // during it still counts. The duration was fixed at the start.
  temperature_ = encode(temp_, resolution_bits());
  ++conversions_;
}

void Ds18b20Part::function_command(std::uint8_t cmd, Time t) {
  switch (cmd) {
    case kConvertT: {
      // Each bit less halves the time: 9 bits shift by 3, and 750 ms becomes 93.75 ms.
      const Time duration = kConversion12Bit >> (kMaxBits - resolution_bits());
      busy_until_ = t + duration;
      // A second CONVERT T during a conversion starts it over; without the cancel both events
      // would finish and be counted.
      scheduler_.cancel(conversion_);
      conversion_ = scheduler_.at(busy_until_, [this, end = busy_until_] { finish_conversion(end); });
      phase_ = Phase::Busy;
      break;
    }
    case kReadScratchpad: {
      const auto s = scratchpad();
      send(s.data(), s.size(), Phase::Ones);
      break;
    }
    case kWriteScratchpad:
      phase_ = Phase::WriteScratch;
      break;
    case kCopyScratchpad:
      // The saved copies change at once; the copy time affects just what the read slots answer.
      ee_th_ = th_;
      ee_tl_ = tl_;
      ee_config_ = config_;
      busy_until_ = t + kCopyTime;
      phase_ = Phase::Busy;
      break;
    case kRecallE2:
      th_ = ee_th_;
      tl_ = ee_tl_;
      config_ = ee_config_;
      // Already over at the next slot, so read slots answer 1 straight away.
      busy_until_ = t;
      phase_ = Phase::Busy;
      break;
    case kReadPowerSupply:
      phase_ = Phase::Ones;
      break;
    default:
      phase_ = Phase::Idle;
      break;
  }
}

std::vector<Figure> Ds18b20Part::figures() const {
  std::vector<Figure> f{{"resets", static_cast<std::int64_t>(resets_), ""},
                        {"commands", static_cast<std::int64_t>(commands_), ""},
                        {"conversions", static_cast<std::int64_t>(conversions_), ""}};
  // The loop keeps the returned vector alive, and as it is a temporary copy its entries can be
  // moved out.
  for (Figure& c : checks_.figures()) f.push_back(std::move(c));
  return f;
}

// The description is built on the first call, and later calls return the same object.
const PartKind& ds18b20_kind() {
  static const PartKind kind{
      "ds18b20",
      "a 1-Wire thermometer like a DS18B20 (ROM code, search, conversion, scratchpad)",
      {
          KeySpec("pin", ValueType::Pin, "the 1-Wire line (open drain)").needed(),
          KeySpec("serial", ValueType::Integer, "48-bit serial number of its ROM code").defaults("1"),
          KeySpec("temp", ValueType::Number, "temperature a conversion measures").units("C").defaults("25"),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<Ds18b20Part>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
