// The run loop's speed-ups change nothing a user can see: every firmware
// image the project builds (the examples and the test programs, found in the
// build's firmware folder, so new ones are covered as they are added) and a
// table of library calls run with every speed-up, with each one alone (the
// loop fast-forward, quiet blocks) and with none (--no-fast-forward), and
// the VCD of all port-0 nets, the console output, the model reports, the
// final cycle and instruction counts, the exceptions taken and the registers
// come out byte for byte the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "console/console.h"
#include "trace/vcd.h"
#include "file_text.h"

namespace {

using namespace sim;
namespace fs = std::filesystem;

// Enough for start-up, the banner, a whole FREQOUT call of assertPin, a
// few console lines and the RTC's first seconds.
constexpr Time kProgramRun = 1200 * kMillisecond;
const std::string kConsoleInput = "hello\r123\r";

struct Outcome {
  std::string vcd, console, log, exceptions;
  std::uint64_t cycles = 0, instructions = 0;
  std::uint64_t fast_forwarded = 0;  // instructions the run loop carried out or skipped itself
  std::vector<std::uint32_t> regs;
  std::string stop;
};

using test_files::slurp;

std::vector<int> all_nets() {
  std::vector<int> v;
  for (int i = 0; i < Port0::kPins; ++i) v.push_back(i);
  return v;
}

struct SpeedUps {
  const char* name;
  bool loops, quiet_blocks;
};
constexpr SpeedUps kAll{"fast", true, true}, kPlain{"plain", false, false};
constexpr SpeedUps kEachAlone[] = {{"loops", true, false}, {"quiet", false, true}};

// What a run shows, with `body` driving the board after it is loaded.
template <typename Body>
Outcome observe(const std::string& elf, SpeedUps speed_ups, const std::string& tag, Body body) {
  Outcome o;
  std::ostringstream log;
  Board board{BoardOptions{true, &log}};
  board.cpu().set_speed_ups(speed_ups.loops, speed_ups.quiet_blocks);
  board.load(elf);
  Console::Config cc;
  cc.mode = Console::Mode::None;
  cc.input_text = kConsoleInput;
  Console console(board.context(), board.uart0(), cc);
  // The process id keeps runs of other build trees at the same time apart.
  const std::string vcd_path =
      testing::TempDir() + "ff_" + std::to_string(::getpid()) + "_" + tag + "_" + speed_ups.name + ".vcd";
  {
    VcdWriter vcd(vcd_path, board.pins(), all_nets());
    o.stop = body(board);
    vcd.finish(board.now());
  }
  o.vcd = slurp(vcd_path);
  fs::remove(vcd_path);
  o.console = console.output();
  o.log = log.str();
  o.cycles = board.clock().cycles();
  o.instructions = board.cpu().instructions();
  o.fast_forwarded = board.cpu().fast_forwarded();
  for (const auto& e : board.cpu().exceptions())
    o.exceptions += std::string(to_string(e.kind)) + "@" + std::to_string(e.time) + ":" + std::to_string(e.address) + " ";
  for (unsigned i = 0; i < 16; ++i) o.regs.push_back(board.cpu().reg(i));
  o.regs.push_back(board.cpu().cpsr());
  return o;
}

void expect_same(const Outcome& fast, const Outcome& plain) {
  EXPECT_EQ(fast.cycles, plain.cycles);
  EXPECT_EQ(fast.instructions, plain.instructions);
  EXPECT_EQ(fast.stop, plain.stop);
  EXPECT_EQ(fast.console, plain.console);
  EXPECT_EQ(fast.log, plain.log);
  EXPECT_EQ(fast.exceptions, plain.exceptions);
  EXPECT_EQ(fast.regs, plain.regs);
  EXPECT_EQ(fast.vcd.size(), plain.vcd.size());
  EXPECT_TRUE(fast.vcd == plain.vcd) << "the VCD traces differ";
  EXPECT_FALSE(plain.vcd.empty());
}

const char* reason(StopReason r) {
  switch (r) {
    case StopReason::TimeLimit: return "time limit";
    case StopReason::Breakpoint: return "breakpoint";
    case StopReason::Error: return "error";
    case StopReason::Requested: return "requested";
  }
  return "?";
}

// Every image under the build's firmware folder (one subfolder per project).
std::vector<std::string> firmware_images() {
  std::vector<std::string> v;
  const fs::path root = fs::path(ASSERTPIN_ELF).parent_path().parent_path();
  for (const auto& project : fs::directory_iterator(root)) {
    if (!project.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(project.path()))
      if (f.path().extension() == ".elf") v.push_back(f.path().string());
  }
  std::sort(v.begin(), v.end());
  return v;
}

std::string stem(const std::string& path) { return fs::path(path).stem().string(); }

class FastForwardProgram : public testing::TestWithParam<std::string> {};

TEST_P(FastForwardProgram, SameTraceConsoleAndCycles) {
  const std::string elf = GetParam();
  auto run = [](Board& b) {
    std::string stops;
    // In slices, as the command line runs: every stop and restart of the
    // run loop is a seam the speed-ups must keep.
    while (b.now() < kProgramRun) {
      const StopReason r = b.run_for(std::min<Time>(kMillisecond, kProgramRun - b.now()));
      if (r != StopReason::TimeLimit) {
        stops += std::string(reason(r)) + "@" + std::to_string(b.now()) + " ";
        if (r == StopReason::Error) break;
      }
    }
    return stops;
  };
  const Outcome fast = observe(elf, kAll, stem(elf), run);
  const Outcome plain = observe(elf, kPlain, stem(elf), run);
  expect_same(fast, plain);
  EXPECT_EQ(plain.fast_forwarded, 0u);
  if (elf == ASSERTPIN_ELF) EXPECT_GT(fast.fast_forwarded, 0u) << "FREQOUT's loops are fast-forwarded";
  for (const SpeedUps& alone : kEachAlone) {
    SCOPED_TRACE(alone.name);
    expect_same(observe(elf, alone, stem(elf), run), plain);
  }
}

INSTANTIATE_TEST_SUITE_P(AllImages, FastForwardProgram, testing::ValuesIn(firmware_images()),
                         [](const testing::TestParamInfo<std::string>& info) { return stem(info.param); });

TEST(FastForwardImages, TheExamplesAndTestProgramsAreFound) {
  const auto images = firmware_images();
  EXPECT_NE(std::find(images.begin(), images.end(), std::string(ASSERTPIN_ELF)), images.end());
  EXPECT_NE(std::find(images.begin(), images.end(), std::string(TEST_PROGRAMS_DIR) + "/fwlib.elf"), images.end());
}

// Library calls that wait: on the microsecond counter, on the transmitter,
// in counted delay loops, on a pin with a timeout (edges driven onto it from
// outside, or none), with the console's receive line busy meanwhile.
struct Edge {
  Time after;  // the call's start
  bool high;
};
struct CallCase {
  const char* name;
  const char* function;
  std::vector<std::uint32_t> args;
  const char* text;  // placed in RAM and passed as the first argument when set
  bool skips;        // most of its instructions are fast-forwarded
  std::vector<Edge> edges = {};  // driven onto kEdgeNet
};

constexpr std::uint32_t kTextRam = 0x40001000;
constexpr int kEdgeNet = 21;  // P0.21, logical pin 3

const CallCase kCalls[] = {
    {"Wait", "WAIT", {30}, nullptr, true},
    {"WaitZero", "WAIT", {0}, nullptr, false},
    {"Sleep", "SLEEP", {1}, nullptr, true},
    {"FreqoutSingle", "FREQOUT", {0, 120, 440, 0}, nullptr, true},
    {"FreqoutDual", "FREQOUT", {3, 80, 500, 800}, nullptr, false},
    {"PwmDuty", "PWM", {1, 100, 20}, nullptr, false},
    {"Printf", "printf", {}, "line one\nline two %d\n", true},
    {"Puts", "puts", {}, "a longer line that keeps the transmitter busy for a while", true},
    {"PulsinTimeout", "PULSIN", {3, 1}, nullptr, true},
    {"PulsinPulse", "PULSIN", {3, 1}, nullptr, true,
     {{0, false}, {20 * kMillisecond + 3 * kMicrosecond, true}, {45 * kMillisecond + 500 * kNanosecond, false}}},
    {"PulsinLowPulse", "PULSIN", {3, 0}, nullptr, true,
     {{0, true}, {7 * kMillisecond, false}, {7 * kMillisecond + 333 * kMicrosecond, true}}},
    {"SerinTimeout", "SERIN", {3, 9600, 1, 1, kTextRam}, nullptr, true},
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class FastForwardCall : public testing::TestWithParam<CallCase> {};

TEST_P(FastForwardCall, SameTraceConsoleAndCycles) {
  const CallCase& c = GetParam();
  const std::string elf = std::string(TEST_PROGRAMS_DIR) + "/fwlib.elf";
  auto run = [&c](Board& b) {
    b.run_for(30 * kMillisecond);  // start-up to the idle main
    if (!c.edges.empty()) {
      Net* net = &b.net(kEdgeNet);
      const int driver = net->add_driver("test stimulus");
      for (const Edge& e : c.edges)
        b.scheduler().at(b.now() + e.after, [net, driver, e] { net->drive(driver, e.high ? Drive::High : Drive::Low); });
    }
    std::vector<std::uint32_t> args = c.args;
    if (c.text) {
      const std::string t = c.text;
      for (std::size_t i = 0; i <= t.size(); ++i)
        b.write8(kTextRam + static_cast<std::uint32_t>(i), i < t.size() ? static_cast<std::uint8_t>(t[i]) : 0);
      args.insert(args.begin(), kTextRam);
      if (std::string(c.function) == "printf") args.push_back(42);
    }
    if (!b.has_symbol(c.function)) return std::string("no ") + c.function;
    const std::uint32_t r = b.call(c.function, args);
    b.run_for(20 * kMillisecond);  // the transmitter empties
    return "returned " + std::to_string(r);
  };
  const Outcome fast = observe(elf, kAll, c.name, run);
  const Outcome plain = observe(elf, kPlain, c.name, run);
  expect_same(fast, plain);
  for (const SpeedUps& alone : kEachAlone) {
    SCOPED_TRACE(alone.name);
    expect_same(observe(elf, alone, c.name, run), plain);
  }
  EXPECT_EQ(plain.fast_forwarded, 0u);
  // The comparison means something only where the speed-ups take part.
  if (c.skips) EXPECT_GT(fast.fast_forwarded, fast.instructions / 2);
}

INSTANTIATE_TEST_SUITE_P(Calls, FastForwardCall, testing::ValuesIn(kCalls),
                         [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// The run loop remembers how long a polling loop's iteration takes and when
// it reads; the same WAIT loop entered again after the APB divider or the
// memory accelerator changed must be worked out anew.
TEST(FastForwardWaits, FollowTheApbDividerAndTheAccelerator) {
  constexpr std::uint32_t kMamcr = 0xE01FC000, kApbdiv = 0xE01FC100;
  struct Setting {
    std::uint32_t apbdiv, mamcr;
  };
  constexpr Setting kSettings[] = {{1, 2}, {1, 2}, {2, 2}, {2, 0}, {0, 0}, {0, 2}, {1, 1}};
  const std::string elf = std::string(TEST_PROGRAMS_DIR) + "/fwlib.elf";
  auto run = [&](Board& b) {
    b.run_for(30 * kMillisecond);  // start-up to the idle main
    if (!b.has_symbol("WAIT")) return std::string("no WAIT");
    std::string out;
    for (const Setting& s : kSettings) {
      b.write32(kApbdiv, s.apbdiv);
      b.write32(kMamcr, s.mamcr);
      out += std::to_string(b.call("WAIT", {40})) + " @" + std::to_string(b.clock().cycles()) + " ";
    }
    return out;
  };
  const Outcome fast = observe(elf, kAll, "settings", run);
  const Outcome plain = observe(elf, kPlain, "settings", run);
  expect_same(fast, plain);
  EXPECT_GT(fast.fast_forwarded, fast.instructions / 2);
}

}  // namespace
