// lpc2103-bench: prints the project's figures in one run.
//  - the simulator's speed (with its speed-ups and on the plain
//    per-instruction path) on assertPin as the command line runs it, beside the raw engine's ceiling on
//    FREQOUT's counted step loop (no hooks, no models, no count limit; with
//    the simulator's RAM store path, and with Unicorn's slower ones), and
//    on code that waits: WAIT, SLEEP and console-bound printf;
//  - each FREQOUT tone measured on the pin beside its nominal value;
//  - console throughput of printf at 19200 baud and the speed meanwhile;
//  - simulated time from reset to the banner's last byte, assertPin's tone,
//    and its image size against the chip's budget;
//  - WriteFlash's time for a 256-byte block and a whole 4 KB sector, and
//    conversions per second with AD;
//  - the pulse, serial and shift commands' timing (pin_figures.cpp).
// `lpc2103-bench --quick` runs every figure once on short spans (shorter
// tones and printf runs, two flash blocks instead of sixteen), so that the
// test suite sees the bench work; its figures are then rougher.
#include <unicorn/unicorn.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "chip/memory_map.h"
#include "console/console.h"
#include "cpu/unicorn_fast_stores.h"
#include "parts/i2c_eeprom.h"
#include "session/session.h"
#include "trace/net_analysis.h"
#include "pin_figures.h"

namespace {

using namespace sim;
// The time the simulator's own thread spends on the processor: on a machine
// shared with other work this is what one core would give it, where the
// wall clock would count the waits for a turn too.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};

constexpr double kCclkHz = 60e6;
constexpr int kToneNet = 9;  // logical pin 0
const std::string kPrograms = TEST_PROGRAMS_DIR;

double seconds_since(Clock::time_point t0) { return Clock::now() - t0; }

// How hard the speed figures try: the best of `runs`, over spans scaled by
// `span` (1 for the figures, short for --quick).
struct Effort {
  int runs = 3;
  double span = 1.0;
  bool quick = false;  // also shorter tones and printf runs, fewer flash writes
};
Effort g_effort;
Time scaled(Time span) { return static_cast<Time>(static_cast<double>(span) * g_effort.span); }

struct QuietBoard {
  std::ostringstream log;
  Board board;
  std::unique_ptr<Console> console;
  explicit QuietBoard(const std::string& elf, bool fast_forward = true, CoreKind core = CoreKind::Unicorn)
      : board(BoardOptions{false, &log, fast_forward, core}) {
    board.load(elf);
    Console::Config c;
    c.mode = Console::Mode::None;
    console = std::make_unique<Console>(board.context(), board.uart0(), c);
  }
};

// Simulated seconds per second of the thread on the processor over what `body` runs.
template <typename Body>
double real_time_factor(Board& b, Body body) {
  const Time t0 = b.now();
  const auto w0 = Clock::now();
  body();
  return to_seconds(b.now() - t0) / seconds_since(w0);
}

struct PathShares {
  double quiet = 0, fast_forwarded = 0;  // of the instructions run
};

// assertPin as the command line runs it (a session: slices, console polls,
// the traced net's analysis), with the console's output dropped.
double assertpin_speed(bool fast_forward, Time span, PathShares* shares = nullptr, CoreKind core = CoreKind::Unicorn) {
  constexpr Time kStartUp = 100 * kMillisecond;
  RunConfig config;
  config.image = ASSERTPIN_ELF;
  config.duration = kStartUp + span;
  config.console.mode = ConsoleChoice::Mode::None;
  config.progress = Progress::Off;
  config.pins = {kToneNet};
  config.fast_forward = fast_forward;
  config.core = core;
  std::ostringstream log;
  Session session(config, log);
  if (!session.prepare()) {
    std::fprintf(stderr, "lpc2103-bench: %s", log.str().c_str());
    return 0;
  }
  session.run_until(kStartUp);
  const Cpu& cpu = session.board().cpu();
  const auto i0 = cpu.instructions(), q0 = cpu.quiet_block_instructions(), f0 = cpu.fast_forwarded();
  const double x = real_time_factor(session.board(), [&] { session.run(); });
  session.finish();
  if (shares) {
    const double n = static_cast<double>(cpu.instructions() - i0);
    shares->quiet = static_cast<double>(cpu.quiet_block_instructions() - q0) / n;
    shares->fast_forwarded = static_cast<double>(cpu.fast_forwarded() - f0) / n;
  }
  return x;
}

// The best of a few runs: a machine shared with other work only ever slows a run down.
template <typename Run>
double best_of(int runs, Run run) {
  double best = 0;
  for (int n = 0; n < runs; ++n) best = std::max(best, run());
  return best;
}

// The store path the engine runs with: the simulator's (RAM stores on the
// translated code's inline path), the one before it (Unicorn's store helper
// without its code lookup), or Unicorn's own.
enum class StorePath { Simulator, HelperOnly, Unicorn };

// The engine alone, no hooks and no count limit (which adds a hook of its
// own): ldr r3,[r2]; sub r3,r3,#1; str r3,[r2]; cmp r3,#0; bne, FREQOUT's
// counted step loop, 10 cycles on the chip by the cycle model, run from N
// down to 0 and out to an end address.
double engine_ceiling(StorePath path) {
  const bool was = unicorn_fast_stores::set_active(path != StorePath::Unicorn);
  static std::uint8_t flash[memory_map::kFlashSize], ram[memory_map::kRamSize];
  constexpr std::uint32_t kIterations = 4'000'000;
  constexpr std::uint32_t kEnd = 0x24;
  const std::uint32_t code[] = {0xE3A02101, 0xE2822C01, 0xE59F3018, 0xE5823000,  // r2 = RAM+0x100, [r2] = N
                                0xE5923000, 0xE2433001, 0xE5823000, 0xE3530000, 0x1AFFFFFA, 0xEAFFFFFE, kIterations};
  std::memcpy(flash, code, sizeof code);
  uc_engine* uc;
  uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc);
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T);
  uc_mem_map_ptr(uc, memory_map::kFlashBase, memory_map::kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash);
  uc_mem_map_ptr(uc, memory_map::kRamBase, memory_map::kRamSize, UC_PROT_ALL, ram);
  unicorn_fast_stores::Engine engine;
  const auto w0 = Clock::now();
  if (path == StorePath::Simulator) {
    const unicorn_fast_stores::Running running(engine);  // as Cpu::run does
    uc_emu_start(uc, 0, kEnd, 0, 0);
  } else {
    uc_emu_start(uc, 0, kEnd, 0, 0);
  }
  const double spent = seconds_since(w0);
  uc_close(uc);
  unicorn_fast_stores::set_active(was);
  constexpr double kCyclesPerIteration = 10;
  return kIterations * kCyclesPerIteration / spent / kCclkHz;
}

