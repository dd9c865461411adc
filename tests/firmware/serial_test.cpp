// SEROUT, SERIN and their lower routines on software pins and on UART0
// (serial pin 16): the frame on the pin trace, bit by bit against the
// microsecond counter, decoded by a reference decoder and by sigrok-cli;
// bytes received from a sender on the net; timeouts; the rates and pins
// the commands refuse; what they leave in the globals.
#include <array>
#include <cstdio>
#include <cmath>
#include <string>

#include "common/sigrok_cli.h"
#include "firmware_fixture.h"
#include "console/console.h"
#include "parts/uart.h"
#include "signal_helpers.h"
#include "trace/vcd.h"

namespace fwtest {
namespace {

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

constexpr std::uint32_t kList = kScratchRam;
constexpr std::uint8_t kUntouched = 0xA5;
constexpr int kUartPin = 16;
constexpr int kFrameBits = 11;
constexpr Time kCallSlack = 20 * kMicrosecond;  // set-up and return around a command
constexpr Time kEdgeTolerance = 1 * kMicrosecond;

// 1000000 / baud rounded to the nearest microsecond.
int bit_us(int baud) { return (2000000 / baud + 1) >> 1; }
// UART0's divisor for a rate: 15 MHz / (16 baud), rounded.
int divisor_of(int baud) { return (15000000 / (baud * 8) + 1) >> 1; }
double uart_baud(int divisor) { return 15e6 / (16.0 * divisor); }

// Sends asynchronous frames into a net from outside the chip: start bit,
// 8 data bits LSB first, `stop_bits` stop bits, back to back.
class FrameSender {
 public:
  FrameSender(sim::Board& board, int port_pin) : board_(board), net_(board.net(port_pin)) {
    driver_ = net_.add_driver("test frame sender");
  }
  // Drives the line at its idle level from `at` on.
  void idle(Time at, bool idle_high) { level(at, idle_high); }
  // Frames from `at`; returns the time the last stop bit ends.
  Time send(Time at, const std::vector<std::uint8_t>& bytes, Time bit, bool idle_high, unsigned stop_bits = 1) {
    Time t = at;
    for (std::uint8_t b : bytes) {
      level(t, !idle_high);
      for (unsigned i = 0; i < 8; ++i) level(t + (1 + i) * bit, ((b >> i) & 1) ? idle_high : !idle_high);
      level(t + 9 * bit, idle_high);
      t += (9 + stop_bits) * bit;
    }
    return t;
  }
  void hold(Time at, bool high) { level(at, high); }

