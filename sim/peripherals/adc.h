// A/D converter, at 0xE0034000: 10 bits, eight channels AD0.0-AD0.7 on
// P0.22, P0.23, P0.24, P0.10, P0.11, P0.12, P0.25, P0.26 (pin function 3).
// Registers: AD0CR (SEL, CLKDIV, BURST, CLKS, PDN, START, EDGE), AD0GDR
// (RESULT, CHN, OVERRUN, DONE), AD0INTEN (ADINTEN0-7, ADGINTEN; resets to
// 0x100), AD0DR0-7 (RESULT, OVERRUN, DONE), AD0STAT (DONE0-7, OVERRUN0-7,
// ADINT; read-only, a write of 0 as start-up code makes is accepted).
// Clock: the converter clock is PCLK / (CLKDIV + 1); the chip guarantees
// it up to 4.5 MHz, so a conversion started with a faster clock is warned
// (and runs). Signals: the ADC's VIC source 18, asserted while a DONE flag
// enabled in AD0INTEN is set (ADINTENn: AD0DRn's; ADGINTEN: AD0GDR's).
//
// A conversion samples the voltage of its channel's net when it starts
// (against VREF = VDDA = 3.3 V: code = V x 1024 / 3.3 rounded, 0..1023) and
// finishes 11 converter clocks later (10 bits). START = 1 in a write of
// AD0CR starts one conversion of the channel selected by SEL (one bit; SEL
// = 0 is taken as channel 0, several bits are warned and the lowest
// converts); a start while one runs begins afresh. BURST = 1 (with START =
// 0) converts the selected channels one after the other, lowest first,
// repeatedly, each in 11 - CLKS clocks with 10 - CLKS bits, until BURST is
// cleared (the conversion in progress then completes). A result lands in
// AD0DRn and AD0GDR with DONE; a result arriving over a DONE one sets
// OVERRUN. Reading AD0GDR clears its DONE and OVERRUN, as does writing
// AD0CR for DONE; reading AD0DRn clears that register's DONE and OVERRUN.
// Conditions the chip does not convert in, warned: a start with PDN = 0
// (powered down), BURST = 1 with START not 0. A channel whose pin is not in
// its analog function is a violation (an error under --strict; reported
// at each channel's first such conversion, all of them counted): the chip
// cuts the pin off from the converter, which then reads the pin's digital
// level, 0 (low) or 1023 (high), not its voltage. (What a real chip shows
// there is not specified; the digital level is this model's choice.)
// Clearing PDN stops any conversion.
//
// Not implemented, reported: the start modes on a pin or match edge
// (START 2-7). A change of PCLK during a conversion does not stretch it.
#pragma once
#include "chip/blocks.h"
#include <functional>
#include <memory>

#include "peripherals/peripheral.h"

namespace sim {

// One finished conversion, as a test or a trace sees it.
struct AdcConversion {
  unsigned channel;
  double volts;   // sampled at the start
  unsigned code;  // the result (10 bits; fewer bits in burst mode with CLKS)
  Time start, end;
};

class Adc final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = chip::kAdc.base;
  static constexpr std::uint32_t kSize = chip::kAdc.size;
  static constexpr unsigned kChannels = 8;
  static constexpr double kVref = 3.3;  // volts (VDDA)
  static constexpr std::uint32_t kMaxClockHz = 4'500'000;
  static constexpr unsigned kClocksPerConversion = 11;  // at 10 bits
  static constexpr unsigned kPinFunction = 3;
  // Port-0 pin of channel n.
  static int channel_pin(unsigned channel);
  // The 10-bit code of `volts` against VREF.
  static unsigned code_of(double volts);

  explicit Adc(Context& ctx);
  ~Adc() override;

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Conversions finished since reset.
  std::uint64_t conversions() const;
  // Conversions started on a pin in a digital function since reset (each
  // channel's first is reported as a violation), and the first one's time.
  std::uint64_t digital_conversions() const;
  Time first_digital_conversion() const;
  // Told of every write of AD0CR (the value written) and every finished
  // conversion.
  void on_control_write(std::function<void(std::uint32_t)> cb) { control_cb_ = std::move(cb); }
  void on_conversion(std::function<void(const AdcConversion&)> cb) { conversion_cb_ = std::move(cb); }

 private:
  void write_control(std::uint32_t value);
  void start(unsigned channel, unsigned clocks, unsigned bits);
  void finish();
  void stop();
  void update_irq();

  struct State;
  std::unique_ptr<State> s_;
  std::function<void(std::uint32_t)> control_cb_;
  std::function<void(const AdcConversion&)> conversion_cb_;
};

}  // namespace sim
