// The run loop's speed-ups change nothing a user can see: every firmware
// image the project builds (the examples and the test programs, found in the
// build's firmware folder, so new ones are covered as they are added) and a
// table of library calls run with every speed-up, with each one alone (the
// loop fast-forward, quiet blocks) and with none (--no-fast-forward), and
// the VCD of all port-0 nets, the console output, the model reports, the
// final cycle and instruction counts, the exceptions taken and the registers
// come out byte for byte the same. The examples run with their wiring;
// calls run also with the memory accelerator off or partly on and with
// other APB dividers. And the same again on our own engine
// (CoreKind::Arm) against the Unicorn engine's plain path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "console/console.h"
#include "parts/registry.h"
#include "trace/vcd.h"
#include "engines.h"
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
  CoreKind core = CoreKind::Unicorn;
};
constexpr SpeedUps kAll{"fast", true, true}, kPlain{"plain", false, false};
// Our own engine against the Unicorn engine's plain path.
constexpr SpeedUps kOwnCore{"arm", false, false, CoreKind::Arm};
// Our own engine with the loop fast-forward (quiet blocks are Unicorn's alone).
constexpr SpeedUps kOwnFast{"armfast", true, true, CoreKind::Arm};
constexpr SpeedUps kEachAlone[] = {{"loops", true, false}, {"quiet", false, true}};

