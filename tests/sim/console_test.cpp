// The console part: the RXD0 line it drives (received by the UART0 model),
// the output sinks for what UART0 sends, and the escape parser.
#include "console/console.h"
#include "parts/c_escapes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model_fixture.h"

namespace sim {
namespace {

constexpr std::uint32_t RBR = 0x00, THR = 0x00, DLL = 0x00, DLM = 0x04, FCR = 0x08, LCR = 0x0C, LSR = 0x14;
constexpr std::uint32_t kLsrRdr = 0x01, kLsrFe = 0x08, kLsrErrors = 0x1E;
constexpr std::uint32_t kCclk = 60'000'000;  // PCLK 15 MHz
constexpr Time kBit19200 = kSecond / 19200;  // 52.083 us
constexpr Time kFrame19200 = 10 * kSecond / 19200;
constexpr int kWaitMs = 10'000;  // bound on waiting for the kernel's pty and pipes

// ---- Escape parser -----------------------------------------------------

TEST(ParseCEscapes, ResolvesEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"\\r\\n\\t\\\\", "\r\n\t\\"},
      {"\\a\\b\\f\\v\\'\\\"\\?", "\a\b\f\v'\"?"},
      {"\\x41\\x4a\\xFF", "AJ\xFF"},
      {"\\x4G", std::string("\x04") + "G"},  // one hex digit is enough
      {"\\x414", "A4"},                      // at most two
      {"a\\0b", std::string("a\0b", 3)},
      {"\\101\\0123", "A\n3"},  // at most three octal digits
      {"\\377", "\xFF"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_c_escapes(in), out) << in;
}

TEST(ParseCEscapes, RejectsBadEscapesWithTheirPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"ab\\q", "\"\\q\" at offset 2"}, {"abc\\", "at offset 3"},           {"\\x", "\"\\x\" at offset 0"},
      {"1\\xg", "\"\\x\" at offset 1"}, {"\\400", "\"\\400\" at offset 0"},
  };
  for (const auto& [in, text] : cases) {
    try {
      parse_c_escapes(in);
      ADD_FAILURE() << "accepted " << in;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
}

// ---- Wired to UART0 ----------------------------------------------------

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() {
    fx.clock.set_cclk_hz(kCclk);
    fx.pins.set_function(0, 1);
    fx.pins.set_function(1, 1);
    rx_connection = fx.pins.net(1).on_edge([this](Time t, bool level) { rx_edges.push_back({t, level}); });
  }
  void TearDown() override { EXPECT_TRUE(fx.report.errors().empty()) << fx.log.str(); }

  void w(std::uint32_t off, std::uint32_t v) {
    fx.scheduler.run_due(fx.clock.now());
    uart.write(off, v);
  }
  std::uint32_t r(std::uint32_t off) {
    fx.scheduler.run_due(fx.clock.now());
    return uart.read(off);
  }
  // What board initialisation does: divisor, 8N1, FIFOs on.
  void uart_setup(unsigned divisor = 49) {
    w(LCR, 0x83);
    w(DLL, divisor & 0xFF);
    w(DLM, divisor >> 8);
    w(LCR, 0x03);
    w(FCR, 0x81);
  }
  // Bytes in the receive FIFO, with the LSR error bits seen for each.
  std::vector<std::pair<unsigned, unsigned>> received() {
    std::vector<std::pair<unsigned, unsigned>> v;
    for (;;) {
      const std::uint32_t lsr = r(LSR);
      if (!(lsr & kLsrRdr)) return v;
      v.push_back({r(RBR), lsr & kLsrErrors});
    }
  }
  std::string received_text() {
    std::string s;
    for (auto [b, err] : received()) {
      EXPECT_EQ(err, 0u) << "byte " << b;
      s.push_back(static_cast<char>(b));
    }
    return s;
  }
  void transmit(const std::string& s) {
    for (char c : s) w(THR, static_cast<std::uint8_t>(c));
  }
  static Console::Config none() {
    Console::Config c;
    c.mode = Console::Mode::None;
    return c;
  }

  testing::ModelFixture fx;
  Uart0 uart{fx.ctx};
  std::vector<std::pair<Time, bool>> rx_edges;
  Connection rx_connection;
};

TEST_F(ConsoleTest, BytesArriveIntactAt19200) {
  uart_setup();
  Console con(fx.ctx, uart, none());
  con.queue_input("Hello\r");
  EXPECT_FALSE(con.input_idle());
  // The sixth stop bit ends on the first CPU cycle at or after 6 frame times.
  fx.step_cycles(fx.clock.cycle_at_or_after(6 * kFrame19200) - 1);
  EXPECT_FALSE(con.input_idle());
  fx.step_cycles(1);
  EXPECT_TRUE(con.input_idle());
  EXPECT_EQ(con.bytes_sent(), 6u);
  EXPECT_EQ(received_text(), "Hello\r");
}

