// lpc2103-bench: prints the project's figures in one run.
//  - our engine (--core arm) beside Unicorn on every speed figure, each
//    with its target (engines.cpp): assertPin with and without its
//    speed-ups, the wired examples, a process simulating 1 us, the waits
//    and console-bound printf;
//  - Unicorn's own figures: the raw engine's ceiling on FREQOUT's counted
//    step loop (no hooks, no models, no count limit; with the simulator's
//    RAM store path, and with Unicorn's slower ones), assertPin against it,
//    and assertPin on Unicorn's own store path;
//  - on the default engine: each FREQOUT tone measured on the pin beside
//    its nominal value; console throughput of printf at 19200 baud and the
//    speed meanwhile; simulated time from reset to the banner's last byte,
//    assertPin's tone, and its image size against the chip's budget;
//    WriteFlash's time for a 256-byte block and a whole 4 KB sector;
//    conversions per second with AD; HWPWM's duties; the pulse, serial and
//    shift commands' timing (pin_figures.cpp); the buses.
// `lpc2103-bench --quick` runs every figure once on short spans (shorter
// tones and printf runs, two flash blocks instead of sixteen), so that the
// test suite sees the bench work; its figures are then rougher.
// `lpc2103-bench --markdown` prints only the engines side by side, as a
// markdown table ready for the README.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "chip/memory_map.h"
#include "console/console.h"
#include "cpu/unicorn_fast_stores.h"
#include "engines.h"
#include "measure.h"
#include "parts/i2c_eeprom.h"
#include "pin_figures.h"
#include "trace/net_analysis.h"

namespace {

using namespace sim;
using bench::best_of;
using bench::Clock;
using bench::effort;
using bench::QuietBoard;
using bench::scaled;
using bench::seconds_since;

constexpr double kCclkHz = 60e6;
constexpr int kToneNet = 9;  // logical pin 0
const std::string kPrograms = TEST_PROGRAMS_DIR;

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
  uc_engine* uc = nullptr;
  if (const uc_err e = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc); e != UC_ERR_OK) {
    bench::failed(std::string("Unicorn does not open: ") + uc_strerror(e));
    unicorn_fast_stores::set_active(was);
    return 0;
  }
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

// Unicorn's engine alone: its hook-free ceiling on each store path, and
// assertPin against it; and assertPin without the fast store path.
void unicorn_engine() {
  const int runs = effort().runs;
  std::printf(
      "Unicorn's engine (--core unicorn), in x real time; assertPin and the ceiling: the best of %d;\n"
      "plain = --no-fast-forward, the per-instruction path:\n",
      runs);
  // The ceilings and assertPin in turn, so that a change in the machine's
  // speed during the bench falls on the figures compared alike.
  double ceiling = 0, ceiling_helper = 0, fast = 0;
  for (int n = 0; n < runs; ++n) {
    ceiling = std::max(ceiling, engine_ceiling(StorePath::Simulator));
    ceiling_helper = std::max(ceiling_helper, engine_ceiling(StorePath::HelperOnly));
    fast = std::max(fast, bench::assertpin_speed(true, scaled(3 * kSecond), CoreKind::Unicorn).value);
  }
  const double ceiling_own = engine_ceiling(StorePath::Unicorn);
  const double plain =
      best_of(runs, [] { return bench::assertpin_speed(false, scaled(2 * kSecond), CoreKind::Unicorn).value; });
  std::printf(
      "  Unicorn's hook-free ceiling: %6.2fx  no count limit, FREQOUT's step loop, the simulator's store path\n",
      ceiling);
  std::printf("                               %6.2fx  the same, RAM stores through Unicorn's store helper\n",
              ceiling_helper);
  std::printf("                               %6.2fx  the same, Unicorn's own store path\n", ceiling_own);
  std::printf(
      "  assertPin on Unicorn:        %6.2fx  (plain %5.2fx); %.2f of the ceiling (plain %.2f), %.2f of the one "
      "through the helper\n",
      fast, plain, fast / ceiling, plain / ceiling, fast / ceiling_helper);
  {
    // The engine without its fast store path (another Unicorn build, or
    // after code ran from RAM): the loop fast-forward must still pay.
    const bool was = unicorn_fast_stores::set_active(false);
    const double own_fast =
        best_of(runs, [] { return bench::assertpin_speed(true, scaled(2 * kSecond), CoreKind::Unicorn).value; });
    const double own_plain =
        best_of(runs, [] { return bench::assertpin_speed(false, scaled(2 * kSecond), CoreKind::Unicorn).value; });
    unicorn_fast_stores::set_active(was);
    std::printf("  assertPin on Unicorn's own store path: %6.2fx  (plain %5.2fx)\n", own_fast, own_plain);
  }
}

