// Line input and the memory monitor, typed on the console: getline called
// by name in the whole-library image (return value, the stored line, what
// goes back on the console), and breakpoint in the monitor program, whose
// dumps are compared with the memory the board holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/host_programs.h"
#include "board/board.h"
#include "console/console.h"
#include "peripherals/uart0.h"

namespace sim {
namespace {

constexpr std::uint32_t kLineBuf = 0x40001000;  // getline's buffer: the idle main's stack middle
constexpr std::uint32_t kLineBufRoom = 0x100;
constexpr std::uint8_t kFillByte = 0xEE;
constexpr Time kFrame = 10 * 16 * 49 * kSecond / 15'000'000;  // 8N1 at the console's divisor
constexpr Time kInitLimit = 100 * kMillisecond;
const std::string kWarning = "-WARNING Line truncated\n";

class ConsoleBoard : public ::testing::Test {
 protected:
  void start(const std::string& elf) {
    board.load(elf);
    Console::Config c;
    c.mode = Console::Mode::None;
    console = std::make_unique<Console>(board.context(), board.uart0(), c);
    ASSERT_TRUE(board.run_until([this] { return (board.cpu().cpsr() & cpsr::kIrqMask) == 0; }, kInitLimit));
  }
  void TearDown() override { EXPECT_TRUE(board.reporter().errors().empty()) << log.str(); }

  // Runs until the console shows `want` more characters after `from`
  // (bounded by the line time of the input and the output), then a little
  // longer so that anything unexpected shows too.
  std::string output_after(std::size_t from, std::size_t want, std::size_t typed) {
    const Time limit = (typed + want + 16) * kFrame + 10 * kMillisecond;
    board.run_until([&] { return console->output().size() >= from + want && console->input_idle(); }, limit);
    board.run_for(4 * kFrame);
    return console->output().substr(from);
  }

