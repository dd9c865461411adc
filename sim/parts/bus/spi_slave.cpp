/*
 * Turns pin edges into bits and bits into bytes. SpiSlave listens to the clock and chip-select
 * edges, checks the spacing between them, and while selected hands sampled MOSI bits to its
 * SpiTarget and asks it for the MISO bits. SpiByteTarget is such a target: it packs the bits into
 * bytes for a derived device. With no chip-select line, reset() is the one call that selects the
 * device, so it must run before any clock edge counts.
 */
#include "parts/bus/spi_slave.h"

namespace sim {

namespace {
constexpr unsigned kByteBits = 8;
constexpr int kCpolBit = 2;
constexpr int kCphaBit = 1;
}  // namespace

void SpiByteTarget::spi_select(Time t) {
  in_bits_ = 0;
  in_ = 0;
  out_bits_ = 0;
  out_.reset();
  on_select(t);
}

// A selection without a single clocked bit also counts as whole bytes (0 % 8 is 0); one of 12 bits
// does not.
void SpiByteTarget::spi_deselect(unsigned bits, Time t) { on_deselect(bits % kByteBits == 0, t); }

void SpiByteTarget::spi_in(bool bit, Time t) {
  if (lsb_first_)
    in_ = static_cast<std::uint8_t>(in_ | (bit ? 1u << in_bits_ : 0u));
  else
    in_ = static_cast<std::uint8_t>((in_ << 1) | (bit ? 1 : 0));
  if (++in_bits_ == kByteBits) {
    const std::uint8_t byte = in_;
    in_bits_ = 0;
    in_ = 0;
    on_byte(byte, t);
  }
}

std::optional<bool> SpiByteTarget::spi_out(Time t) {
  // An empty answer stays in out_ for all eight bits, so MISO is released for the whole byte. With
  // CPHA 0 the trailing edge of a byte's last bit already fetches the following byte, even if the
  // master then deselects.
  if (out_bits_ == 0) out_ = next_out(t);
  const unsigned i = out_bits_;
  out_bits_ = (out_bits_ + 1) % kByteBits;
  if (!out_) return std::nullopt;
  const unsigned shift = lsb_first_ ? i : kByteBits - 1 - i;
  return ((*out_ >> shift) & 1) != 0;
}

SpiSlave::SpiSlave(PinHandle cs, PinHandle clk, PinHandle mosi, PinHandle miso, int mode, SpiTarget& target,
                   const SpiTiming& timing, Scheduler& scheduler, TimingChecks& checks)
    : cs_(std::move(cs)),
      clk_(std::move(clk)),
      mosi_(std::move(mosi)),
      miso_(std::move(miso)),
      cpol_((mode & kCpolBit) != 0),
      cpha_((mode & kCphaBit) != 0),
      target_(target),
      timing_(timing),
      checks_(checks),
      events_(scheduler) {
  // Both callbacks capture this, so the object must stay at one address while the connections
  // live.
  clk_edges_ = clk_.on_edge([this](Time t, bool level) { on_clk(t, level); });
  if (cs_.valid()) cs_edges_ = cs_.on_edge([this](Time t, bool level) { on_cs(t, level); });
}

void SpiSlave::reset(Time now) {
  events_.cancel(output_);
  miso_.release();
  selected_ = false;
  // Makes the next selection skip tCSD, as there is no earlier deselection to measure from.
  deselected_ = false;
  if (!cs_.valid() || !cs_.level()) select(now);
}

void SpiSlave::select(Time t) {
  if (deselected_ && cs_.valid() && timing_.cs_disable > 0)
    checks_.at_least("tCSD", t, t - deselected_at_, timing_.cs_disable);
  selected_ = true;
  leading_seen_ = false;
  bits_ = 0;
  selected_at_ = t;
  first_edge_ = true;
  edge_seen_ = false;
  target_.spi_select(t);
  // Must follow spi_select(), which in a byte target rewinds the bit counters and so makes this
  // the first bit of a fresh byte.
  if (!cpha_) shift_out(t);
}

void SpiSlave::on_cs(Time t, bool level) {
  if (!level) {
    if (!selected_) select(t);
    return;
  }
  if (!selected_) return;
  if (edge_seen_ && timing_.cs_hold > 0) checks_.at_least("tCSH", t, t - last_edge_, timing_.cs_hold);
  selected_ = false;
  deselected_ = true;
  deselected_at_ = t;
  events_.cancel(output_);
  miso_.release();
  target_.spi_deselect(bits_, t);
}

void SpiSlave::shift_out(Time t) {
  const std::optional<bool> bit = target_.spi_out(t);
  // At most one output change is pending: a newer bit replaces one that has not been driven yet.
  events_.cancel(output_);
  auto drive = [this, bit] {
    output_ = Scheduler::kNoEvent;
    if (!selected_) return;
    if (bit)
      miso_.set(*bit);
    else
      miso_.release();
  };
  if (timing_.output_valid == 0)
    drive();
  else
    output_ = events_.at(t + timing_.output_valid, drive);
}

void SpiSlave::on_clk(Time t, bool level) {
  if (!selected_) return;
  // The first edge has no earlier edge in this selection, so it is measured from the selection
  // instead of as a high or low time.
  if (first_edge_) {
    if (cs_.valid()) checks_.at_least("tCSS", t, t - selected_at_, timing_.cs_setup);
    first_edge_ = false;
  } else {
    // The level that just ended: high before a falling edge.
    if (!level)
      checks_.at_least("tHI", t, t - last_edge_, timing_.high_min);
    else
      checks_.at_least("tLO", t, t - last_edge_, timing_.low_min);
  }
  last_edge_ = t;
  edge_seen_ = true;

  // In mode 2 or 3 cpol_ is true, so a falling edge (level false) is the leading one.
  const bool leading = level != cpol_;
  if (leading) {
    leading_seen_ = true;
    if (cpha_) {
      shift_out(t);
    } else {
      target_.spi_in(mosi_.level(), t);
      ++bits_;
    }
    return;
  }
  if (!leading_seen_) return;
  if (cpha_) {
    target_.spi_in(mosi_.level(), t);
    ++bits_;
  } else {
    shift_out(t);
  }
}

}  // namespace sim
