#include "peripherals/timer.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace sim {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr unsigned kTimers = 4;
constexpr std::array<std::uint32_t, kTimers> kBases = {chip::kTimer0.base, chip::kTimer1.base, chip::kTimer2.base,
                                                       chip::kTimer3.base};
constexpr std::array<unsigned, kTimers> kSources = {vic_source::kTimer0, vic_source::kTimer1, vic_source::kTimer2,
                                                    vic_source::kTimer3};
// Timers 0 and 1 are 32 bits wide, timers 2 and 3 16 bits (TC, PR, PC, MRn, CRn).
constexpr unsigned kFirst16BitTimer = 2;
constexpr u64 kMask32 = 0xFFFFFFFFull;
constexpr u64 kMask16 = 0xFFFFull;

// Register offsets.
constexpr std::uint32_t kIR = 0x00;
constexpr std::uint32_t kTCR = 0x04;
constexpr std::uint32_t kTC = 0x08;
constexpr std::uint32_t kPR = 0x0C;
constexpr std::uint32_t kPC = 0x10;
constexpr std::uint32_t kMCR = 0x14;
constexpr std::uint32_t kMR0 = 0x18;
constexpr std::uint32_t kMR1 = 0x1C;
constexpr std::uint32_t kMR2 = 0x20;
constexpr std::uint32_t kMR3 = 0x24;
constexpr std::uint32_t kCCR = 0x28;
constexpr std::uint32_t kCR0 = 0x2C;
constexpr std::uint32_t kCR1 = 0x30;
constexpr std::uint32_t kCR2 = 0x34;
constexpr std::uint32_t kEMR = 0x3C;
constexpr std::uint32_t kCTCR = 0x70;
constexpr std::uint32_t kPWMCON = 0x74;

constexpr unsigned kMatchChannels = Timer::kMatchOutputs;

// IR: MR0..MR3 interrupt flags in bits 0-3, CR0..CR2 in bits 4-6.
constexpr std::uint32_t kIrMask = 0x7F;
constexpr std::uint32_t ir_match_bit(unsigned ch) { return 1u << ch; }
// TCR.
constexpr std::uint32_t kTcrEnable = 1u << 0;
constexpr std::uint32_t kTcrReset = 1u << 1;
constexpr std::uint32_t kTcrMask = kTcrEnable | kTcrReset;
// MCR: interrupt, reset and stop bits for each match channel, three apiece.
constexpr unsigned kMcrBitsPerChannel = 3;
constexpr std::uint32_t kMcrInterrupt = 1u << 0;
constexpr std::uint32_t kMcrReset = 1u << 1;
constexpr std::uint32_t kMcrStop = 1u << 2;
constexpr std::uint32_t kMcrMask = 0xFFF;
constexpr std::uint32_t mcr_bit(unsigned ch, std::uint32_t action) { return action << (ch * kMcrBitsPerChannel); }
// CCR: rising edge, falling edge and interrupt for CAP0..CAP2.
constexpr std::uint32_t kCcrMask = 0x1FF;
// EMR: EM0..EM3 in bits 0-3, the two-bit pin actions EMC0..EMC3 in bits 4-11.
constexpr std::uint32_t kEmrMask = 0xFFF;
constexpr std::uint32_t kEmrControlMask = 0xFF0;
// CTCR: bits 1:0 mode (0 = timer, counts PCLK), bits 3:2 count input.
constexpr std::uint32_t kCtcrMask = 0x0F;
constexpr std::uint32_t kCtcrModeMask = 0x03;
// PWMCON: PWM mode for match outputs 0..3.
constexpr std::uint32_t kPwmconMask = 0x0F;
constexpr std::uint32_t pwmcon_bit(unsigned ch) { return 1u << ch; }
// EMR: the external match bits EM0..EM3, the level of each match output.
constexpr std::uint32_t emr_bit(unsigned ch) { return 1u << ch; }

// Match outputs MATn.ch on port 0, from the chip's pin description: each
// sits on a pin in pin function 2 (PINSEL field 10).
constexpr unsigned kMatchPinFunction = 2;
constexpr int kNoPin = -1;
constexpr std::array<std::array<int, kMatchChannels>, kTimers> kMatchPins = {{
    {3, 5, 16, kNoPin},  // MAT0.0 P0.3, MAT0.1 P0.5, MAT0.2 P0.16
    {12, 13, 19, 20},    // MAT1.0 P0.12, MAT1.1 P0.13, MAT1.2 P0.19, MAT1.3 P0.20
    {7, 8, 9, kNoPin},   // MAT2.0 P0.7, MAT2.1 P0.8, MAT2.2 P0.9
    {21, 0, 1, 30},      // MAT3.0 P0.21, MAT3.1 P0.0, MAT3.2 P0.1, MAT3.3 P0.30
}};

