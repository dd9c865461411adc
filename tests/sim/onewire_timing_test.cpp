// A DS18B20 on a line driven directly by the test (no firmware): its own
// timing measured on the net against the datasheet's windows and the
// figures its model documents (presence 30 us after the reset, 120 us long;
// a write sampled 30 us after the fall; a copy to EEPROM done in 10 ms, the
// datasheet's tWR), and the master's slot low time (tLOWR and tLOW1 at
// least 1 us), slot length (tSLOT 60 us) and recovery (tREC 1 us) checked
// both ways.
#include <gtest/gtest.h>

#include <memory>

#include "model_fixture.h"
#include "parts/ds18b20.h"
#include "parts/registry.h"

namespace sim {
namespace {

constexpr int kNet = 4;
constexpr Time us = kMicrosecond;
constexpr Time ns = kNanosecond;
constexpr Time kSlot = 70 * us;
constexpr Time kWrite1Low = 5 * us;
constexpr Time kWrite0Low = 65 * us;
constexpr Time kReadSample = 12 * us;
constexpr std::uint8_t kSkipRom = 0xCC;

class OwBus {
 public:
  OwBus() {
    fx.report.set_strict(false);
    PartContext pctx{fx.clock, fx.scheduler, fx.report, fx.pins};
    const PartConfig cfg = configure_part(PartSpec{"ds18b20", {{"pin", "P0." + std::to_string(kNet)}}, ""});
    part = cfg.kind().make(pctx, cfg);
    part->reset();
    driver = fx.pins.net(kNet).add_driver("master");
    edges = fx.pins.net(kNet).on_edge([this](Time t, bool l) { log.emplace_back(t, l); });
  }
  Ds18b20Part& device() { return static_cast<Ds18b20Part&>(*part); }
  void level(Time t, bool low) {
    Net& n = fx.pins.net(kNet);
    const int d = driver;
    fx.scheduler.at(t, [&n, d, low] { n.drive(d, low ? Drive::OpenDrainLow : Drive::Released); });
  }
  // Reset pulse from `t`; returns the release time.
  Time reset(Time t) {
    level(t, true);
    level(t + 500 * us, false);
    return t + 500 * us;
  }
  // One write slot with a low of `low`, `length` from fall to fall.
  Time slot(Time t, Time low, Time length = kSlot) {
    level(t, true);
    level(t + low, false);
    return t + length;
  }
  Time write(Time t, std::uint8_t v, Time one_low = kWrite1Low) {
    for (int i = 0; i < 8; ++i) t = slot(t, (v >> i) & 1 ? one_low : kWrite0Low);
    return t;
  }
  // A read slot: the master's low pulse, then the sample 12 us after the
  // fall.
  Time read(Time t, Time low, std::vector<bool>& bits) {
    level(t, true);
    level(t + low, false);
    Net& n = fx.pins.net(kNet);
    fx.scheduler.at(t + kReadSample, [&n, &bits] { bits.push_back(n.level()); });
    return t + kSlot;
  }
  void run_until(Time t) { fx.step_time(t - fx.clock.now()); }

