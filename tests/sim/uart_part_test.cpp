// The serial parts on their own: the uart part against itself (loopback
// through a net), its line timing, framing errors, its log; the console
// decoding its TXD0 net; and the levels part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/console.h"
#include "model_fixture.h"
#include "parts/levels.h"
#include "parts/registry.h"
#include "parts/uart.h"

namespace sim {
namespace {

namespace fs = std::filesystem;
using Edges = std::vector<std::pair<Time, bool>>;

// Builds parts on a model without a board around them. make() turns a key/value list into a
// working part in a fixed order: configure, construct, open the outputs, attach. The parts are
// held by pointer, so a returned reference survives later make() calls, but it dies with
// parts.clear().
struct SerialFixture : testing::ModelFixture {
  PartContext pctx{clock, scheduler, report, pins};
  OutputSet outputs;  // before the parts: they write into it
  std::vector<std::unique_ptr<Part>> parts;
  template <class T = Part>
  T& make(const std::string& kind, const PartValues& values) {
    const PartConfig cfg = configure_part(PartSpec{kind, values, ""});
    parts.push_back(cfg.kind().make(pctx, cfg));
    parts.back()->open_outputs(outputs);
    parts.back()->attached();
    // The cast is not checked at run time, so T has to be the class that `kind` creates.
    return static_cast<T&>(*parts.back());
  }
  ~SerialFixture() { parts.clear(); }
};

std::string temp_file(const std::string& name) {
  // The process id keeps test processes that run side by side from sharing a file.
  return (fs::temp_directory_path() / ("uart_part_" + std::to_string(::getpid()) + "_" + name)).string();
}

TEST(UartPartTest, LoopbackThroughANetInEveryFormat) {
  // The explicit length is needed because the payload holds a zero byte, at which a plain C string
  // would end.
  const std::string payload("Hi\0\xFF\x55\n", 6);
  struct Case {
    const char* name;
    PartValues format;
  } cases[] = {
      {"9600 8N1", {{"baud", "9600"}}},
      {"115200 two stop bits", {{"baud", "115200"}, {"stop", "2"}}},
      {"300 inverted", {{"baud", "300"}, {"invert", "1"}}},
      {"19200 even parity", {{"baud", "19200"}, {"parity", "even"}}},
      {"2400 odd parity 7 bits", {{"baud", "2400"}, {"parity", "odd"}, {"bits", "7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialFixture fx;
    // The doubled backslashes hand the escapes to the part as text, and it decodes them into the
    // six bytes of `payload`.
    PartValues tx = {{"tx", "L3"}, {"send", "Hi\\0\\xff\\x55\\n"}, {"send-at", "1ms"}};
    PartValues rx = {{"rx", "L3"}};
    for (const auto& kv : c.format) {
      tx.push_back(kv);
      rx.push_back(kv);
    }
    auto& sender = fx.make<UartPart>("uart", tx);
    auto& receiver = fx.make<UartPart>("uart", rx);
    // Relies on "baud" being the first key of each format.
    const double baud = std::stod(c.format[0].second);
    // In picoseconds: 1 ms before sending starts, then 14 bit times for each of six bytes, where
    // the longest frame here has 11. At 9600 baud that is 9.75 ms.
    fx.step_time(static_cast<Time>(1e12 * (1e-3 + 14 * 6 / baud)));
    // Only the case with seven data bits has three keys, so another case with three would need a
    // different test. The top bit is lost on the line: 0xFF arrives as 0x7F.
    const bool seven = c.format.size() > 2;
    std::string expected = payload;
    if (seven)
      for (char& ch : expected) ch = static_cast<char>(ch & 0x7F);
    EXPECT_EQ(receiver.received(), expected);
    EXPECT_EQ(receiver.framing_errors(), 0u);
    EXPECT_EQ(receiver.parity_errors(), 0u);
    EXPECT_EQ(sender.bytes_sent(), 6u);
    EXPECT_TRUE(fx.report.errors().empty()) << fx.log.str();
  }
}

TEST(UartPartTest, BitEdgesFallOnExactBoundaries) {
  SerialFixture fx;
  Edges edges;
  const Connection c = fx.pins.net(21).on_edge([&](Time t, bool l) { edges.emplace_back(t, l); });
  fx.make("uart", {{"tx", "L3"}, {"baud", "9600"}, {"stop", "2"}, {"send", "\\x41\\x41"}, {"send-at", "100us"}});
  fx.step_time(5 * kMillisecond);
  // 'A' = 0x41: start 0, bits 1 0 0 0 0 0 1 0, two stop bits; the second
  // frame follows at bit 11. Each edge lands on the first CCLK cycle at or
  // after its exact boundary t0 + k / 9600 s.
  const Time t0 = 100 * kMicrosecond;
  const Time cycle = kSecond / fx.clock.cclk_hz();
  const std::pair<unsigned, bool> expected[] = {{0, false},  {1, true},  {2, false},  {7, true},
                                                {8, false},  {9, true},  {11, false}, {12, true},
                                                {13, false}, {18, true}, {19, false}, {20, true}};
  ASSERT_EQ(edges.size(), std::size(expected));
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // Computed from t0 for each edge instead of adding up rounded bit lengths, so an error that
    // builds up over the 20 bits would show.
    const Time exact = t0 + static_cast<Time>(expected[i].first) * kSecond / 9600;
    EXPECT_GE(edges[i].first, exact) << i;
    EXPECT_LT(edges[i].first, exact + cycle) << i;
    EXPECT_EQ(edges[i].second, expected[i].second) << i;
  }
}

TEST(UartPartTest, ARateMismatchGivesFramingErrorsAndABreakGivesOneByte) {
  SerialFixture fx;
  // 'U' is 0x55, a line that alternates at each bit. At twice the rate each bit is read twice,
  // 0011001100 for the first ten samples, so the stop bit position holds a 0.
  fx.make("uart", {{"tx", "L3"}, {"baud", "9600"}, {"send", "UUUU"}});
  auto& fast = fx.make<UartPart>("uart", {{"rx", "L3"}, {"baud", "19200"}});
  fx.step_time(10 * kMillisecond);
  EXPECT_GT(fast.framing_errors(), 0u);
  EXPECT_NE(fast.received(), "UUUU");
  EXPECT_EQ(fast.summary().find("uart on P0.21 (L3): bytes received "), 0u) << fast.summary();

  // A line held low: one 0 byte with a framing error, then silence until it rises.
  auto& rx = fx.make<UartPart>("uart", {{"rx", "L7"}, {"baud", "9600"}});
  fx.make("levels", {{"pin", "L7"}, {"at", "1ms:0;50ms:1"}});
  fx.step_time(60 * kMillisecond);
  // Built from a count, since the literal "\0" would give an empty string. The low time spans
  // dozens of frames of about 1.04 ms, yet only one byte may appear.
  EXPECT_EQ(rx.received(), std::string(1, '\0'));
  EXPECT_EQ(rx.framing_errors(), 1u);
}

TEST(UartPartTest, LogHoldsEveryByteReceivedAndAFailingLogIsAWiringError) {
  const std::string log = temp_file("log.bin");
  const std::string input = temp_file("in.bin");
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the part opens it.
  std::ofstream(input, std::ios::binary) << std::string("file\0bytes", 10);
  {
    SerialFixture fx;
    fx.make("uart", {{"tx", "L1"}, {"send-file", input}, {"baud", "115200"}, {"gap", "20us"}});
    auto& rx = fx.make<UartPart>("uart", {{"rx", "L1"}, {"baud", "115200"}, {"log", log}});
    EXPECT_EQ(rx.output_files(), std::vector<std::string>{log});
    fx.step_time(5 * kMillisecond);
    EXPECT_EQ(rx.received(), std::string("file\0bytes", 10));
    // The parts write into `outputs`, so they are destroyed before the commit, and `rx` must not
    // be used from here on. The log is read back only after the commit.
    fx.parts.clear();
    fx.outputs.commit();
  }
  std::ifstream in(log, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), std::string("file\0bytes", 10));
  std::remove(log.c_str());
  std::remove(input.c_str());

  SerialFixture fx;
  try {
    // A log that cannot be opened has to stop make() with an exception that names the key.
    fx.make("uart", {{"rx", "L1"}, {"log", "/nonexistent-dir/x.bin"}});
    ADD_FAILURE();
  } catch (const WiringError& e) {
    EXPECT_NE(std::string(e.what()).find("uart: key 'log': "), std::string::npos) << e.what();
  }
}

TEST(UartPartTest, WiringErrors) {
  struct Case {
    PartValues values;
    const char* message;
  } cases[] = {
      {{{"baud", "9600"}}, "key 'rx': a uart needs rx"},
      {{{"rx", "L1"}, {"send", "x"}}, "key 'send': a uart that sends needs tx"},
      {{{"tx", "L1"}, {"send", "x"}, {"send-file", "f"}}, "key 'send-file': give send or send-file, not both"},
      {{{"tx", "L1"}, {"stop", "3"}}, "key 'stop': must be 1 or 2"},
      {{{"tx", "L1"}, {"baud", "0"}}, "key 'baud': must be 1 to"},
      {{{"tx", "L1"}, {"bits", "9"}}, "key 'bits': must be 5 to 8"},
      {{{"tx", "L1"}, {"parity", "mark"}}, "key 'parity': 'mark' is not one of none, even, odd"},
      {{{"tx", "L1"}, {"send-file", "/nonexistent/f"}}, "key 'send-file': /nonexistent/f: cannot open"},
      {{{"tx", "L1"}, {"log", "x.bin"}}, "key 'log': a uart that logs needs rx"},
      {{{"tx", "L1"}, {"send", "\\q"}}, "key 'send': bad escape"},
  };
  SerialFixture fx;
  for (const Case& c : cases) {
    try {
      fx.make("uart", c.values);
      ADD_FAILURE() << c.message;
    } catch (const WiringError& e) {
      // The text is searched for, not compared whole, so a case may give only the start of a
      // message, as with "must be 1 to".
      EXPECT_NE(std::string(e.what()).find(std::string("uart: ") + c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ConsolePartTest, DecodesItsTxdNetAtItsOwnRate) {
  SerialFixture fx;
  Console::Config cc;
  cc.mode = Console::Mode::None;
  cc.line.baud = 9600;
  Console con(fx.pctx, cc);
  // This part takes the place of the chip and drives the net that the console listens to.
  fx.make("uart", {{"tx", "TXD0"}, {"baud", "9600"}, {"send", "ok\\r\\n"}});
  fx.step_time(10 * kMillisecond);
  EXPECT_EQ(con.output(), "ok\r\n");
  EXPECT_EQ(con.bytes_received(), 4u);
  EXPECT_EQ(con.framing_errors(), 0u);

  // The firmware's side changes its rate: the console follows when told.
  LineFormat f = con.line_format();
  f.baud = 115200;
  con.set_line_format(f);
  // The first sender is removed before another one drives TXD0. The console stays, so its output
  // goes on growing across both rates.
  fx.parts.clear();
  fx.make("uart", {{"tx", "TXD0"}, {"baud", "115200"}, {"send", "fast"}});
  fx.step_time(2 * kMillisecond);
  EXPECT_EQ(con.output(), "ok\r\nfast");

  // Left at 115200 while the peer sends at 9600: garbage, counted.
  fx.parts.clear();
  fx.make("uart", {{"tx", "TXD0"}, {"baud", "9600"}, {"send", "slow"}});
  fx.step_time(10 * kMillisecond);
  // One bit at 9600 lasts 12 bits at 115200, longer than a whole 8N1 frame. A low start bit
  // therefore still holds the line down where the console expects its stop bit.
  EXPECT_GT(con.framing_errors(), 0u);
  EXPECT_EQ(con.summary().find("console on P0.1 (RXD0), P0.0 (TXD0): bytes received "), 0u) << con.summary();
}

TEST(LevelsPartTest, LevelsHoldUntilTheNextEntryAndZReleases) {
  SerialFixture fx;
  Edges edges;
  // Set before the edge handler is connected, so that only the part's own changes are recorded.
  // The pull also turns the release from level 1 into a falling edge; with a pull-up there would
  // be none.
  fx.pins.net(29).set_pull(Pull::Down);
  const Connection c = fx.pins.net(29).on_edge([&](Time t, bool l) { edges.emplace_back(t / kMicrosecond, l); });
  auto& lv = fx.make<LevelsPart>("levels", {{"pin", "L5"}, {"at", "10ms:1;25ms:0;40ms:1;55ms:z"}});
  fx.step_time(70 * kMillisecond);
  const Edges expected = {{10000, true}, {25000, false}, {40000, true}, {55000, false}};
  EXPECT_EQ(edges, expected) << "released at 55 ms: the pull-down decides";
  // The release counts as an applied entry like the three levels.
  EXPECT_EQ(lv.applied(), 4u);

  struct Bad {
    const char* at;
    const char* message;
  } bad[] = {
      {"10ms", "key 'at': '10ms' is not TIME:LEVEL"},
      {"10ms:2", "key 'at': '10ms:2': the level is 0, 1 or z"},
      {"10xs:1", "key 'at': '10xs' is not a time"},
      {"10ms:1;5ms:0", "key 'at': '5ms:0' is not later than the entry before it"},
  };
  // Each entry list breaks one rule of the format, and the message has to quote the offending
  // text.
  for (const Bad& b : bad) {
    try {
      fx.make("levels", {{"pin", "L6"}, {"at", b.at}});
      ADD_FAILURE() << b.at;
    } catch (const WiringError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim
