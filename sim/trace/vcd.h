// VCD trace of chosen port-0 nets: a timescale of 1 ns (default), 10 ns,
// 100 ns or 1 us, or chosen by the trace itself (kAutoTimescale); initial
// values at time 0 in $dumpvars, one 1-bit wire per net, so GTKWave,
// PulseView and sigrok-cli read it. Each change is written at its time
// rounded down to the timescale (so a pulse shorter than one unit may show
// as two changes at one time stamp, of which readers keep the last);
// sigrok-cli reads a coarse trace far faster. It subscribes to the nets and
// streams every change into an OutputFile (see io/output_file.h: a write
// error stops nothing by itself but is reported through the file's
// OutputSet).
//
// kAutoTimescale takes the coarsest of 1 us, 100 ns, 10 ns and 1 ns at
// which no two changes at different times share a time stamp (1 us for a
// console line, 100 ns for the library's SPI clock). The trace is held in
// memory until the choice is made: when it ends, or after
// kAutoDecisionChanges changes, from which on the unit is kept (later
// changes are rounded to it as for a unit given).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/time.h"
#include "io/output_file.h"
#include "pins/port0.h"

namespace sim {

// The timescale that the trace chooses (see above).
inline constexpr Time kAutoTimescale = 0;

class VcdWriter {
 public:
  // Changes a trace with kAutoTimescale holds before it chooses its unit.
  static constexpr std::size_t kAutoDecisionChanges = 1u << 20;

  // Writes the header with the nets' current levels as time-0 values into
  // `out`, which must outlive the writer. `names` gives each net's wire
  // name (defaults to "P0.n").
  // `timescale` is 1 ns, 10 ns, 100 ns, 1 us or kAutoTimescale
  // (std::invalid_argument otherwise).
  VcdWriter(OutputFile& out, Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names = {},
            Time timescale = kNanosecond);
  // The same into a file of its own, put in place by finish() (an
  // OutputError when it cannot be created or written).
  VcdWriter(const std::string& path, Port0& pins, const std::vector<int>& nets,
            const std::vector<std::string>& names = {}, Time timescale = kNanosecond);
  ~VcdWriter();

  // Writes the final time stamp (and, for a file of its own, puts it in
  // place).
  void finish(Time end);

  // The unit of the time stamps (for kAutoTimescale, once chosen).
  Time timescale() const { return unit_; }

 private:
  void header(Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names);
  void change(Time t, int slot, bool level);
  void write_change(Time t, int slot, bool level);
  // kAutoTimescale: notes which units two changes would share a stamp in.
  void note_for_choice(Time t);
  // Picks the unit, writes the header and the changes held so far.
  void choose_unit();

  struct HeldChange {
    Time t;
    int slot;
    bool level;
  };
  std::unique_ptr<OutputSet> own_;
  std::string header_before_scale_, header_after_scale_;
  bool choosing_ = false;
  std::vector<HeldChange> held_;
  std::array<bool, 4> collides_{};  // per unit of kUnits, coarsest first
  bool any_change_ = false;
  Time last_change_ = 0;
  OutputFile& out_;
  std::vector<std::string> ids_;
  Time unit_ = kNanosecond;
  std::uint64_t last_tick_ = 0;
  std::vector<Connection> connections_;
  bool finished_ = false;
};

}  // namespace sim
