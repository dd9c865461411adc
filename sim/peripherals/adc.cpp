/*
 * Models an analog-to-digital converter behind its registers. A write to AD0CR goes to
 * write_control, which may call start; start samples the pin at once and schedules finish for the
 * end of the conversion. finish stores the result in the channel's register and in the global one,
 * and in burst mode starts the next channel. At most one conversion is pending. The interrupt line
 * is computed from the flags and enables, so update_irq has to follow each change to them,
 * including the clearing done by reads of the result registers.
 */
#include "peripherals/adc.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {
// Register offsets.
constexpr std::uint32_t kAD0CR = 0x00;
constexpr std::uint32_t kAD0GDR = 0x04;
constexpr std::uint32_t kAD0INTEN = 0x0C;
constexpr std::uint32_t kAD0DR0 = 0x10;  // AD0DR0..7, one word each
constexpr std::uint32_t kAD0DR7 = 0x2C;
constexpr std::uint32_t kAD0STAT = 0x30;
constexpr std::uint32_t kWord = 4;

// AD0CR fields.
constexpr std::uint32_t kCrSelMask = 0xFF;
constexpr unsigned kCrClkdivShift = 8;
constexpr std::uint32_t kCrClkdivMask = 0xFF;
constexpr std::uint32_t kCrBurst = 1u << 16;
constexpr unsigned kCrClksShift = 17;
constexpr std::uint32_t kCrClksMask = 0x7;
constexpr std::uint32_t kCrPdn = 1u << 21;
constexpr unsigned kCrStartShift = 24;
constexpr std::uint32_t kCrStartMask = 0x7;
constexpr std::uint32_t kCrStartNow = 1;
constexpr std::uint32_t kCrEdge = 1u << 27;
// AD0CR bits outside this mask are dropped on a write and read back as 0.
constexpr std::uint32_t kCrWritable = kCrSelMask | (kCrClkdivMask << kCrClkdivShift) | kCrBurst |
                                      (kCrClksMask << kCrClksShift) | kCrPdn | (kCrStartMask << kCrStartShift) |
                                      kCrEdge;

// AD0GDR and AD0DRn fields.
constexpr unsigned kResultShift = 6;
constexpr unsigned kResultBits = 10;
constexpr unsigned kChnShift = 24;
constexpr std::uint32_t kOverrun = 1u << 30;
constexpr std::uint32_t kDone = 1u << 31;

// AD0INTEN: ADINTEN0-7 in bits 7:0, ADGINTEN in bit 8.
constexpr std::uint32_t kIntenChannels = 0xFF;
constexpr std::uint32_t kIntenGlobal = 1u << 8;
constexpr std::uint32_t kIntenMask = kIntenChannels | kIntenGlobal;
// After a reset the global DONE flag alone can raise the interrupt; the channel flags are masked.
constexpr std::uint32_t kIntenReset = kIntenGlobal;

// AD0STAT: DONE0-7 in bits 7:0, OVERRUN0-7 in 15:8, ADINT in bit 16.
constexpr unsigned kStatOverrunShift = 8;
constexpr std::uint32_t kStatAdint = 1u << 16;

// Indexed by channel, giving the port-0 pin: channel 3 is on P0.10.
constexpr std::array<int, Adc::kChannels> kChannelPins = {22, 23, 24, 10, 11, 12, 25, 26};
constexpr unsigned kMaxCode = (1u << kResultBits) - 1;
}  // namespace

// The initial values here are the reset values, because reset assigns a fresh State. That also
// restarts the counters and allows each channel's digital-pin report again.
struct Adc::State {
  std::uint32_t cr = 0, inten = kIntenReset, gdr = 0;
  std::array<std::uint32_t, kChannels> dr{};
  // The conversion in progress.
  bool converting = false;
  unsigned channel = 0;
  unsigned code = 0;
  double volts = 0;
  Time start = 0, end = 0;
  Scheduler::EventId event = Scheduler::kNoEvent;
  std::uint64_t conversions = 0;
  // Conversions of a pin in a digital function, and the first one's time.
  std::uint64_t digital_conversions = 0;
  Time first_digital = 0;
  std::array<bool, kChannels> digital_reported{};
};

// at() throws std::out_of_range for a channel beyond the table.
int Adc::channel_pin(unsigned channel) { return kChannelPins.at(channel); }

unsigned Adc::code_of(double volts) {
  // Rounds to the nearest of 1024 steps: half of kVref gives 512, and kVref itself gives 1024,
  // which is clamped to 1023. The clamps compare as double, since converting a negative or too
  // large double to unsigned is undefined.
  const double code = std::floor(volts * (kMaxCode + 1) / kVref + 0.5);
  if (code <= 0) return 0;
  if (code >= kMaxCode) return kMaxCode;
  return static_cast<unsigned>(code);
}

Adc::Adc(Context& ctx) : Peripheral(ctx, "ADC", kBase, kSize), s_(std::make_unique<State>()) {}