TEST_F(ConsoleTest, LineWaveformStartLsbFirstStopAtTheConsoleRate) {
  uart_setup();
  Console con(fx.ctx, uart, none());
  const Time t0 = fx.clock.now();
  con.queue_input("\x41");  // 0 | 1 0 0 0 0 0 1 0 | 1
  fx.step_time(2 * kFrame19200);
  const std::vector<std::pair<unsigned, bool>> expected = {{0, false}, {1, true},  {2, false},
                                                           {7, true},  {8, false}, {9, true}};
  ASSERT_EQ(rx_edges.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Time want = t0 + expected[i].first * kSecond / 19200;
    // Edges fall on the first CPU cycle at or after the exact bit time.
    EXPECT_GE(rx_edges[i].first, want) << i;
    EXPECT_LT(rx_edges[i].first, want + kSecond / kCclk) << i;
    EXPECT_EQ(rx_edges[i].second, expected[i].second) << i;
  }
}

TEST_F(ConsoleTest, MismatchedDivisorGivesFramingErrorsNotSilentlyGoodBytes) {
  // The firmware runs UART0 at divisor 24 (39063 baud) while the console
  // stays at 19200: every console bit is sampled about twice.
  uart_setup(24);
  Console con(fx.ctx, uart, none());
  con.queue_input("\x41");
  fx.step_time(3 * kFrame19200);
  const auto got = received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<unsigned, unsigned>{0x06, kLsrFe}));
  // The receiver resynchronised on the bad stop bit and read the rest.
  EXPECT_EQ(got[1], (std::pair<unsigned, unsigned>{0x30, 0u}));

  // Once the console follows the new rate, bytes arrive intact again.
  LineFormat f;
  f.baud = 39063;
  con.set_line_format(f);
  con.queue_input("ok");
  fx.step_time(3 * kFrame19200);
  EXPECT_EQ(received_text(), "ok");
}

TEST_F(ConsoleTest, SlowerUartSeesGarbageOrNothing) {
  // UART0 at 9600 baud against the 19200 console: it checks each start bit
  // at 52.3 us, in the console's data bit 0.
  const std::pair<std::string, std::vector<std::pair<unsigned, unsigned>>> cases[] = {
      // 0x55: every start check lands on a 1 bit: nothing is received.
      {"UUUU", {}},
      // 0x00: low for nine console bits, then idle: the UART samples
      // 0 0 0 1 1 1 1 1 and a good stop bit.
      {std::string(1, '\0'), {{0xF8, 0}}},
  };
  uart_setup(98);
  Console con(fx.ctx, uart, none());
  for (const auto& [text, expected] : cases) {
    con.queue_input(text);
    fx.step_time((text.size() + 2) * kFrame19200);
    EXPECT_EQ(received(), expected) << text.size();
  }
}

TEST_F(ConsoleTest, HoldsInputUntilTheReceiverIsReady) {
  Console con(fx.ctx, uart, none());
  con.queue_input("go");
  fx.step_time(5 * kFrame19200);
  EXPECT_TRUE(rx_edges.empty()) << "nothing may start while UART0 is at its reset setting";
  uart_setup();  // the FCR write makes it ready
  EXPECT_FALSE(rx_edges.empty());
  fx.step_time(3 * kFrame19200);
  EXPECT_EQ(received_text(), "go");
}

TEST_F(ConsoleTest, ImmediateInputStartsAtOnceAndByteGapSpacesFrames) {
  Console::Config c = none();
  c.input_start = Console::InputStart::Immediately;
  c.byte_gap = 100 * kMicrosecond;
  Console con(fx.ctx, uart, c);
  con.queue_input("\xFF\xFF");  // each frame: one falling edge (start), one rising
  fx.step_time(3 * kFrame19200);
  ASSERT_EQ(rx_edges.size(), 4u);
  EXPECT_EQ(rx_edges[0].first, 0u);
  EXPECT_GE(rx_edges[2].first, kFrame19200 + c.byte_gap);
  EXPECT_LT(rx_edges[2].first, kFrame19200 + c.byte_gap + kSecond / kCclk);
}

