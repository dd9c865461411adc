// The slave side of an SPI bus, shared by the SPI devices: it follows the
// chip select, the clock polarity and phase of its mode (0 to 3) and its bit
// order, samples MOSI on the sampling edge, and puts the device's bits on
// MISO on the shifting edge, driving MISO (push-pull) only while selected.
// Without a chip-select line the device is always selected.
//
// Mode: CPOL (bit 1) is the clock's idle level, CPHA (bit 0) the phase:
// with CPHA 0 a bit is sampled on the leading edge (idle to active) and the
// next one shifted out on the trailing edge, the first one as soon as the
// device is selected; with CPHA 1 a bit is shifted out on the leading edge
// and sampled on the trailing edge. A trailing edge with no leading edge
// before it in the selection (the clock was not idle when selected) is
// passed over.
//
// A bit put on MISO is driven the device's output-valid time after the
// edge (or the selection) that shifts it, as a real output settles.
//
// Timing checked while selected: clock high time (tHI), clock low time
// (tLO), the chip select's set-up before the first clock edge (tCSS), its
// hold from the last clock edge to its rise (tCSH), and the time it stays
// high between two selections (tCSD). A figure of 0 is not checked.
#pragma once
#include <cstdint>
#include <optional>

#include "core/connection.h"
#include "core/scheduler.h"
#include "core/time.h"
#include "parts/bus/timing_checks.h"
#include "parts/part.h"

namespace sim {

struct SpiTiming {
  Time high_min;      // tHI
  Time low_min;       // tLO
  Time cs_setup;      // tCSS: CS falls to the first clock edge
  Time cs_hold;       // tCSH: the last clock edge to CS rising
  Time cs_disable;    // tCSD: CS high between selections
  Time output_valid;  // tV: the clock edge to MISO valid (a maximum)
};

// A device behind the slave, bit by bit.
class SpiTarget {
 public:
  virtual ~SpiTarget() = default;
  virtual void spi_select(Time) {}
  // Deselected after `bits` sampled bits.
  virtual void spi_deselect(unsigned bits, Time t) = 0;
  // A bit sampled from MOSI.
  virtual void spi_in(bool bit, Time t) = 0;
  // The next bit for MISO; nullopt leaves MISO released (high impedance).
  virtual std::optional<bool> spi_out(Time t) = 0;
};

// Byte framing over SpiTarget in the configured bit order.
class SpiByteTarget : public SpiTarget {
 public:
  explicit SpiByteTarget(bool lsb_first) : lsb_first_(lsb_first) {}
  void spi_select(Time t) final;
  void spi_deselect(unsigned bits, Time t) final;
  void spi_in(bool bit, Time t) final;
  std::optional<bool> spi_out(Time t) final;

 protected:
  virtual void on_select(Time) {}
  // Deselected; `whole_bytes` is false when the last byte was cut short.
  virtual void on_deselect(bool whole_bytes, Time t) = 0;
  // A whole byte from the master.
  virtual void on_byte(std::uint8_t byte, Time t) = 0;
  // The byte to send next (asked before its first bit goes out: after every
  // earlier byte was taken in); nullopt keeps MISO released for that byte.
  virtual std::optional<std::uint8_t> next_out(Time t) = 0;

 private:
  bool lsb_first_;
  unsigned in_bits_ = 0;
  std::uint8_t in_ = 0;
  unsigned out_bits_ = 0;
  std::optional<std::uint8_t> out_;
};

class SpiSlave {
 public:
  // Handles: `cs`, `clk`, `mosi` inputs (`cs` not valid(): always
  // selected), `miso` push-pull.
  SpiSlave(PinHandle cs, PinHandle clk, PinHandle mosi, PinHandle miso, int mode, SpiTarget& target,
           const SpiTiming& timing, Scheduler& scheduler, TimingChecks& checks);

  // Power-on: MISO released; selected at `now` when the chip select is low
  // (or absent).
  void reset(Time now);

  bool selected() const { return selected_; }

 private:
  void on_cs(Time t, bool level);
  void on_clk(Time t, bool level);
  void select(Time t);
  void shift_out(Time t);

  PinHandle cs_;
  PinHandle clk_;
  PinHandle mosi_;
  PinHandle miso_;
  bool cpol_;
  bool cpha_;
  SpiTarget& target_;
  SpiTiming timing_;
  TimingChecks& checks_;
  OwnedEvents events_;
  Scheduler::EventId output_ = Scheduler::kNoEvent;

  bool selected_ = false;
  bool leading_seen_ = false;  // a leading edge since selection
  unsigned bits_ = 0;          // bits sampled since selection
  Time selected_at_ = 0;
  bool first_edge_ = true;
  Time last_edge_ = 0;
  bool edge_seen_ = false;  // a clock edge in this selection
  Time deselected_at_ = 0;
  bool deselected_ = false;  // deselected once since power-on

  // Last: they end before the handles let go of the nets.
  Connection cs_edges_;
  Connection clk_edges_;
};

}  // namespace sim
