/*
 * Writes the level changes of chosen nets as a VCD trace. With a fixed timescale the header goes
 * out at construction and each change follows as it comes. With kAutoTimescale, changes are held
 * until enough have come or finish() is called; then the coarsest unit that keeps them apart is
 * chosen, and the header and held changes are written. finish() has to be called, as the
 * destructor does not write held changes.
 */
#include "trace/vcd.h"

#include <array>
#include <stdexcept>
#include <string>

namespace sim {

namespace {
// VCD identifier codes: printable characters from '!' on.
std::string id_code(std::size_t n) {
  constexpr char kFirst = '!', kLast = '~';
  constexpr std::size_t kRadix = kLast - kFirst + 1;
  std::string s;
  // Digits in base 94, lowest first: 0 gives "!", 93 gives "~", 94 gives "!" and a double quote.
  // The test comes last so that 0 still yields one character.
  do {
    s.push_back(static_cast<char>(kFirst + n % kRadix));
    n /= kRadix;
  } while (n);
  return s;
}

// The units a trace may have, coarsest first, with their VCD names.
struct Unit {
  Time length;
  const char* name;
};
constexpr std::array<Unit, 4> kUnits = {{
    {kMicrosecond, "1us"},
    {100 * kNanosecond, "100ns"},
    {10 * kNanosecond, "10ns"},
    {kNanosecond, "1ns"},
}};

const char* unit_name(Time unit) {
  for (const Unit& u : kUnits)
    if (u.length == unit) return u.name;
  return nullptr;
}

OutputFile& open_own(std::unique_ptr<OutputSet>& own, const std::string& path) {
  // Runs while out_ is being initialised, so own_ has to be declared before out_ in the class, or
  // its construction would come after this assignment.
  own = std::make_unique<OutputSet>();
  return own->open(path, "VCD file");
}
}  // namespace

VcdWriter::VcdWriter(OutputFile& out, Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names,
                     Time timescale)
    : out_(out), unit_(timescale) {
  header(pins, nets, names);
}

VcdWriter::VcdWriter(const std::string& path, Port0& pins, const std::vector<int>& nets,
                     const std::vector<std::string>& names, Time timescale)
    : out_(open_own(own_, path)), unit_(timescale) {
  header(pins, nets, names);
}

VcdWriter::~VcdWriter() = default;

void VcdWriter::header(Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names) {
  choosing_ = unit_ == kAutoTimescale;
  // Checked before the header is built, since unit_name() gives null for other lengths and its
  // result is appended to a string.
  if (!choosing_ && !unit_name(unit_))
    throw std::invalid_argument("VCD timescale must be 1 ns, 10 ns, 100 ns, 1 us or chosen by the trace");
  header_before_scale_ = "$date simulated $end\n$version lpc2103-sim $end\n$timescale ";
  std::string h = " $end\n$scope module lpc2103 $end\n";
  for (std::size_t i = 0; i < nets.size(); ++i) {
    ids_.push_back(id_code(i));
    const std::string name = i < names.size() && !names[i].empty() ? names[i] : pins.net(nets[i]).name();
    h += "$var wire 1 " + ids_[i] + ' ' + name + " $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < nets.size(); ++i) h += (pins.net(nets[i]).level() ? '1' : '0') + ids_[i] + '\n';
  h += "$end\n";
  header_after_scale_ = std::move(h);
  if (!choosing_) out_.write(header_before_scale_ + unit_name(unit_) + header_after_scale_);
  // Subscribed last, as change() needs the ids. The callbacks hold this, so the writer must stay
  // at one address.
  for (std::size_t i = 0; i < nets.size(); ++i) {
    const int slot = static_cast<int>(i);
    connections_.push_back(pins.net(nets[i]).on_edge([this, slot](Time t, bool level) { change(t, slot, level); }));
  }
}

void VcdWriter::change(Time t, int slot, bool level) {
  if (finished_) return;
  if (!choosing_) return write_change(t, slot, level);
  note_for_choice(t);
  held_.push_back({t, slot, level});
  if (held_.size() >= kAutoDecisionChanges) choose_unit();
}

void VcdWriter::note_for_choice(Time t) {
  // With times in order, comparing neighbours is enough. Changes at 1200 and 1250 ns share a tick
  // at 1 us (1 and 1) and at 100 ns (12 and 12) but not at 10 ns (120 and 125), so 10 ns would be
  // chosen.
  if (any_change_ && t != last_change_)
    for (std::size_t i = 0; i < kUnits.size(); ++i)
      collides_[i] = collides_[i] || t / kUnits[i].length == last_change_ / kUnits[i].length;
  any_change_ = true;
  last_change_ = t;
}

void VcdWriter::choose_unit() {
  // Stays at 1 ns if even that unit merges changes.
  unit_ = kUnits.back().length;
  for (std::size_t i = 0; i < kUnits.size(); ++i)
    if (!collides_[i]) {
      unit_ = kUnits[i].length;
      break;
    }
  choosing_ = false;
  out_.write(header_before_scale_ + unit_name(unit_) + header_after_scale_);
  for (const HeldChange& c : held_) write_change(c.t, c.slot, c.level);
  held_.clear();
  held_.shrink_to_fit();
}

void VcdWriter::write_change(Time t, int slot, bool level) {
  const std::uint64_t tick = t / unit_;
  std::string line;
  // Changes that fall in one tick share its stamp line.
  if (tick != last_tick_) {
    line = '#' + std::to_string(tick) + '\n';
    last_tick_ = tick;
  }
  line += level ? '1' : '0';
  line += ids_[static_cast<std::size_t>(slot)];
  line += '\n';
  out_.write(line);
}

void VcdWriter::finish(Time end) {
  if (finished_) return;
  // A short trace may end before the choice was due, with the header still unwritten.
  if (choosing_) choose_unit();
  finished_ = true;
  const std::uint64_t tick = end / unit_;
  if (tick > last_tick_) out_.write('#' + std::to_string(tick) + '\n');
  if (own_) own_->commit();
}

}  // namespace sim