constexpr u64 kNever = ~u64{0};

}  // namespace

// Time base: the prescaler input tick count is u = u_base + k * (PCLK ticks -
// pclk_base). The counter is described by an anchor (u_a, pc_a, tc_a) and
// values derived from it and from PR/MCR/MRn, so TC and PC at any later
// tick follow in closed form:
//  - the first TC increment comes first_inc ticks after the anchor (PC
//    climbing to PR, or, when PC was left above PR, first wrapping past its
//    top), then one every P = PR + 1 ticks;
//  - after m increments TC is tc_a + m until it leaves the first cycle
//    (l1 increments take it to 0: past the first reset match at or above
//    tc_a, or past the top of the counter), then counts modulo `period`
//    (smallest reset match + 1, or the counter's range).
struct Timer::State {
  u64 mask = kMask32;
  unsigned source = 0;

  // Registers.
  std::uint32_t ir = 0, tcr = 0, pr = 0, mcr = 0, ccr = 0, emr = 0, ctcr = 0, pwmcon = 0;
  std::array<std::uint32_t, kMatchChannels> mr{};

  // Prescaler input time base.
  u64 k = 1, pclk_base = 0, u_base = 0;

  // Counter anchor. `fresh`: TC arrived at tc_a by counting exactly at u_a,
  // so its match actions (one tick later) are still to come.
  bool running = false;
  u64 u_a = 0, pc_a = 0, tc_a = 0;
  bool fresh = false;
  // PWM output levels at the anchor.
  std::array<bool, kMatchChannels> pwm_level{};

  // Derived by recompute().
  u64 P = 1, first_inc = 1, l1 = 0, period = 0;
  bool has_reset = false;

  // Read cache: for anchor offsets n in [c_lo, c_hi), TC is c_tc and PC is
  // c_pc + (n - c_lo).
  u64 c_lo = 0, c_hi = 0, c_tc = 0, c_pc = 0;

  Scheduler::EventId event = Scheduler::kNoEvent;
  Scheduler::EventId pwm_event = Scheduler::kNoEvent;
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  u64 u_at(u64 pclk) const { return u_base + k * (pclk - pclk_base); }
  u64 offset_at(u64 pclk) const {
    const u64 u = u_at(pclk);
    return u > u_a ? u - u_a : 0;
  }

  void recompute() {
    P = u64{pr} + 1;
    first_inc = pc_a <= pr ? P - pc_a : (mask + 1 - pc_a) + P;
    has_reset = false;
    u64 r1 = kNever, rmin = kNever;
    for (unsigned ch = 0; ch < kMatchChannels; ++ch) {
      if (!(mcr & mcr_bit(ch, kMcrReset))) continue;
      has_reset = true;
      rmin = std::min<u64>(rmin, mr[ch]);
      if (mr[ch] >= tc_a) r1 = std::min<u64>(r1, mr[ch]);
    }
    l1 = r1 != kNever ? r1 - tc_a + 1 : mask + 1 - tc_a;
    period = has_reset ? rmin + 1 : mask + 1;
    c_lo = c_hi = 0;  // empty: the next read recomputes
  }

  u64 tc_after(u64 m) const {
    if (!has_reset) return (tc_a + m) & mask;
    return m < l1 ? tc_a + m : (m - l1) % period;
  }

  // TC and PC n ticks after the anchor, and the offset of TC's next change.
  void value_at(u64 n, u64& tc, u64& pc, u64& next_tc_change) const {
    if (n < first_inc) {
      tc = tc_a;
      pc = (pc_a + n) & mask;
      next_tc_change = first_inc;
      return;
    }
    const u64 q = n - first_inc;
    const u64 cycles = q / P;
    pc = q - cycles * P;
    tc = tc_after(cycles + 1);
    next_tc_change = n - pc + P;
  }
  // First PCLK tick at which the prescaler input reaches anchor offset n.
  u64 tick_of_offset(u64 n) const {
    if (k == 1) {
      // One prescaler input per tick (the common case): no division, and
      // the same result in 64 bits wherever nothing overflows.
      u64 u = 0, t = 0;
      if (__builtin_add_overflow(u_a, n, &u) || u == kNever) return kNever;
      if (u >= u_base && !__builtin_add_overflow(pclk_base, u - u_base, &t)) return t;
    }
    const u128 u = u128{u_a} + n;
    if (u >= kNever) return kNever;
    const u128 t = u128{pclk_base} + (u - u_base + k - 1) / k;
    return t >= kNever ? kNever : static_cast<u64>(t);
  }

