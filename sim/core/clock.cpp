/*
 * Derives simulated time and PCLK ticks from one running cycle count. Conversions measure from the
 * start of the current segment, so a rate change closes the segment at the old rates, stores the
 * new rate, then calls the listeners, which already see it. A cycle count before the segment start
 * would wrap in the unsigned subtraction.
 */
#include "core/clock.h"

#include <stdexcept>

namespace sim {

namespace {
using u128 = unsigned __int128;
constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000ULL;
}  // namespace

Clock::Clock() = default;

void Clock::reset() {
  cycles_ = 0;
  cclk_hz_ = kCrystalHz;
  apb_divider_ = 4;
  seg_cycle_ = 0;
  seg_time_ = 0;
  seg_pclk_ = 0;
  event_time_ = kTimeNever;
  last_stamp_ = 0;
}

Time Clock::stamp() const {
  const Time t = now();
  Time s = event_time_ != kTimeNever && event_time_ < t ? event_time_ : t;
  if (s < last_stamp_) s = last_stamp_;
  last_stamp_ = s;
  return s;
}

Time Clock::time_of_cycle(std::uint64_t c) const {
  // 128 bits, because at 20 MHz the product passes 2^64 after about 18.4 million cycles, under one
  // second.
  const u128 dc = c - seg_cycle_;
  return seg_time_ + static_cast<Time>(dc * kPsPerSecond / cclk_hz_);
}

std::uint64_t Clock::cycle_at_or_after(Time t) const {
  if (t <= seg_time_) return seg_cycle_;
  // Rounds up: at 20 MHz a cycle lasts 50,000 ps, so 50,001 ps past the start gives 2 cycles.
  const u128 dt = t - seg_time_;
  // ceil(dt * hz / 1e12)
  const u128 dc = (dt * cclk_hz_ + kPsPerSecond - 1) / kPsPerSecond;
  return seg_cycle_ + static_cast<std::uint64_t>(dc);
}

void Clock::advance_to(Time t) {
  const std::uint64_t c = cycle_at_or_after(t);
  if (c > cycles_) cycles_ = c;
}

std::uint64_t Clock::pclk_ticks_at(std::uint64_t c) const { return seg_pclk_ + (c - seg_cycle_) / apb_divider_; }

Time Clock::time_of_pclk_tick(std::uint64_t ticks) const {
  if (ticks <= seg_pclk_) return seg_time_;
  return time_of_cycle(seg_cycle_ + (ticks - seg_pclk_) * apb_divider_);
}

void Clock::start_segment() {
  seg_pclk_ = pclk_ticks_at(cycles_);
  seg_time_ = time_of_cycle(cycles_);
  // Moved last: both conversions above still count from the old start.
  seg_cycle_ = cycles_;
}

void Clock::set_cclk_hz(std::uint32_t hz) {
  if (hz == 0) throw std::invalid_argument("CCLK of 0 Hz");
  if (hz == cclk_hz_) return;
  start_segment();
  cclk_hz_ = hz;
  for (auto& l : listeners_) l();
}

void Clock::set_apb_divider(unsigned divider) {
  if (divider != 1 && divider != 2 && divider != 4) throw std::invalid_argument("APB divider must be 1, 2 or 4");
  if (divider == apb_divider_) return;
  start_segment();
  apb_divider_ = divider;
  for (auto& l : listeners_) l();
}

}  // namespace sim
