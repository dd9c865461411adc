#include "trace/vcd.h"

#include <stdexcept>
#include <string>

namespace sim {

namespace {
// VCD identifier codes: printable characters from '!' on.
std::string id_code(std::size_t n) {
  constexpr char kFirst = '!', kLast = '~';
  constexpr std::size_t kRadix = kLast - kFirst + 1;
  std::string s;
  do {
    s.push_back(static_cast<char>(kFirst + n % kRadix));
    n /= kRadix;
  } while (n);
  return s;
}

OutputFile& open_own(std::unique_ptr<OutputSet>& own, const std::string& path) {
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
  const char* scale = unit_ == kNanosecond         ? "1ns"
                      : unit_ == 10 * kNanosecond  ? "10ns"
                      : unit_ == 100 * kNanosecond ? "100ns"
                      : unit_ == kMicrosecond      ? "1us"
                                                   : nullptr;
  if (!scale) throw std::invalid_argument("VCD timescale must be 1 ns, 10 ns, 100 ns or 1 us");
  std::string h = "$date simulated $end\n$version lpc2103-sim $end\n$timescale ";
  h += scale;
  h += " $end\n$scope module lpc2103 $end\n";
  for (std::size_t i = 0; i < nets.size(); ++i) {
    ids_.push_back(id_code(i));
    const std::string name = i < names.size() && !names[i].empty() ? names[i] : pins.net(nets[i]).name();
    h += "$var wire 1 " + ids_[i] + ' ' + name + " $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < nets.size(); ++i) h += (pins.net(nets[i]).level() ? '1' : '0') + ids_[i] + '\n';
  h += "$end\n";
  out_.write(h);
  for (std::size_t i = 0; i < nets.size(); ++i) {
    const int slot = static_cast<int>(i);
    connections_.push_back(pins.net(nets[i]).on_edge([this, slot](Time t, bool level) { change(t, slot, level); }));
  }
}

void VcdWriter::change(Time t, int slot, bool level) {
  if (finished_) return;
  const std::uint64_t tick = t / unit_;
  std::string line;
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
  finished_ = true;
  const std::uint64_t tick = end / unit_;
  if (tick > last_tick_) out_.write('#' + std::to_string(tick) + '\n');
  if (own_) own_->commit();
}

}  // namespace sim