// What a run shows, with `body` driving the board after it is loaded.
template <typename Body>
Outcome observe(const std::string& elf, SpeedUps speed_ups, const std::string& tag, Body body) {
  Outcome o;
  std::ostringstream log;
  BoardOptions options{true, &log};
  options.core = speed_ups.core;
  Board board{options};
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
    o.exceptions +=
        std::string(to_string(e.kind)) + "@" + std::to_string(e.time) + ":" + std::to_string(e.address) + " ";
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
    case StopReason::TimeLimit:
      return "time limit";
    case StopReason::Breakpoint:
      return "breakpoint";
    case StopReason::Error:
      return "error";
    case StopReason::Requested:
      return "requested";
    case StopReason::Fault:
      return "fault";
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

// The wiring an example runs with (examples/NAME/wiring.json), none for the
// other images: the SPI example without its EEPROM would poll for ever.
std::vector<PartSpec> wiring_of(const std::string& elf) {
  const fs::path p(elf);
  if (p.parent_path().filename() != "examples") return {};
  const fs::path wiring = fs::path(LIBARM7_SOURCE_DIR) / "examples" / p.stem() / "wiring.json";
  if (!fs::exists(wiring)) return {};
  return load_wiring(wiring.string());
}

TEST_P(FastForwardProgram, SameTraceConsoleAndCycles) {
  const std::string elf = GetParam();
  const std::vector<PartSpec> wiring = wiring_of(elf);
  auto run = [&wiring](Board& b) {
    for (const PartSpec& part : wiring) b.attach(part);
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
  if (elf == ASSERTPIN_ELF) {
    EXPECT_GT(fast.fast_forwarded, 0u) << "FREQOUT's loops are fast-forwarded";
  }
  for (const SpeedUps& alone : kEachAlone) {
    SCOPED_TRACE(alone.name);
    expect_same(observe(elf, alone, stem(elf), run), plain);
  }
  SCOPED_TRACE("our own engine");
  expect_same(observe(elf, kOwnCore, stem(elf), run), plain);
  SCOPED_TRACE("our own engine, fast-forward");
  const Outcome own_fast = observe(elf, kOwnFast, stem(elf), run);
  expect_same(own_fast, plain);
  if (elf == ASSERTPIN_ELF) {
    EXPECT_GT(own_fast.fast_forwarded, 0u) << "FREQOUT's loops are fast-forwarded on our engine too";
  }
}

INSTANTIATE_TEST_SUITE_P(AllImages, FastForwardProgram, testing::ValuesIn(firmware_images()),
                         [](const testing::TestParamInfo<std::string>& info) { return stem(info.param); });

TEST(FastForwardImages, TheExamplesAndTestProgramsAreFound) {
  const auto images = firmware_images();
  EXPECT_NE(std::find(images.begin(), images.end(), std::string(ASSERTPIN_ELF)), images.end());
  EXPECT_NE(std::find(images.begin(), images.end(), std::string(TEST_PROGRAMS_DIR) + "/fwlib.elf"), images.end());
  // The examples run with their wiring.
  const auto spi = std::find_if(images.begin(), images.end(), [](const std::string& i) { return stem(i) == "spi"; });
  ASSERT_NE(spi, images.end());
  const std::vector<PartSpec> wiring = wiring_of(*spi);
  ASSERT_EQ(wiring.size(), 1u);
  EXPECT_EQ(wiring[0].kind, "spi-eeprom");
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
  const char* text;              // placed in RAM and passed as the first argument when set
  bool skips;                    // most of its instructions are fast-forwarded
  std::vector<Edge> edges = {};  // driven onto kEdgeNet
  // Set before the call when not -1: the memory accelerator (0 off, 1 partly
  // on, 2 fully on) and the APB divider (0 a quarter, 1 CCLK, 2 a half).
  int mamcr = -1;
  int apbdiv = -1;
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
    {"PulsinPulse",
     "PULSIN",
     {3, 1},
     nullptr,
     true,
     {{0, false}, {20 * kMillisecond + 3 * kMicrosecond, true}, {45 * kMillisecond + 500 * kNanosecond, false}}},
    {"PulsinLowPulse",
     "PULSIN",
     {3, 0},
     nullptr,
     true,
     {{0, true}, {7 * kMillisecond, false}, {7 * kMillisecond + 333 * kMicrosecond, true}}},
    {"SerinTimeout", "SERIN", {3, 9600, 1, 1, kTextRam}, nullptr, true},
    {"RctimeTimeout", "RCTIME", {3, 1}, nullptr, true},
    {"RctimeFall", "RCTIME", {3, 1}, nullptr, true, {{0, true}, {3 * kMillisecond + 700 * kMicrosecond, false}}},
    {"CountQuiet", "COUNT", {3, 200}, nullptr, true},
    {"CountEdges",
     "COUNT",
     {3, 40},
     nullptr,
     true,
     {{0, false},
      {1300 * kMicrosecond, true},
      {2900 * kMicrosecond, false},
      {7 * kMillisecond, true},
      {7 * kMillisecond + 1500 * kNanosecond, false},
      {21 * kMillisecond + 333 * kMicrosecond, true}}},
    // Counted delays cost what the flash's wait states and the APB make
    // them cost: the accelerator off and partly on, PCLK at CCLK and at a
    // half.
    {"FreqoutMamOff", "FREQOUT", {0, 60, 440, 0}, nullptr, true, {}, 0, -1},
    {"FreqoutMamPartlyApbHalf", "FREQOUT", {0, 60, 440, 0}, nullptr, true, {}, 1, 2},
    {"FreqoutDualMamOffApbFull", "FREQOUT", {3, 40, 500, 800}, nullptr, false, {}, 0, 1},
    {"PwmMamOff", "PWM", {1, 100, 20}, nullptr, false, {}, 0, -1},
    {"PwmMamPartlyApbHalf", "PWM", {1, 100, 20}, nullptr, false, {}, 1, 2},
    {"WaitMamOffApbHalf", "WAIT", {30}, nullptr, true, {}, 0, 2},
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class FastForwardCall : public testing::TestWithParam<CallCase> {};

TEST_P(FastForwardCall, SameTraceConsoleAndCycles) {
  const CallCase& c = GetParam();
  const std::string elf = std::string(TEST_PROGRAMS_DIR) + "/fwlib.elf";
  auto run = [&c](Board& b) {
    b.run_for(30 * kMillisecond);  // start-up to the idle main
    constexpr std::uint32_t kMamcr = 0xE01FC000, kApbdiv = 0xE01FC100;
    if (c.mamcr >= 0) b.write32(kMamcr, static_cast<std::uint32_t>(c.mamcr));
    if (c.apbdiv >= 0) b.write32(kApbdiv, static_cast<std::uint32_t>(c.apbdiv));
    if (!c.edges.empty()) {
      Net* net = &b.net(kEdgeNet);
      const int driver = net->add_driver("test stimulus");
      for (const Edge& e : c.edges)
        b.scheduler().at(b.now() + e.after,
                         [net, driver, e] { net->drive(driver, e.high ? Drive::High : Drive::Low); });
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
  // Our engine's first, before any Unicorn engine in this process: what our
  // fast-forward skips must not hang on Unicorn's process-wide state.
  const Outcome own_fast = observe(elf, kOwnFast, c.name, run);
  const Outcome fast = observe(elf, kAll, c.name, run);
  const Outcome plain = observe(elf, kPlain, c.name, run);
  expect_same(fast, plain);
  for (const SpeedUps& alone : kEachAlone) {
    SCOPED_TRACE(alone.name);
    expect_same(observe(elf, alone, c.name, run), plain);
  }
  {
    SCOPED_TRACE("our own engine");
    expect_same(observe(elf, kOwnCore, c.name, run), plain);
  }
  SCOPED_TRACE("our own engine, fast-forward");
  expect_same(own_fast, plain);
  EXPECT_EQ(plain.fast_forwarded, 0u);
  // The comparison means something only where the speed-ups take part.
  if (c.skips) {
    EXPECT_GT(fast.fast_forwarded, fast.instructions / 2);
    EXPECT_GT(own_fast.fast_forwarded, own_fast.instructions / 2);
  }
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
  SCOPED_TRACE("our own engine, fast-forward");
  const Outcome own_fast = observe(elf, kOwnFast, "settings", run);
  expect_same(own_fast, plain);
  EXPECT_GT(own_fast.fast_forwarded, own_fast.instructions / 2);
}

// Polling loops that write a register each time round (only while they go
// round, or always), entered at their head again and again and run in
// slices: after every slice, stopped wherever it ends (between the head and
// that write too), the registers are the chip's. One waits on a RAM flag
// that host events set (also after the loop's exact iteration read it), one
// on T0TC reaching a count, which the skip foresees (one of them leaving by
// a branch before its end). On each engine: the stale registers a skip
// leaves are settled by the engine's own boundaries.
class FastForwardStops : public testing::TestWithParam<CoreKind> {};

TEST_P(FastForwardStops, TheRegistersAtEveryStopAreTheChipsOnes) {
  constexpr std::uint32_t kFlag = 0x40000100, kT0 = 0xE0004000, kCarry = 1u << 29;
  constexpr std::uint32_t kMoveq = 0x03A05007, kMovcc = 0x33A05007, kMov = 0xE3A05007;  // r5 := 7
  struct Program {
    const char* name;
    std::vector<std::uint32_t> words;  // at 0x40
    bool flag_events;
  };
  const Program programs[] = {
      {"flag, moveq",
       {0xE59F0020,  // 0x40: ldr r0, [pc, #32] (kFlag)
        0xE3A05000,  // 0x44: mov r5, #0
        0xE5902000,  // 0x48: ldr r2, [r0]   the loop, until the flag is set
        0xE3520000,  // 0x4C: cmp r2, #0
        kMoveq,      // 0x50
        0x0AFFFFFB,  // 0x54: beq 0x48
        0xE0866005,  // 0x58: add r6, r6, r5
        0xE3A03000,  // 0x5C: mov r3, #0
        0xE5803000,  // 0x60: str r3, [r0]   the flag cleared
        0xEAFFFFF6,  // 0x64: b 0x44         into the loop's head again
        kFlag},      // 0x68
       true},
      {"T0TC, movcc", {}, false},
      {"T0TC, mov", {}, false},
      // Out by a branch before the loop's end: r4, written after it, keeps
      // what the iteration before wrote, and the code after the loop adds it.
      {"T0TC, way out",
       {0xE59F0030,  // 0x40: ldr r0, [pc, #48] (kT0)
        0xE3A03001,  // 0x44: mov r3, #1
        0xE5803004,  // 0x48: str r3, [r0, #4]  T0TCR: counting
        0xE5901008,  // 0x4C: ldr r1, [r0, #8]
        0xE2811032,  // 0x50: add r1, r1, #50
        0xE3A04000,  // 0x54: mov r4, #0
        0xE5902008,  // 0x58: ldr r2, [r0, #8]  the loop
        0xE1520001,  // 0x5C: cmp r2, r1
        0x2A000002,  // 0x60: bcs 0x70          out once T0TC reaches r1
        0xE5903008,  // 0x64: ldr r3, [r0, #8]
        0xE1A04003,  // 0x68: mov r4, r3
        0xEAFFFFF9,  // 0x6C: b 0x58
        0xE0866004,  // 0x70: add r6, r6, r4
        0xEAFFFFF4,  // 0x74: b 0x4C
        kT0},        // 0x78
       false},
  };
  auto timer_wait = [&](std::uint32_t write) {
    return std::vector<std::uint32_t>{0xE59F0028,  // 0x40: ldr r0, [pc, #40] (kT0)
                                      0xE3A03001,  // 0x44: mov r3, #1
                                      0xE5803004,  // 0x48: str r3, [r0, #4]  T0TCR: counting
                                      0xE5901008,  // 0x4C: ldr r1, [r0, #8]  T0TC
                                      0xE2811032,  // 0x50: add r1, r1, #50
                                      0xE3A05000,  // 0x54: mov r5, #0
                                      0xE5902008,  // 0x58: ldr r2, [r0, #8]  the loop, until T0TC reaches r1
                                      0xE1520001,  // 0x5C: cmp r2, r1
                                      write,       // 0x60
                                      0x3AFFFFFB,  // 0x64: bcc 0x58
                                      0xE0866005,  // 0x68: add r6, r6, r5
                                      0xEAFFFFF6,  // 0x6C: b 0x4C
                                      kT0};        // 0x70
  };
  struct Run {
    std::ostringstream log;
    Board b;
    Run(bool fast, const std::vector<std::uint32_t>& words, bool flag_events)
        : b(BoardOptions{true, &log, fast, testing::WithParamInterface<CoreKind>::GetParam()}) {
      b.load_flash_words(0x40, words);
      b.cpu().set_reg(15, 0x40);
      if (!flag_events) return;
      for (Time t = 50 * kMicrosecond; t < 10 * kMillisecond; t += 50 * kMicrosecond)
        b.scheduler().at(t, [this] { b.write32(kFlag, 1); });
    }
    std::string state() {
      std::string out = "cycles " + std::to_string(b.clock().cycles()) + " regs";
      for (unsigned r = 0; r < 16; ++r) out += " " + std::to_string(b.cpu().reg(r));
      return out + " cpsr " + std::to_string(b.cpu().cpsr());
    }
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const std::vector<std::uint32_t> words =
        !p.words.empty() ? p.words : timer_wait(std::string(p.name) == "T0TC, mov" ? kMov : kMovcc);
    Run fast(true, words, p.flag_events), plain(false, words, p.flag_events);
    // Slices of 10 us and 7.3 us: the stops fall all over the loop.
    for (int slice = 0; slice < 1000; ++slice) {
      const Time t = slice % 2 ? 10 * kMicrosecond : 7300 * kNanosecond;
      fast.b.run_for(t);
      plain.b.run_for(t);
      ASSERT_EQ(fast.state(), plain.state()) << "after slice " << slice;
    }
    EXPECT_GT(fast.b.cpu().fast_forwarded(), fast.b.cpu().instructions() / 3);
  }

  // A loop whose branch forward over code inside it is not taken every
  // other time round (the code it skips runs): left by the runner there,
  // the same as instruction by instruction.
  {
    const std::vector<std::uint32_t> words = {0xE59F0028,  // 0x40: ldr r0, [pc, #40] (kT0)
                                              0xE3A03001,  // 0x44: mov r3, #1
                                              0xE5803004,  // 0x48: str r3, [r0, #4]  T0TCR: counting
                                              0xE5901008,  // 0x4C: ldr r1, [r0, #8]
                                              0xE28110C8,  // 0x50: add r1, r1, #200
                                              0xE5902008,  // 0x54: ldr r2, [r0, #8]  the loop
                                              0xE3120001,  // 0x58: tst r2, #1
                                              0x0A000000,  // 0x5C: beq 0x64          over the next one
                                              0xE2866001,  // 0x60: add r6, r6, #1    (T0TC odd)
                                              0xE1520001,  // 0x64: cmp r2, r1
                                              0x3AFFFFF9,  // 0x68: bcc 0x54
                                              0xEAFFFFF6,  // 0x6C: b 0x4C
                                              kT0};        // 0x70
    SCOPED_TRACE("skipped code run");
    Run fast(true, words, false), plain(false, words, false);
    for (int slice = 0; slice < 500; ++slice) {
      fast.b.run_for(10 * kMicrosecond);
      plain.b.run_for(10 * kMicrosecond);
      ASSERT_EQ(fast.state(), plain.state()) << "after slice " << slice;
    }
    EXPECT_GT(fast.b.cpu().reg(6), 100u);  // the skipped code ran
  }

  // A stop from outside (Ctrl-C, a debugger) may come anywhere, also inside
  // the iteration the engine runs after a skip, before it writes registers
  // and flags again. Such a stop is requested here at the first peripheral
  // read after each skip (the engine's, of T0TC); `check` sees the core
  // wherever that left it at `at`. How many stops it saw.
  const auto stops_after_skips = [](Run& run, std::uint32_t at, const std::function<void(Cpu&)>& check) {
    Cpu& cpu = run.b.cpu();
    std::uint64_t runs_seen = 0;
    cpu.on_apb_access([&](const BusDevice&) {
      if (cpu.fast_forward_runs() > runs_seen) cpu.request_stop();
    });
    int checked = 0;
    while (run.b.now() < 5 * kMillisecond && !testing::Test::HasFailure()) {
      const bool skipped = cpu.fast_forward_runs() > runs_seen;
      runs_seen = cpu.fast_forward_runs();
      run.b.run_for(kMillisecond);
      if (!skipped || cpu.reg(15) != at) continue;
      ++checked;
      check(cpu);
    }
    return checked;
  };
  // Stopped after the read, r5 and the flags are still the skipped
  // iterations': r5 7, and C clear from the CMP that kept the loop going.
  Run wait(true, timer_wait(kMov), false);
  EXPECT_GT(stops_after_skips(wait, 0x5C,
                              [&](Cpu& cpu) {
                                EXPECT_EQ(cpu.reg(5), 7u) << wait.state();
                                EXPECT_EQ(cpu.cpsr() & kCarry, 0u) << wait.state();
                              }),
            10);
  // A loop that carries the pin's last sample over (r3) and copies it (r2)
  // after reading T0TC: stopped there, r2 holds the sample the iterations
  // before left, as r3 does.
  Run carry(true,
            {0xE59F0030,  // 0x40: ldr r0, [pc, #48] (kT0)
             0xE59F5030,  // 0x44: ldr r5, [pc, #48] (IO0PIN)
             0xE3A03001,  // 0x48: mov r3, #1
             0xE5803004,  // 0x4C: str r3, [r0, #4]  T0TCR: counting
             0xE5901008,  // 0x50: ldr r1, [r0, #8]
             0xE2811032,  // 0x54: add r1, r1, #50
             0xE3A03005,  // 0x58: mov r3, #5
             0xE5904008,  // 0x5C: ldr r4, [r0, #8]  the loop, until T0TC reaches r1
             0xE1A02003,  // 0x60: mov r2, r3
             0xE5953000,  // 0x64: ldr r3, [r5]
             0xE1540001,  // 0x68: cmp r4, r1
             0x3AFFFFFA,  // 0x6C: bcc 0x5C
             0xE0866002,  // 0x70: add r6, r6, r2
             0xEAFFFFF5,  // 0x74: b 0x50
             kT0, 0xE0028000},
            false);
  EXPECT_GT(stops_after_skips(carry, 0x60,
                              [&](Cpu& cpu) {
                                EXPECT_NE(cpu.reg(3), 5u) << carry.state();
                                EXPECT_EQ(cpu.reg(2), cpu.reg(3)) << carry.state();
                              }),
            10);
}

INSTANTIATE_TEST_SUITE_P(Engines, FastForwardStops, testing::ValuesIn(kEngines), EngineName());

}  // namespace