void speed() {
  std::printf(
      "speed in x real time (simulated seconds per second of the simulator's thread on the processor);\n"
      "assertPin and the ceiling: the best of %d runs; plain = --no-fast-forward, the per-instruction path:\n",
      g_effort.runs);
  const int runs = g_effort.runs;
  // The ceilings and assertPin in turn, so that a change in the machine's
  // speed during the bench falls on the figures compared alike.
  double ceiling = 0, ceiling_helper = 0, fast = 0;
  PathShares shares;
  for (int n = 0; n < runs; ++n) {
    ceiling = std::max(ceiling, engine_ceiling(StorePath::Simulator));
    ceiling_helper = std::max(ceiling_helper, engine_ceiling(StorePath::HelperOnly));
    fast = std::max(fast, assertpin_speed(true, scaled(3 * kSecond), &shares));
  }
  const double ceiling_own = engine_ceiling(StorePath::Unicorn);
  const double plain = best_of(runs, [] { return assertpin_speed(false, scaled(2 * kSecond)); });
  std::printf("  assertPin:            %6.2fx  (plain %5.2fx); %.2f of the engine's hook-free ceiling (plain %.2f)\n",
              fast, plain, fast / ceiling, plain / ceiling);
  std::printf("                                of its instructions %.0f %% in quiet blocks, %.0f %% fast-forwarded\n",
              100 * shares.quiet, 100 * shares.fast_forwarded);
  std::printf(
      "  engine ceiling:       %6.2fx  hook-free, no count limit, FREQOUT's step loop, the simulator's store path\n",
      ceiling);
  std::printf(
      "                        %6.2fx  the same, RAM stores through Unicorn's store helper (assertPin: %.2f of it)\n",
      ceiling_helper, fast / ceiling_helper);
  std::printf("                        %6.2fx  the same, Unicorn's own store path\n", ceiling_own);
  {
    // The engine without its fast store path (another Unicorn build, or
    // after code ran from RAM): the loop fast-forward must still pay.
    const bool was = unicorn_fast_stores::set_active(false);
    const double own_fast = best_of(runs, [] { return assertpin_speed(true, scaled(2 * kSecond)); });
    const double own_plain = best_of(runs, [] { return assertpin_speed(false, scaled(2 * kSecond)); });
    unicorn_fast_stores::set_active(was);
    std::printf("  assertPin, Unicorn's own store path: %6.2fx  (plain %5.2fx)\n", own_fast, own_plain);
  }
  {
    // Our own engine (--core arm), side by side with Unicorn's above; it
    // has no speed-ups yet: every instruction is interpreted.
    const double arm =
        best_of(runs, [] { return assertpin_speed(false, scaled(2 * kSecond), nullptr, CoreKind::Arm); });
    std::printf("  assertPin, our own engine (--core arm): %6.2fx  (every instruction; Unicorn plain %5.2fx)\n", arm,
                plain);
  }

  // Waiting on T0TC: the whole call with fast-forward; the plain path's rate on a shorter wait.
  auto wait_call = [](bool ff, const char* fn, std::vector<std::uint32_t> args) {
    QuietBoard q(kPrograms + "/fwlib.elf", ff);
    q.board.run_for(50 * kMillisecond);
    return real_time_factor(q.board, [&] { q.board.call(fn, args, 100 * kSecond); });
  };
  std::printf("  WAIT(10000):          %6.1fx  (plain %5.2fx, on WAIT(1000))\n", wait_call(true, "WAIT", {10000}),
              wait_call(false, "WAIT", {1000}));
  std::printf("  SLEEP(60):            %6.1fx  (plain %5.2fx, on SLEEP(1))\n", wait_call(true, "SLEEP", {60}),
              wait_call(false, "SLEEP", {1}));
  // The commands' timeouts, on a pin nothing drives (logical pin 3).
  constexpr std::uint32_t kSerinList = 0x40001000;
  std::printf("  PULSIN timeout (1 s): %6.1fx  (plain %5.2fx)\n", wait_call(true, "PULSIN", {3, 1}),
              wait_call(false, "PULSIN", {3, 1}));
  std::printf("  RCTIME timeout (1 s): %6.1fx  (plain %5.2fx)\n", wait_call(true, "RCTIME", {3, 1}),
              wait_call(false, "RCTIME", {3, 1}));
  std::printf("  SERIN timeout (0.5 s):%6.1fx  (plain %5.2fx)\n", wait_call(true, "SERIN", {3, 9600, 1, 1, kSerinList}),
              wait_call(false, "SERIN", {3, 9600, 1, 1, kSerinList}));
  std::printf("  COUNT window (1 s):   %6.1fx  (plain %5.2fx)\n", wait_call(true, "COUNT", {3, 1000}),
              wait_call(false, "COUNT", {3, 1000}));

  // Console-bound: print_lines sends 10,000 lines at 19200 baud, each byte
  // waiting for the transmitter (U0LSR's THRE).
  auto lines = [](bool ff, std::size_t count) {
    QuietBoard q(kPrograms + "/print_lines.elf", ff);
    q.board.run_for(20 * kMillisecond);  // start-up and banner
    const std::string last = "line " + std::to_string(count - 1) + " of the console test\n";
    // Done once the line has come (looked for in what came since the last
    // look, which may have run past it).
    constexpr std::size_t kTail = 4096;
    auto arrived = [&] {
      const std::string& out = q.console->output();
      return out.find(last, out.size() > kTail ? out.size() - kTail : 0) != std::string::npos;
    };
    const double x = real_time_factor(q.board, [&] {
      while (!arrived()) q.board.run_for(10 * kMillisecond);
    });
    return x;
  };
  if (g_effort.quick)
    std::printf("  1,000-line printf:    %6.1fx  (plain %5.2fx, on the first 30 lines)\n", lines(true, 1000),
                lines(false, 30));
  else
    std::printf("  10,000-line printf:   %6.1fx  (plain %5.2fx, on the first 300 lines)\n", lines(true, 10000),
                lines(false, 300));
}

