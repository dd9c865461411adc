// The TXD0 waveform of a printf run, traced to a VCD file and decoded by
// sigrok-cli's uart decoder: an independent check that the simulated line
// carries exactly the bytes the program sent, at the UART's real rate.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "common/sigrok_cli.h"
#include "console/console.h"
#include "cpu/cpu.h"
#include "peripherals/uart0.h"
#include "trace/vcd.h"

namespace sim {
namespace {

// Scratch RAM for the format string: the middle of the System stack, which
// fwlib's idle main leaves alone.
constexpr std::uint32_t kFormatAddr = 0x40001000;
constexpr std::uint32_t kTextAddr = 0x40001100;
constexpr Time kInitLimit = 100 * kMillisecond;
// UART0 at divisor 49 from the 15 MHz PCLK: 19133 baud, one frame (8N1)
// about 523 us.
constexpr unsigned kLineBaud = 19133;
constexpr Time kFrame = 10 * kSecond / kLineBaud;

using sigrok::parse_rx_data;
using sigrok::run_command;
using sigrok::TempFile;

TEST(SigrokUart, DecodesThePrintfBytesOnTxd0) {
  REQUIRE_PROGRAM("sigrok-cli");

  std::ostringstream log;
  Board board{BoardOptions{true, &log}};
  board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
  Console::Config config;
  config.mode = Console::Mode::None;
  Console console(board.context(), board.uart0(), config);
  ASSERT_TRUE(board.run_until([&] { return (board.cpu().cpsr() & cpsr::kIrqMask) == 0; }, kInitLimit));

  // Text, line ends, bytes >= 0x80 from printf, then a NUL from uart0Putch.
  const std::string format = "Hello %s! %d=0x%X%c\r\n\xA9\xFF";
  const std::string text = "sigrok";
  const std::string printed = "Hello sigrok! -1234=0xFFFFFB2E~\r\n\xA9\xFF";
  const std::string expected = printed + '\0';
  auto put = [&](std::uint32_t addr, const std::string& s) {
    for (std::size_t i = 0; i <= s.size(); ++i)
      board.write8(addr + static_cast<std::uint32_t>(i), i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
  };
  put(kFormatAddr, format);
  put(kTextAddr, text);

  const TempFile vcd_file{sigrok::temp_path("txd0.vcd")};
  const std::string& vcd_path = vcd_file.path;
  {
    VcdWriter vcd(vcd_path, board.pins(), {Uart0::kTxdPin}, {"TXD0"});
    const std::uint32_t n =
        board.call("printf", {kFormatAddr, kTextAddr, static_cast<std::uint32_t>(-1234), 0xFFFFFB2Eu, '~'});
    EXPECT_EQ(n, printed.size());
    board.call("uart0Putch", {0});
    board.run_for(3 * kFrame);  // the last byte leaves the transmitter
    vcd.finish(board.now());
  }
  EXPECT_EQ(console.output(), expected);
  EXPECT_TRUE(board.reporter().errors().empty()) << log.str();

  // The whole trace, fed to the decoder at the UART's real rate.
  const std::string cmd = "sigrok-cli -I vcd -i '" + vcd_path +
                          "' -P uart:rx=TXD0:baudrate=" + std::to_string(kLineBaud) +
                          ":format=hex -A uart=rx-data 2>&1";
  const auto result = run_command(cmd);
  ASSERT_TRUE(result.has_value()) << cmd;
  ASSERT_EQ(result->first, 0) << cmd << "\n" << result->second;
  EXPECT_EQ(parse_rx_data(result->second), expected) << result->second;
}

}  // namespace
}  // namespace sim