 private:
  void level(Time at, bool high) {
    sim::Net* net = &net_;
    const int d = driver_;
    board_.scheduler().at(at, [net, d, high] { net->drive(d, high ? sim::Drive::High : sim::Drive::Low); });
  }
  sim::Board& board_;
  sim::Net& net_;
  int driver_;
};

class SerialTest : public FirmwareTest {
 protected:
  void set_rate(int pin, int baud) {
    board.write32(sym("SERbauds") + 4 * u(pin), u(baud));
    board.write8(sym("lastSERpin"), 0xFF);
  }
  std::array<std::int32_t, 17> serbauds() {
    std::array<std::int32_t, 17> b{};
    for (unsigned i = 0; i < b.size(); ++i) b[i] = static_cast<std::int32_t>(board.read32(sym("SERbauds") + 4 * i));
    return b;
  }
  void fill_list(std::size_t n, std::uint8_t v = kUntouched) { write_bytes(kList, std::vector<std::uint8_t>(n, v)); }
  TimedCall serout(int pin, int baud, int pos, const std::vector<std::uint8_t>& bytes) {
    write_bytes(kList, bytes);
    return timed_call("SEROUT", {u(pin), u(baud), u(pos), u(static_cast<int>(bytes.size())), kList});
  }
  TimedCall serin(int pin, int baud, int pos, int cnt) {
    return timed_call("SERIN", {u(pin), u(baud), u(pos), u(cnt), kList});
  }
  std::uint32_t uart_ier() { return board.uart0().read(0x04); }  // U0IER while DLAB is 0
};

// ---- xmit_byte: the frame, bit by bit ------------------------------------

struct XmitCase {
  int pos;
  int chr;
  std::array<bool, kFrameBits> levels;  // start, data 0..7, stop, stop
};

class XmitByteTest : public SerialTest, public ::testing::WithParamInterface<XmitCase> {};

TEST_P(XmitByteTest, EveryBitAtStartPlusKBitTimes) {
  const XmitCase c = GetParam();
  constexpr int kPin = 3;
  constexpr int kBaud = 9600;
  constexpr int kBit = 104;
  set_rate(kPin, kBaud);
  EdgeLog& log = record(port_pin(kPin));
  const TimedCall call = timed_call("xmit_byte", {u(kPin), u(c.pos), u(c.chr)});

  EXPECT_EQ(read_int("lastBitTime"), kBit);
  EXPECT_EQ(read_u8("lastSERpin"), kPin);
  const std::uint32_t end_tc = read_u32("mb_operand");
  const std::uint32_t start_tc = end_tc - kFrameBits * kBit;
  const Time start = time_of_t0tc(board, start_tc);
  EXPECT_GE(start, call.start);
  EXPECT_GE(call.end, time_of_t0tc(board, end_tc)) << "returns once 11 bit times have passed";
  EXPECT_LE(call.end, time_of_t0tc(board, end_tc) + kCallSlack);

  for (int k = 0; k < kFrameBits; ++k)
    EXPECT_EQ(log.level_at(start + (2 * k + 1) * kBit * kMicrosecond / 2), c.levels[static_cast<std::size_t>(k)])
        << "bit " << k;
  // Every edge after the line went to its idle level lies on a bit boundary.
  for (const Edge& e : log.between(start, call.end)) {
    const double k = static_cast<double>(e.t - start) / (kBit * kMicrosecond);
    const Time boundary = start + static_cast<Time>(k + 0.5) * kBit * kMicrosecond;
    EXPECT_LE(e.t > boundary ? e.t - boundary : boundary - e.t, kEdgeTolerance) << "edge at bit " << k;
  }
  EXPECT_TRUE(pin_is_output(kPin));
  EXPECT_EQ(board.net(port_pin(kPin)).level(), c.pos != 0) << "left at the idle level";
}

constexpr bool H = true, L = false;
INSTANTIATE_TEST_SUITE_P(Frames, XmitByteTest,
                         ::testing::Values(XmitCase{1, 0x41, {L, H, L, L, L, L, L, H, L, H, H}},
                                           XmitCase{0, 0x41, {H, L, H, H, H, H, H, L, H, L, L}},
                                           XmitCase{1, 0x00, {L, L, L, L, L, L, L, L, L, H, H}},
                                           XmitCase{1, 0xFF, {L, H, H, H, H, H, H, H, H, H, H}},
                                           // Bits above bit 7 change nothing that is sent.
                                           XmitCase{1, 0x7C1, {L, H, L, L, L, L, L, H, H, H, H}},
                                           XmitCase{0, 0x1A5, {H, L, H, L, H, H, L, H, L, L, L}}),
                         [](const auto& info) {
                           return "pos" + std::to_string(info.param.pos) + "_chr" + std::to_string(info.param.chr);
                         });

// Frame after frame, whatever the phase of the microsecond counter at the
// call: every edge within 1 us of start + k x lastBitTime, the start bit as
// long as the others.
TEST_F(SerialTest, EveryEdgeOfManyFramesOnItsBitBoundary) {
  constexpr int kPin = 3;
  constexpr int kBit = 104;
  set_rate(kPin, 9600);
  EdgeLog& log = record(port_pin(kPin));
  for (int chr = 0; chr < 256; chr += 13) {
    SCOPED_TRACE(chr);
    board.run_for(static_cast<Time>(chr) * 37 * kNanosecond);  // another phase each time
    const TimedCall call = timed_call("xmit_byte", {u(kPin), 1, u(chr)});
    const Time start = time_of_t0tc(board, read_u32("mb_operand") - kFrameBits * kBit);
    const auto edges = log.between(call.start, call.end);
    ASSERT_FALSE(edges.empty());
    EXPECT_FALSE(edges.front().level) << "the start bit first";
    for (const Edge& e : edges) {
      ASSERT_GE(e.t, start);
      const double us = static_cast<double>(e.t - start) / kMicrosecond;
      const double k = std::round(us / kBit);
      EXPECT_LE(std::fabs(us - k * kBit), 1.0) << "edge at bit " << k;
    }
    if (edges.size() > 1) {
      EXPECT_NEAR(static_cast<double>(edges[1].t - edges[0].t) / kMicrosecond,
                  kBit * std::round(static_cast<double>(edges[1].t - edges[0].t) / (kBit * kMicrosecond)), 0.5);
    }
  }
}

// ---- SEROUT at several rates, decoded twice ------------------------------

struct RateCase {
  int baud;
  int pos;
};

class SeroutRateTest : public SerialTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SeroutRateTest, DecodedByReferenceAndBySigrok) {
  const RateCase c = GetParam();
  constexpr int kPin = 5;
  const std::vector<std::uint8_t> bytes = {'O', 'k', 0x00, 0xFF, 0x55, '\n'};
  const sigrok::TempFile vcd{
      sigrok::temp_path("serout_" + std::to_string(c.baud) + "_" + std::to_string(c.pos) + ".vcd")};
  // An inverted line idles low: a pull-down holds it there before the pin
  // becomes an output (the first start bit follows the idle level at once).
  if (c.pos == 0) board.net(port_pin(kPin)).set_pull(sim::Pull::Down);
  auto& uart = board.attach_as<sim::UartPart>(
      "uart", {{"rx", "L5"}, {"baud", std::to_string(c.baud)}, {"invert", c.pos ? "0" : "1"}});
  EdgeLog& log = record(port_pin(kPin));
  TimedCall call{};
  {
    sim::VcdWriter writer(vcd.path, board.pins(), {port_pin(kPin)}, {"L5"});
    call = serout(kPin, c.baud, c.pos, bytes);
    board.run_for(kMillisecond);
    writer.finish(board.now());
  }
  const int bit = bit_us(c.baud);
  EXPECT_EQ(read_int("lastBitTime"), bit);
  EXPECT_EQ(read_u8("lastSERpin"), 0xFF);
  EXPECT_EQ(serbauds()[kPin], c.baud);
  EXPECT_EQ(read_int("pb_val"), bytes.back());
  EXPECT_TRUE(pin_is_output(kPin));
  EXPECT_EQ(board.net(port_pin(kPin)).level(), c.pos != 0);
  // Back to back: 11 bit times a frame, then the return, the next byte
  // from the list and the next count of T0TC: some 4 us at 60 MHz.
  const Time frame = kFrameBits * static_cast<Time>(bit) * kMicrosecond;
  constexpr Time kBetweenFrames = 5 * kMicrosecond;
  EXPECT_GE(call.elapsed(), bytes.size() * frame);
  EXPECT_LE(call.elapsed(), bytes.size() * (frame + kBetweenFrames) + kCallSlack);

