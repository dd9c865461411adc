#include "trace/vcd.h"

#include <cstring>
#include <stdexcept>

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
}  // namespace

VcdWriter::VcdWriter(const std::string& path, Port0& pins, const std::vector<int>& nets,
                     const std::vector<std::string>& names)
    : out_(path, std::ios::binary | std::ios::trunc), path_(path) {
  if (!out_) throw std::runtime_error(path + ": cannot create VCD file: " + std::strerror(errno));
  out_ << "$date simulated $end\n$version lpc2103-sim $end\n$timescale 1ns $end\n$scope module lpc2103 $end\n";
  for (std::size_t i = 0; i < nets.size(); ++i) {
    ids_.push_back(id_code(i));
    const std::string name = i < names.size() && !names[i].empty() ? names[i] : pins.net(nets[i]).name();
    out_ << "$var wire 1 " << ids_[i] << ' ' << name << " $end\n";
  }
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < nets.size(); ++i) out_ << (pins.net(nets[i]).level() ? '1' : '0') << ids_[i] << '\n';
  out_ << "$end\n";
  for (std::size_t i = 0; i < nets.size(); ++i) {
    const int slot = static_cast<int>(i);
    connections_.push_back(pins.net(nets[i]).on_edge([this, slot](Time t, bool level) { change(t, slot, level); }));
  }
}

VcdWriter::~VcdWriter() {
  if (!finished_) out_.flush();
}

void VcdWriter::change(Time t, int slot, bool level) {
  if (finished_) return;
  const std::uint64_t ns = t / kNanosecond;
  if (ns != last_ns_) {
    out_ << '#' << ns << '\n';
    last_ns_ = ns;
  }
  out_ << (level ? '1' : '0') << ids_[static_cast<std::size_t>(slot)] << '\n';
}

void VcdWriter::finish(Time end) {
  if (finished_) return;
  const std::uint64_t ns = end / kNanosecond;
  if (ns > last_ns_) out_ << '#' << ns << '\n';
  out_.flush();
  if (!out_) throw std::runtime_error(path_ + ": write error");
  out_.close();
  finished_ = true;
}

}  // namespace sim