double single_nominal(int f) { return 621095.0 / (621095 / (f ? f : 1)); }
double dual_nominal(int f) { return 526000.0 / (526000 / f); }

// How long each measured tone sounds.
std::uint32_t tone_ms() { return g_effort.quick ? 200 : 1000; }

void tones() {
  QuietBoard q(kPrograms + "/fwlib.elf");
  q.board.run_for(50 * kMillisecond);
  std::printf("FREQOUT tones (measured on P0.9 / nominal):\n");
  for (int f : {100, 500, 5000}) {
    NetAnalyzer a(q.board.net(kToneNet), q.board.now());
    const Time start = q.board.now();
    q.board.call("FREQOUT", {0, tone_ms(), static_cast<std::uint32_t>(f), 0});
    a.finish(q.board.now());
    const auto hz = a.tone_hz(start + 20 * kMillisecond, q.board.now());
    const double nominal = single_nominal(f);
    std::printf("  single %5d Hz: %10.3f Hz / %10.3f Hz  error %+.4f %%\n", f, hz.value_or(0), nominal,
                hz ? 100.0 * (*hz - nominal) / nominal : 0.0);
  }
  const int f1 = 500, f2 = 800;
  std::vector<double> samples;
  NetAnalyzer a(q.board.net(kToneNet), q.board.now());
  a.on_sample([&](double lp, double) { samples.push_back(lp); });
  q.board.call("FREQOUT", {0, tone_ms(), f1, f2});
  a.finish(q.board.now());
  samples.erase(samples.begin(), samples.begin() + NetAnalyzer::kSampleRate / 50);  // settle
  for (int f : {f1, f2}) {
    const double nominal = dual_nominal(f);
    const double hz = dominant_frequency(samples, NetAnalyzer::kSampleRate, nominal * 0.98, nominal * 1.02);
    std::printf("  dual   %5d Hz: %10.3f Hz / %10.3f Hz  error %+.4f %%\n", f, hz, nominal,
                100.0 * (hz - nominal) / nominal);
  }
}

