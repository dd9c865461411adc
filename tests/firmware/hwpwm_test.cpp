// HWPWM as built for the chip: the timer and pin-select registers it leaves
// for the table of cases and the order it writes them in, the 16-bit timers' periods above 4369 us, and the
// eight outputs measured on their pins (period and high time within one
// PCLK tick) for several periods and entries while the program does other
// work; releases, including of pins another function holds; and the VCD that
// lpc2103-sim writes for a program with eight channels at 1 kHz.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/host_programs.h"
#include "firmware_fixture.h"
#include "peripherals/pinconnect.h"
#include "store_trace.h"

namespace fwtest {
namespace {

// Timer register offsets.
constexpr std::uint32_t kTCR = 0x04;
constexpr std::uint32_t kTC = 0x08;
constexpr std::uint32_t kPR = 0x0C;
constexpr std::uint32_t kMCR = 0x14;
constexpr std::uint32_t mr(unsigned ch) { return 0x18 + 4 * ch; }
constexpr std::uint32_t kPWMCON = 0x74;
constexpr std::uint32_t kPINSEL0 = 0x00, kPINSEL1 = 0x04;

constexpr std::uint32_t kList = kScratchRam;
constexpr Time kPclkTick = kSecond / 15'000'000;  // 66666 ps (rounded down)
constexpr std::uint64_t kTicksPerUs = 15;

// Channel n: port pin, timer, match channel, PINSEL register and field.
struct Channel {
  int pin;
  unsigned timer, match;
  std::uint32_t pinsel;
  unsigned shift;
};
constexpr std::array<Channel, 8> kChannels = {{{9, 2, 2, kPINSEL0, 18},
                                               {8, 2, 1, kPINSEL0, 16},
                                               {30, 3, 3, kPINSEL1, 28},
                                               {21, 3, 0, kPINSEL1, 10},
                                               {20, 1, 3, kPINSEL1, 8},
                                               {7, 2, 0, kPINSEL0, 14},
                                               {13, 1, 1, kPINSEL0, 26},
                                               {19, 1, 2, kPINSEL1, 6}}};

// The chip's timers count PCLK; timers 2 and 3 hold 16 bits, so a longer
// cycle is counted in steps of 3, 5 or 15 ticks (exact), or past 65536 us in
// the fewest ticks that fit, the count rounded.
struct Base {
  std::uint64_t counts, step;
};
Base base_for(unsigned timer, int cycle) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(cycle) * kTicksPerUs;
  if (timer == 1 || ticks <= 0x10000) return {ticks, 1};
  for (std::uint64_t s : {3, 5, 15})
    if (ticks / s <= 0x10000) return {ticks / s, s};
  const std::uint64_t s = (ticks + 0xFFFF) / 0x10000;
  return {(ticks + s / 2) / s, s};
}
// Low counts of entry v: all but one for 0, else counts x (1023 - v) / 1024.
std::uint64_t match_for(std::uint64_t counts, int v) { return v == 0 ? counts - 1 : counts * (1023 - v) / 1024; }

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

class HwpwmTest : public FirmwareTest {
 protected:
  void hwpwm(int cycle, const std::vector<int>& entries, int cnt = -1) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      board.write32(kList + 4 * static_cast<std::uint32_t>(i), u(entries[i]));
    call("HWPWM", {u(cycle), u(cnt < 0 ? static_cast<int>(entries.size()) : cnt), kList});
  }
  std::uint32_t timer_reg(unsigned t, std::uint32_t off) { return board.timer(t).read(off); }
  std::uint32_t pinsel(std::uint32_t off) { return board.pinconnect().read(off); }
  void set_pinsel(std::uint32_t off, std::uint32_t v) { board.pinconnect().write(off, v); }
  unsigned field(unsigned ch) { return (pinsel(kChannels[ch].pinsel) >> kChannels[ch].shift) & 3; }
  std::uint32_t match_reg(unsigned ch) { return timer_reg(kChannels[ch].timer, mr(kChannels[ch].match)); }
};

// ---- register values -----------------------------------------------------

