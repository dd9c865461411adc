// The console as built for the chip, on the simulated board: the Console
// part drives RXD0, UART0 raises its interrupt, the VIC vectors to
// uart0ISR and doUart0Stuff fills the receive ring, which the test reads
// through uart0Getch; the transmit side (uart0Putch, uart0Puts, putchar,
// puts, printf) is checked on Console::output() and, decoded bit by bit, on
// the TXD0 net; sprintf is checked in RAM.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "board/board.h"
#include "console/console.h"
#include "cpu/cpu.h"
#include "peripherals/uart0.h"

namespace sim {
namespace {

// Scratch RAM for the test's strings and buffers: the middle of the System
// stack, which the idle main leaves alone.
constexpr std::uint32_t kFormatAddr = 0x40001000;  // 256 bytes
constexpr std::uint32_t kStringArgs = 0x40001100;  // 8 slots of 64 bytes
constexpr std::uint32_t kStringSlot = 0x40;
constexpr std::uint32_t kOutBuf = 0x40001400;  // sprintf's destination
constexpr std::size_t kOutBufSize = 0x100;
constexpr std::uint8_t kFillByte = 0xEE;  // marks RAM that must stay untouched

// UART0 interrupt enables, written by tests that widen them.
constexpr std::uint32_t kU0IER = 0xE000C004;
constexpr std::uint32_t kU0IIR = 0xE000C008;
constexpr std::uint32_t kIirIdMask = 0x0E;
constexpr std::uint32_t kIirLineStatus = 0x06, kIirDataAvailable = 0x04;
constexpr std::uint32_t kIerRbr = 1u << 0;   // receive data and character time-out
constexpr std::uint32_t kIerThre = 1u << 1;  // transmit holding register empty
constexpr std::uint32_t kIerRls = 1u << 2;   // receive line status

constexpr std::size_t kRingSize = 256;
constexpr std::uint32_t kGetchEmpty = 0xFFFFFFFFu;  // uart0Getch's -1

// UART0 at divisor 49 from the 15 MHz PCLK: 16 x 49 ticks a bit (19133 baud).
constexpr std::uint64_t kPclkHz = 15'000'000;
constexpr std::uint64_t kDivisor = 49;
constexpr Time kUartBit = kSecond * 16 * kDivisor / kPclkHz;
constexpr Time kUartFrame = 10 * kUartBit;  // 8N1
constexpr Time kInitLimit = 100 * kMillisecond;

// Decodes 8N1 frames from the edges of an idle-high line, sampling every
// bit at its middle from the falling edge of the start bit.
struct LineDecoder {
  std::vector<std::pair<Time, bool>> edges;

  bool level_at(Time t) const {
    bool level = true;
    for (const auto& [at, l] : edges) {
      if (at > t) break;
      level = l;
    }
    return level;
  }
  std::size_t edges_since(Time from) const {
    std::size_t n = 0;
    for (const auto& e : edges) n += e.first >= from;
    return n;
  }
  // Frames whose start bit begins at or after `from`; a frame with a low
  // stop bit is a test failure.
  std::string decode(Time from, Time bit) const {
    std::string bytes;
    Time cursor = from;
    for (const auto& [at, level] : edges) {
      if (at < cursor || level) continue;
      std::uint8_t byte = 0;
      for (unsigned i = 0; i < 8; ++i)
        if (level_at(at + bit * (2 * i + 3) / 2)) byte |= static_cast<std::uint8_t>(1u << i);
      const Time stop_mid = at + bit * 19 / 2;
      EXPECT_TRUE(level_at(stop_mid)) << "stop bit of the frame at " << at;
      bytes.push_back(static_cast<char>(byte));
      cursor = stop_mid;
    }
    return bytes;
  }
};

std::string bytes_text(const std::string& s) {
  std::ostringstream o;
  o << std::hex;
  for (unsigned char c : s) o << " " << static_cast<unsigned>(c);
  return o.str();
}

class ConsoleFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
    Console::Config c;
    c.mode = Console::Mode::None;
    console = std::make_unique<Console>(board.context(), board.uart0(), c);
    txd_connection = board.net(Uart0::kTxdPin).on_edge([this](Time t, bool level) { txd.edges.push_back({t, level}); });
    // init_kalvex unmasks IRQ as its last step.
    ASSERT_TRUE(board.run_until([this] { return (board.cpu().cpsr() & cpsr::kIrqMask) == 0; }, kInitLimit));
    ASSERT_EQ(console->output(), "") << "fwlib prints nothing of its own";
  }
  void TearDown() override {
    EXPECT_TRUE(board.reporter().errors().empty()) << log.str();
    EXPECT_EQ(board.cpu().error(), "");
  }