  // TC and PC n ticks after the anchor; refreshes the read cache.
  void state_at(u64 n, u64& tc, u64& pc) {
    if (n < first_inc) {
      tc = tc_a;
      pc = (pc_a + n) & mask;
      c_lo = 0;
      c_hi = first_inc;
      c_tc = tc_a;
      c_pc = pc_a;
      return;
    }
    const u64 q = n - first_inc;
    const u64 cycles = q / P;
    pc = q - cycles * P;
    tc = tc_after(cycles + 1);
    c_lo = n - pc;
    c_hi = c_lo + P;
    c_tc = tc;
    c_pc = 0;
  }

  u64 tc_now(u64 pclk) {
    if (!running) return tc_a;
    const u64 n = offset_at(pclk);
    if (n >= c_lo && n < c_hi) return c_tc;
    u64 tc, pc;
    state_at(n, tc, pc);
    return tc;
  }
  u64 pc_now(u64 pclk) {
    if (!running) return pc_a;
    const u64 n = offset_at(pclk);
    if (n >= c_lo && n < c_hi) return (c_pc + (n - c_lo)) & mask;
    u64 tc, pc;
    state_at(n, tc, pc);
    return pc;
  }

  // Anchor offset of the first arrival of TC at `v` still to be acted on
  // (the anchor itself when it is a fresh arrival), or kNever.
  u64 arrival(u64 v) const { return fresh && v == tc_a ? 0 : next_arrival(v); }

  // Anchor offset (> 0) at which TC next becomes v by counting, or kNever.
  u64 next_arrival(u64 v) const {
    u64 j;
    if (v > tc_a && v - tc_a < l1) {
      j = v - tc_a;
    } else if (v < period) {
      j = l1 + v;
    } else {
      return kNever;
    }
    const u128 n = u128{first_inc} + u128{j - 1} * P;
    return n >= kNever ? kNever : static_cast<u64>(n);
  }

  // PWM level of channel ch n ticks after the anchor, TC only counting: in
  // the anchor's cycle it rises when TC reaches MRn; from the first return
  // of TC to 0 on it is high exactly while TC >= MRn (always for MRn = 0,
  // never for an MRn the count does not reach).
  bool pwm_level_at(unsigned ch, u64 n) const {
    const bool start = pwm_level[ch];
    if (!running || n < first_inc) return start;
    const u64 m = (n - first_inc) / P + 1;  // increments so far
    const u64 v = mr[ch];
    if (m < l1) return start || (v > tc_a && tc_a + m >= v);
    return v == 0 || (m - l1) % period >= v;
  }

  // A cycle begins with TC at 0: every PWM output low, except those whose
  // match value 0 is reached right there.
  void pwm_cycle_start() {
    for (unsigned ch = 0; ch < kMatchChannels; ++ch) pwm_level[ch] = mr[ch] == 0;
  }

  // Anchor offset of the next change of a PWM output, or kNever. A change
  // can only come where TC reaches a match value or returns to 0; after
  // each of those the output is steady or changes at the other.
  u64 next_pwm_change() const {
    if (!running) return kNever;
    u64 best = kNever;
    for (unsigned ch = 0; ch < kMatchChannels; ++ch) {
      if (!(pwmcon & pwmcon_bit(ch))) continue;
      for (const u64 a : {next_arrival(mr[ch]), next_arrival(0)}) {
        if (a == kNever || a >= best) continue;
        if (pwm_level_at(ch, a) != pwm_level_at(ch, a - 1)) best = a;
      }
    }
    return best;
  }