TEST_F(HwpwmTest, OneChannelSetsTimer2Only) {
  const std::uint32_t t1pr = timer_reg(1, kPR);
  const std::uint32_t pinsel1 = pinsel(kPINSEL1);
  hwpwm(1000, {512});
  EXPECT_EQ(timer_reg(2, mr(3)), 14999u);
  EXPECT_EQ(timer_reg(2, mr(2)), 7485u);  // (15000 x 511) >> 10
  EXPECT_EQ(timer_reg(2, kMCR), 0x400u);
  EXPECT_EQ(timer_reg(2, kPR), 0u);
  EXPECT_EQ(timer_reg(2, kPWMCON), 15u);
  EXPECT_EQ(timer_reg(2, kTCR), 1u);
  EXPECT_EQ(field(0), 2u);
  // Timer3 and Timer1 untouched; Timer1 still counts milliseconds.
  EXPECT_EQ(timer_reg(3, kTCR), 0u);
  EXPECT_EQ(timer_reg(3, mr(1)), 0u);
  EXPECT_EQ(timer_reg(1, kPR), t1pr);
  EXPECT_EQ(timer_reg(1, kMCR), 0u);
  EXPECT_EQ(pinsel(kPINSEL1), pinsel1);
  // The cursor: count and entries processed, Clist null.
  EXPECT_EQ(read_u8("pb_cnt"), 1u);
  EXPECT_EQ(read_u8("pb_j"), 1u);
  EXPECT_EQ(read_u32("Clist"), 0u);
}

TEST_F(HwpwmTest, EntriesZeroAndFull) {
  hwpwm(1000, {0, 1023});
  EXPECT_EQ(match_reg(0), 14999u);
  EXPECT_EQ(match_reg(1), 0u);
  EXPECT_EQ(field(0), 2u);
  EXPECT_EQ(field(1), 2u);
}

TEST_F(HwpwmTest, ThreeEntriesSetTimer3AndRelease) {
  hwpwm(1000, {512, 512});
  ASSERT_EQ(field(0), 2u);
  hwpwm(20, {-1, -1, 100});
  EXPECT_EQ(field(0), 0u);
  EXPECT_EQ(field(1), 0u);
  EXPECT_EQ(field(2), 2u);
  EXPECT_EQ(timer_reg(3, mr(1)), 299u);
  EXPECT_EQ(timer_reg(3, mr(3)), 270u);  // (300 x 923) >> 10
  EXPECT_EQ(timer_reg(3, kMCR), 0x10u);
  EXPECT_EQ(timer_reg(3, kPWMCON), 15u);
  EXPECT_EQ(timer_reg(2, mr(3)), 299u);
  // A release leaves the match register alone.
  EXPECT_EQ(match_reg(0), 7485u);
}

TEST_F(HwpwmTest, FiveEntriesTakeTimer1Over) {
  hwpwm(1000, {1, 2, 3, 4, 5});
  EXPECT_EQ(timer_reg(1, mr(0)), 14999u);
  EXPECT_EQ(timer_reg(1, kMCR), 2u);
  EXPECT_EQ(timer_reg(1, kPR), 0u);
  EXPECT_EQ(timer_reg(1, kPWMCON), 15u);
  EXPECT_EQ(match_reg(4), (15000u * 1018) >> 10);
  EXPECT_EQ(field(4), 2u);
}

TEST_F(HwpwmTest, NoEntriesOnlyRestartTimer2) {
  const std::uint32_t p0 = pinsel(kPINSEL0), p1 = pinsel(kPINSEL1);
  hwpwm(500, {}, 0);
  EXPECT_EQ(timer_reg(2, mr(3)), 7499u);
  EXPECT_LT(timer_reg(2, kTC), 7500u);
  EXPECT_EQ(timer_reg(3, kTCR), 0u);
  EXPECT_EQ(pinsel(kPINSEL0), p0);
  EXPECT_EQ(pinsel(kPINSEL1), p1);
  EXPECT_EQ(read_u8("pb_j"), 0u);
}

TEST_F(HwpwmTest, EntriesPastTheEighthAreIgnored) {
  const std::uint32_t p0 = pinsel(kPINSEL0), p1 = pinsel(kPINSEL1);
  hwpwm(1000, {-1, -1, -1, -1, -1, -1, -1, -1, 0, 512});
  EXPECT_EQ(pinsel(kPINSEL0), p0);
  EXPECT_EQ(pinsel(kPINSEL1), p1);
  EXPECT_EQ(read_u8("pb_cnt"), 10u);
  EXPECT_EQ(read_u8("pb_j"), 10u);
}