  std::uint32_t global(const char* name) { return board.read32(board.symbol(name)); }
  std::uint32_t rx_count() { return global("debug_rx_cnt"); }
  std::uint32_t irq_count() {
    std::uint32_t n = 0;
    for (const auto& e : board.cpu().exceptions()) n += e.kind == ExceptionKind::Irq;
    return n;
  }

  void write_string(std::uint32_t addr, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
      board.write8(addr + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(s[i]));
    board.write8(addr + static_cast<std::uint32_t>(s.size()), 0);
  }

  // Sends `bytes` on RXD0 and runs until the handler has taken `taken`
  // characters from the UART (stored or discarded), bounded by the line time.
  void receive(const std::string& bytes, std::uint32_t taken) {
    const std::uint32_t want = rx_count() + taken;
    console->queue_input(bytes);
    const Time limit = (bytes.size() + 8) * kUartFrame + 5 * kMillisecond;
    ASSERT_TRUE(board.run_until([&] { return console->input_idle() && rx_count() >= want; }, limit))
        << "handler took " << rx_count() << " of " << want << " characters";
    EXPECT_EQ(rx_count(), want);
  }
  void receive(const std::string& bytes) { receive(bytes, static_cast<std::uint32_t>(bytes.size())); }

  // Everything the ring holds, through uart0Getch, up to its first -1.
  std::string drain() {
    std::string got;
    for (std::size_t i = 0; i <= kRingSize; ++i) {
      const std::uint32_t c = board.call("uart0Getch");
      if (c == kGetchEmpty) return got;
      EXPECT_LE(c, 0xFFu) << "a byte comes back zero-extended";
      got.push_back(static_cast<char>(c));
    }
    ADD_FAILURE() << "uart0Getch returned more bytes than the ring holds";
    return got;
  }

  // Waits until whatever the last call left in the transmitter is on the line.
  void let_transmitter_finish() { board.run_for(3 * kUartFrame); }

  std::ostringstream log;
  Board board{BoardOptions{true, &log}};
  std::unique_ptr<Console> console;
  LineDecoder txd;
  sim::Connection txd_connection;
};

// ---- Receive ring ----------------------------------------------------------

TEST_F(ConsoleFirmware, EmptyRingReadsMinusOneAndChangesNothing) {
  const std::uint32_t insert = global("uart0_rx_insert_idx"), extract = global("uart0_rx_extract_idx");
  const auto ring = board.read_bytes(board.symbol("uart0_rx_buffer"), kRingSize);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(board.call("uart0Getch"), kGetchEmpty);
  EXPECT_EQ(global("uart0_rx_insert_idx"), insert);
  EXPECT_EQ(global("uart0_rx_extract_idx"), extract);
  EXPECT_EQ(board.read_bytes(board.symbol("uart0_rx_buffer"), kRingSize), ring);
  EXPECT_EQ(rx_count(), 0u);
}

