// The timing an I2C device demands, checked on waveforms made directly on
// the nets (no firmware): a transaction with a start, a repeated start, a
// stop and a second start, every phase long, then one phase set just inside
// and just outside its limit. The limits are NXP's I2C-bus figures
// (UM10204) for standard and fast mode; the rise of an open-drain line is
// 1 - e^(-t/RC): 30 % to 70 % takes RC ln(7/3), and a device sees the rise
// at its 0.7 VDD threshold, RC ln(1/0.3) after the release.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "model_fixture.h"
#include "parts/bus/timing_checks.h"
#include "parts/i2c_eeprom.h"
#include "parts/registry.h"

namespace sim {
namespace {

constexpr int kSdaNet = 6;
constexpr int kSclNet = 7;
constexpr Time ns = kNanosecond;
constexpr Time us = kMicrosecond;
// Inside / outside a limit by this much: the fixture's clock runs at the
// crystal's 20 MHz, and the master's edges fall on its 50 ns cycles.
constexpr Time kMargin = 50 * ns;
constexpr Time kRoomy = 10 * us;       // every phase not under test
constexpr std::uint8_t kWrite = 0xA0;  // the EEPROM at 0x50, writing

// The phases of the master's waveform.
struct Phases {
  Time buf = kRoomy;         // stop to the next start
  Time hd_sta = kRoomy;      // SDA falls to SCL falls
  Time low = kRoomy;         // SCL low
  Time high = kRoomy;        // SCL high
  Time su_dat = kRoomy / 2;  // data set before SCL rises (within the low)
  Time su_sta = kRoomy;      // SCL up before SDA falls (repeated start)
  Time su_sto = kRoomy;      // SCL up before SDA rises (stop)
};

class Master {
 public:
  Master(Port0& pins, Scheduler& scheduler) : pins_(pins), sched_(scheduler) {
    sda_ = pins.net(kSdaNet).add_driver("master SDA");
    scl_ = pins.net(kSclNet).add_driver("master SCL");
  }
  // Schedules the whole transaction from `t`; returns its end.
  Time transaction(Time t, const Phases& p) {
    t = start(t, p);
    t = byte(t, kWrite, p);
    t = byte(t, 0x00, p);
    // Repeated start.
    set(Sda, t + p.low - p.su_dat, true);
    set(Scl, t + p.low, true);
    set(Sda, t + p.low + p.su_sta, false);
    t = t + p.low + p.su_sta + p.hd_sta;
    set(Scl, t, false);
    t = byte(t, kWrite, p);
    t = stop(t, p);
    t = start(t + p.buf, p);
    t = byte(t, kWrite, p);
    return stop(t, p) + kRoomy;
  }

 private:
  enum Line { Sda, Scl };
  void set(Line line, Time t, bool high) {
    Net& n = pins_.net(line == Sda ? kSdaNet : kSclNet);
    const int d = line == Sda ? sda_ : scl_;
    sched_.at(t, [&n, d, high] { n.drive(d, high ? Drive::Released : Drive::OpenDrainLow); });
  }
  Time start(Time t, const Phases& p) {
    set(Sda, t, false);
    set(Scl, t + p.hd_sta, false);
    return t + p.hd_sta;
  }
  // Eight bits and the acknowledge clock (SDA released), from SCL's fall.
  Time byte(Time t, std::uint8_t v, const Phases& p) {
    for (int i = 7; i >= -1; --i) {
      const bool bit = i < 0 || ((v >> i) & 1);
      set(Sda, t + p.low - p.su_dat, bit);
      set(Scl, t + p.low, true);
      set(Scl, t + p.low + p.high, false);
      t += p.low + p.high;
    }
    return t;
  }
  // From SCL's fall: SDA low, SCL up, SDA up.
  Time stop(Time t, const Phases& p) {
    set(Sda, t + p.low - p.su_dat, false);
    set(Scl, t + p.low, true);
    set(Sda, t + p.low + p.su_sto, true);
    return t + p.low + p.su_sto;
  }