  // Carries out the match actions due by anchor offset n and moves the
  // anchor there. Actions come one tick after the arrival; a stop ends the
  // count at its arrival, so later matches do not happen.
  void advance(u64 n) {
    if (!running || n == 0) return;
    u64 n_stop = kNever, stop_value = 0;
    bool stop_resets = false;
    for (unsigned ch = 0; ch < kMatchChannels; ++ch) {
      if (!(mcr & mcr_bit(ch, kMcrStop))) continue;
      const u64 a = arrival(mr[ch]);
      if (a == kNever) continue;
      const bool resets = (mcr & mcr_bit(ch, kMcrReset)) != 0;
      if (a < n_stop) {
        n_stop = a;
        stop_value = mr[ch];
        stop_resets = resets;
      } else if (a == n_stop) {
        stop_resets = stop_resets || resets;
      }
    }
    const bool stopping = n_stop != kNever && n_stop < n;
    const u64 limit = stopping ? n_stop + 1 : n;
    for (unsigned ch = 0; ch < kMatchChannels; ++ch) {
      if (!(mcr & mcr_bit(ch, kMcrInterrupt)) || (ir & ir_match_bit(ch))) continue;
      const u64 a = arrival(mr[ch]);
      if (a != kNever && a < limit) ir |= ir_match_bit(ch);
    }
    for (unsigned ch = 0; ch < kMatchChannels; ++ch) pwm_level[ch] = pwm_level_at(ch, stopping ? n_stop : n);
    if (stopping) {
      tcr &= ~kTcrEnable;
      running = false;
      tc_a = stop_resets ? 0 : stop_value;
      pc_a = 0;
      fresh = false;
      if (stop_resets) pwm_cycle_start();
    } else {
      u64 tc, pc;
      state_at(n, tc, pc);
      fresh = n >= first_inc && pc == 0;
      tc_a = tc;
      pc_a = pc;
    }
    u_a += n;
    recompute();
  }

  // Prescaler input tick of the next match action, or kNever.
  u64 next_action() const {
    if (!running) return kNever;
    u64 best = kNever;
    for (unsigned ch = 0; ch < kMatchChannels; ++ch) {
      const bool stops = (mcr & mcr_bit(ch, kMcrStop)) != 0;
      const bool interrupts = (mcr & mcr_bit(ch, kMcrInterrupt)) && !(ir & ir_match_bit(ch));
      if (!stops && !interrupts) continue;
      const u64 a = arrival(mr[ch]);
      if (a != kNever) best = std::min(best, a + 1);
    }
    if (best == kNever) return kNever;
    const u128 u = u128{u_a} + best;
    return u >= kNever ? kNever : static_cast<u64>(u);
  }
};

std::uint32_t Timer::base_of(unsigned index) {
  if (index >= kTimers) throw std::out_of_range("timer index must be 0..3");
  return kBases[index];
}

unsigned Timer::vic_source_of(unsigned index) {
  if (index >= kTimers) throw std::out_of_range("timer index must be 0..3");
  return kSources[index];
}

int Timer::match_pin(unsigned index, unsigned channel) {
  if (index >= kTimers || channel >= kMatchChannels) throw std::out_of_range("match output must be MAT0.0..MAT3.3");
  return kMatchPins[index][channel];
}

Timer::Timer(Context& ctx, unsigned index)
    : Peripheral(ctx, "TIMER" + std::to_string(index), base_of(index), kSize),
      index_(index),
      s_(std::make_unique<State>()) {
  s_->mask = index >= kFirst16BitTimer ? kMask16 : kMask32;
  s_->source = vic_source_of(index);
  // The clock outlives no model in a board, but keep the listener harmless
  // if this timer goes first.
  std::weak_ptr<int> alive = s_->alive;
  ctx_.clock.on_change([this, alive] {
    if (!alive.expired()) reschedule();
  });
  reset();
}

Timer::~Timer() {
  ctx_.scheduler.cancel(s_->event);
  ctx_.scheduler.cancel(s_->pwm_event);
}

void Timer::reset() {
  State& s = *s_;
  ctx_.scheduler.cancel_and_clear(s.event);
  ctx_.scheduler.cancel_and_clear(s.pwm_event);
  s.ir = s.tcr = s.pr = s.mcr = s.ccr = s.emr = s.ctcr = s.pwmcon = 0;
  s.mr = {};
  s.running = false;
  s.pclk_base = ctx_.clock.pclk_ticks();
  s.u_base = 0;
  s.u_a = s.pc_a = s.tc_a = 0;
  s.fresh = false;
  s.pwm_level = {};
  s.recompute();
  update_irq();
  update_outputs();
}

