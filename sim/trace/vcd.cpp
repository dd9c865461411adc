#include "trace/vcd.h"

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

VcdWriter::VcdWriter(OutputFile& out, Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names)
    : out_(out) {
  header(pins, nets, names);
}

VcdWriter::VcdWriter(const std::string& path, Port0& pins, const std::vector<int>& nets,
                     const std::vector<std::string>& names)
    : out_(open_own(own_, path)) {
  header(pins, nets, names);
}

VcdWriter::~VcdWriter() = default;

void VcdWriter::header(Port0& pins, const std::vector<int>& nets, const std::vector<std::string>& names) {
  std::string h = "$date simulated $end\n$version lpc2103-sim $end\n$timescale 1ns $end\n$scope module lpc2103 $end\n";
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
  const std::uint64_t ns = t / kNanosecond;
  std::string line;
  if (ns != last_ns_) {
    line = '#' + std::to_string(ns) + '\n';
    last_ns_ = ns;
  }
  line += level ? '1' : '0';
  line += ids_[static_cast<std::size_t>(slot)];
  line += '\n';
  out_.write(line);
}

void VcdWriter::finish(Time end) {
  if (finished_) return;
  finished_ = true;
  const std::uint64_t ns = end / kNanosecond;
  if (ns > last_ns_) out_.write('#' + std::to_string(ns) + '\n');
  if (own_) own_->commit();
}

}  // namespace sim
