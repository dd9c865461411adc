// The timing the SPI devices demand at the board's 3.3 V, checked on
// waveforms made directly on the nets (no firmware), and the delay of their
// output. The figures are the datasheets' (Microchip 25LC040 at 2.5-4.5 V:
// tHI, tLO, tCSS 100 ns, tCSH 200 ns, tCSD 50 ns, tV 100 ns; MCP3008 at
// 2.7 V: tHI, tLO 370 ns, tSUCS 100 ns, tCSH (disable) 270 ns, tDO 200 ns).
// Each phase of a roomy mode-0 waveform is set just inside and just
// outside its limit in turn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "model_fixture.h"
#include "parts/registry.h"
#include "parts/spi_adc.h"
#include "parts/spi_eeprom.h"

namespace sim {
namespace {

constexpr int kCs = 10, kClk = 11, kMosi = 12, kMiso = 13;  // nets
constexpr Time ns = kNanosecond;
constexpr Time us = kMicrosecond;
constexpr Time kRoomy = 2 * us;
// The fixture's clock runs at 20 MHz: edges fall on 50 ns cycles.
constexpr Time kMargin = 50 * ns;

struct Phases {
  Time css = kRoomy;  // CS falls to the first clock edge
  Time hi = kRoomy;
  Time lo = kRoomy;
  Time csh = kRoomy;  // last clock edge to CS rising
  Time csd = kRoomy;  // CS high between selections
};

// A mode-0 master: data set in the clock's low time, sampled on its rise.
class Master {
 public:
  Master(Port0& pins, Scheduler& scheduler) : pins_(pins), sched_(scheduler) {
    for (int n : {kCs, kClk, kMosi}) drivers_[n] = pins.net(n).add_driver("master");
  }
  // Two selections, each sending `bytes`; returns the end.
  Time run(Time t, const std::vector<std::uint8_t>& bytes, const Phases& p) {
    set(kClk, t, false);
    set(kCs, t, true);
    for (int sel = 0; sel < 2; ++sel) {
      t += p.csd;
      set(kCs, t, false);
      t += p.css;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (int b = 7; b >= 0; --b) {
          if (!(i == 0 && b == 7)) t += p.lo;  // the first rise ends tCSS
          set(kMosi, t - (i == 0 && b == 7 ? 0 : p.lo / 2), (bytes[i] >> b) & 1);
          set(kClk, t, true);
          t += p.hi;
          set(kClk, t, false);
        }
      }
      t += p.csh;
      set(kCs, t, true);
    }
    return t + kRoomy;
  }