// The pending event calls finish on this object, so it must not outlive it.
Adc::~Adc() { ctx_.scheduler.cancel(s_->event); }

void Adc::reset() {
  // Must come before the assignment, which would lose the event's id and leave finish scheduled.
  ctx_.scheduler.cancel_and_clear(s_->event);
  *s_ = State{};
  update_irq();
}

std::uint64_t Adc::conversions() const { return s_->conversions; }
std::uint64_t Adc::digital_conversions() const { return s_->digital_conversions; }
Time Adc::first_digital_conversion() const { return s_->first_digital; }

void Adc::update_irq() {
  const State& s = *s_;
  // A level, not a pulse: it stays up until the flags are cleared by reads or the enables are
  // taken away.
  bool line = (s.inten & kIntenGlobal) && (s.gdr & kDone);
  for (unsigned n = 0; n < kChannels; ++n) line |= (s.inten & (1u << n)) && (s.dr[n] & kDone);
  raise_irq(vic_source::kAdc, line);
}

std::uint32_t Adc::read(std::uint32_t offset) {
  State& s = *s_;
  switch (offset) {
    case kAD0CR:
      return s.cr;
    case kAD0GDR: {
      const std::uint32_t v = s.gdr;
      // The value was copied first, so the reader still sees DONE and OVERRUN. The channel's own
      // register keeps its flags.
      s.gdr &= ~(kDone | kOverrun);
      update_irq();
      return v;
    }
    case kAD0INTEN:
      return s.inten;
    case kAD0STAT: {
      std::uint32_t v = 0;
      for (unsigned n = 0; n < kChannels; ++n) {
        if (s.dr[n] & kDone) v |= 1u << n;
        if (s.dr[n] & kOverrun) v |= 1u << (kStatOverrunShift + n);
      }
      bool adint = false;
      // Only the channel enables count here; the global one can raise the interrupt line without
      // setting ADINT.
      for (unsigned n = 0; n < kChannels; ++n) adint |= (s.inten & (1u << n)) && (s.dr[n] & kDone);
      if (adint) v |= kStatAdint;
      return v;
    }
    default:
      if (offset >= kAD0DR0 && offset <= kAD0DR7) {
        // Offset 0x18 is (0x18 - 0x10) / 4, channel 2.
        std::uint32_t& dr = s.dr[(offset - kAD0DR0) / kWord];
        const std::uint32_t v = dr;
        dr &= ~(kDone | kOverrun);
        update_irq();
        return v;
      }
      return unimplemented_read(offset);
  }
}

void Adc::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kAD0CR:
      write_control(value);
      return;
    case kAD0INTEN:
      s_->inten = value & kIntenMask;
      // Enabling a channel whose DONE is already set raises the interrupt at once.
      update_irq();
      return;
    case kAD0STAT:
      // Read-only on the chip: writing 0 changes nothing and is accepted.
      if (value != 0) unimplemented_feature(offset, "AD0STAT write of a non-zero value (read-only register)");
      return;
    case kAD0GDR:
      unimplemented_write(offset, "AD0GDR (read-only)");
      return;
    default:
      if (offset >= kAD0DR0 && offset <= kAD0DR7) {
        unimplemented_write(offset, "AD0DRn (read-only)");
        return;
      }
      unimplemented_write(offset);
      return;
  }
}

void Adc::write_control(std::uint32_t value) {
  State& s = *s_;
  // The listener gets the value as written, before masking and before it takes effect.
  if (control_cb_) control_cb_(value);
  s.cr = value & kCrWritable;
  // Writing AD0CR clears the global DONE only; the channel flags and the global OVERRUN stay.
  s.gdr &= ~kDone;
  update_irq();

  const bool powered = s.cr & kCrPdn;
  const bool burst = s.cr & kCrBurst;
  const std::uint32_t start_mode = (s.cr >> kCrStartShift) & kCrStartMask;
  if (!powered) {
    // The conversion is abandoned: no result is stored and it is not counted.
    if (s.converting) stop();
    if (start_mode != 0 || burst)
      ctx_.report.warning("ADC: conversion asked for while the converter is powered down (AD0CR PDN = 0): none runs");
    return;
  }
  if (start_mode > kCrStartNow) {
    unimplemented_feature(kAD0CR, "start of a conversion on a pin or match edge (AD0CR START 2-7)");
    return;
  }
  if (burst) {
    if (start_mode != 0) {
      ctx_.report.warning("ADC: BURST = 1 with START not 0 (AD0CR): the chip starts no conversions");
      return;
    }
    // A conversion already running is not restarted. finish reads AD0CR again, so new channels or
    // settings apply from the next conversion on.
    if (!s.converting) {
      const unsigned clks = (s.cr >> kCrClksShift) & kCrClksMask;
      const std::uint32_t sel = s.cr & kCrSelMask;
      // CLKS shortens the conversion and the result alike: 2 means two clocks fewer and 8 bits.
      // With no channel selected, channel 0 converts.
      start(sel ? static_cast<unsigned>(std::countr_zero(sel)) : 0, kClocksPerConversion - clks, kResultBits - clks);
    }
    return;
  }
  // Leaving burst mode lets the conversion in progress complete.
  if (start_mode == kCrStartNow) {
    const std::uint32_t sel = s.cr & kCrSelMask;
    if (std::popcount(sel) > 1)
      ctx_.report.warning("ADC: a software-started conversion with several channels in AD0CR SEL: the lowest converts");
    // The lowest set bit wins: SEL 0x0C converts channel 2. If a conversion is running, start
    // replaces it.
    start(sel ? static_cast<unsigned>(std::countr_zero(sel)) : 0, kClocksPerConversion, kResultBits);
  }
}