// A pin another function holds (field 01 or 11) is left alone by a release;
// only the PWM function's 10 goes back to GPIO.
TEST_F(HwpwmTest, AReleaseLeavesAPinAnotherFunctionHolds) {
  for (unsigned other : {1u, 3u}) {
    const std::uint32_t p0 = (pinsel(kPINSEL0) & ~(3u << 18)) | (other << 18);  // P0.9
    set_pinsel(kPINSEL0, p0);
    hwpwm(1000, {-1});
    EXPECT_EQ(pinsel(kPINSEL0), p0) << "field " << other;
  }
}

// The order of the register writes, which the final values do not show:
// each timer in use is set up completely (prescale, prescale counter,
// counter, run, period, match control, counter again, PWM mode) before any
// match register is written, Timer2 first; then each channel's pin-select
// write before its match register. A release writes its pin-select register
// only when the field reads 10, and never a match register.
TEST_F(HwpwmTest, RegisterWritesInOrder) {
  constexpr std::uint32_t kT1 = 0xE0008000, kT2 = 0xE0070000, kT3 = 0xE0074000;
  constexpr std::uint32_t kSel0 = 0xE002C000, kSel1 = 0xE002C004;
  constexpr std::uint32_t kPC = 0x10;
  auto timer_setup = [&](std::uint32_t base, std::uint32_t period_mr, std::uint32_t period, std::uint32_t mcr) {
    return RegWrites{
        {base + kPR, 0},    {base + kPC, 0}, {base + kTC, 0},     {base + kTCR, 1}, {base + period_mr, period},
        {base + kMCR, mcr}, {base + kTC, 0}, {base + kPWMCON, 15}};
  };
  auto append = [](RegWrites& to, const RegWrites& more) { to.insert(to.end(), more.begin(), more.end()); };

  std::uint32_t p0 = pinsel(kPINSEL0), p1 = pinsel(kPINSEL1);
  ASSERT_EQ(field(3), 0u) << "channel 3's pin starts as GPIO";
  RegWrites want;
  append(want, timer_setup(kT2, mr(3), 14999, 0x400));
  append(want, timer_setup(kT3, mr(1), 14999, 0x10));
  append(want, timer_setup(kT1, mr(0), 14999, 0x2));
  p0 |= 0x80000;
  append(want, {{kSel0, p0}, {kT2 + mr(2), 7485}});  // channel 0: 512
  p0 |= 0x20000;
  append(want, {{kSel0, p0}, {kT2 + mr(1), 14999}});  // channel 1: 0
  p1 |= 0x20000000;
  append(want, {{kSel1, p1}, {kT3 + mr(3), 0}});  // channel 2: 1023
  // channel 3: -1 on a GPIO pin writes nothing
  p1 |= 0x200;
  append(want, {{kSel1, p1}, {kT1 + mr(3), (15000u * 923) >> 10}});  // channel 4: 100
  {
    StoreTrace trace(board);
    hwpwm(1000, {512, 0, 1023, -1, 100});
    EXPECT_EQ(trace.register_writes(), want);
  }

  // Releases: channels 0 and 1 are in their PWM function, so each field is
  // cleared; Timer1 is not set up with three entries.
  want.clear();
  append(want, timer_setup(kT2, mr(3), 299, 0x400));
  append(want, timer_setup(kT3, mr(1), 299, 0x10));
  p0 &= ~0x80000u;
  append(want, {{kSel0, p0}});
  p0 &= ~0x20000u;
  append(want, {{kSel0, p0}});
  append(want, {{kSel1, p1}, {kT3 + mr(3), 270}});  // (300 x 923) >> 10
  {
    StoreTrace trace(board);
    hwpwm(20, {-1, -1, 100});
    EXPECT_EQ(trace.register_writes(), want);
  }
}