void Timer::set_test_rate_multiplier(std::uint32_t k) {
  State& s = *s_;
  sync();
  const u64 now = ctx_.clock.pclk_ticks();
  s.u_base = s.u_at(now);
  s.pclk_base = now;
  s.k = k == 0 ? 1 : k;
  reschedule();
  update_irq();
}

void Timer::sync() {
  State& s = *s_;
  const u64 u = s.u_at(ctx_.clock.pclk_ticks());
  if (!s.running) {
    s.u_a = u;
    return;
  }
  if (u > s.u_a) s.advance(u - s.u_a);
}

void Timer::reschedule() {
  State& s = *s_;
  ctx_.scheduler.cancel_and_clear(s.event);
  ctx_.scheduler.cancel_and_clear(s.pwm_event);
  // First PCLK tick at which the prescaler input has reached u.
  auto time_of = [&](u64 u) { return ctx_.clock.time_of_pclk_tick(s.pclk_base + (u - s.u_base + s.k - 1) / s.k); };
  const u64 u = s.next_action();
  if (u != kNever) {
    s.event = ctx_.scheduler.at(time_of(u), [this] {
      s_->event = Scheduler::kNoEvent;
      on_event();
    });
  }
  const u64 change = s.next_pwm_change();
  if (change != kNever && u128{s.u_a} + change < kNever) {
    const u64 due = s.u_a + change;
    s.pwm_event = ctx_.scheduler.at(time_of(due), [this, due] {
      s_->pwm_event = Scheduler::kNoEvent;
      on_pwm_edge(due);
    });
  }
}

// The count is brought to the edge's own tick, not to now: when the core
// checks for events a few cycles late, a short pulse still shows both its
// edges, each at its own moment (the next one is due at once and runs next).
void Timer::on_pwm_edge(std::uint64_t due) {
  State& s = *s_;
  if (s.running && due > s.u_a) s.advance(due - s.u_a);
  reschedule();
  update_irq();
  update_outputs();
}

void Timer::on_event() {
  sync();
  reschedule();
  update_irq();
  update_outputs();
}

void Timer::update_outputs() {
  const State& s = *s_;
  for (unsigned ch = 0; ch < kMatchChannels; ++ch) {
    const int pin = kMatchPins[index_][ch];
    if (pin == kNoPin) continue;
    const bool level = (s.pwmcon & pwmcon_bit(ch)) ? s.pwm_level[ch] : (s.emr & emr_bit(ch)) != 0;
    ctx_.pins.set_peripheral_output(pin, kMatchPinFunction, level);
  }
}

void Timer::update_irq() { raise_irq(s_->source, s_->ir != 0); }

std::uint32_t Timer::read(std::uint32_t offset) {
  State& s = *s_;
  switch (offset) {
    case kIR:
      return s.ir;
    case kTCR:
      return s.tcr;
    case kTC:
      return static_cast<std::uint32_t>(s.tc_now(ctx_.clock.pclk_ticks()));
    case kPR:
      return s.pr;
    case kPC:
      return static_cast<std::uint32_t>(s.pc_now(ctx_.clock.pclk_ticks()));
    case kMCR:
      return s.mcr;
    case kMR0:
      return s.mr[0];
    case kMR1:
      return s.mr[1];
    case kMR2:
      return s.mr[2];
    case kMR3:
      return s.mr[3];
    case kCCR:
      return s.ccr;
    // No capture ever happens, so the capture registers keep their reset value.
    case kCR0:
    case kCR1:
    case kCR2:
      return 0;
    case kEMR:
      return s.emr;
    case kCTCR:
      return s.ctcr;
    case kPWMCON:
      return s.pwmcon;
    default:
      return unimplemented_read(offset);
  }
}