  EXPECT_EQ(uart.received(), std::string(bytes.begin(), bytes.end())) << "the uart part";
  EXPECT_EQ(uart.framing_errors(), 0u);
  const auto frames = decode_frames(log, call.start, call.end, static_cast<Time>(bit) * kMicrosecond, c.pos != 0);
  EXPECT_EQ(bytes_of(frames), bytes) << "the reference decoder";
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(frames[i].stop_ok);
    if (i + 1 < frames.size()) {
      EXPECT_GE(frames[i + 1].start - frames[i].start, frame);
      EXPECT_LE(frames[i + 1].start - frames[i].start, frame + kBetweenFrames);
    }
  }

  REQUIRE_PROGRAM("sigrok-cli");
  const auto decoded = sigrok::decode_uart(vcd.path, "L5", static_cast<unsigned>(c.baud), c.pos == 0);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, std::string(bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(Rates, SeroutRateTest,
                         ::testing::Values(RateCase{300, 1}, RateCase{300, 0}, RateCase{9600, 1}, RateCase{9600, 0},
                                           RateCase{115200, 1}, RateCase{115200, 0}),
                         [](const auto& info) {
                           return std::to_string(info.param.baud) + (info.param.pos ? "_true" : "_inverted");
                         });

TEST_F(SerialTest, SeroutOfNoBytesRecordsTheRateOnly) {
  constexpr int kPin = 6;
  set_latch(kPin, false);
  EdgeLog& log = record(port_pin(kPin));
  const std::uint32_t dir = board.gpio().dir();
  const TimedCall call = serout(kPin, 9600, 1, {});
  EXPECT_EQ(serbauds()[kPin], 9600);
  EXPECT_EQ(board.gpio().dir(), dir);
  EXPECT_TRUE(log.edges().empty());
  EXPECT_LE(call.elapsed(), kCallSlack);
}

// ---- SERIN from a sender on the net --------------------------------------

struct SerinCase {
  int baud;
  int pos;
  unsigned stop_bits;
};

class SerinTest : public SerialTest, public ::testing::WithParamInterface<SerinCase> {};

TEST_P(SerinTest, ReceivesBackToBackBytes) {
  const SerinCase c = GetParam();
  constexpr int kPin = 4;
  const std::vector<std::uint8_t> bytes = {0x41, 0x00, 0xFF, 0x5A, 0x80, 0x01};
  const bool idle_high = c.pos != 0;
  FrameSender sender(board, port_pin(kPin));
  const Time t0 = board.now();
  sender.idle(t0, idle_high);
  const Time bit = kSecond / static_cast<Time>(c.baud);
  sender.send(t0 + 3 * kMillisecond, bytes, bit, idle_high, c.stop_bits);
  fill_list(bytes.size() + 2);
  const TimedCall call = serin(kPin, c.baud, c.pos, static_cast<int>(bytes.size()));
  EXPECT_EQ(read_bytes(kList, bytes.size() + 2), [&] {
    auto v = bytes;
    v.push_back(kUntouched);
    v.push_back(kUntouched);
    return v;
  }());
  EXPECT_EQ(serbauds()[kPin], c.baud);
  EXPECT_EQ(read_u8("lastSERpin"), 0xFF);
  EXPECT_FALSE(pin_is_output(kPin));
  // It returns in the middle of the last byte's data bit 7.
  const Time last_start = t0 + 3 * kMillisecond + (bytes.size() - 1) * (9 + c.stop_bits) * bit;
  EXPECT_NEAR(static_cast<double>(call.end), static_cast<double>(last_start + 17 * bit / 2),
              static_cast<double>(bit / 4 + kCallSlack));
}

// The same from a uart part on the net, sending back to back.
TEST_P(SerinTest, ReceivesFromAUartPart) {
  const SerinCase c = GetParam();
  constexpr int kPin = 4;
  const std::string bytes = std::string("\x41\x00\xFF\x5A\x80\x01\r\n", 8) + "uart";
  char text[8];
  std::string escaped;
  for (char ch : bytes) {
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned char>(ch));
    escaped += text;
  }
  auto& uart = board.attach_as<sim::UartPart>("uart", {{"tx", "L4"},
                                                       {"baud", std::to_string(c.baud)},
                                                       {"stop", std::to_string(c.stop_bits)},
                                                       {"invert", c.pos ? "0" : "1"},
                                                       {"send", escaped},
                                                       {"send-at", "2ms"}});
  fill_list(bytes.size() + 1);
  serin(kPin, c.baud, c.pos, static_cast<int>(bytes.size()));
  const auto got = read_bytes(kList, bytes.size() + 1);
  EXPECT_EQ(std::string(got.begin(), got.end() - 1), bytes);
  EXPECT_EQ(got.back(), kUntouched);
  board.run_for(2 * kMillisecond);  // SERIN returned inside the last frame
  EXPECT_EQ(uart.bytes_sent(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Senders, SerinTest,
                         ::testing::Values(SerinCase{9600, 1, 1}, SerinCase{9600, 1, 2}, SerinCase{9600, 0, 1},
                                           SerinCase{9600, 0, 2}, SerinCase{2400, 1, 1}, SerinCase{38400, 1, 1},
                                           SerinCase{38400, 0, 2}),
                         [](const auto& info) {
                           return std::to_string(info.param.baud) + (info.param.pos ? "_true_" : "_inverted_") +
                                  std::to_string(info.param.stop_bits) + "stop";
                         });

// Fewer bytes than asked: the bytes, then 0xFF once no start bit comes
// within SERINtimeout of the call that waited for it.
TEST_F(SerialTest, SerinMarksTheMissingByteAndStops) {
  constexpr int kPin = 4;
  FrameSender sender(board, port_pin(kPin));
  const Time bit = kSecond / 9600;
  const Time sent = sender.send(board.now() + kMillisecond, {0x31, 0x32}, bit, true);
  fill_list(6);
  const TimedCall call = serin(kPin, 9600, 1, 5);
  EXPECT_EQ(read_bytes(kList, 6), (std::vector<std::uint8_t>{0x31, 0x32, 0xFF, kUntouched, kUntouched, kUntouched}));
  // The third call starts in the middle of the second byte's data bit 7.
  EXPECT_GE(call.end, sent - 2 * bit + 500 * kMillisecond);
  EXPECT_LE(call.end, sent + 500 * kMillisecond + kMillisecond);
}

// The two timeouts: the line not idle (an eighth of SERINtimeout), and no
// start bit (SERINtimeout), both from the call; a negative SERINtimeout
// counts as 0.
TEST_F(SerialTest, SerinTimeouts) {
  struct Case {
    const char* what;
    int pos;
    bool line_high;
    int timeout;
    Time expect;
  };
  const Case cases[] = {
      {"line held at the start-bit level", 1, false, 500000, 62500 * kMicrosecond},
      {"idle line, nothing sent", 1, true, 500000, 500000 * kMicrosecond},
      {"inverted: line held high", 0, true, 500000, 62500 * kMicrosecond},
      {"inverted: idle low", 0, false, 500000, 500000 * kMicrosecond},
      {"shorter timeout, idle", 1, true, 80000, 80000 * kMicrosecond},
      {"shorter timeout, not idle", 1, false, 80000, 10000 * kMicrosecond},
      {"negative timeout, idle", 1, true, -1, 0},
      {"negative timeout, not idle", 1, false, -500000, 0},
  };
  constexpr int kPin = 7;
  FrameSender sender(board, port_pin(kPin));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sender.hold(board.now(), c.line_high);
    write_u32("SERINtimeout", u(c.timeout));
    fill_list(2);
    const TimedCall call = serin(kPin, 9600, c.pos, 1);
    EXPECT_EQ(read_bytes(kList, 2), (std::vector<std::uint8_t>{0xFF, kUntouched}));
    EXPECT_GE(call.elapsed(), c.expect);
    EXPECT_LE(call.elapsed(), c.expect + kCallSlack);
    EXPECT_EQ(read_int("SERINtimeout"), c.timeout) << "the setting is left as it was";
  }
}

// A count of 0 still receives one byte (or stores 0xFF) into list[0].
TEST_F(SerialTest, SerinCountZeroStoresOneByte) {
  constexpr int kPin = 4;
  FrameSender sender(board, port_pin(kPin));
  sender.send(board.now() + kMillisecond, {0x7E, 0x7F}, kSecond / 9600, true);
  fill_list(3);
  serin(kPin, 9600, 1, 0);
  EXPECT_EQ(read_bytes(kList, 3), (std::vector<std::uint8_t>{0x7E, kUntouched, kUntouched}));
}

// recv_byte's result and state left behind, called directly.
TEST_F(SerialTest, RecvByteSamplesTheMiddleOfEachBit) {
  constexpr int kPin = 8;
  set_rate(kPin, 9600);
  FrameSender sender(board, port_pin(kPin));
  const Time bit = kSecond / 9600;
  const Time at = board.now() + 2 * kMillisecond;
  sender.send(at, {0xC3}, bit, true);
  write_u32("mb_operand", 0x12345);
  const TimedCall call = timed_call("recv_byte", {u(kPin), 1});
  EXPECT_EQ(call.result, 0xC3u);
  EXPECT_EQ(read_int("mb_operand"), 0x12345) << "recv_byte leaves the working globals alone";
  EXPECT_EQ(read_u8("lastSERpin"), kPin);
  EXPECT_EQ(read_int("lastBitTime"), 104);
  EXPECT_NEAR(static_cast<double>(call.end), static_cast<double>(at + 17 * bit / 2), 4.0 * kMicrosecond);
}

// ---- refused pins and rates ----------------------------------------------

struct RefusedCase {
  const char* what;
  int pin;
  int baud;
};

class RefusedTest : public SerialTest, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing is recorded, sent or touched; SERIN stores the timeout mark in
// list[0] only, at once.
TEST_P(RefusedTest, NothingSentNothingRecorded) {
  const RefusedCase c = GetParam();
  const auto bauds = serbauds();
  const std::uint32_t before_bauds = board.read32(sym("SERbauds") - 4);
  const std::uint32_t after_bauds = board.read32(sym("SERbauds") + 4 * 17);
  const std::uint32_t dir = board.gpio().dir();
  const std::uint32_t latch = board.gpio().latch();
  const std::uint16_t divisor = board.uart0().divisor();
  const std::uint64_t txd_edges = board.net(sim::Uart0::kTxdPin).edges();
  write_u32("mb_operand", 0x5555);

  const TimedCall out = serout(c.pin, c.baud, 1, {0x41, 0x42});
  EXPECT_LE(out.elapsed(), kCallSlack);
  fill_list(3);
  const TimedCall in = serin(c.pin, c.baud, 1, 2);
  EXPECT_LE(in.elapsed(), kCallSlack);
  EXPECT_EQ(read_bytes(kList, 3), (std::vector<std::uint8_t>{0xFF, kUntouched, kUntouched}));

  EXPECT_EQ(serbauds(), bauds);
  EXPECT_EQ(board.read32(sym("SERbauds") - 4), before_bauds);
  EXPECT_EQ(board.read32(sym("SERbauds") + 4 * 17), after_bauds);
  EXPECT_EQ(board.gpio().dir(), dir);
  EXPECT_EQ(board.gpio().latch(), latch);
  EXPECT_EQ(board.uart0().divisor(), divisor);
  EXPECT_EQ(board.net(sim::Uart0::kTxdPin).edges(), txd_edges);
  EXPECT_EQ(read_int("mb_operand"), 0x5555);
  EXPECT_EQ(read_u8("lastSERpin"), 0xFF);
  EXPECT_TRUE(no_faults());
}

INSTANTIATE_TEST_SUITE_P(Refused, RefusedTest,
                         ::testing::Values(RefusedCase{"pin_minus_1", -1, 9600}, RefusedCase{"pin_17", 17, 9600},
                                           RefusedCase{"pin_255", 255, 9600}, RefusedCase{"pin_1000", 1000, 9600},
                                           RefusedCase{"rate_0", 3, 0}, RefusedCase{"rate_minus_9600", 3, -9600},
                                           RefusedCase{"rate_2000001", 3, 2000001},
                                           RefusedCase{"uart_rate_14", kUartPin, 14},
                                           RefusedCase{"uart_rate_1875001", kUartPin, 1875001},
                                           RefusedCase{"uart_rate_0", kUartPin, 0},
                                           RefusedCase{"uart_rate_minus_19200", kUartPin, -19200}),
                         [](const auto& info) { return std::string(info.param.what); });

// A software pin whose recorded rate is 0 (as all are at start-up): the
// lower routines send nothing and report a timeout at once.
TEST_F(SerialTest, LowerRoutinesRefuseAPinWithoutARate) {
  constexpr int kPin = 9;
  EXPECT_EQ(serbauds()[kPin], 0);
  EdgeLog& log = record(port_pin(kPin));
  const std::uint32_t dir = board.gpio().dir();
  const TimedCall x = timed_call("xmit_byte", {u(kPin), 1, 0x41});
  EXPECT_LE(x.elapsed(), kCallSlack);
  EXPECT_TRUE(log.edges().empty());
  EXPECT_EQ(board.gpio().dir(), dir);
  EXPECT_EQ(read_int("lastBitTime"), 0);
  const TimedCall r = timed_call("recv_byte", {u(kPin), 1});
  EXPECT_EQ(static_cast<std::int32_t>(r.result), -1);
  EXPECT_LE(r.elapsed(), kCallSlack);
  EXPECT_EQ(board.gpio().dir(), dir);
  for (int pin : {-1, 17}) {
    EXPECT_EQ(static_cast<std::int32_t>(call("recv_byte", {u(pin), 1})), -1);
    call("xmit_byte", {u(pin), 1, 0x41});
  }
  EXPECT_TRUE(log.edges().empty());
}

// The extremes that are still accepted.
TEST_F(SerialTest, HighestAndLowestRatesThatFit) {
  call("setHW0baud", {15});
  EXPECT_EQ(board.uart0().divisor(), 62500);
  call("setHW0baud", {1875000});
  EXPECT_EQ(board.uart0().divisor(), 1);
  EXPECT_EQ(serbauds()[kUartPin], 1875000);

  constexpr int kPin = 10;
  EdgeLog& log = record(port_pin(kPin));
  serout(kPin, 2000000, 1, {0x55});
  EXPECT_EQ(read_int("lastBitTime"), 1);
  EXPECT_FALSE(log.edges().empty());
}

// ---- UART0 ---------------------------------------------------------------

TEST_F(SerialTest, SetHW0baudAtTheCurrentRateTouchesNothing) {
  write_u32("mb_operand", 0x4242);
  const TimedCall c = timed_call("setHW0baud", {19200});
  EXPECT_LE(c.elapsed(), kCallSlack) << "no WAIT";
  EXPECT_EQ(read_int("mb_operand"), 0x4242);
  EXPECT_EQ(board.uart0().divisor(), divisor_of(19200));
}

TEST_F(SerialTest, SetHW0baudReprogramsTheDivisor) {
  struct Case {
    int baud, divisor;
  };
  for (const Case c : {Case{2400, 391}, Case{9600, 98}, Case{115200, 8}, Case{19200, 49}}) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(divisor_of(c.baud), c.divisor);
    const TimedCall call = timed_call("setHW0baud", {u(c.baud)});
    EXPECT_GE(call.elapsed(), kMillisecond) << "waits 1 ms with UART0's interrupt off";
    EXPECT_LE(call.elapsed(), kMillisecond + kCallSlack);
    EXPECT_EQ(board.uart0().divisor(), c.divisor);
    EXPECT_EQ(serbauds()[kUartPin], c.baud);
    EXPECT_EQ(uart_ier(), 1u) << "receive interrupt on again";
    EXPECT_EQ(read_int("mb_accum"), 1000) << "as WAIT(1) leaves it";
    const TimedCall again = timed_call("setHW0baud", {u(c.baud)});
    EXPECT_LE(again.elapsed(), kCallSlack);
  }
  EXPECT_EQ(board.uart0().divisor() >> 8, 0);
  call("setHW0baud", {2400});
  EXPECT_EQ(board.uart0().divisor() >> 8, 1) << "U0DLM";
  EXPECT_EQ(board.uart0().divisor() & 0xFF, 135) << "U0DLL";
}

// SEROUT on pin 16 reprograms UART0 to its rate before the first byte and
// sends through it; posTrue has no effect there.
TEST_F(SerialTest, SeroutOnPin16SendsThroughUart0AtItsRate) {
  const std::vector<std::uint8_t> bytes = {'U', 'A', 'R', 'T', 0xFF};
  for (int pos : {1, 0}) {
    SCOPED_TRACE(pos);
    EdgeLog& log = record(sim::Uart0::kTxdPin);
    const TimedCall call = serout(kUartPin, 9600, pos, bytes);
    const Time bit = static_cast<Time>(kSecond / uart_baud(divisor_of(9600)));
    board.run_for(12 * bit);
    EXPECT_EQ(board.uart0().divisor(), divisor_of(9600));
    EXPECT_EQ(serbauds()[kUartPin], 9600);
    const auto frames = decode_frames(log, call.start, board.now(), bit, true);
    EXPECT_EQ(bytes_of(frames), bytes);
    EXPECT_EQ(read_u8("lastSERpin"), 0xFF);
  }
}

// The console follows the program's rate: SEROUT on pin 16 at 9600 baud
// retunes it, so it reads the bytes whole; back at 19200 it is at its own
// rate again. A console that keeps its rate sees framing errors instead.
TEST_F(SerialTest, SeroutOnPin16RetunesAFollowingConsole) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "following" : "fixed at 19200");
    boot(kFwlibElf);
    sim::ConsoleConfig cc;
    cc.mode = sim::ConsoleMode::None;
    cc.follow_uart_rate = follow;
    sim::Console& console = sim::attach_console(board, cc);
    board.run_for(kMillisecond);
    const std::vector<std::uint8_t> bytes = {'9', '6', '0', '0', 0x00, 0xFF, '\n'};
    serout(kUartPin, 9600, 1, bytes);
    board.run_for(10 * kMillisecond);  // the FIFO empties onto the line
    if (follow) {
      EXPECT_EQ(console.line_format().baud, 9566u) << "15 MHz / (16 x 98)";
      EXPECT_EQ(console.output(), std::string(bytes.begin(), bytes.end()));
      EXPECT_EQ(console.framing_errors(), 0u);
    } else {
      EXPECT_EQ(console.line_format().baud, 19200u);
      EXPECT_NE(console.output(), std::string(bytes.begin(), bytes.end()));
      EXPECT_GT(console.framing_errors(), 0u);
    }
    const std::size_t before = console.output().size();
    serout(kUartPin, 19200, 1, {'o', 'k'});
    board.run_for(2 * kMillisecond);
    EXPECT_EQ(console.line_format().baud, 19200u);
    if (follow) {
      EXPECT_EQ(console.output().substr(before), "ok");
    }
    // What the console types at the new rate lands in the ring for SERIN.
    if (follow) {
      serout(kUartPin, 9600, 1, {});
      console.queue_input("in");
      board.run_for(10 * kMillisecond);
      fill_list(4);
      serin(kUartPin, 9600, 1, 3);
      EXPECT_EQ(read_bytes(kList, 4), (std::vector<std::uint8_t>{'i', 'n', 0xFF, kUntouched}));
    }
    board.detach(console);
  }
}