void console_throughput() {
  QuietBoard q(kPrograms + "/fwlib.elf");
  q.board.run_for(50 * kMillisecond);
  const std::string text(400, 'x');
  const std::uint32_t buf = 0x40001000;
  for (std::size_t i = 0; i < text.size(); ++i) q.board.write8(buf + static_cast<std::uint32_t>(i), text[i]);
  q.board.write8(buf + static_cast<std::uint32_t>(text.size()), 0);
  const std::size_t before = q.console->output().size();
  const Time t0 = q.board.now();
  const auto w0 = Clock::now();
  q.board.call("printf", {buf});
  q.board.run_for(2 * kMillisecond);  // the last byte leaves the shift register
  const double spent = seconds_since(w0);
  const double simulated = to_seconds(q.board.now() - t0);
  const double bytes = static_cast<double>(q.console->output().size() - before);
  constexpr double kLineBytesPerSecond = 1920;  // 19200 baud, 10 bits a byte
  std::printf(
      "console printf at 19200 baud: %.0f bytes per simulated second, %.1f %% of the line; simulator %.2fx real time "
      "meanwhile\n",
      bytes / simulated, 100.0 * bytes / simulated / kLineBytesPerSecond, simulated / spent);
}

void start_up_and_size() {
  QuietBoard q(ASSERTPIN_ELF);
  const std::string banner = "\nbeginning of program";
  Time done = 0;
  q.board.uart0().on_transmit([&](std::uint8_t) {});
  while (q.board.now() < 200 * kMillisecond && q.console->output().size() < banner.size())
    q.board.run_for(10 * kMicrosecond);
  done = q.board.now();
  std::printf("reset to the banner's last byte: %.3f ms simulated (%s)\n", to_seconds(done) * 1e3,
              q.console->output() == banner ? "banner exact" : "banner differs");
  NetAnalyzer a(q.board.net(kToneNet), q.board.now());
  const Time start = q.board.now();
  q.board.run_for(1000 * kMillisecond);
  a.finish(q.board.now());
  const auto hz = a.tone_hz(start + 20 * kMillisecond, q.board.now() - 20 * kMillisecond);
  std::printf("assertPin tone on P0.9:      %.3f Hz (nominal 500.08 Hz)\n", hz.value_or(0));

  std::uint32_t flash = 0, ram = 0;
  const auto& img = q.board.image();
  for (const auto& s : img.segments()) flash += static_cast<std::uint32_t>(s.data.size());
  const auto data = img.symbol("_data"), end = img.symbol("_end");
  if (data && end) ram = end->value - data->value;
  std::printf(
      "assertPin image:             flash %u of %u bytes, RAM %u of %u bytes (data and bss; the stacks take the "
      "rest)\n",
      flash, memory_map::kFlashSize, ram, memory_map::kRamSize);
}