void Adc::start(unsigned channel, unsigned clocks, unsigned bits) {
  State& s = *s_;
  ctx_.scheduler.cancel_and_clear(s.event);
  // The field holds the divider minus one, so 0 runs the converter at PCLK.
  const unsigned divider = ((s.cr >> kCrClkdivShift) & kCrClkdivMask) + 1;
  const std::uint32_t adc_hz = ctx_.clock.pclk_hz() / divider;
  if (adc_hz > kMaxClockHz) {
    char b[160];
    std::snprintf(b, sizeof b,
                  "ADC: converter clock %u Hz (PCLK / %u) is above the 4.5 MHz the chip guarantees (AD0CR CLKDIV)",
                  adc_hz, divider);
    // A warning only; the conversion still runs at this clock.
    ctx_.report.warning(b);
  }
  const int pin = kChannelPins[channel];
  const bool analog = ctx_.pins.function(pin) == kPinFunction;
  // The increment happens only for a digital pin, and the time is stored only when the count was
  // 0.
  if (!analog && s.digital_conversions++ == 0) s.first_digital = ctx_.clock.now();
  if (!analog && !s.digital_reported[channel]) {
    s.digital_reported[channel] = true;
    char b[240];
    std::snprintf(b, sizeof b,
                  "ADC: AD0.%u converts P0.%d, which is not in its analog-input function (PINSEL), at %.3f us: it "
                  "reads the pin's digital level (only the channel's first such conversion is reported)",
                  channel, pin, static_cast<double>(ctx_.clock.now()) / static_cast<double>(kMicrosecond));
    ctx_.report.violation(b);
  }
  s.converting = true;
  s.channel = channel;
  // The result keeps its `bits` most significant bits. A pin in a digital
  // function is cut off from the converter: it converts the digital level,
  // 0 V or VREF.
  s.volts = analog ? ctx_.pins.net(pin).volts() : (ctx_.pins.net(pin).level() ? kVref : 0.0);
  // With 8 bits the mask clears the two lowest bits, so 1023 becomes 1020; with 10 bits it clears
  // nothing.
  s.code = code_of(s.volts) & ~((1u << (kResultBits - bits)) - 1);
  s.start = ctx_.clock.now();
  // Counted in whole PCLK ticks: 10 converter clocks with a divider of 4 take 40 ticks.
  const std::uint64_t done_tick = ctx_.clock.pclk_ticks() + static_cast<std::uint64_t>(clocks) * divider;
  s.end = ctx_.clock.time_of_pclk_tick(done_tick);
  s.event = ctx_.scheduler.at(s.end, [this] { finish(); });
}

void Adc::finish() {
  State& s = *s_;
  s.event = Scheduler::kNoEvent;
  s.converting = false;
  ++s.conversions;
  const std::uint32_t result = s.code << kResultShift;
  std::uint32_t& dr = s.dr[s.channel];
  // The old DONE is read before the assignment: if it is still set, the previous result was never
  // read and OVERRUN marks the loss.
  dr = result | kDone | (dr & kDone ? kOverrun : 0);
  s.gdr = result | (s.channel << kChnShift) | kDone | (s.gdr & kDone ? kOverrun : 0);
  update_irq();
  // Told after the registers and the interrupt are up to date, and before a burst overwrites the
  // conversion's fields.
  if (conversion_cb_) conversion_cb_({s.channel, s.volts, s.code, s.start, s.end});
  if ((s.cr & kCrBurst) && (s.cr & kCrPdn)) {
    const std::uint32_t sel = s.cr & kCrSelMask ? s.cr & kCrSelMask : 1u;
    // The next selected channel above this one, else the lowest.
    const std::uint32_t above = sel & ~((2u << s.channel) - 1);
    const unsigned next = static_cast<unsigned>(std::countr_zero(above ? above : sel));
    const unsigned clks = (s.cr >> kCrClksShift) & kCrClksMask;
    start(next, kClocksPerConversion - clks, kResultBits - clks);
  }
}

void Adc::stop() {
  ctx_.scheduler.cancel_and_clear(s_->event);
  s_->converting = false;
}

}  // namespace sim