 private:
  void set(int net, Time t, bool high) {
    Net& n = pins_.net(net);
    const int d = drivers_[net];
    sched_.at(t, [&n, d, high] { n.drive(d, high ? Drive::High : Drive::Low); });
  }
  Port0& pins_;
  Scheduler& sched_;
  int drivers_[32] = {};
};

struct SpiCase {
  const char* name;
  const char* kind;
  Phases phases;
  const char* violated;
};
std::string case_name(const ::testing::TestParamInfo<SpiCase>& info) { return info.param.name; }
void PrintTo(const SpiCase& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  std::uint64_t count, total;
  bool strict_error;
};

// The EEPROM gets RDSR and a status byte; the converter a conversion of
// channel 0.
const std::vector<std::uint8_t>& bytes_for(const std::string& kind) {
  static const std::vector<std::uint8_t> rdsr{0x05, 0x00};
  static const std::vector<std::uint8_t> convert{0x01, 0x80, 0x00};
  return kind == "spi-eeprom" ? rdsr : convert;
}

std::unique_ptr<Part> make(testing::ModelFixture& fx, const std::string& kind, const PartValues& extra = {}) {
  PartContext pctx{fx.clock, fx.scheduler, fx.report, fx.pins};
  PartValues v{{"cs", "P0.10"}, {"clk", "P0.11"}, {"mosi", "P0.12"}, {"miso", "P0.13"}};
  v.insert(v.end(), extra.begin(), extra.end());
  const PartConfig cfg = configure_part(PartSpec{kind, v, ""});
  std::unique_ptr<Part> part = cfg.kind().make(pctx, cfg);
  part->reset();
  return part;
}

const TimingChecks& checks_of(const Part& p) {
  if (auto* e = dynamic_cast<const SpiEepromPart*>(&p)) return e->checks();
  return dynamic_cast<const SpiAdcPart&>(p).checks();
}

Outcome run(const SpiCase& c, bool strict) {
  testing::ModelFixture fx;
  fx.report.set_strict(strict);
  std::unique_ptr<Part> part = make(fx, c.kind);
  Master m(fx.pins, fx.scheduler);
  fx.step_time(m.run(kRoomy, bytes_for(c.kind), c.phases));
  const TimingChecks& ch = checks_of(*part);
  return {c.violated ? ch.count(c.violated) : 0, ch.total(), !fx.report.errors().empty()};
}

class SpiBusTiming : public ::testing::TestWithParam<SpiCase> {};

TEST_P(SpiBusTiming, LimitIsCheckedAtItsFigure) {
  const SpiCase& c = GetParam();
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

Phases with(Time Phases::*field, Time value) {
  Phases p;
  p.*field = value;
  return p;
}

struct Limit {
  const char* kind;
  const char* device;
  const char* check;
  Time Phases::*field;
  Time figure;
};
constexpr Limit kLimits[] = {
    {"spi-eeprom", "Eeprom", "tHI", &Phases::hi, 100 * ns},   {"spi-eeprom", "Eeprom", "tLO", &Phases::lo, 100 * ns},
    {"spi-eeprom", "Eeprom", "tCSS", &Phases::css, 100 * ns}, {"spi-eeprom", "Eeprom", "tCSH", &Phases::csh, 200 * ns},
    {"spi-eeprom", "Eeprom", "tCSD", &Phases::csd, 50 * ns},  {"spi-adc", "Adc", "tHI", &Phases::hi, 370 * ns},
    {"spi-adc", "Adc", "tLO", &Phases::lo, 370 * ns},         {"spi-adc", "Adc", "tCSS", &Phases::css, 100 * ns},
    {"spi-adc", "Adc", "tCSD", &Phases::csd, 270 * ns},
};

std::vector<SpiCase> cases() {
  static std::vector<std::string> names;
  names.reserve(64);
  std::vector<SpiCase> out;
  for (const Limit& l : kLimits) {
    names.push_back(std::string(l.device) + "_" + l.check + "_Inside");
    out.push_back({names.back().c_str(), l.kind, with(l.field, l.figure + kMargin), nullptr});
    names.push_back(std::string(l.device) + "_" + l.check + "_Outside");
    out.push_back({names.back().c_str(), l.kind, with(l.field, l.figure - kMargin), l.check});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Limits, SpiBusTiming, ::testing::ValuesIn(cases()), case_name);

// The output changes its output-valid time after the falling clock edge
// that shifts it: 200 ns for the converter (a mid-scale-ish input gives a
// result with ones and zeros), 100 ns for the EEPROM (a READ of bytes
// 0x5A).
TEST(SpiOutputTest, DataComeTheOutputValidTimeAfterTheClockFalls) {
  struct Case {
    const char* kind;
    PartValues extra;
    std::vector<std::uint8_t> bytes;
    Time valid;
  };
  // A blank EEPROM reads 0xFF, which has no edges: an image of 0x5A bytes.
  const std::string image = ::testing::TempDir() + "spi_output_" + std::to_string(::getpid()) + ".bin";
  {
    std::ofstream f(image, std::ios::binary);
    const std::string bytes(SpiEepromPart::kSize, '\x5A');
    f << bytes;
  }
  for (const Case& c : {Case{"spi-adc", {{"ch0", "1.1"}}, {0x01, 0x80, 0x00}, 200 * ns},
                        Case{"spi-eeprom", {{"file", image}}, {0x03, 0x00, 0x00, 0x00}, 100 * ns}}) {
    SCOPED_TRACE(c.kind);
    testing::ModelFixture fx;
    std::unique_ptr<Part> part = make(fx, c.kind, c.extra);
    std::vector<Time> falls, outs;
    Connection cf = fx.pins.net(kClk).on_edge([&](Time t, bool l) {
      if (!l) falls.push_back(t);
    });
    // Only while selected: the release at deselection follows the chip
    // select, not the clock.
    Connection co = fx.pins.net(kMiso).on_edge([&](Time t, bool) {
      if (!fx.pins.net(kCs).level()) outs.push_back(t);
    });
    Master m(fx.pins, fx.scheduler);
    fx.step_time(m.run(kRoomy, c.bytes, Phases{}));
    ASSERT_GT(outs.size(), 4u);
    for (Time t : outs) {
      Time fall = 0;
      for (Time f : falls)
        if (f <= t) fall = f;
      EXPECT_EQ(t - fall, c.valid) << "MISO edge at " << t;
    }
    EXPECT_EQ(checks_of(*part).total(), 0u);
  }
  std::filesystem::remove(image);
}

}  // namespace
}  // namespace sim