// The whole library, booted and idling in main.
struct LibraryBoard : QuietBoard {
  LibraryBoard() : QuietBoard(kPrograms + "/fwlib.elf") { board.run_for(50 * kMillisecond); }
  Time timed(const std::string& fn, const std::vector<std::uint32_t>& args) {
    const Time t0 = board.now();
    board.call(fn, args);
    return board.now() - t0;
  }
};

void write_flash_times() {
  constexpr std::uint32_t kSector = 0x7000;  // beyond the library's code
  constexpr std::uint32_t kBuffer = 0x40000800;
  constexpr std::uint32_t kChip = 2103;
  LibraryBoard q;
  for (std::uint32_t i = 0; i < 4096; i += 4) q.board.write32(kBuffer + i, i);
  const Time first = q.timed("WriteFlash", {kSector, kBuffer, 256, kChip});
  const Time next = q.timed("WriteFlash", {kSector + 256, kBuffer, 256, kChip});
  Time blocks = first + next;
  if (!g_effort.quick)
    for (std::uint32_t off = 512; off < 4096; off += 256)
      blocks += q.timed("WriteFlash", {kSector + off, kBuffer, 256, kChip});
  q.timed("WriteFlash", {kSector - 0x1000, kBuffer, 256, kChip});  // another sector: the next call erases again
  const Time whole = q.timed("WriteFlash", {kSector, kBuffer, 4096, kChip});
  std::printf("WriteFlash, 256-byte block:  %.1f ms into the sector erased last, %.1f ms with the sector's erase\n",
              to_seconds(next) * 1e3, to_seconds(first) * 1e3);
  if (g_effort.quick)
    std::printf("WriteFlash, 4 KB sector:     %.1f ms as one 4096-byte block with the erase\n",
                to_seconds(whole) * 1e3);
  else
    std::printf(
        "WriteFlash, 4 KB sector:     %.1f ms as one 4096-byte block with the erase, %.1f ms as 16 blocks of 256\n",
        to_seconds(whole) * 1e3, to_seconds(blocks) * 1e3);
}

void ad_rate() {
  constexpr unsigned kCalls = 1000;
  LibraryBoard q;
  q.board.attach("analog", {{"pin", "L16"}, {"wave", "sine"}, {"freq", "50"}});
  Time total = 0;
  const auto w0 = Clock::now();
  for (unsigned i = 0; i < kCalls; ++i) total += q.timed("AD", {0});
  const double spent = seconds_since(w0);
  std::printf(
      "AD conversions:              %.0f per simulated second (%.2f us each, 3.67 us of it converting); %.0f calls per "
      "second of the thread\n",
      kCalls / to_seconds(total), to_seconds(total) / kCalls * 1e6, kCalls / spent);
}

// ---- buses --------------------------------------------------------------

constexpr int kSdaPin = 8, kSclPin = 9;  // logical pins
constexpr int kCsPin = 10, kClkPin = 11, kMosiPin = 12, kMisoPin = 13;
constexpr int kOwPin = 5;
constexpr std::uint32_t kBusBuf = 0x40001000;
constexpr std::uint32_t kMinusOne = 0xFFFFFFFFu;

int port_of(Board& b, int logical) {
  return __builtin_ctz(b.read32(b.symbol("gpioPinMap") + 4 * static_cast<std::uint32_t>(logical)));
}

