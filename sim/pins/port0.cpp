/*
 * Works out the level and voltage of each pin's net and tells listeners about it. A call that
 * changes a net's driver, pull or chip side stores the new state and runs resolve(), which settles
 * the result, queues a notice and has deliver() hand it out. Above the nets, the port keeps latch,
 * direction, pin function and peripheral outputs, and reduces them to one Drive per pin in
 * update_chip_drive(). A part needs a slot number from add_driver() before it can drive a net.
 */
#include "pins/port0.h"

#include <algorithm>
#include <cctype>

#include "chip/pins.h"
#include "core/clock.h"
#include "core/reporter.h"

namespace sim {

namespace {
constexpr std::int8_t kPeriphOff = -1;
}

Net::Net(int index, const Clock& clock, Reporter& report)
    : index_(index),
      name_("P0." + std::to_string(index)),
      clock_(clock),
      report_(report),
      life_(std::make_shared<Net*>(this)) {}

Net::~Net() = default;

bool Net::driven() const { return chip_ != Drive::Released || active_drivers_ > 0; }

// Counted, not searched: every part on a net may ask on every change.
bool Net::driven_by_others(int driver) const {
  if (chip_ != Drive::Released) return true;
  const bool self = driver >= 0 && static_cast<std::size_t>(driver) < drivers_.size() &&
                    drivers_[static_cast<std::size_t>(driver)].active();
  // The slot's own share is taken off the count: two active slots, one of them its own, give 2 >
  // 1, true; its own alone gives 1 > 1, false. A negative or unknown number has no share.
  return active_drivers_ > (self ? 1u : 0u);
}

// Keeps active_drivers_ exact: the slot's old state is counted out before it is overwritten, the
// new one counted in after. Writing a slot's fields elsewhere would break driven().
void Net::set_slot(DriverSlot& slot, Drive d, bool analog, double volts) {
  active_drivers_ -= slot.active() ? 1 : 0;
  slot.drive = d;
  slot.analog = analog;
  slot.volts = volts;
  active_drivers_ += slot.active() ? 1 : 0;
}

Connection Net::on_edge(EdgeListener l) {
  auto slot = std::make_shared<EdgeSlot>();
  slot->fn = std::move(l);
  edge_slots_.push_back(slot);
  return Connection(slot);
}

Connection Net::on_change(ChangeListener l) {
  auto slot = std::make_shared<ChangeSlot>();
  slot->fn = std::move(l);
  change_slots_.push_back(slot);
  return Connection(slot);
}

int Net::add_driver(const std::string& owner) {
  drivers_.push_back(DriverSlot{owner});
  return static_cast<int>(drivers_.size()) - 1;
}

void Net::drive(int driver, Drive d) {
  DriverSlot& slot = drivers_.at(static_cast<std::size_t>(driver));
  // An analog slot also holds Released, so without the second test drive(Released) would not end
  // the source.
  if (slot.drive == d && !slot.analog) return;
  set_slot(slot, d, false, slot.volts);
  resolve();
}

void Net::drive_analog(int driver, double volts) {
  DriverSlot& slot = drivers_.at(static_cast<std::size_t>(driver));
  if (slot.analog && slot.volts == volts) return;
  set_slot(slot, Drive::Released, true, volts);
  resolve();
}

void Net::set_pull(Pull p) {
  if (p == pull_) return;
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
  // Kept apart from `low` so that an open-drain low against a high driver resolves low without a
  // conflict warning.
  bool push_low = chip_ == Drive::Low;
  unsigned sources = 0;
  double source_volts = 0;
  for (const DriverSlot& d : drivers_) {
    low |= d.drive == Drive::Low || d.drive == Drive::OpenDrainLow;
    push_low |= d.drive == Drive::Low;
    high |= d.drive == Drive::High;
    if (d.analog) {
      ++sources;
      source_volts += d.volts;
    }
  }
  bool level;
  double volts;
  if (low) {
    if (high && push_low) report_.warning(name_ + ": push-pull drivers conflict (high against low); resolved low");
    level = false;
    volts = 0;
  } else if (high) {
    level = true;
    volts = kVdd;
  } else if (sources > 0) {
    if (sources > 1)
      report_.warning(name_ + ": " + std::to_string(sources) + " analog sources drive the net; it takes their mean");
    // Sources of 1.0 V and 3.0 V give 2.0 V, which is above 1.65 V and reads high.
    volts = source_volts / sources;
    level = volts >= kInputThreshold;
  } else if (pull_ == Pull::None) {
    level = level_;  // floating: keeps its last level and voltage
    volts = volts_;
  } else {
    level = pull_ == Pull::Up;
    volts = level ? kVdd : 0.0;
  }
  const bool edge = level != level_;
  level_ = level;
  volts_ = volts;
  if (edge) ++edges_;
  // Queued even without an edge, for on_change(). Time and level are stored because a listener may
  // change the net before this notice is delivered.
  pending_.push_back(Notice{clock_.stamp(), edge, level});
  deliver();
}

void Net::deliver() {
  if (delivering_) return;  // the outer delivery passes this notice on next
  delivering_ = true;
  // A destructor, so that a throwing listener cannot leave delivering_ set, which would silence
  // the net for good.
  struct Done {
    Net& n;
    ~Done() {
      n.delivering_ = false;
      n.pending_.clear();  // only left over when a listener threw
      n.prune();
    }
  } done{*this};
  while (!pending_.empty()) {
    const Notice n = pending_.front();
    pending_.pop_front();
    if (n.edge) {
      // By index, with a copy of each slot: a listener may subscribe or
      // disconnect others while we go.
      for (std::size_t i = 0; i < edge_slots_.size(); ++i) {
        // The copy keeps the slot alive if a subscription reallocates the vector. The size is read
        // anew each turn, so a listener added meanwhile still gets this notice.
        const std::shared_ptr<EdgeSlot> s = edge_slots_[i];
        if (s->active) s->fn(n.t, n.level);
      }
    }
    for (std::size_t i = 0; i < change_slots_.size(); ++i) {
      const std::shared_ptr<ChangeSlot> s = change_slots_[i];
      if (s->active) s->fn(n.t);
    }
  }
}

// Runs only once delivery is over; erasing during the loops would shift the indices they use.
void Net::prune() {
  std::erase_if(edge_slots_, [](const auto& s) { return !s->active; });
  std::erase_if(change_slots_, [](const auto& s) { return !s->active; });
}

Port0::Port0(const Clock& clock, Reporter& report) {
  for (int i = 0; i < kPins; ++i) nets_.push_back(std::make_unique<Net>(i, clock, report));
  // Needed after the nets exist: periph_ starts as zeros, which would mean "driven low", until
  // reset() fills in kPeriphOff.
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
  // Visits only changed pins: rest & (rest - 1) clears the lowest set bit, so 0b0110 gives pin 1,
  // then pin 2. The test for 0 also keeps __builtin_ctz from its undefined case.
  for (std::uint32_t rest = changed; rest != 0; rest &= rest - 1) update_chip_drive(__builtin_ctz(rest));
}

void Port0::set_function(int pin, unsigned fn) {
  function_.at(static_cast<std::size_t>(pin)) = fn & 3u;
  update_chip_drive(pin);
}

void Port0::set_peripheral_output(int pin, unsigned fn, bool level) {
  // Stored even while another function is selected, so a later set_function() finds the current
  // output.
  periph_.at(static_cast<std::size_t>(pin)).at(fn) = level ? 1 : 0;
  if (function(pin) == fn) update_chip_drive(pin);
}

void Port0::release_peripheral_output(int pin, unsigned fn) {
  periph_.at(static_cast<std::size_t>(pin)).at(fn) = kPeriphOff;
  if (function(pin) == fn) update_chip_drive(pin);
}

void Port0::set_open_drain(int pin, bool open_drain) {
  const std::uint32_t bit = 1u << static_cast<unsigned>(pin);
  open_drain_ = open_drain ? open_drain_ | bit : open_drain_ & ~bit;
  update_chip_drive(pin);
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
  if (open_drain_ & (1u << pin)) d = d == Drive::High ? Drive::Released : d == Drive::Low ? Drive::OpenDrainLow : d;
  // The net ignores an unchanged drive, so calling this without need causes no notice.
  nets_[i]->set_chip_drive(d);
}

int Port0::parse_pin_name(const std::string& text) { return chip::parse_port_pin(text); }

}  // namespace sim