TEST_F(ConsoleFirmware, FewBytesComeOnTheTimeoutEightOnTheTriggerLevel) {
  // Three bytes stay below the FIFO's trigger of 8: the interrupt comes only
  // once the line has been quiet for the character time-out.
  const std::uint32_t irqs = irq_count();
  console->queue_input("abc");
  ASSERT_TRUE(board.run_until([&] { return console->input_idle(); }, 5 * kUartFrame));
  board.run_for(kUartFrame);
  EXPECT_EQ(rx_count(), 0u) << "taken before the time-out";
  board.run_for(4 * kUartFrame);
  EXPECT_EQ(rx_count(), 3u);
  EXPECT_GT(irq_count(), irqs);
  EXPECT_EQ(drain(), "abc");

  // Eight bytes reach the trigger level: the interrupt comes at once.
  console->queue_input("01234567");
  ASSERT_TRUE(board.run_until([&] { return console->input_idle(); }, 10 * kUartFrame));
  board.run_for(kUartBit);
  EXPECT_EQ(rx_count(), 11u);
  EXPECT_EQ(drain(), "01234567");
}

TEST_F(ConsoleFirmware, BytesComeBackZeroExtendedInOrder) {
  const std::string bytes("\xFF\x00\x80\x7F\x0A", 5);
  receive(bytes);
  const std::uint32_t expected[] = {255, 0, 0x80, 0x7F, 0x0A};
  for (std::uint32_t e : expected) EXPECT_EQ(board.call("uart0Getch"), e);
  EXPECT_EQ(board.call("uart0Getch"), kGetchEmpty);
}

// 256 bytes 1, 2, ..., 255, 0 (0xFF is the 255th, 0 the one too many).
std::string ring_overfill() {
  std::string s;
  for (std::size_t i = 1; i <= kRingSize; ++i) s.push_back(static_cast<char>(i & 0xFF));
  return s;
}

TEST_F(ConsoleFirmware, FullRingKeeps255BytesAndDiscardsThe256th) {
  const std::string sent = ring_overfill();
  receive(sent);
  EXPECT_EQ(rx_count(), 256u) << "the discarded byte is counted too";
  EXPECT_EQ(global("uart0_rx_insert_idx"), 255u);
  EXPECT_EQ(global("uart0_rx_extract_idx"), 0u);
  const std::string got = drain();
  EXPECT_EQ(got, sent.substr(0, 255)) << bytes_text(got);
  EXPECT_EQ(static_cast<unsigned char>(got.at(254)), 0xFFu);
  EXPECT_EQ(global("uart0_rx_extract_idx"), 255u);
  EXPECT_EQ(rx_count(), 256u);
}

TEST_F(ConsoleFirmware, ByteTakenFromAFullRingMakesRoomForTheNext) {
  const std::string sent = ring_overfill();
  receive(sent);
  EXPECT_EQ(board.call("uart0Getch"), 1u);
  receive("\xA5");
  const std::string got = drain();
  EXPECT_EQ(got, sent.substr(1, 254) + "\xA5") << bytes_text(got);
  EXPECT_EQ(rx_count(), 257u);
}