TEST_F(ConsoleTest, BoardResetDropsTheFrameOnTheLineAndKeepsTheQueue) {
  uart_setup();
  Console con(fx.ctx, uart, none());
  con.queue_input("ab");
  fx.step_time(kFrame19200 / 2);
  // What a board reset does: events gone, time from 0, models reset.
  fx.scheduler.clear();
  fx.clock.reset();
  fx.clock.set_cclk_hz(kCclk);
  uart.reset();
  con.reset();
  EXPECT_TRUE(fx.pins.net(1).level());
  fx.step_time(3 * kFrame19200);
  EXPECT_EQ(con.bytes_sent(), 0u) << "waits for the receiver again";
  uart_setup();
  fx.step_time(2 * kFrame19200);
  EXPECT_EQ(received_text(), "b");
}

TEST_F(ConsoleTest, EveryTransmittedByteReachesTheOutput) {
  uart_setup();
  Console con(fx.ctx, uart, none());
  transmit(std::string("ok\n\0\xFF", 5));
  fx.step_time(6 * kFrame19200);
  EXPECT_EQ(con.output(), std::string("ok\n\0\xFF", 5));
}

TEST_F(ConsoleTest, KeptOutputIsBoundedToTheLatestBytes) {
  uart_setup();
  Console::Config c = none();
  c.keep_output = 3;
  Console con(fx.ctx, uart, c);
  for (const char* chunk : {"abcdefgh", "ijklmnop"}) {  // 8 bytes each: within the 16-byte FIFO
    transmit(chunk);
    fx.step_time(10 * kFrame19200);
  }
  const std::string& out = con.output();
  ASSERT_GE(out.size(), 3u);
  EXPECT_LT(out.size(), 6u);
  EXPECT_EQ(out.substr(out.size() - 3), "nop");
}

TEST_F(ConsoleTest, StdioModeReadsInputWithoutBlockingAndWritesOutput) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  Console::Config c;
  c.mode = Console::Mode::Stdio;
  c.stdin_fd = in[0];
  c.stdout_fd = out[1];
  uart_setup();
  {
    Console con(fx.ctx, uart, c);
    EXPECT_EQ(con.poll(), 0u) << "nothing there: returns at once";
    ASSERT_EQ(::write(in[1], "hi", 2), 2);
    EXPECT_EQ(con.poll(), 2u);
    fx.step_time(3 * kFrame19200);
    EXPECT_EQ(received_text(), "hi");
    transmit("yo");
    fx.step_time(3 * kFrame19200);
    char buf[8] = {};
    ASSERT_EQ(::read(out[0], buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "yo");
    ::close(in[1]);
    EXPECT_FALSE(con.input_closed());
    con.poll();
    EXPECT_TRUE(con.input_closed());
  }
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/console_test_" + std::to_string(::getpid()) + "_" + name;
}

TEST_F(ConsoleTest, FileModeWithInitialInputFromFileAndText) {
  const std::string in_path = temp_path("in"), out_path = temp_path("out");
  std::ofstream(in_path, std::ios::binary) << "file;";
  Console::Config c;
  c.mode = Console::Mode::File;
  c.output_path = out_path;
  c.input_path = in_path;
  c.input_text = parse_c_escapes("text\\r");
  {
    Console con(fx.ctx, uart, c);
    EXPECT_EQ(con.poll(), 0u);
    EXPECT_TRUE(con.input_closed());
    uart_setup();
    fx.step_time(11 * kFrame19200);
    EXPECT_TRUE(con.input_idle());
    EXPECT_EQ(received_text(), "file;text\r");
    transmit("log\n");
    fx.step_time(5 * kFrame19200);
  }
  std::ifstream f(out_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "log\n");
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
}