  testing::ModelFixture fx;
  std::unique_ptr<Part> part;
  int driver = 0;
  std::vector<std::pair<Time, bool>> log;
  Connection edges;
};

// Presence: the device pulls the line low 15 to 60 us after the reset pulse
// ends and for 60 to 240 us (the datasheet's tPDHIGH and tPDLOW), at 30 us
// and for 120 us as its model documents.
TEST(Ds18b20NetTiming, PresencePulse) {
  OwBus bus;
  const Time release = bus.reset(10 * us);
  bus.run_until(release + 1000 * us);
  std::vector<std::pair<Time, bool>> after;
  for (const auto& e : bus.log)
    if (e.first > release) after.push_back(e);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_FALSE(after[0].second);
  const Time wait = after[0].first - release, low = after[1].first - after[0].first;
  EXPECT_GE(wait, 15 * us);
  EXPECT_LE(wait, 60 * us);
  EXPECT_GE(low, 60 * us);
  EXPECT_LE(low, 240 * us);
  EXPECT_EQ(wait, 30 * us);
  EXPECT_EQ(low, 120 * us);
}

// A write slot is sampled 30 us after its fall (inside the datasheet's 15 to
// 60 us): a low of 25 us reads as a 1, one of 35 us as a 0. Bit 0 of TH goes
// through such a slot in WRITE SCRATCHPAD.
TEST(Ds18b20NetTiming, WriteSampledThirtyMicrosecondsAfterTheFall) {
  struct Case {
    Time low;
    int bit;
  };
  for (const Case c : {Case{25 * us, 1}, Case{29 * us, 1}, Case{31 * us, 0}, Case{35 * us, 0}}) {
    SCOPED_TRACE(c.low / us);
    OwBus bus;
    Time t = bus.reset(10 * us) + 500 * us;
    t = bus.write(t, kSkipRom);
    t = bus.write(t, Ds18b20Part::kWriteScratchpad);
    t = bus.slot(t, c.low);  // TH bit 0
    for (int i = 1; i < 8; ++i) t = bus.slot(t, kWrite0Low);
    t = bus.write(t, 0x00);  // TL
    t = bus.write(t, 0x7F);  // configuration: 12 bits
    bus.run_until(t + 100 * us);
    EXPECT_EQ(bus.device().scratchpad()[2] & 1, c.bit);
  }
}

// COPY SCRATCHPAD: read slots answer 0 until the copy is done, 10 ms (the
// datasheet's tWR) after the command's last bit.
TEST(Ds18b20NetTiming, CopyTakesTenMilliseconds) {
  OwBus bus;
  Time t = bus.reset(10 * us) + 500 * us;
  t = bus.write(t, kSkipRom);
  t = bus.write(t, Ds18b20Part::kCopyScratchpad);
  const Time command_end = t;
  std::vector<bool> bits;
  std::vector<Time> at;
  for (int i = 0; i < 200; ++i) {
    at.push_back(t);
    t = bus.read(t, 2 * us, bits);
  }
  bus.run_until(t + 100 * us);
  ASSERT_EQ(bits.size(), at.size());
  std::size_t first_one = 0;
  while (first_one < bits.size() && !bits[first_one]) ++first_one;
  ASSERT_LT(first_one, bits.size()) << "never done";
  ASSERT_GT(first_one, 0u);
  // Done between the last slot answering 0 and the first answering 1.
  EXPECT_LE(at[first_one - 1] - command_end, 10 * kMillisecond);
  EXPECT_GE(at[first_one] - command_end + kSlot, 10 * kMillisecond);
  EXPECT_NEAR(static_cast<double>(at[first_one] - command_end), 10e9, static_cast<double>(kSlot));
}

// The master's low pulse that opens a slot lasts at least 1 us (tLOWR in a
// read slot, tLOW1 in a write-1 slot): 1.05 us passes, 0.95 us is counted
// and an error under strict reporting.
TEST(Ds18b20NetTiming, SlotLowTimeBothWays) {
  struct Case {
    const char* what;
    bool read;
    Time low;
    const char* check;
  };
  for (const Case c :
       {Case{"read 1.05 us", true, 1050 * ns, nullptr}, Case{"read 0.95 us", true, 950 * ns, "tLOWR"},
        Case{"write-1 1.05 us", false, 1050 * ns, nullptr}, Case{"write-1 0.95 us", false, 950 * ns, "tLOW1"}}) {
    SCOPED_TRACE(c.what);
    for (const bool strict : {false, true}) {
      OwBus bus;
      bus.fx.report.set_strict(strict);
      Time t = bus.reset(10 * us) + 500 * us;
      std::vector<bool> bits;
      if (c.read) {
        t = bus.write(t, kSkipRom);
        t = bus.write(t, Ds18b20Part::kReadPowerSupply);
        for (int i = 0; i < 4; ++i) t = bus.read(t, c.low, bits);  // answered 1: external power
      } else {
        t = bus.write(t, kSkipRom, c.low);
      }
      bus.run_until(t + 100 * us);
      const TimingChecks& ch = bus.device().checks();
      if (c.check == nullptr) {
        EXPECT_EQ(ch.total(), 0u);
        EXPECT_TRUE(bus.fx.report.errors().empty());
      } else {
        EXPECT_GT(ch.count(c.check), 0u);
        EXPECT_EQ(ch.count(c.check), ch.total());
        EXPECT_EQ(!bus.fx.report.errors().empty(), strict);
      }
      if (c.read) {
        EXPECT_EQ(bits, std::vector<bool>(4, true));
      }
    }
  }
}

// The slot length from fall to fall, tSLOT, at least 60 us, and the
// recovery from the end of one slot's low to the next fall, tREC, at least
// 1 us: just inside passes, just outside is counted (and an error under
// strict reporting). Eight write slots, each as the case makes it.
TEST(Ds18b20NetTiming, SlotLengthAndRecoveryBothWays) {
  struct Case {
    const char* what;
    std::uint8_t byte;  // all 1s for the short slots: a 0's low alone takes 60 us
    Time length;
    const char* check;
  };
  for (const Case c :
       {Case{"slot 60.05 us", 0xFF, 60050 * ns, nullptr}, Case{"slot 59.95 us", 0xFF, 59950 * ns, "tSLOT"},
        Case{"recovery 1.05 us", kSkipRom, kWrite0Low + 1050 * ns, nullptr},
        Case{"recovery 0.95 us", kSkipRom, kWrite0Low + 950 * ns, "tREC"}}) {
    SCOPED_TRACE(c.what);
    for (const bool strict : {false, true}) {
      OwBus bus;
      bus.fx.report.set_strict(strict);
      Time t = bus.reset(10 * us) + 500 * us;
      for (int i = 0; i < 8; ++i) t = bus.slot(t, (c.byte >> i) & 1 ? kWrite1Low : kWrite0Low, c.length);
      bus.run_until(t + 100 * us);
      const TimingChecks& ch = bus.device().checks();
      if (c.check == nullptr) {
        EXPECT_EQ(ch.total(), 0u);
      } else {
        EXPECT_GT(ch.count(c.check), 0u);
        EXPECT_EQ(ch.count(c.check), ch.total());
      }
      EXPECT_EQ(!bus.fx.report.errors().empty(), strict && c.check != nullptr);
    }
  }
}

}  // namespace
}  // namespace sim