bool Timer::peek(std::uint32_t offset, std::uint64_t tick, Peek& out) const {
  const State& s = *s_;
  if (offset != kTC && offset != kPC) {
    if (offset != kIR && offset != kTCR) return false;
    out.value = offset == kIR ? s.ir : s.tcr;
    out.stable_until = kForever;
    return true;
  }
  if (!s.running) {
    out.value = static_cast<std::uint32_t>(offset == kTC ? s.tc_a : s.pc_a);
    out.stable_until = kForever;
    return true;
  }
  u64 tc, pc, next;
  const u64 n = s.offset_at(tick);
  s.value_at(n, tc, pc, next);
  out.value = static_cast<std::uint32_t>(offset == kTC ? tc : pc);
  out.stable_until = offset == kTC ? s.tick_of_offset(next) : tick + 1;
  out.step = out.steps = out.modulus = 0;
  // PC climbs to PR and starts again at 0 (unless it was left above PR).
  out.at_most = offset == kPC && pc <= s.pr ? s.pr : 0xFFFFFFFFu;
  if (out.stable_until <= tick) {
    out.stable_until = tick + 1;
  } else if (offset == kTC && s.k == 1) {
    // TC climbs by one every P ticks up to the top of its count (the
    // first reset match, or the counter's range), then starts again at 0.
    const u64 increments = n < s.first_inc ? 0 : (n - s.first_inc) / s.P + 1;
    const u64 top = !s.has_reset ? s.mask : increments < s.l1 ? s.tc_a + s.l1 - 1 : s.period - 1;
    if (top > tc) {
      out.step = s.P;
      out.steps = top - tc;
    }
  } else if (offset == kPC && s.k == 1 && pc < s.pr) {
    // PC climbs by one every tick up to PR, then starts again at 0 as TC
    // counts, and so on: TC's match resets and its top leave it alone.
    out.step = 1;
    out.steps = s.pr - pc;
    out.modulus = s.P;
  }
  return true;
}

void Timer::write(std::uint32_t offset, std::uint32_t value) {
  State& s = *s_;
  sync();
  const auto masked = static_cast<std::uint32_t>(value & s.mask);
  switch (offset) {
    case kIR:
      s.ir &= ~(value & kIrMask);
      break;
    case kTCR: {
      const bool was_running = s.running;
      s.tcr = value & kTcrMask;
      // A reset holds both counters at 0 for as long as the bit is set.
      if (s.tcr & kTcrReset) {
        s.tc_a = s.pc_a = 0;
        s.pwm_cycle_start();
      }
      s.running = (s.tcr & kTcrEnable) && !(s.tcr & kTcrReset);
      // A match that arrived on this very tick is dropped with the count.
      if (was_running && !s.running) s.fresh = false;
      if (s.tcr & kTcrReset) s.fresh = false;
      break;
    }
    // While TCR holds the counters in reset a write cannot move them.
    case kTC:
      if (!(s.tcr & kTcrReset)) {
        s.tc_a = masked;
        s.fresh = false;
        // TC set to 0 begins a new PWM cycle, as the count's return to 0 does.
        if (masked == 0) s.pwm_cycle_start();
      }
      break;
    case kPR:
      s.pr = masked;
      break;
    case kPC:
      if (!(s.tcr & kTcrReset)) {
        s.pc_a = masked;
        s.fresh = false;
      }
      break;
    case kMCR:
      s.mcr = value & kMcrMask;
      break;
    case kMR0:
      s.mr[0] = masked;
      break;
    case kMR1:
      s.mr[1] = masked;
      break;
    case kMR2:
      s.mr[2] = masked;
      break;
    case kMR3:
      s.mr[3] = masked;
      break;
    case kCCR:
      s.ccr = value & kCcrMask;
      if (s.ccr) unimplemented_feature(offset, "capture inputs (CCR)");
      break;
    case kCR0:
      unimplemented_write(offset, "CR0 (read-only)");
      return;
    case kCR1:
      unimplemented_write(offset, "CR1 (read-only)");
      return;
    case kCR2:
      unimplemented_write(offset, "CR2 (read-only)");
      return;
    case kEMR:
      s.emr = value & kEmrMask;
      if (s.emr & kEmrControlMask) unimplemented_feature(offset, "external match pin actions (EMR EMCn)");
      break;
    case kCTCR:
      s.ctcr = value & kCtcrMask;
      if (s.ctcr & kCtcrModeMask) unimplemented_feature(offset, "counter mode (CTCR)");
      break;
    case kPWMCON: {
      // An output taken into PWM mode starts from the level it had.
      const std::uint32_t enabled = value & kPwmconMask & ~s.pwmcon;
      for (unsigned ch = 0; ch < kMatchChannels; ++ch)
        if (enabled & pwmcon_bit(ch)) s.pwm_level[ch] = (s.emr & emr_bit(ch)) != 0;
      s.pwmcon = value & kPwmconMask;
      break;
    }
    default:
      unimplemented_write(offset);
      return;
  }
  s.recompute();
  reschedule();
  update_irq();
  update_outputs();
}

}  // namespace sim