TEST_F(ConsoleTest, PtyModeCarriesBothDirectionsRaw) {
  std::ostringstream notices;
  Console::Config c;
  c.mode = Console::Mode::Pty;
  c.notices = &notices;
  uart_setup();
  Console con(fx.ctx, uart, c);
  ASSERT_FALSE(con.pty_path().empty());
  EXPECT_EQ(notices.str(), "lpc2103-sim: console on " + con.pty_path() + "\n");
  const int peer = ::open(con.pty_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);

  ASSERT_EQ(::write(peer, "a\rb\n", 4), 4);
  pollfd p{con.input_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kWaitMs), 1);
  std::size_t got = 0;
  while (got < 4) {
    got += con.poll();
    if (got < 4) ::poll(&p, 1, kWaitMs);
  }
  fx.step_time(5 * kFrame19200);
  EXPECT_EQ(received_text(), "a\rb\n") << "raw: no line-end translation";

  transmit("x\ny");
  fx.step_time(4 * kFrame19200);
  std::string out;
  pollfd q{peer, POLLIN, 0};
  while (out.size() < 3 && ::poll(&q, 1, kWaitMs) == 1) {
    char buf[16];
    const ssize_t n = ::read(peer, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(out, "x\ny");
  ::close(peer);
}

// Nobody reads the pty while 3 MiB go out: the console keeps the newest
// MiB (older bytes dropped, said once), costs what it writes, and a reader
// who comes later gets what the kernel held and then that MiB, in order.
// True when `got` is made of stretches of `sent` in order, the first at its
// start (a stretch is found by its first kProbe bytes: `sent` repeats none
// that long).
bool in_order_stretches(std::string_view got, std::string_view sent) {
  constexpr std::size_t kProbe = 16;
  std::size_t at = 0;  // where the current stretch goes on in `sent`
  for (std::size_t i = 0; i < got.size();) {
    if (at < sent.size() && got[i] == sent[at]) {
      ++i;
      ++at;
      continue;
    }
    if (i == 0) return false;  // the first stretch starts at the start
    // A new stretch, later in `sent` (a byte or two matched by chance past
    // the end of the last one only moves the boundary within the new one).
    at = sent.find(got.substr(i, kProbe), at);
    if (at == std::string_view::npos) return false;
  }
  return true;
}

TEST_F(ConsoleTest, AnUnreadPtyKeepsTheNewestMegabyteAndSaysOnceThatOutputIsDropped) {
  std::ostringstream notices;
  Console::Config c;
  c.mode = Console::Mode::Pty;
  c.notices = &notices;
  uart_setup();
  Console con(fx.ctx, uart, c);
  ASSERT_FALSE(con.pty_path().empty());
  constexpr std::size_t kTotal = 3u << 20, kChunk = 1u << 16;
  std::string sent(kTotal, '\0');
  std::uint32_t x = 1;  // a linear congruential sequence: no stretch repeats
  for (char& ch : sent) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>('a' + (x >> 16) % 26);
  }
  for (std::size_t at = 0; at < kTotal; at += kChunk) {
    con.write_direct(std::string_view(sent).substr(at, kChunk));
    con.poll();
  }
  const std::string log = fx.log.str();
  const std::string said = "console output is being dropped (the oldest first, the last 1024 KiB kept)";
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << "said once";

  const int peer = ::open(con.pty_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);
  const std::string end = sent.substr(kTotal - 64);
  std::string got;
  pollfd q{peer, POLLIN, 0};
  while (got.size() < kTotal && !got.ends_with(end)) {
    con.poll();
    if (::poll(&q, 1, kWaitMs) != 1) break;
    char buf[4096];
    const ssize_t n = ::read(peer, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(peer);
  ASSERT_TRUE(got.ends_with(end)) << got.size() << " bytes read";
  ASSERT_GE(got.size(), Console::kPtyBacklogLimit);
  EXPECT_LT(got.size(), Console::kPtyBacklogLimit + (256u << 10)) << "the kernel's buffer and the newest MiB only";
  EXPECT_EQ(got.substr(got.size() - Console::kPtyBacklogLimit), sent.substr(kTotal - Console::kPtyBacklogLimit));
  // Before the newest MiB: what the kernel took while nobody read. It takes
  // bytes in on its own time (its buffer drains into the line discipline
  // asynchronously), so it may have taken more after the console began to
  // drop: stretches of what was sent, in order, the first from the start.
  const std::size_t head = got.size() - Console::kPtyBacklogLimit;
  EXPECT_TRUE(in_order_stretches(std::string_view(got).substr(0, head), sent)) << "what the kernel took first";
}

TEST_F(ConsoleTest, BadConfigurationIsRefused) {
  Console::Config c = none();
  c.line.data_bits = 9;
  EXPECT_THROW(Console(fx.ctx, uart, c), std::invalid_argument);
  c = none();
  c.line.stop_bits = 3;
  EXPECT_THROW(Console(fx.ctx, uart, c), std::invalid_argument);
  c = none();
  c.line.baud = 0;
  EXPECT_THROW(Console(fx.ctx, uart, c), std::invalid_argument);
  c = none();
  c.input_path = "/nonexistent/input";
  EXPECT_THROW(Console(fx.ctx, uart, c), std::runtime_error);
  c.mode = Console::Mode::File;
  c.input_path.clear();
  c.output_path = "/nonexistent/dir/out";
  EXPECT_THROW(Console(fx.ctx, uart, c), std::runtime_error);
}

}  // namespace
}  // namespace sim