// Rising edges of a net during `body`, and the time between the first and
// the last.
template <typename Body>
std::pair<unsigned, Time> rises_during(Board& b, int port_pin, Body body) {
  std::vector<Time> rises;
  Connection c = b.net(port_pin).on_edge([&](Time t, bool level) {
    if (level) rises.push_back(t);
  });
  body();
  if (rises.size() < 2) return {0, 0};
  return {static_cast<unsigned>(rises.size()), rises.back() - rises.front()};
}

void buses() {
  LibraryBoard q;
  Board& b = q.board;
  auto& ee = b.attach_as<I2cEepromPart>("i2c-eeprom", {{"sda", "L8"}, {"scl", "L9"}});
  const int scl = port_of(b, kSclPin);
  auto set_delay = [&](int d) { b.write8(b.symbol("I2Cdelay"), static_cast<std::uint8_t>(d)); };
  auto clock_khz = [&](int d) {
    set_delay(d);
    const auto [n, span] = rises_during(b, scl, [&] {
      b.call("I2CIN", {kSdaPin, kSclPin, 0xA0, 0, kMinusOne, kMinusOne, kMinusOne, kMinusOne, 64, kBusBuf});
    });
    return (n - 1) / to_seconds(span) / 1e3;
  };
  const double k0 = clock_khz(0), k10 = clock_khz(10);
  const double ns_per_unit = (1e6 / k10 - 1e6 / k0) / 10.0;
  // The smallest I2Cdelay that meets each speed class, from the devices'
  // own checks (a write, its acknowledge polling and a read).
  b.reporter().set_strict(false);
  constexpr Time kPollLimit = 20 * kMillisecond;  // four write cycles of the 24C02
  Part* device = &ee;                             // the one EEPROM on the bus
  auto attach_eeprom = [&](const char* khz) -> I2cEepromPart& {
    b.detach(*device);
    auto& dev = b.attach_as<I2cEepromPart>("i2c-eeprom", {{"sda", "L8"}, {"scl", "L9"}, {"khz", khz}});
    device = &dev;
    return dev;
  };
  auto needed = [&](const char* khz) {
    auto& dev = attach_eeprom(khz);
    for (int d = 0; d < 64; ++d) {
      dev.reset();
      set_delay(d);
      b.write8(kBusBuf, 0x40);
      b.write8(kBusBuf + 1, 0x5A);
      b.call("I2COUT", {kSdaPin, kSclPin, 0xA0, 2, kBusBuf});
      // Acknowledge polling, bounded: at a delay too short for the bus's
      // rise time or the device's data-valid time it never answers at all.
      const Time poll_end = b.now() + kPollLimit;
      while (b.call("I2COUT", {kSdaPin, kSclPin, 0xA0, 0, kBusBuf}) == 0 && b.now() < poll_end) {
      }
      if (b.now() >= poll_end) continue;
      b.call("I2CIN", {kSdaPin, kSclPin, 0xA0, 0x40, kMinusOne, kMinusOne, kMinusOne, kMinusOne, 4, kBusBuf});
      if (dev.checks().total() == 0) return d;
    }
    return -1;
  };
  const int d400 = needed("400"), d100 = needed("100");
  std::printf("I2C clock:                   %.0f kHz at I2Cdelay 0; each unit of I2Cdelay adds %.0f ns to the period\n",
              k0, ns_per_unit);
  std::printf(
      "I2C delay a device needs:    I2Cdelay %d for 400 kHz timing (%.0f kHz), %d for 100 kHz (%.0f kHz), at 60 MHz\n",
      d400, clock_khz(d400), d100, clock_khz(d100));
  // Throughput: 254 bytes read in one I2CIN, from a device of the class the
  // delay suits (a faster clock is not acknowledged: its data come too late).
  auto i2c_rate = [&](const char* khz, int d) {
    attach_eeprom(khz);
    set_delay(d);
    const Time t0 = b.now();
    b.call("I2CIN", {kSdaPin, kSclPin, 0xA0, 0, kMinusOne, kMinusOne, kMinusOne, kMinusOne, 254, kBusBuf});
    return 254 / to_seconds(b.now() - t0);
  };
  const double rate400 = i2c_rate("400", d400), rate100 = i2c_rate("100", d100);
  std::printf("I2C throughput:              %.0f bytes/s read at I2Cdelay %d (400 kHz device), %.0f at %d (100 kHz)\n",
              rate400, d400, rate100, d100);

  // SPI.
  b.attach("spi-eeprom", {{"cs", "L10"}, {"clk", "L11"}, {"mosi", "L12"}, {"miso", "L13"}});
  b.write8(b.symbol("SPImode"), 0);
  const auto [sn, sspan] = rises_during(b, port_of(b, kClkPin), [&] {
    b.call("SPIIN", {kCsPin, kMisoPin, kClkPin, kMosiPin, 0x03, 0, kMinusOne, 254, kBusBuf});
  });
  Time t0 = b.now();
  b.call("SPIIN", {kCsPin, kMisoPin, kClkPin, kMosiPin, 0x03, 0, kMinusOne, 254, kBusBuf});
  const double spiin_rate = 254 / to_seconds(b.now() - t0);
  for (std::uint32_t i = 0; i < 254; ++i) b.write8(kBusBuf + i, static_cast<std::uint8_t>(i));
  t0 = b.now();
  b.call("SPIOUT", {kCsPin, kMosiPin, kClkPin, 254, kBusBuf});
  const double spiout_rate = 254 / to_seconds(b.now() - t0);
  t0 = b.now();
  b.call("SPIBI", {kCsPin, kMisoPin, kClkPin, kMosiPin, 0, 0, 0, 254, kBusBuf});
  const double spibi_rate = 254 / to_seconds(b.now() - t0);
  std::printf("SPI clock:                   %.0f kHz average over a 254-byte SPIIN (high 100 ns a pulse)\n",
              (sn - 1) / to_seconds(sspan) / 1e3);
  std::printf("SPI throughput:              %.0f bytes/s SPIOUT, %.0f SPIIN, %.0f SPIBI\n", spiout_rate, spiin_rate,
              spibi_rate);

  // 1-Wire: the library's slots against the DS18B20's windows.
  b.attach("ds18b20", {{"pin", "L5"}});
  const int ow = port_of(b, kOwPin);
  std::vector<std::pair<Time, bool>> edges;
  Connection c = b.net(ow).on_edge([&](Time t, bool level) { edges.push_back({t, level}); });
  for (std::uint32_t i = 0; i < 2; ++i) b.write8(kBusBuf + i, i ? 0x44 : 0xCC);
  b.call("OWOUT", {kOwPin, 2, kBusBuf});  // reset, SKIP ROM, CONVERT T: write slots of 1s and 0s
  const std::size_t writes_end = edges.size();
  c.disconnect();
  t0 = b.now();
  b.call("OWIN", {kOwPin, 0x33, kMinusOne, kMinusOne, kMinusOne, kMinusOne, kMinusOne, 254, kBusBuf});
  const double ow_rate = 255 / to_seconds(b.now() - t0);
  const double us = 1e-6 * static_cast<double>(kSecond);
  auto t_us = [&](Time t) { return static_cast<double>(t) / us; };
  double worst = 1e9;
  std::string where;
  auto margin = [&](double m, const char* what) {
    if (m < worst) worst = m, where = what;
  };
  // The low pulses: the reset (>= 480 us), the device's presence pulse
  // (not the library's), then the write slots.
  struct Low {
    double fall, len;
  };
  std::vector<Low> lows;
  for (std::size_t i = 0; i + 1 < writes_end; ++i)
    if (!edges[i].second) lows.push_back({t_us(edges[i].first), t_us(edges[i + 1].first - edges[i].first)});
  bool after_reset = false;
  const Low* prev = nullptr;
  for (const Low& l : lows) {
    if (l.len >= 480) {
      margin(l.len - 480, "reset low >= 480 us");
      after_reset = true;
      prev = nullptr;
      continue;
    }
    if (after_reset) {  // the presence pulse
      after_reset = false;
      continue;
    }
    if (l.len <= 15) {
      margin(15 - l.len, "write-1 low <= 15 us");
    } else {
      margin(l.len - 60, "write-0 low >= 60 us");
      margin(120 - l.len, "write-0 low <= 120 us");
    }
    if (prev) {
      margin(l.fall - prev->fall - 60, "slot >= 60 us");
      margin(l.fall - (prev->fall + prev->len) - 1, "recovery >= 1 us");
    }
    prev = &l;
  }
  // A read slot: sampled 10 us after the fall, a 0 valid for 15 us.
  margin(15 - 10, "read sample before 15 us");
  std::printf("1-Wire timing:               worst margin %.1f us against the DS18B20's windows (%s)\n", worst,
              where.c_str());
  std::printf("1-Wire throughput:           %.0f bytes/s (OWIN: a reset, one command byte, 254 bytes read)\n", ow_rate);
}