// A rate change right after bytes went out: setHW0baud waits until UART0's
// transmitter is empty (U0LSR bit 6), so every character leaves whole at the
// rate it was sent at, and a console that follows the rate reads them all.
TEST_F(SerialTest, SetHW0baudLetsTheTransmitterEmptyFirst) {
  struct Case {
    int from, to;
  };
  for (const Case c : {Case{2400, 19200}, Case{4800, 19200}, Case{19200, 2400}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    boot(kFwlibElf);
    sim::ConsoleConfig cc;
    cc.mode = sim::ConsoleMode::None;
    cc.follow_uart_rate = true;
    sim::Console& console = sim::attach_console(board, cc);
    board.run_for(kMillisecond);
    serout(kUartPin, c.from, 1, {});  // the first rate, nothing sent
    board.run_for(2 * kMillisecond);
    const std::size_t before = console.output().size();
    const TimedCall first = serout(kUartPin, c.from, 1, {'<', '2', '4', '0', '>'});
    const TimedCall change = timed_call("setHW0baud", {u(c.to)});
    // Up to 16 characters wait in the FIFO; the call returns once the last
    // one (11 bits on the line with 8N1's start and stop) has left.
    const Time char_time = static_cast<Time>(10 * kSecond / uart_baud(divisor_of(c.from)));
    EXPECT_GE(change.end, first.end + char_time) << "waited for the transmitter";
    serout(kUartPin, c.to, 1, {'o', 'k'});
    board.run_for(20 * kMillisecond);
    EXPECT_EQ(console.output().substr(before), "<240>ok");
    EXPECT_EQ(console.framing_errors(), 0u);
    board.detach(console);
  }
}

// SERIN on pin 16 collects what the console's receive ring holds, then
// stores 0xFF, without waiting.
TEST_F(SerialTest, SerinOnPin16CollectsTheRing) {
  const Time at = board.now() + 100 * kMicrosecond;
  send_console_byte('x', at);
  send_console_byte(0xFF, at + 10 * kConsoleBitTime);
  board.run_for(20 * kConsoleBitTime + 5 * kMillisecond);  // the character time-out moves them into the ring
  ASSERT_EQ(read_int("uart0_rx_insert_idx") - read_int("uart0_rx_extract_idx"), 2);
  fill_list(6);
  const TimedCall call = serin(kUartPin, 19200, 1, 5);
  EXPECT_EQ(read_bytes(kList, 6), (std::vector<std::uint8_t>{'x', 0xFF, 0xFF, kUntouched, kUntouched, kUntouched}));
  EXPECT_LE(call.elapsed(), kCallSlack);
  EXPECT_EQ(board.uart0().divisor(), divisor_of(19200)) << "same rate: UART0 untouched";
  // Nothing waiting: 0xFF at once.
  fill_list(2);
  serin(kUartPin, 19200, 0, 3);
  EXPECT_EQ(read_bytes(kList, 2), (std::vector<std::uint8_t>{0xFF, kUntouched}));
}

}  // namespace
}  // namespace fwtest
