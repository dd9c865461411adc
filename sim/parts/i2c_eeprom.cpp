/*
 * Serves I2C bus callbacks as a paged memory whose writes are held back until the transfer ends.
 * An accepted address opens a transfer and clears the page marks, written bytes collect in the
 * page buffer, and the end callback copies the marked slots into memory and starts a busy period.
 * Reads come straight from memory through the same pointer, which outlives a transfer, so a later
 * read carries on where the last one stopped.
 */
#include "parts/i2c_eeprom.h"

#include "parts/bus/bus_keys.h"
#include "parts/registry.h"

namespace sim {

namespace {
constexpr std::uint8_t kPageMask = static_cast<std::uint8_t>(I2cEepromPart::kPageSize - 1);

// Reports an image error against the file key, so the message names the setting behind it.
EepromImage load_image(const PartConfig& cfg, std::size_t size) {
  try {
    return EepromImage(size, cfg.has("file") ? cfg.text("file") : "");
  } catch (const EepromImageError& e) {
    cfg.fail("file", e.what());
  }
}
}  // namespace

// The slave is given checks_, so checks_ has to stay declared before slave_: members are built in
// declaration order.
I2cEepromPart::I2cEepromPart(PartContext& ctx, const PartConfig& cfg)
    : BusPart(ctx, "i2c-eeprom"),
      memory_(load_image(cfg, kSize)),
      checks_(*this, ctx.report),
      slave_(i2c_slave(cfg, kFirstAddress, kLastAddress, *this, checks_)) {}

// The memory content survives a reset. The page buffer is left alone too, since the next accepted
// address clears its marks.
void I2cEepromPart::reset() {
  slave_.reset();
  checks_.clear();
  pointer_ = 0;
  busy_until_ = 0;
  writing_ = false;
  word_address_taken_ = false;
  data_bytes_ = 0;
  bytes_read_ = bytes_written_ = write_cycles_ = busy_naks_ = 0;
}

void I2cEepromPart::open_outputs(OutputSet& outputs) { memory_.open_output(outputs, "i2c-eeprom image"); }

std::vector<std::string> I2cEepromPart::output_files() const {
  if (memory_.path().empty()) return {};
  return {memory_.path()};
}

bool I2cEepromPart::i2c_address(bool read, Time t) {
  // After a stop at 20 ms an address is refused until 25 ms and accepted at exactly 25 ms. The
  // refusal returns before any transfer state changes.
  if (t < busy_until_) {
    ++busy_naks_;
    return false;
  }
  writing_ = !read;
  word_address_taken_ = false;
  data_bytes_ = 0;
  for (bool& used : page_used_) used = false;
  return true;
}

bool I2cEepromPart::i2c_write(std::uint8_t byte, Time) {
  if (!word_address_taken_) {
    pointer_ = byte;
    word_address_taken_ = true;
    return true;
  }
  const std::size_t slot = pointer_ & kPageMask;
  page_[slot] = byte;
  page_used_[slot] = true;
  ++data_bytes_;
  // Only the low three bits advance, so the pointer stays in its page: after 0x0F comes 0x08, not
  // 0x10. A ninth byte therefore overwrites the first one's slot.
  pointer_ = static_cast<std::uint8_t>((pointer_ & ~kPageMask) | ((pointer_ + 1) & kPageMask));
  return true;
}

std::uint8_t I2cEepromPart::i2c_read(Time) {
  const std::uint8_t b = memory_[pointer_];
  // Unlike a write, a read runs on across page boundaries.
  pointer_ = static_cast<std::uint8_t>(pointer_ + 1);
  ++bytes_read_;
  return b;
}

void I2cEepromPart::i2c_end(bool stop, bool whole_bytes, Time t) {
  const bool write = writing_ && data_bytes_ > 0 && stop && whole_bytes;
  writing_ = false;
  if (!write) return;
  // The pointer has moved since the first data byte but not left the page, so its upper bits still
  // give the base: 0x0B yields 0x08.
  const std::size_t page = pointer_ & ~static_cast<std::size_t>(kPageMask);
  for (std::size_t i = 0; i < kPageSize; ++i)
    if (page_used_[i]) memory_.set(page + i, page_[i]);
  // Counts bytes received, not cells changed: nine bytes sent to one page add 9.
  bytes_written_ += data_bytes_;
  ++write_cycles_;
  busy_until_ = t + kWriteCycle;
}

std::vector<Figure> I2cEepromPart::figures() const {
  std::vector<Figure> f{{"bytes written", static_cast<std::int64_t>(bytes_written_), ""},
                        {"write cycles", static_cast<std::int64_t>(write_cycles_), ""},
                        {"bytes read", static_cast<std::int64_t>(bytes_read_), ""},
                        {"addresses refused while writing", static_cast<std::int64_t>(busy_naks_), ""}};
  for (Figure& c : checks_.figures()) f.push_back(std::move(c));
  return f;
}

const PartKind& i2c_eeprom_kind() {
  static const PartKind kind = [] {
    PartKind k{"i2c-eeprom", "a 256-byte I2C EEPROM like a 24C02 (8-byte pages, 5 ms write cycle)",
               bus_keys::i2c("0x50", "0x50 to 0x57"),
               [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<I2cEepromPart>(ctx, cfg); }};
    k.keys.push_back(KeySpec("file", ValueType::Path, "raw image of its bytes, kept between runs (missing: blank)"));
    return k;
  }();
  return kind;
}

}  // namespace sim
