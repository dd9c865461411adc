/*
 * Acts as a 512-byte serial memory by stepping a phase through each selection. The first byte
 * received picks the instruction and so the phase, which decides what later bytes mean and what is
 * sent back. Written data only collects in a page buffer; the deselect commits it to the image and
 * starts the write cycle. No timer ends that cycle: its end is a stored time, settled when the
 * chip is next selected or its status is read. Reset clears the registers and counters but not the
 * image.
 */
#include "parts/spi_eeprom.h"

#include "parts/bus/bus_keys.h"
#include "parts/registry.h"

namespace sim {

namespace {
// Clears bit 3 so that both forms of an instruction compare equal: 0x0B and 0x03 both decode as
// READ.
constexpr std::uint8_t kInstructionMask = static_cast<std::uint8_t>(~SpiEepromPart::kAddress8);
constexpr std::size_t kPageMask = SpiEepromPart::kPageSize - 1;
constexpr unsigned kBpShift = 2;
constexpr std::size_t kAddressBits8 = 0x100;
// Protected ranges by BP1 BP0: none, upper quarter, upper half, all.
constexpr std::size_t kProtectedFrom[] = {SpiEepromPart::kSize, 0x180, 0x100, 0x000};

EepromImage load_image(const PartConfig& cfg) {
  try {
    return EepromImage(SpiEepromPart::kSize, cfg.has("file") ? cfg.text("file") : "");
  } catch (const EepromImageError& e) {
    cfg.fail("file", e.what());
  }
}
}  // namespace

// Members are built in the order the class declares them, so checks_ has to stay declared before
// slave_, whose construction uses it.
SpiEepromPart::SpiEepromPart(PartContext& ctx, const PartConfig& cfg)
    : BusPart(ctx, "spi-eeprom"),
      SpiByteTarget(bus_keys::spi_lsb_first(cfg)),
      memory_(load_image(cfg)),
      checks_(*this, ctx.report),
      slave_(spi_slave(cfg, *this, kTiming, checks_)) {}

void SpiEepromPart::reset() {
  checks_.clear();
  phase_ = Phase::Instruction;
  status_ = 0;
  busy_until_ = 0;
  cycle_pending_ = false;
  data_bytes_ = 0;
  new_status_.reset();
  bytes_read_ = bytes_written_ = write_cycles_ = 0;
  slave_.reset(now());
}

void SpiEepromPart::open_outputs(OutputSet& outputs) { memory_.open_output(outputs, "spi-eeprom image"); }

std::vector<std::string> SpiEepromPart::output_files() const {
  if (memory_.path().empty()) return {};
  return {memory_.path()};
}

// Clears the write enable latch late, on the first call at or after the end time. The pending flag
// makes this happen once per cycle, so a latch set by a later WREN is not wiped.
void SpiEepromPart::finish_cycle(Time now) {
  if (cycle_pending_ && now >= busy_until_) {
    cycle_pending_ = false;
    status_ = static_cast<std::uint8_t>(status_ & ~kWel);
  }
}

std::uint8_t SpiEepromPart::status_at(Time now) {
  finish_cycle(now);
  // The busy bit is computed from the time and never stored. At exactly busy_until_ the call above
  // has dropped the latch and this test is false, so both bits clear together.
  return static_cast<std::uint8_t>(status_ | (now < busy_until_ ? kWip : 0));
}

bool SpiEepromPart::protected_address(std::size_t a) const {
  // The two protection bits, shifted down, index the table: status 0x04 gives entry 1, so
  // addresses from 0x180 up are protected. Entry 0 is the memory size, which no address reaches.
  return a >= kProtectedFrom[(status_ & kBlockProtect) >> kBpShift];
}

void SpiEepromPart::on_select(Time t) {
  finish_cycle(t);
  phase_ = Phase::Instruction;
  data_bytes_ = 0;
  new_status_.reset();
  // The marks, not the buffer contents, decide what gets stored, so stale bytes in page_ from an
  // earlier selection do no harm once these are cleared.
  for (bool& used : page_used_) used = false;
}

void SpiEepromPart::on_byte(std::uint8_t byte, Time t) {
  switch (phase_) {
    case Phase::Instruction: {
      const bool busy = t < busy_until_;
      instruction_ = byte;
      // Bit 3 is A8 in READ and WRITE and a don't-care bit in the others.
      const std::uint8_t op = byte & kInstructionMask;
      if (op == kRdsr) {
        phase_ = Phase::Status;
      } else if (busy) {
        phase_ = Phase::Ignore;  // only RDSR during a write cycle
      } else if (op == kRead || op == kWrite) {
        address_ = (byte & kAddress8) ? kAddressBits8 : 0;
        phase_ = Phase::Address;
        if (op == kWrite && !(status_ & kWel)) phase_ = Phase::Ignore;
      } else if (op == kWren) {
        status_ |= kWel;
        phase_ = Phase::Ignore;
      } else if (op == kWrdi) {
        status_ = static_cast<std::uint8_t>(status_ & ~kWel);
        phase_ = Phase::Ignore;
      } else if (op == kWrsr) {
        phase_ = (status_ & kWel) ? Phase::StatusWrite : Phase::Ignore;
      } else {
        phase_ = Phase::Ignore;
      }
      break;
    }
    case Phase::Address:
      address_ |= byte;
      phase_ = (instruction_ & kInstructionMask) == kRead ? Phase::ReadData : Phase::WriteData;
      break;
    case Phase::WriteData: {
      const std::size_t slot = address_ & kPageMask;
      page_[slot] = byte;
      page_used_[slot] = true;
      ++data_bytes_;
      // Only the low four bits advance, so 0x1F is followed by 0x10 and the page base survives for
      // the commit. A seventeenth byte overwrites the first slot.
      address_ = (address_ & ~kPageMask) | ((address_ + 1) & kPageMask);
      break;
    }
    case Phase::StatusWrite:
      if (!new_status_) new_status_ = byte;
      break;
    case Phase::ReadData:
    case Phase::Status:
    case Phase::Ignore:
      break;
  }
}

std::optional<std::uint8_t> SpiEepromPart::next_out(Time t) {
  switch (phase_) {
    case Phase::ReadData: {
      const std::uint8_t b = memory_[address_];
      // Unlike a write, a read crosses page boundaries and wraps only at the end of the memory.
      // The address moves as each byte is handed out.
      address_ = (address_ + 1) % kSize;
      ++bytes_read_;
      return b;
    }
    case Phase::Status:
      return status_at(t);
    default:
      return std::nullopt;
  }
}

void SpiEepromPart::on_deselect(bool whole_bytes, Time t) {
  // Both conditions are taken before the phase is reset below, since they depend on it. A WRITE
  // with no data byte, or a WRSR with no value, starts no cycle.
  const bool write = phase_ == Phase::WriteData && data_bytes_ > 0;
  const bool status_write = phase_ == Phase::StatusWrite && new_status_;
  phase_ = Phase::Instruction;
  if (!whole_bytes || !(write || status_write)) return;
  if (write) {
    const std::size_t page = address_ & ~kPageMask;
    bool any_protected = false;
    for (std::size_t i = 0; i < kPageSize; ++i)
      if (page_used_[i] && protected_address(page + i)) any_protected = true;
    // One protected byte drops the whole write, but the code below still starts a cycle, which is
    // what later clears the latch.
    if (!any_protected) {
      for (std::size_t i = 0; i < kPageSize; ++i)
        if (page_used_[i]) memory_.set(page + i, page_[i]);
      bytes_written_ += data_bytes_;
    }
  } else {
    // Only the protection bits are taken from the received byte: with the latch set, 0xFF gives
    // 0x0E. The latch stays until the cycle ends.
    status_ = static_cast<std::uint8_t>((status_ & ~kBlockProtect) | (*new_status_ & kBlockProtect));
  }
  ++write_cycles_;
  busy_until_ = t + kWriteCycle;
  cycle_pending_ = true;
}

std::vector<Figure> SpiEepromPart::figures() const {
  std::vector<Figure> f{{"bytes written", static_cast<std::int64_t>(bytes_written_), ""},
                        {"write cycles", static_cast<std::int64_t>(write_cycles_), ""},
                        {"bytes read", static_cast<std::int64_t>(bytes_read_), ""}};
  for (Figure& c : checks_.figures()) f.push_back(std::move(c));
  return f;
}

const PartKind& spi_eeprom_kind() {
  static const PartKind kind = [] {
    PartKind k{"spi-eeprom", "a 512-byte SPI EEPROM like a 25LC040 (16-byte pages, status register, 5 ms write cycle)",
               bus_keys::spi("0"),
               [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<SpiEepromPart>(ctx, cfg); }};
    k.keys.push_back(KeySpec("file", ValueType::Path, "raw image of its bytes, kept between runs (missing: blank)"));
    return k;
  }();
  return kind;
}

}  // namespace sim