double single_nominal(int f) { return 621095.0 / (621095 / (f ? f : 1)); }
double dual_nominal(int f) { return 526000.0 / (526000 / f); }

// How long each measured tone sounds.
std::uint32_t tone_ms() { return effort().quick ? 200 : 1000; }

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
  if (!effort().quick)
    for (std::uint32_t off = 512; off < 4096; off += 256)
      blocks += q.timed("WriteFlash", {kSector + off, kBuffer, 256, kChip});
  q.timed("WriteFlash", {kSector - 0x1000, kBuffer, 256, kChip});  // another sector: the next call erases again
  const Time whole = q.timed("WriteFlash", {kSector, kBuffer, 4096, kChip});
  std::printf("WriteFlash, 256-byte block:  %.1f ms into the sector erased last, %.1f ms with the sector's erase\n",
              to_seconds(next) * 1e3, to_seconds(first) * 1e3);
  if (effort().quick)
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

// The processor, as /proc/cpuinfo names it, and how many the machine has.
std::string machine() {
  std::ifstream info("/proc/cpuinfo");
  std::string line, model = "an unnamed processor";
  while (std::getline(info, line)) {
    const auto colon = line.find(':');
    const auto name = colon == std::string::npos ? colon : line.find_first_not_of(" \t", colon + 1);
    if (line.rfind("model name", 0) == 0 && name != std::string::npos) {
      model = line.substr(name);
      break;
    }
  }
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " processors";
}

// 1 when a measurement failed (each said so on standard error).
int exit_status() {
  if (!bench::failures()) return 0;
  std::fprintf(stderr, "lpc2103-bench: %d measurements failed (see above)\n", bench::failures());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: lpc2103-bench [--quick] [--markdown]\n"
      "  --quick     every figure once, on short spans (rougher figures; the test suite runs this)\n"
      "  --markdown  only our engine beside Unicorn, as a markdown table (for the README)\n";
  bool quick = false, markdown = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick")
      quick = true;
    else if (a == "--markdown")
      markdown = true;
    else {
      std::fprintf(stderr, "lpc2103-bench: unknown option %s\n%s", a.c_str(), usage);
      return 2;
    }
  }
  if (quick) effort() = {1, 0.05, true, 0.3};
  if (markdown) {
    std::printf(
        "Measured by `lpc2103-bench%s --markdown` on %s (one core used; figures vary with the machine and "
        "from run to run):\n\n",
        quick ? " --quick" : "", machine().c_str());
    bench::engines_side_by_side(true);
    return exit_status();
  }
  std::printf("lpc2103-bench on %s (one core, timed by the thread's processor time; figures vary with the machine)%s\n",
              machine().c_str(), quick ? ", quick: one run each, short spans" : "");
  bench::engines_side_by_side(false);
  unicorn_engine();
  std::printf("the rest on the default engine (%s):\n", to_string(bench::default_core()));
  tones();
  console_throughput();
  start_up_and_size();
  write_flash_times();
  ad_rate();
  pwm_duty_error();
  bench::pin_figures(kPrograms);
  buses();
  return exit_status();
}
