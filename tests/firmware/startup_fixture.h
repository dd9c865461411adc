// A board running one of the firmware images from reset, with a console
// peer on UART0 (no outside world) and strict reports, for the tests of
// start-up, board initialisation, the fault handlers and the demo program.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "board/board.h"
#include "console/console.h"
#include "peripherals/gpio.h"

namespace startup_test {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Time;

// The chip registers these tests look at, by their datasheet names.
namespace reg {
inline constexpr std::uint32_t IO0PIN = 0xE0028000;
inline constexpr std::uint32_t IO0SET = 0xE0028004;
inline constexpr std::uint32_t IO0DIR = 0xE0028008;
inline constexpr std::uint32_t IO0CLR = 0xE002800C;

inline constexpr std::uint32_t T0TCR = 0xE0004004;
inline constexpr std::uint32_t T0TC = 0xE0004008;
inline constexpr std::uint32_t T0PR = 0xE000400C;
inline constexpr std::uint32_t T1TCR = 0xE0008004;
inline constexpr std::uint32_t T1TC = 0xE0008008;
inline constexpr std::uint32_t T1PR = 0xE000800C;

inline constexpr std::uint32_t U0DLL = 0xE000C000;  // divisor latch open
inline constexpr std::uint32_t U0IER = 0xE000C004;  // divisor latch closed
inline constexpr std::uint32_t U0DLM = 0xE000C004;  // divisor latch open
inline constexpr std::uint32_t U0IIR = 0xE000C008;
inline constexpr std::uint32_t U0LCR = 0xE000C00C;

inline constexpr std::uint32_t PINSEL0 = 0xE002C000;
inline constexpr std::uint32_t PINSEL1 = 0xE002C004;

inline constexpr std::uint32_t ILR = 0xE0024000;
inline constexpr std::uint32_t CTC = 0xE0024004;
inline constexpr std::uint32_t CCR = 0xE0024008;
inline constexpr std::uint32_t CIIR = 0xE002400C;
inline constexpr std::uint32_t AMR = 0xE0024010;
inline constexpr std::uint32_t PREINT = 0xE0024080;
inline constexpr std::uint32_t PREFRAC = 0xE0024084;

inline constexpr std::uint32_t AD0STAT = 0xE0034030;

inline constexpr std::uint32_t MAMCR = 0xE01FC000;
inline constexpr std::uint32_t MAMTIM = 0xE01FC004;
inline constexpr std::uint32_t MEMMAP = 0xE01FC040;
inline constexpr std::uint32_t PLLCON = 0xE01FC080;
inline constexpr std::uint32_t PLLCFG = 0xE01FC084;
inline constexpr std::uint32_t PLLSTAT = 0xE01FC088;
inline constexpr std::uint32_t PCON = 0xE01FC0C0;
inline constexpr std::uint32_t APBDIV = 0xE01FC100;

inline constexpr std::uint32_t VICIntSelect = 0xFFFFF00C;
inline constexpr std::uint32_t VICIntEnable = 0xFFFFF010;
inline constexpr std::uint32_t VICDefVectAddr = 0xFFFFF034;
inline constexpr std::uint32_t VICVectAddr0 = 0xFFFFF100;
inline constexpr std::uint32_t VICVectAddr1 = 0xFFFFF104;
inline constexpr std::uint32_t VICVectCntl0 = 0xFFFFF200;
inline constexpr std::uint32_t VICVectCntl1 = 0xFFFFF204;
}  // namespace reg

// Register bits.
inline constexpr std::uint32_t kPllstatPlock = 1u << 10;
inline constexpr std::uint32_t kU0LcrDlab = 1u << 7;
inline constexpr std::uint32_t kU0IirFifosOn = 3u << 6;
inline constexpr unsigned kVicSrcTimer0 = 4;
inline constexpr unsigned kVicSrcUart0 = 6;
inline constexpr unsigned kVicSrcRtc = 13;

// RAM areas of the image's memory map.
inline constexpr std::uint32_t kRamBase = 0x40000000;
inline constexpr std::uint32_t kRamSize = 0x2000;
inline constexpr std::uint32_t kFaultStackEnd = 0x40000200;  // the handlers' own stack, below _data

inline constexpr Time kBootTime = 5 * kMillisecond;  // reset to idle loop, with room to spare

inline std::string program_path(const std::string& name) {
  return std::string(TEST_PROGRAMS_DIR) + "/" + name + ".elf";
}

class BoardFixture : public ::testing::Test {
 protected:
  // Loads the image and attaches the console; the board stands at reset.
  void start(const std::string& elf) {
    board.load(elf);
    sim::Console::Config config;
    config.mode = sim::Console::Mode::None;
    console.emplace(board.context(), board.uart0(), config);
  }

  void TearDown() override { EXPECT_TRUE(board.reporter().errors().empty()) << log.str(); }

  std::uint32_t sym(const std::string& name) const { return board.symbol(name); }
  std::uint32_t var(const std::string& name) const { return board.read32(sym(name)); }
  const std::string& output() const { return console->output(); }

  // Runs for `t` and expects nothing stopped the run early.
  void run_for(Time t) { ASSERT_EQ(board.run_for(t), sim::StopReason::TimeLimit) << board.cpu().error() << log.str(); }
  // Runs until the console shows `text` at its end.
  bool run_until_output_ends_with(const std::string& text, Time limit) {
    return board.run_until([&] { return output().ends_with(text); }, limit, 100 * kMicrosecond);
  }

  std::ostringstream log;
  sim::Board board{sim::BoardOptions{true, &log}};
  std::optional<sim::Console> console;  // destroyed before the board
};

}  // namespace startup_test