// HWPWM's eight channels measured on their pins: each channel's time high
// over whole cycles against the duty its entry names, (entry + 1) / 1024,
// and against what its match value gives, counts less match over counts.
void pwm_duty_error() {
  constexpr std::uint32_t kList = 0x40001000;
  constexpr std::array<int, 8> kPins = {9, 8, 30, 21, 20, 7, 13, 19};
  constexpr std::array<int, 8> kEntries = {1, 64, 256, 512, 700, 900, 1000, 1022};
  constexpr unsigned kCycles = 8;
  std::printf("HWPWM duty on the pins (8 channels, entries 1 to 1022; measured over %u cycles):\n", kCycles);
  for (const int cycle : {20, 1000, 20000}) {
    LibraryBoard q;
    std::vector<std::vector<std::pair<Time, bool>>> edges(kPins.size());
    std::vector<Connection> listening;
    for (std::size_t n = 0; n < kPins.size(); ++n)
      listening.push_back(q.board.net(kPins[n]).on_edge([&edges, n](Time t, bool l) { edges[n].push_back({t, l}); }));
    for (std::size_t n = 0; n < kEntries.size(); ++n)
      q.board.write32(kList + 4 * static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(kEntries[n]));
    q.board.call("HWPWM", {static_cast<std::uint32_t>(cycle), 8, kList});
    const Time period = static_cast<Time>(cycle) * kMicrosecond;
    const Time from = q.board.now() + 2 * period;
    q.board.run_until(from + kCycles * period);
    double worst_nominal = 0, worst_exact = 0;
    for (std::size_t n = 0; n < kPins.size(); ++n) {
      // High time within [from, from + kCycles periods).
      const Time to = from + kCycles * period;
      Time high = 0, at = from;
      bool level = q.board.net(kPins[n]).level();
      for (const auto& [t, l] : edges[n]) {
        if (t <= from) {
          level = l;
          continue;
        }
        if (t >= to) break;
        if (level) high += t - at;
        at = t;
        level = l;
      }
      if (level) high += to - at;
      const double duty = static_cast<double>(high) / static_cast<double>(to - from);
      // Timers 2 and 3 count whole PCLK ticks up to 4369 us, then steps of 5 at 20 ms.
      const bool timer1 = n == 4 || n == 6 || n == 7;
      const double step = (!timer1 && cycle > 4369) ? 5.0 : 1.0;
      const double counts = cycle * 15.0 / step;
      const double match = std::floor(counts * (1023 - kEntries[n]) / 1024.0);
      worst_nominal = std::max(worst_nominal, std::fabs(duty - (kEntries[n] + 1) / 1024.0));
      worst_exact = std::max(worst_exact, std::fabs(duty - (counts - match) / counts) * cycle * 15.0);
    }
    std::printf(
        "  period %6d us: worst error %.4f %% of the period against (entry + 1) / 1024, %.3f PCLK ticks against the "
        "match value\n",
        cycle, 100.0 * worst_nominal, worst_exact);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: lpc2103-bench [--quick]\n";
  if (argc > 2 || (argc == 2 && std::string(argv[1]) != "--quick")) {
    std::fputs(usage.c_str(), stderr);
    return 2;
  }
  if (argc == 2) g_effort = {1, 0.05, true};
  std::printf("lpc2103-bench (one core, timed by the thread's processor time; figures vary with the machine)%s\n",
              argc == 2 ? ", quick: one run each, short spans" : "");
  speed();
  tones();
  console_throughput();
  start_up_and_size();
  write_flash_times();
  ad_rate();
  pwm_duty_error();
  bench::pin_figures(kPrograms);
  buses();
  return 0;
}