  std::ostringstream log;
  Board board{BoardOptions{true, &log}};
  std::unique_ptr<Console> console;
};

// ---- getline ---------------------------------------------------------------

struct GetlineCase {
  const char* name;
  std::string typed;
  int max_len;
  std::uint32_t result;
  std::string stored;  // the line up to its NUL
  std::string echoed;  // everything sent to the console
};
void PrintTo(const GetlineCase& c, std::ostream* os) { *os << c.name; }

class Getline : public ConsoleBoard, public ::testing::WithParamInterface<GetlineCase> {};

TEST_P(Getline, ReadsStoresAndEchoesTheLine) {
  const GetlineCase& c = GetParam();
  start(TEST_PROGRAMS_DIR "/fwlib.elf");
  for (std::uint32_t i = 0; i < kLineBufRoom; ++i) board.write8(kLineBuf + i, kFillByte);
  console->queue_input(c.typed);
  const std::size_t from = console->output().size();
  const std::uint32_t n = board.call("getline", {kLineBuf, static_cast<std::uint32_t>(c.max_len)});
  EXPECT_EQ(n, c.result);
  EXPECT_EQ(output_after(from, c.echoed.size(), 0), c.echoed);
  if (c.max_len < 1) {
    EXPECT_EQ(board.read8(kLineBuf), kFillByte) << "no room: nothing stored";
    return;
  }
  EXPECT_EQ(board.read_string(kLineBuf, kLineBufRoom), c.stored);
  // Nothing beyond the buffer of max_len bytes is touched.
  for (std::uint32_t i = static_cast<std::uint32_t>(c.max_len); i < kLineBufRoom; ++i)
    ASSERT_EQ(board.read8(kLineBuf + i), kFillByte) << "byte " << i << " past the buffer";
}

const GetlineCase kGetlineCases[] = {
    {"Plain", "hello\r", 256, 5, "hello", "hello\n"},
    {"LineFeedEnds", "hi\n", 256, 2, "hi", "hi\n"},
    {"FitsExactly", "abc\r", 4, 3, "abc", "abc\n"},
    {"Truncated", "abcde\r", 4, 3, "abc", kWarning + "abc\n"},
    {"TruncatedThenBackspacedStillWarns", "abcde\b\b\r", 4, 1, "a", kWarning + "a\n"},
    {"Backspace", "ab\bc\r", 256, 2, "ac", "ac\n"},
    {"BackspaceAtStartIgnored", "\b\bx\r", 256, 1, "x", "x\n"},
    {"TabBecomesBlank", "a\tb\r", 256, 3, "a b", "a b\n"},
    {"ControlAndDeleteKept", "a\x01\x7F\r", 256, 3, "a\x01\x7F", "a\x01\x7F\n"},
    {"PercentEchoedAsIs", "%d%s\r", 256, 4, "%d%s", "%d%s\n"},
    {"EmptyLine", "\r", 256, 0, "", "\n"},
    {"ColonNotEchoed", ":label\r", 256, 6, ":label", ""},
    {"BangNotEchoed", "!x\r", 256, 2, "!x", ""},
    {"QuoteNotEchoed", "\"text\r", 256, 5, "\"text", ""},
    {"AtNotEchoed", "@40000000\r", 256, 9, "@40000000", ""},
    {"CaretNotEchoed", "^\r", 256, 1, "^", ""},
    {"CommandLaterInLineEchoed", "a@\r", 256, 2, "a@", "a@\n"},
    {"TruncatedCommandWarnsOnly", "@1234\r", 3, 2, "@1", kWarning},
    {"RoomForTheNulOnly", "xy\r", 1, 0, "", kWarning + "\n"},
    {"NoRoomAtAll", "xy\r", 0, 0, "", kWarning},
    {"NoRoomEmptyLine", "\r", 0, 0, "", ""},
};
INSTANTIATE_TEST_SUITE_P(Lines, Getline, ::testing::ValuesIn(kGetlineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleBoard, CarriageReturnAndLineFeedEndTwoLines) {
  start(TEST_PROGRAMS_DIR "/fwlib.elf");
  console->queue_input("ab\r\n");
  EXPECT_EQ(board.call("getline", {kLineBuf, 256}), 2u);
  EXPECT_EQ(board.call("getline", {kLineBuf, 256}), 0u);
  EXPECT_EQ(board.read8(kLineBuf), 0u);
  EXPECT_EQ(output_after(0, 4, 0), "ab\n\n");
}

TEST_F(ConsoleBoard, HexdigitFollowsItsFormulaForEveryByte) {
  start(TEST_PROGRAMS_DIR "/fwlib.elf");
  for (unsigned c = 0; c < 256; ++c) {
    const int expected = c <= '9' ? static_cast<int>(c) - '0' : static_cast<int>(c & 0x4F) - 0x37;
    ASSERT_EQ(static_cast<std::int32_t>(board.call("hexdigit", {c})), expected) << "byte " << c;
  }
  EXPECT_EQ(board.call("hexdigit", {'f'}), 15u);
  EXPECT_EQ(board.call("hexdigit", {'A'}), 10u);
  EXPECT_EQ(static_cast<std::int32_t>(board.call("hexdigit", {'!'})), -15);
  EXPECT_EQ(board.call("hexdigit", {'G'}), 16u);
}

// ---- breakpoint and dumpmem --------------------------------------------------

class Monitor : public ConsoleBoard {
 protected:
  void SetUp() override {
    start(TEST_PROGRAMS_DIR "/monitor.elf");
    wait_for_banner();
    // A pattern in the RAM that the image leaves unused.
    for (std::uint32_t i = 0; i < 0x80; i += 4) board.write32(0x40000000 + i, 0xA5000000u + i * 0x010101u);
  }
  void wait_for_banner() {
    const std::size_t from = console->output().size();
    ASSERT_EQ(output_after(from, kBanner.size(), 0), kBanner) << log.str();
  }
  // What a dump from `start` prints, read from the board's memory.
  std::string dump_of(std::uint32_t start) {
    std::string s;
    char word[16];
    for (std::uint32_t i = 0; i < 8; ++i) {
      std::snprintf(word, sizeof word, "%08X ", board.read32(start + 4 * i));
      s += word;
    }
    return s + "\n";
  }
  // Types `text` and returns what the console shows in reply, waiting for
  // `expect_size` characters.
  std::string type(const std::string& text, std::size_t expect_size) {
    const std::size_t from = console->output().size();
    console->queue_input(text);
    return output_after(from, expect_size, text.size());
  }
  void expect_dump(const std::string& typed, std::uint32_t start) {
    const std::string expected = dump_of(start);
    EXPECT_EQ(type(typed + "\r", expected.size()), expected) << "typed " << typed;
    EXPECT_EQ(board.read32(board.symbol("save4dump")), start) << "typed " << typed;
  }
  const std::string kBanner = "\nmonitor\n";
};

TEST_F(Monitor, FirstBareDumpAfterResetStartsAtTheLowerBound) { expect_dump("@", 0x4000); }

TEST_F(Monitor, EveryAddressFormStartsWhereItShould) {
  struct Case {
    const char* typed;
    std::uint32_t start;
  };
  const Case cases[] = {
      {"@40000000", 0x40000000},
      {"@", 0x40000020},  // 32 bytes on
      {"@", 0x40000040},
      {"@40000003", 0x40000000},       // low bits cleared
      {"@4000001e", 0x4000001C},       // lower-case digits
      {"@40000010 rest", 0x40000010},  // a blank ends the address
      {"@1240000060", 0x40000060},     // the last eight digits count
      {"@3FFFFFG0", 0x40000000},       // 'G' enters as 16: 0x3FFFFF * 256 + 16 * 16
      {"@3FFC", 0x4000},               // below the bound
      {"@0", 0x4000},
      {"@E0028000", 0x4000},  // negative as a signed number
      {"@FFFFFFFC", 0x4000},
      {"@ ", 0x4000},             // no digits
      {"@7FE0", 0x7FE0},          // the end of flash
      {"@7FFFFFE0", 0x7FFFFFE0},  // the end of the boot ROM
      {"@", 0x4000},              // 32 bytes on is 0x80000000: negative
  };
  for (const Case& c : cases) expect_dump(c.typed, c.start);
}

TEST_F(Monitor, OtherLinesAreEchoedOrIgnoredAndCaretLeaves) {
  EXPECT_EQ(type("hello\r", 6), "hello\n");
  EXPECT_EQ(type(":x\r!y\r\"z\r", 0), "");
  EXPECT_EQ(type("^\r", 17), "left the monitor\n");
  // Dumps go on from the last start across calls of breakpoint.
  expect_dump("@40000040", 0x40000040);
  EXPECT_EQ(type("^tail\r", 17), "left the monitor\n");
  expect_dump("@", 0x40000060);
}

TEST_F(Monitor, DumpOfAnAddressOutsideMemoryAbortsAndRestarts) {
  const std::size_t faults_before = board.cpu().exceptions().size();
  expect_dump("@40000000", 0x40000000);
  const std::size_t from = console->output().size();
  console->queue_input("@8000\r");  // just past the flash: nothing there
  const std::string message = "Data Abort ";
  ASSERT_TRUE(
      board.run_until([&] { return console->output().find(kBanner, from) != std::string::npos; }, 200 * kMillisecond))
      << console->output().substr(from);
  const std::string shown = console->output().substr(from);
  EXPECT_EQ(shown.rfind(message, 0), 0u) << shown;

  std::vector<ExceptionRecord> aborts;
  for (std::size_t i = faults_before; i < board.cpu().exceptions().size(); ++i)
    if (board.cpu().exceptions()[i].kind == ExceptionKind::DataAbort) aborts.push_back(board.cpu().exceptions()[i]);
  ASSERT_EQ(aborts.size(), 1u);
  const auto dumpmem = board.image().symbol("dumpmem");
  ASSERT_TRUE(dumpmem.has_value());
  EXPECT_GE(aborts[0].address, dumpmem->value);
  EXPECT_LT(aborts[0].address, dumpmem->value + dumpmem->size) << "the load in dumpmem faults";

  // The restart cleared save4dump: a bare '@' starts at the bound again.
  board.run_until([this] { return (board.cpu().cpsr() & cpsr::kIrqMask) == 0; }, kInitLimit);
  for (std::uint32_t i = 0; i < 0x80; i += 4) board.write32(0x40000000 + i, 0x5A000000u + i);
  expect_dump("@", 0x4000);
}

// The same through the command line: lines typed with --input-text reach the
// monitor; the RAM there is zero on a fresh board.
TEST(MonitorCommandLine, InputTextTypesTheLines) {
  namespace fs = std::filesystem;
  const fs::path out = fs::temp_directory_path() / ("monitor-cli-" + std::to_string(::getpid()) + ".txt");
  const std::string cmd = std::string(LPC2103_SIM_PATH) + " " TEST_PROGRAMS_DIR "/monitor.elf --strict --time 200ms" +
                          " --input-text '@40000004\\rhi\\b\\bok\\r@\\r^\\r' --console file:" + out.string() +
                          " </dev/null >/dev/null 2>&1";
  const int status = std::system(host_programs::bounded(cmd).c_str());
  std::ifstream in(out, std::ios::binary);
  const std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  std::string zeros;
  for (int i = 0; i < 8; ++i) zeros += "00000000 ";
  EXPECT_EQ(shown, "\nmonitor\n" + zeros + "\nok\n" + zeros + "\nleft the monitor\n");
}

}  // namespace
}  // namespace sim
