#include "pins/port0.h"

#include <algorithm>
#include <cctype>

#include "core/clock.h"
#include "core/reporter.h"

namespace sim {

namespace {
constexpr std::int8_t kPeriphOff = -1;
}

Net::Net(int index, const Clock& clock, Reporter& report)
    : index_(index), name_("P0." + std::to_string(index)), clock_(clock), report_(report) {}

bool Net::driven() const {
  if (chip_ != Drive::Released) return true;
  return std::any_of(drivers_.begin(), drivers_.end(), [](Drive d) { return d != Drive::Released; });
}

int Net::add_driver(const std::string& owner) {
  drivers_.push_back(Drive::Released);
  driver_owners_.push_back(owner);
  return static_cast<int>(drivers_.size()) - 1;
}

void Net::drive(int driver, Drive d) {
  drivers_.at(static_cast<std::size_t>(driver)) = d;
  resolve();
}

void Net::set_pull(Pull p) {
  pull_ = p;
  resolve();
}

void Net::set_chip_drive(Drive d) {
  if (d == chip_) return;
  chip_ = d;
  resolve();
}

void Net::resolve() {
  bool low = chip_ == Drive::Low || chip_ == Drive::OpenDrainLow;
  bool high = chip_ == Drive::High;
  bool push_low = chip_ == Drive::Low;
  for (Drive d : drivers_) {
    low |= d == Drive::Low || d == Drive::OpenDrainLow;
    push_low |= d == Drive::Low;
    high |= d == Drive::High;
  }
  bool level;
  if (low) {
    if (high && push_low) report_.warning(name_ + ": push-pull drivers conflict (high against low); resolved low");
    level = false;
  } else if (high) {
    level = true;
  } else {
    level = pull_ == Pull::Up ? true : pull_ == Pull::Down ? false : level_;
  }
  if (level == level_) return;
  level_ = level;
  ++edges_;
  const Time t = clock_.now();
  for (auto& l : listeners_) l(t, level_);
}

Port0::Port0(const Clock& clock, Reporter& report) {
  for (int i = 0; i < kPins; ++i) nets_.push_back(std::make_unique<Net>(i, clock, report));
  reset();
}

void Port0::reset() {
  latch_ = 0;
  dir_ = 0;
  function_.fill(kFunctionGpio);
  for (auto& p : periph_) p.fill(kPeriphOff);
  for (int i = 0; i < kPins; ++i) update_chip_drive(i);
}

std::uint32_t Port0::levels() const {
  std::uint32_t v = 0;
  for (int i = 0; i < kPins; ++i)
    if (nets_[static_cast<std::size_t>(i)]->level()) v |= 1u << i;
  return v;
}

void Port0::set_gpio(std::uint32_t latch, std::uint32_t dir) {
  const std::uint32_t changed = (latch ^ latch_) | (dir ^ dir_);
  latch_ = latch;
  dir_ = dir;
  if (!changed) return;
  for (int i = 0; i < kPins; ++i)
    if (changed & (1u << i)) update_chip_drive(i);
}

void Port0::set_function(int pin, unsigned fn) {
  function_.at(static_cast<std::size_t>(pin)) = fn & 3u;
  update_chip_drive(pin);
}

void Port0::set_peripheral_output(int pin, unsigned fn, bool level) {
  periph_.at(static_cast<std::size_t>(pin)).at(fn) = level ? 1 : 0;
  if (function(pin) == fn) update_chip_drive(pin);
}

void Port0::release_peripheral_output(int pin, unsigned fn) {
  periph_.at(static_cast<std::size_t>(pin)).at(fn) = kPeriphOff;
  if (function(pin) == fn) update_chip_drive(pin);
}

void Port0::update_chip_drive(int pin) {
  const auto i = static_cast<std::size_t>(pin);
  Drive d = Drive::Released;
  const unsigned fn = function_[i];
  if (fn == kFunctionGpio) {
    if (dir_ & (1u << pin)) d = (latch_ & (1u << pin)) ? Drive::High : Drive::Low;
  } else if (periph_[i][fn] != kPeriphOff) {
    d = periph_[i][fn] ? Drive::High : Drive::Low;
  }
  nets_[i]->set_chip_drive(d);
}

int Port0::parse_pin_name(const std::string& text) {
  std::string s;
  for (char c : text) s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (s == "TXD0") return 0;
  if (s == "RXD0") return 1;
  if (s.rfind("P0.", 0) == 0) s = s.substr(3);
  if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return -1;
  const int n = std::stoi(s);
  return n < kPins ? n : -1;
}

}  // namespace sim
