// Fixture for tests of the firmware as built for the chip: a strict board
// (an unmodelled register access fails the run) with the whole-library image
// `fwlib` loaded and run to the idle loop of its main, after board
// initialisation. Helpers call the library's functions by name, move byte
// buffers in and out of RAM, record a net's edges and send a byte into the
// console's receive line.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "peripherals/gpio.h"
#include "peripherals/timer.h"
#include "peripherals/uart0.h"

namespace fwtest {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kNanosecond;
using sim::kSecond;
using sim::Time;

inline const std::string kFwlibElf = std::string(TEST_PROGRAMS_DIR) + "/fwlib.elf";
inline const std::string kAssertPinElf = ASSERTPIN_ELF;

// RAM. Test buffers live in the middle of the System-mode stack area: the
// idle main uses only the top of that stack, and the functions under test
// only a little below it.
inline constexpr std::uint32_t kRamBase = 0x40000000;
inline constexpr std::uint32_t kRamSize = 0x2000;
inline constexpr std::uint32_t kRamEnd = kRamBase + kRamSize;
inline constexpr std::uint32_t kScratchRam = 0x40001000;
inline constexpr std::uint32_t kScratchRamSize = 0x800;

// Register offsets within their blocks, as the models take them.
inline constexpr std::uint32_t kTimerTC = 0x08;  // TnTC
inline constexpr std::uint32_t kIO0SET = 0x04;
inline constexpr std::uint32_t kIO0CLR = 0x0C;

// The console after init_kalvex: 16 x U0DLL PCLK ticks per bit.
inline constexpr std::uint64_t kPclkHz = 15'000'000;
inline constexpr std::uint64_t kUartOversampling = 16;
inline constexpr std::uint64_t kConsoleU0DLL = 49;
inline constexpr Time kConsoleBitTime = kUartOversampling * kConsoleU0DLL * kSecond / kPclkHz;

// ARM encoding of "b ." (a branch to itself): main's idle loop.
inline constexpr std::uint32_t kArmBranchSelf = 0xEAFFFFFE;
inline constexpr unsigned kMainIdleSearchWords = 32;

struct Edge {
  Time t;
  bool level;
};

// Every level change of one net from the moment of attaching on.
class EdgeLog {
 public:
  explicit EdgeLog(sim::Net& net)
      : initial_(net.level()), connection_(net.on_edge([this](Time t, bool level) {
          edges_.push_back({t, level});
        })) {}
  EdgeLog(const EdgeLog&) = delete;
  EdgeLog& operator=(const EdgeLog&) = delete;
  bool initial_level() const { return initial_; }
  const std::vector<Edge>& edges() const { return edges_; }
  // The net's level at time t.
  bool level_at(Time t) const {
    bool level = initial_;
    for (const Edge& e : edges_) {
      if (e.t > t) break;
      level = e.level;
    }
    return level;
  }
  std::vector<Edge> between(Time from, Time to) const {
    std::vector<Edge> out;
    for (const Edge& e : edges_)
      if (e.t >= from && e.t <= to) out.push_back(e);
    return out;
  }