// 16-bit timers: where cycle x 15 - 1 fits, the values as given; above
// 4369 us a prescale keeps the period; Timer1 always counts PCLK.
TEST_F(HwpwmTest, SixteenBitTimersAboveTheirRange) {
  struct Case {
    int cycle;
    std::uint32_t pr, period;
  } cases[] = {{4369, 0, 65534},   {4370, 2, 21849},   {13107, 2, 65534},  {20000, 4, 59999},
               {65536, 14, 65535}, {65537, 15, 61440}, {140083, 32, 63673}};
  for (const Case& c : cases) {
    hwpwm(c.cycle, {512, 512, 512, 512, 512});
    for (unsigned t : {2u, 3u}) {
      EXPECT_EQ(timer_reg(t, kPR), c.pr) << c.cycle << " us, timer " << t;
      EXPECT_EQ(timer_reg(t, mr(t == 2 ? 3 : 1)), c.period) << c.cycle << " us, timer " << t;
    }
    EXPECT_EQ(timer_reg(1, kPR), 0u);
    EXPECT_EQ(timer_reg(1, mr(0)), static_cast<std::uint32_t>(c.cycle) * 15 - 1) << c.cycle;
    EXPECT_EQ(match_reg(0), (c.period + 1) * 511 >> 10) << c.cycle;
  }
}

// ---- signals on the pins ---------------------------------------------------

struct Signal {
  const char* name;
  int cycle;
  std::array<int, 8> entries;
};
class HwpwmSignals : public HwpwmTest, public ::testing::WithParamInterface<Signal> {};

// After the call the program plays a tone on another pin with IRQs masked;
// the outputs run on. From the second cycle on, every cycle of every channel
// has the period and high time of its timer's counts, within one PCLK tick.
TEST_P(HwpwmSignals, PeriodAndHighTimeOnEveryPin) {
  const Signal& c = GetParam();
  std::vector<EdgeLog*> logs;
  for (const Channel& ch : kChannels) logs.push_back(&record(ch.pin));
  hwpwm(c.cycle, std::vector<int>(c.entries.begin(), c.entries.end()));
  const Time from = board.now() + static_cast<Time>(c.cycle) * kMicrosecond;  // the call's own cycle ends
  const int ms = std::max(3, 4 * c.cycle / 1000 + 1);
  call("FREQOUT", {5, u(ms), 440, 0});
  const Time to = board.now();
  ASSERT_GE(to - from, 2 * static_cast<Time>(c.cycle) * kMicrosecond);

  for (unsigned n = 0; n < kChannels.size(); ++n) {
    const Channel& ch = kChannels[n];
    const int v = c.entries[n];
    SCOPED_TRACE("channel " + std::to_string(n) + " entry " + std::to_string(v));
    EXPECT_TRUE(board.net(ch.pin).chip_driving());
    const auto edges = logs[n]->between(from, to);
    const Base b = base_for(ch.timer, c.cycle);
    if (match_for(b.counts, v) == 0) {  // 1023, or a short cycle that rounds to it
      EXPECT_TRUE(edges.empty());
      EXPECT_TRUE(board.net(ch.pin).level());
      continue;
    }
    const double period = static_cast<double>(b.counts * b.step) * kSecond / 15e6;
    const double high = static_cast<double>((b.counts - match_for(b.counts, v)) * b.step) * kSecond / 15e6;
    std::vector<Time> rises, falls;
    for (const Edge& e : edges) (e.level ? rises : falls).push_back(e.t);
    ASSERT_GE(rises.size(), 2u);
    for (std::size_t i = 0; i + 1 < rises.size(); ++i)
      EXPECT_NEAR(static_cast<double>(rises[i + 1] - rises[i]), period, kPclkTick) << "cycle " << i;
    std::size_t measured = 0;
    for (Time r : rises) {
      const auto f = std::upper_bound(falls.begin(), falls.end(), r);
      if (f == falls.end()) break;
      EXPECT_NEAR(static_cast<double>(*f - r), high, kPclkTick);
      ++measured;
    }
    EXPECT_GE(measured, 2u);
  }
  EXPECT_TRUE(no_faults());
}