TEST_F(ConsoleFirmware, IndicesWrapWithNoLossWhileReaderAndHandlerRunTogether) {
  // 300 bytes in one stream while the reader takes them as they come: both
  // indices pass 255 -> 0 with bytes arriving under interrupt in between.
  std::string sent;
  for (int i = 0; i < 300; ++i) sent.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  console->queue_input(sent);
  std::string got;
  const Time end = board.now() + (sent.size() + 10) * kUartFrame;
  while (got.size() < sent.size() && board.now() < end) {
    const std::uint32_t c = board.call("uart0Getch");
    if (c == kGetchEmpty)
      board.run_for(3 * kUartFrame);
    else
      got.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(got, sent) << bytes_text(got);
  EXPECT_EQ(board.call("uart0Getch"), kGetchEmpty);
  EXPECT_EQ(rx_count(), 300u);
  EXPECT_EQ(global("uart0_rx_insert_idx"), 300u % kRingSize);
  EXPECT_EQ(global("uart0_rx_extract_idx"), 300u % kRingSize);
}

TEST_F(ConsoleFirmware, IndicesWrapInChunks) {
  for (int chunk = 0; chunk < 3; ++chunk) {
    std::string sent;
    for (int i = 0; i < 100; ++i) sent.push_back(static_cast<char>(chunk * 100 + i));
    receive(sent);
    EXPECT_EQ(drain(), sent) << "chunk " << chunk;
  }
  EXPECT_EQ(global("uart0_rx_insert_idx"), 44u);
  EXPECT_EQ(global("uart0_rx_extract_idx"), 44u);
}

struct LineErrorCase {
  const char* name;
  std::uint32_t ier;      // UART0 interrupt enables during the case
  std::uint32_t baud;     // the console's rate
  bool masked;            // IRQs masked while the bytes arrive
  std::uint32_t pending;  // identification U0IIR then shows (masked cases)
  std::string sent;
  std::uint32_t taken;  // characters the UART hands to the handler
  std::string stored;   // what the ring then holds
};

TEST_F(ConsoleFirmware, LineErrorsAddNothingToTheRingBesidesTheCharacters) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<char>('A' + i));
  // A 0x00 at 9600 baud holds the line low past the UART's stop bit: a break
  // (one 0 character with BI and FE). Twenty bytes with IRQs masked overrun
  // the 16-byte FIFO: the first 16 are kept, OE is set. With the line-status
  // interrupt enabled the handler meets identification 0x06 first; either
  // way the ring gets exactly the characters the UART holds, once each.
  const LineErrorCase cases[] = {
      {"break at the wrong rate, line status off", kIerRbr, 9600, false, 0, std::string(1, '\0'), 1,
       std::string(1, '\0')},
      {"break at the wrong rate, line status on", kIerRbr | kIerRls, 9600, true, kIirLineStatus, std::string(1, '\0'),
       1, std::string(1, '\0')},
      {"overrun, line status off", kIerRbr, 19200, true, kIirDataAvailable, twenty, 16, twenty.substr(0, 16)},
      {"overrun, line status on", kIerRbr | kIerRls, 19200, true, kIirLineStatus, twenty, 16, twenty.substr(0, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board.write32(kU0IER, c.ier);
    LineFormat f;
    f.baud = c.baud;
    console->set_line_format(f);
    const std::uint32_t before = rx_count();
    if (c.masked) {
      const std::uint32_t old = board.call("disableIRQ");
      console->queue_input(c.sent);
      ASSERT_TRUE(board.run_until([&] { return console->input_idle(); }, (c.sent.size() + 2) * kUartFrame));
      EXPECT_EQ(rx_count(), before) << "the handler ran with IRQs masked";
      // The case provokes the identification it is meant to (an IIR read
      // clears neither of these).
      EXPECT_EQ(board.read32(kU0IIR) & kIirIdMask, c.pending);
      board.call("restoreIRQ", {old});
      board.run_for(6 * kUartFrame);
      EXPECT_EQ(rx_count(), before + c.taken);
    } else {
      receive(c.sent, c.taken);
      board.run_for(6 * kUartFrame);  // nothing more comes
      EXPECT_EQ(rx_count(), before + c.taken);
    }
    EXPECT_EQ(drain(), c.stored);

    // The line recovers: good bytes at the right rate come through.
    f.baud = 19200;
    console->set_line_format(f);
    receive("ok");
    EXPECT_EQ(drain(), "ok");
  }
}

TEST_F(ConsoleFirmware, TransmitterEmptyIdentificationStoresNothing) {
  // The library never enables the THRE interrupt; with it on, the handler
  // takes the unexpected identification 0x02, reads LSR, and stores
  // nothing. It comes at once (the transmitter is idle) and after each byte.
  const std::uint32_t irqs = irq_count();
  board.write32(kU0IER, kIerRbr | kIerThre);
  board.run_for(kUartFrame);
  EXPECT_GT(irq_count(), irqs) << "no THRE interrupt was taken";
  write_string(kStringArgs, "hi");
  EXPECT_EQ(board.call("puts", {kStringArgs}), static_cast<std::uint32_t>('i'));
  let_transmitter_finish();
  EXPECT_GE(irq_count(), irqs + 3);
  EXPECT_EQ(console->output(), "hi");
  EXPECT_EQ(rx_count(), 0u);
  EXPECT_EQ(global("uart0_rx_insert_idx"), 0u);
  EXPECT_EQ(board.call("uart0Getch"), kGetchEmpty);
  EXPECT_EQ(board.cpu().cpsr() & cpsr::kModeMask, cpsr::kModeSys) << "the handler returned to the program";
}

TEST_F(ConsoleFirmware, TransmitterEmptyIdentificationLosesNoReceivedByte) {
  // Bytes below the trigger level wait in the FIFO while THRE interrupts
  // come (one after every byte sent): the handler must not read them away;
  // the time-out interrupt delivers them.
  board.write32(kU0IER, kIerRbr | kIerThre);
  write_string(kStringArgs, std::string(40, '.'));
  console->queue_input("abc");
  board.call("puts", {kStringArgs});
  let_transmitter_finish();
  board.run_for(10 * kUartFrame);  // past the character time-out
  EXPECT_EQ(rx_count(), 3u);
  EXPECT_EQ(drain(), "abc");
}

// ---- Transmit ---------------------------------------------------------------

struct SendCase {
  const char* function;
  std::string text;  // string argument, or the byte for uart0Putch
  std::string on_the_line;
};

TEST_F(ConsoleFirmware, Uart0PutchAndPutsSendExactlyTheirBytes) {
  const SendCase cases[] = {
      {"uart0Putch", "Z", "Z"},
      {"uart0Putch", std::string(1, '\0'), std::string(1, '\0')},
      {"uart0Putch", "\xFF", "\xFF"},
      {"uart0Puts", "", ""},
      {"uart0Puts", "ab\n", "\x61\x62\x0A"},
      {"uart0Puts", "\r\x80\xFE", "\r\x80\xFE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + bytes_text(c.text));
    const std::size_t out_before = console->output().size();
    const Time t0 = board.now();
    if (std::string(c.function) == "uart0Putch") {
      board.call(c.function, {static_cast<std::uint8_t>(c.text.at(0))});
    } else {
      write_string(kStringArgs, c.text);
      board.call(c.function, {kStringArgs});
    }
    let_transmitter_finish();
    EXPECT_EQ(console->output().substr(out_before), c.on_the_line);
    EXPECT_EQ(txd.decode(t0, kUartBit), c.on_the_line);
    if (c.on_the_line.empty()) {
      EXPECT_EQ(txd.edges_since(t0), 0u) << "TXD0 stays idle";
    }
  }
}

struct PutCase {
  const char* function;
  std::variant<std::string, std::uint32_t> arg;  // puts: text; putchar: value
  std::string on_the_line;
  std::uint32_t result;
};

TEST_F(ConsoleFirmware, PutsAndPutcharSendTheirBytesAndReturnTheLast) {
  const PutCase cases[] = {
      {"puts", std::string(""), "", 0},
      {"puts", std::string("AB"), "AB", 0x42},
      {"puts", std::string("x\xC8"), "x\xC8", 0xC8},  // an unsigned char: 200, not -56
      {"putchar", 0x141u, "A", 0x41},
      {"putchar", 0xFFu, "\xFF", 0xFF},
      {"putchar", 0xFFFFFFFFu, "\xFF", 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + bytes_text(c.on_the_line));
    const std::size_t out_before = console->output().size();
    const Time t0 = board.now();
    std::uint32_t result;
    if (const auto* text = std::get_if<std::string>(&c.arg)) {
      write_string(kStringArgs, *text);
      result = board.call(c.function, {kStringArgs});
    } else {
      result = board.call(c.function, {std::get<std::uint32_t>(c.arg)});
    }
    EXPECT_EQ(result, c.result);
    let_transmitter_finish();
    EXPECT_EQ(console->output().substr(out_before), c.on_the_line);
    EXPECT_EQ(txd.decode(t0, kUartBit), c.on_the_line);
  }
}

// ---- Formatted output ----------------------------------------------------

// A value for a conversion: a number, or a string the test places in RAM.
using FmtArg = std::variant<std::int64_t, std::string>;

struct FormatCase {
  std::string format;
  std::vector<FmtArg> args;
  std::string text;
};

TEST_F(ConsoleFirmware, PrintfAndSprintfGiveTheExactBytes) {
  const std::int64_t kNull = 0;
  const FormatCase cases[] = {
      {"%d", {std::int64_t{INT_MIN}}, "-2147483648"},
      {"%x", {std::int64_t{-1}}, "ffffffff"},
      {"%X", {std::int64_t{0xABC}}, "ABC"},
      {"%u", {std::int64_t{-1}}, "4294967295"},
      {"%05d", {std::int64_t{-42}}, "-0042"},
      {"%5d", {std::int64_t{-42}}, "  -42"},
      {"%05d", {std::int64_t{0}}, "00000"},
      {"%0d", {std::int64_t{7}}, "7"},
      {"%-5d|", {std::int64_t{42}}, "42   |"},
      {"%-05d", {std::int64_t{42}}, "42000"},
      {"%3s", {std::string("abcdef")}, "abcdef"},
      {"%8s", {kNull}, "  (null)"},
      {"%c", {std::int64_t{0}}, ""},
      {"%3c|", {std::int64_t{0}}, "   |"},
      {"%c", {std::int64_t{0x141}}, "A"},
      {"%%", {}, "%"},
      {"%5%", {}, ""},
      {"abc%", {}, "abc"},
      {"a%db", {std::int64_t{12}}, "a12b"},
      {"\xE9%s\n", {std::string("\xFF\x80")}, "\xE9\xFF\x80\n"},
      // Values beyond the fourth argument register come from the stack.
      {"%d %s %x %c %u|",
       {std::int64_t{-7}, std::string("str"), std::int64_t{0xBEEF}, std::int64_t{'Z'}, std::int64_t{4000000000}},
       "-7 str beef Z 4000000000|"},
      {"%d%d%d%d%d%s%d",
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}, std::int64_t{5}, std::string("six"),
        std::int64_t{7}},
       "12345six7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("format \"" + c.format + "\"");
    write_string(kFormatAddr, c.format);
    std::vector<std::uint32_t> values;
    std::uint32_t slot = kStringArgs;
    for (const auto& a : c.args) {
      if (const auto* s = std::get_if<std::string>(&a)) {
        ASSERT_LT(s->size(), kStringSlot);
        write_string(slot, *s);
        values.push_back(slot);
        slot += kStringSlot;
      } else {
        values.push_back(static_cast<std::uint32_t>(std::get<std::int64_t>(a)));
      }
    }
    const auto count = static_cast<std::uint32_t>(c.text.size());

    // printf: to the console.
    std::vector<std::uint32_t> args{kFormatAddr};
    args.insert(args.end(), values.begin(), values.end());
    const std::size_t out_before = console->output().size();
    const Time t0 = board.now();
    EXPECT_EQ(board.call("printf", args), count);
    let_transmitter_finish();
    EXPECT_EQ(console->output().substr(out_before), c.text) << bytes_text(console->output().substr(out_before));
    EXPECT_EQ(txd.decode(t0, kUartBit), c.text);

    // sprintf: count + 1 bytes into the buffer, the NUL last, nothing beyond.
    for (std::uint32_t i = 0; i < kOutBufSize; ++i) board.write8(kOutBuf + i, kFillByte);
    args.insert(args.begin(), kOutBuf);
    EXPECT_EQ(board.call("sprintf", args), count);
    const auto buf = board.read_bytes(kOutBuf, count + 2);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + count), c.text);
    EXPECT_EQ(buf[count], 0u);
    EXPECT_EQ(buf[count + 1], kFillByte);
  }
  EXPECT_EQ(console->output().size(), txd.decode(0, kUartBit).size());
}

}  // namespace
}  // namespace sim