  Port0& pins_;
  Scheduler& sched_;
  int sda_;
  int scl_;
};

struct TimingCase {
  const char* name;
  const char* khz;
  const char* cap;
  Phases phases;
  const char* violated;  // nullptr: none
};

std::string case_name(const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; }
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  std::uint64_t count;
  std::uint64_t total;
  bool strict_error;
};

Outcome run(const TimingCase& c, bool strict) {
  testing::ModelFixture fx;
  fx.report.set_strict(strict);
  PartContext pctx{fx.clock, fx.scheduler, fx.report, fx.pins};
  const PartConfig cfg = configure_part(PartSpec{"i2c-eeprom",
                                                 {{"sda", "P0." + std::to_string(kSdaNet)},
                                                  {"scl", "P0." + std::to_string(kSclNet)},
                                                  {"khz", c.khz},
                                                  {"cap", c.cap}},
                                                 ""});
  std::unique_ptr<Part> part = cfg.kind().make(pctx, cfg);
  part->reset();
  auto& ee = static_cast<I2cEepromPart&>(*part);
  Master m(fx.pins, fx.scheduler);
  const Time end = m.transaction(kRoomy, c.phases);
  fx.step_time(end);
  EXPECT_EQ(ee.memory()[0], 0xFF) << "a read pointer set, nothing written";
  return {c.violated ? ee.checks().count(c.violated) : 0, ee.checks().total(), !fx.report.errors().empty()};
}

class I2cBusTiming : public ::testing::TestWithParam<TimingCase> {};

// Inside its limit a waveform passes; outside, the limit's check counts it
// and strict reporting makes it an error.
TEST_P(I2cBusTiming, LimitIsCheckedAtItsFigure) {
  const TimingCase& c = GetParam();
  const Outcome loose = run(c, false);
  if (c.violated == nullptr) {
    EXPECT_EQ(loose.total, 0u);
    EXPECT_FALSE(run(c, true).strict_error);
  } else {
    EXPECT_GT(loose.count, 0u) << c.violated;
    EXPECT_EQ(loose.count, loose.total) << "only " << c.violated;
    EXPECT_TRUE(run(c, true).strict_error);
  }
}

// One phase of an otherwise roomy waveform.
Phases with(Time Phases::*field, Time value) {
  Phases p;
  p.*field = value;
  if (field == &Phases::low) p.su_dat = value / 2;
  return p;
}

// The figures, standard / fast mode.
struct Limit {
  const char* check;
  Time Phases::*field;
  Time standard;
  Time fast;
};
constexpr Limit kLimits[] = {
    {"tHD;STA", &Phases::hd_sta, 4000 * ns, 600 * ns}, {"tLOW", &Phases::low, 4700 * ns, 1300 * ns},
    {"tHIGH", &Phases::high, 4000 * ns, 600 * ns},     {"tSU;STA", &Phases::su_sta, 4700 * ns, 600 * ns},
    {"tSU;STO", &Phases::su_sto, 4000 * ns, 600 * ns}, {"tBUF", &Phases::buf, 4700 * ns, 1300 * ns},
    {"tSU;DAT", &Phases::su_dat, 250 * ns, 100 * ns},
};

std::vector<TimingCase> cases() {
  static std::vector<std::string> names;
  names.reserve(64);
  std::vector<TimingCase> out;
  for (const Limit& l : kLimits) {
    for (const bool fast : {false, true}) {
      const Time limit = fast ? l.fast : l.standard;
      std::string base = std::string(fast ? "Fast_" : "Standard_") + l.check;
      for (char& ch : base)
        if (ch == ';') ch = '_';
      names.push_back(base + "_Inside");
      out.push_back({names.back().c_str(), fast ? "400" : "100", "0", with(l.field, limit + kMargin), nullptr});
      names.push_back(base + "_Outside");
      out.push_back({names.back().c_str(), fast ? "400" : "100", "0", with(l.field, limit - kMargin), l.check});
    }
  }
  // The rise through 4.7 kOhm: tr = RC ln(7/3), 300 ns at most in fast mode
  // (C up to 76 pF), 1000 ns in standard mode (C up to 253 pF).
  out.push_back({"Fast_Rise_Inside_70pF", "400", "70p", Phases{}, nullptr});
  out.push_back({"Fast_Rise_Outside_80pF", "400", "80p", Phases{}, "tr"});
  out.push_back({"Standard_Rise_Inside_240pF", "100", "240p", Phases{}, nullptr});
  out.push_back({"Standard_Rise_Outside_260pF", "100", "260p", Phases{}, "tr"});
  // The device sees SCL high from the threshold on: the high time it sees
  // is the line's less RC ln(1/0.3), 283 ns with 4.7 kOhm and 50 pF.
  const Time seen_later = static_cast<Time>(std::llround(4700.0 * 50e-12 * std::log(1 / 0.3) * 1e12));
  out.push_back({"Fast_HighSeenFromThreshold_Inside", "400", "50p",
                 with(&Phases::high, 600 * ns + seen_later + kMargin), nullptr});
  out.push_back({"Fast_HighSeenFromThreshold_Outside", "400", "50p",
                 with(&Phases::high, 600 * ns + seen_later - kMargin), "tHIGH"});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Limits, I2cBusTiming, ::testing::ValuesIn(cases()), case_name);

// tHD;DAT is 0 in both classes: data that moved before SCL fell would be a
// start or stop condition, so no waveform breaks it without breaking the
// protocol; the devices take a stop inside a byte as the end (tested with
// the firmware).

}  // namespace
}  // namespace sim