INSTANTIATE_TEST_SUITE_P(Hwpwm, HwpwmSignals,
                         ::testing::Values(Signal{"Period20us", 20, {0, 1, 512, 1023, 100, 700, 1022, 256}},
                                           Signal{"Period1ms", 1000, {512, 1023, 0, 1, 900, 256, 3, 1022}},
                                           Signal{"Period4369us", 4369, {1, 0, 1023, 512, 512, 1023, 1, 0}},
                                           Signal{"Period4370us", 4370, {1022, 512, 1, 0, 0, 77, 512, 1023}},
                                           Signal{"Servo20ms", 20000, {51, 102, 77, 0, 51, 1023, 102, 512}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A later call changes the outputs; a release gives each pin back to GPIO,
// an input, so the line rests at the board's pull-up and stays there.
TEST_F(HwpwmTest, ReleaseStopsTheOutputs) {
  hwpwm(1000, {512, 512, 512, 512, 512, 512, 512, 512});
  board.run_for(3 * kMillisecond);
  std::vector<EdgeLog*> logs;
  for (const Channel& ch : kChannels) logs.push_back(&record(ch.pin));
  hwpwm(1000, {-1, -1, -1, -1, -1, -1, -1, -1});
  const Time after = board.now();
  board.run_for(5 * kMillisecond);
  for (unsigned n = 0; n < kChannels.size(); ++n) {
    const Channel& ch = kChannels[n];
    EXPECT_EQ(field(n), 0u) << n;
    EXPECT_FALSE(board.net(ch.pin).chip_driving()) << n;
    EXPECT_TRUE(board.net(ch.pin).level()) << n;
    EXPECT_TRUE(logs[n]->between(after, board.now()).empty()) << n;
  }
}

// ---- the simulator's VCD of a program with eight channels ------------------

// Level changes per wire name from a VCD with a 1 ns timescale.
std::map<std::string, std::vector<std::pair<std::uint64_t, bool>>> read_vcd(const std::string& text) {
  std::map<std::string, std::string> names;  // id -> name
  std::map<std::string, std::vector<std::pair<std::uint64_t, bool>>> out;
  std::istringstream in(text);
  std::string line;
  std::uint64_t t = 0;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string first;
    w >> first;
    if (first == "$var") {
      std::string type, width, id, name;
      w >> type >> width >> id >> name;
      names[id] = name;
    } else if (!first.empty() && first[0] == '#') {
      t = std::stoull(first.substr(1));
    } else if (!first.empty() && (first[0] == '0' || first[0] == '1') && names.count(first.substr(1))) {
      out[names[first.substr(1)]].push_back({t, first[0] == '1'});
    }
  }
  return out;
}

TEST(HwpwmVcd, EightChannelsAt1kHzShowTheirDuties) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("hwpwm-vcd-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path vcd = dir / "pwm.vcd";
  const std::string pins = "P0.9,P0.8,P0.30,P0.21,P0.20,P0.7,P0.13,P0.19";
  const std::string cmd = std::string(LPC2103_SIM_PATH) + " " + TEST_PROGRAMS_DIR +
                          "/hwpwm_eight.elf --strict --time 12ms" +
                          " --console file:" + (dir / "console.txt").string() + " --vcd-timescale 1ns --vcd " +
                          vcd.string() + " --pins " + pins + " >" + (dir / "out.txt").string() + " 2>&1";
  const int status = std::system(host_programs::bounded(cmd).c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  std::ifstream f(vcd);
  std::stringstream text;
  text << f.rdbuf();
  const auto waves = read_vcd(text.str());
  fs::remove_all(dir);

  // The program's entries and the high time each gives in a 1 ms cycle of
  // 15000 PCLK ticks.
  const int entries[8] = {0, 1, 128, 256, 512, 768, 1000, 1023};
  const char* names[8] = {"P0.9", "P0.8", "P0.30", "P0.21", "P0.20", "P0.7", "P0.13", "P0.19"};
  constexpr std::uint64_t kFrom = 6'000'000, kTo = 12'000'000;  // ns: six whole cycles, well after the call
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(names[n]);
    ASSERT_TRUE(waves.count(names[n]));
    const auto& w = waves.at(names[n]);
    // Time high within [kFrom, kTo).
    std::uint64_t high = 0;
    bool level = false;
    std::uint64_t at = kFrom;
    for (const auto& [t, l] : w) {
      if (t <= kFrom) {
        level = l;
        continue;
      }
      if (t >= kTo) break;
      if (level) high += t - at;
      at = t;
      level = l;
    }
    if (level) high += kTo - at;
    const double want = 6.0 * static_cast<double>(15000 - match_for(15000, entries[n])) / 15.0 * 1000.0;  // ns
    EXPECT_NEAR(static_cast<double>(high), want, 6 * 2.0) << "entry " << entries[n];  // VCD rounds to 1 ns
  }
}

}  // namespace
}  // namespace fwtest