 private:
  bool initial_;
  std::vector<Edge> edges_;
  sim::Connection connection_;
};

// A call measured in simulated time: from its first instruction to its return.
struct TimedCall {
  std::uint32_t result;
  Time start;
  Time end;
  Time elapsed() const { return end - start; }
};

// A call that returned into main's idle loop with the whole CPSR (flags too)
// as the function left it.
struct RawCall {
  std::uint32_t result;
  std::uint32_t cpsr;
};

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(kFwlibElf); }

  // Loads `elf`, resets, and runs until main idles after board set-up.
  void boot(const std::string& elf) {
    board.load(elf);
    const std::uint32_t main_addr = board.symbol("main");
    idle_pc_ = 0;
    for (unsigned i = 0; i < kMainIdleSearchWords && !idle_pc_; ++i)
      if (board.read32(main_addr + 4 * i) == kArmBranchSelf) idle_pc_ = main_addr + 4 * i;
    ASSERT_NE(idle_pc_, 0u) << "no idle loop in main";
    ASSERT_TRUE(board.run_to(idle_pc_, 100 * kMillisecond)) << log.str();
  }

  std::uint32_t idle_pc() const { return idle_pc_; }
  std::uint32_t sym(const std::string& name) const { return board.symbol(name); }

  std::uint32_t call(const std::string& name, const std::vector<std::uint32_t>& args = {}, Time limit = 10 * kSecond) {
    return board.call(name, args, limit);
  }
  TimedCall timed_call(const std::string& name, const std::vector<std::uint32_t>& args = {},
                       Time limit = 10 * kSecond) {
    const Time start = board.now();
    const std::uint32_t r = board.call(name, args, limit);
    return {r, start, board.now()};
  }

  // Calls `name` (at most four arguments) with the CPSR as it is now and
  // returns into the idle loop, keeping the CPSR exactly as the function left
  // it; the other registers are put back.
  RawCall call_raw(const std::string& name, const std::vector<std::uint32_t>& args = {}) {
    EXPECT_LE(args.size(), 4u);
    sim::Cpu& cpu = board.cpu();
    std::uint32_t saved[16];
    for (unsigned i = 0; i < 16; ++i) saved[i] = cpu.reg(i);
    for (unsigned i = 0; i < 4; ++i) cpu.set_reg(i, i < args.size() ? args[i] : 0);
    cpu.set_reg(14, idle_pc_);
    cpu.set_reg(15, sym(name));
    const bool returned = board.run_to(idle_pc_, 10 * kMillisecond);
    EXPECT_TRUE(returned) << name << " did not return; " << log.str();
    const RawCall r{cpu.reg(0), cpu.cpsr()};
    for (unsigned i = 0; i < 16; ++i) cpu.set_reg(i, saved[i]);
    return r;
  }

  // Memory.
  void write_bytes(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) board.write8(addr + static_cast<std::uint32_t>(i), bytes[i]);
  }
  std::vector<std::uint8_t> read_bytes(std::uint32_t addr, std::size_t n) const { return board.read_bytes(addr, n); }
  std::int32_t read_int(const std::string& name) const { return static_cast<std::int32_t>(board.read32(sym(name))); }
  std::uint32_t read_u32(const std::string& name) const { return board.read32(sym(name)); }
  std::uint8_t read_u8(const std::string& name) const { return board.read8(sym(name)); }
  void write_u32(const std::string& name, std::uint32_t v) { board.write32(sym(name), v); }

  // Pins: the port-0 mask and bit of a logical pin, from the image's map.
  std::uint32_t pin_mask(int logical) const {
    return board.read32(sym("gpioPinMap") + 4 * static_cast<std::uint32_t>(logical));
  }
  int port_pin(int logical) const { return std::countr_zero(pin_mask(logical)); }
  bool pin_is_output(int logical) { return board.gpio().dir() & pin_mask(logical); }
  bool latch_high(int logical) { return board.gpio().latch() & pin_mask(logical); }
  // Sets a pin's output latch from outside the program (IO0SET / IO0CLR).
  void set_latch(int logical, bool high) { board.gpio().write(high ? kIO0SET : kIO0CLR, pin_mask(logical)); }

  // T0TC as the firmware reads it.
  std::uint32_t t0tc() { return board.timer(0).read(kTimerTC); }

  // Records the edges of port pin `port_pin` from now on.
  EdgeLog& record(int port_pin) { return logs_.emplace_back(board.net(port_pin)); }

  // Sends `byte` as one 8N1 frame at the console's rate into RXD0, the start
  // bit beginning at `at`.
  void send_console_byte(std::uint8_t byte, Time at) {
    sim::Net& rxd = board.net(sim::Uart0::kRxdPin);
    if (rx_driver_ < 0) rx_driver_ = rxd.add_driver("test console sender");
    const int drv = rx_driver_;
    auto level_at = [&](unsigned bit_index, bool high) {
      board.scheduler().at(at + bit_index * kConsoleBitTime,
                           [&rxd, drv, high] { rxd.drive(drv, high ? sim::Drive::High : sim::Drive::Low); });
    };
    level_at(0, false);  // start bit
    for (unsigned i = 0; i < 8; ++i) level_at(1 + i, (byte >> i) & 1);
    level_at(9, true);  // stop bit
    board.scheduler().at(at + 10 * kConsoleBitTime, [&rxd, drv] { rxd.drive(drv, sim::Drive::Released); });
  }

  // The IRQ entries taken in [from, to].
  std::vector<sim::ExceptionRecord> irqs_between(Time from, Time to) {
    std::vector<sim::ExceptionRecord> out;
    for (const auto& e : board.cpu().exceptions())
      if (e.kind == sim::ExceptionKind::Irq && e.time >= from && e.time <= to) out.push_back(e);
    return out;
  }
  bool no_faults() {
    for (const auto& e : board.cpu().exceptions())
      if (e.kind != sim::ExceptionKind::Irq) return false;
    return true;
  }

  std::deque<EdgeLog> logs_;
  std::ostringstream log;
  sim::Board board{sim::BoardOptions{true, &log}};

 private:
  std::uint32_t idle_pc_ = 0;
  int rx_driver_ = -1;
};

}  // namespace fwtest
