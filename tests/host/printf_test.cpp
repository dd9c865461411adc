// Host tests of the formatted-output module (libarm7/printf.cpp built with
// LIBARM7_HOST_BUILD, public functions prefixed kx_). The console is a stub
// uart0Putch that records every byte.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
// These prototypes are written out by hand. With C linkage the symbol carries no parameter types,
// so a signature changed in the module would still link here; keep both sides in step.
int kx_putchar(int c);
int kx_puts(char *s);
int kx_printf(const char *format, ...);
int kx_sprintf(char *out, const char *format, ...);

void uart0Putch(char ch);
}

namespace {
std::string g_console;
}  // namespace

// Has C linkage and sits outside the unnamed namespace so that the module's calls link to it. A
// NUL byte is appended like any other, so the recorded length is the number of bytes sent.
extern "C" void uart0Putch(char ch) { g_console.push_back(ch); }

namespace {

// Nonzero, so a stray NUL written over a guard byte shows up as a change.
constexpr char kGuard = '\x5A';
constexpr std::size_t kBufSize = 64;
// A typed pointer, so that "%s" receives a char pointer through the variadic call, which a plain 0
// would not guarantee.
const char *const kNullStr = nullptr;

// One formatting case, run both to the console and into a buffer.
struct Case {
  const char *call;      // the arguments as written, for failure messages
  std::string expected;  // exact bytes; the returned count is its size
  std::function<int()> to_console;
  std::function<int(char *)> to_buffer;
};

// The expected text must be a string literal: sizeof minus 1 drops just its terminator, so "-0042"
// gives 5 bytes, which is also the count both calls must return. The remaining arguments, format
// first, are pasted unchanged into both lambdas. These capture nothing, so an argument has to be a
// constant or a namespace-scope name such as kNullStr, not a local variable.
#define CASE(expected, ...)                                                                           \
  Case {                                                                                              \
#__VA_ARGS__, std::string(expected, sizeof(expected) - 1),                                        \
        [] { return kx_printf(__VA_ARGS__); }, [](char *buf) { return kx_sprintf(buf, __VA_ARGS__); } \
  }

// The table is built on the first call and then shared by the console and the buffer test, so a
// row added here is checked on both paths. The buffer test limits an expected text to 62 bytes.
const std::vector<Case> &formatting_cases() {
  static const std::vector<Case> cases = {
      // Signed decimal.
      CASE("-2147483648", "%d", INT_MIN),
      CASE("2147483647", "%d", INT_MAX),
      CASE("0", "%d", 0),
      CASE("-1", "%d", -1),
      CASE("a12b", "a%db", 12),

      // Unsigned and hexadecimal show the unsigned 32-bit form.
      CASE("4294967295", "%u", -1),
      CASE("2147483648", "%u", INT_MIN),
      CASE("ffffffff", "%x", -1),
      CASE("ABC", "%X", 0xABC),
      CASE("deadbeef", "%x", 0xDEADBEEF),
      CASE("DEADBEEF", "%X", 0xDEADBEEF),
      CASE("80000000", "%x", INT_MIN),
      CASE("0", "%x", 0),
      CASE("0", "%X", 0),
      CASE("0", "%u", 0),

      // Sign and zero fill: with zero fill the sign leads the zeros,
      // otherwise it sits right before the digits.
      CASE("-0042", "%05d", -42),
      CASE("  -42", "%5d", -42),
      CASE("00000", "%05d", 0),
      CASE("7", "%0d", 7),
      CASE("-42", "%03d", -42),
      CASE("-42", "%0d", -42),
      CASE("-4200", "%-05d", -42),
      CASE("-42   |", "%-6d|", -42),
      CASE("-42|", "%-3d|", -42),
      CASE("-02147483648", "%012d", INT_MIN),
      CASE("-00002147483648", "%015d", INT_MIN),
      CASE("-2147483648", "%011d", INT_MIN),
      CASE("-2147483648", "%05d", INT_MIN),
      CASE("    -2147483648", "%15d", INT_MIN),
      CASE("-2147483648    |", "%-15d|", INT_MIN),
      CASE("    0", "%5x", 0),
      CASE("0  |", "%-3x|", 0),
      CASE("000", "%03x", 0),
      CASE("0000BEEF", "%08X", 0xBEEF),
      CASE("ffffffff", "%04x", -1),

      // Width larger than the text, each flag combination.
      CASE("   123", "%6d", 123),
      CASE("123   ", "%-6d", 123),
      CASE("000123", "%06d", 123),
      CASE("123000", "%-06d", 123),
      CASE("42   |", "%-5d|", 42),
      CASE("42000", "%-05d", 42),
      CASE("    ab", "%6s", "ab"),
      CASE("ab    ", "%-6s", "ab"),
      CASE("0000ab", "%06s", "ab"),
      CASE("ab0000", "%-06s", "ab"),
      CASE("  x", "%3c", 'x'),
      CASE("x  ", "%-3c", 'x'),
      CASE("00x", "%03c", 'x'),
      CASE("x00", "%-03c", 'x'),
      CASE("         1", "%10d", 1),
      CASE("123", "%3d", 123),
      CASE("123", "%2d", 123),

      // Strings.
      CASE("abcdef", "%3s", "abcdef"),
      CASE("  (null)", "%8s", kNullStr),
      CASE("(null)", "%s", kNullStr),
      CASE("(null)  |", "%-8s|", kNullStr),
      CASE("00(null)", "%08s", kNullStr),
      CASE("", "%s", ""),
      CASE("   ", "%3s", ""),
      CASE("abcd", "%s%s", "ab", "cd"),

      // Characters: the low 8 bits; a NUL leaves only the fill.
      CASE("", "%c", 0),
      CASE("   ", "%3c", 0),
      CASE("000", "%03c", 0),
      CASE("A", "%c", 0x141),
      CASE("\xE9", "%c", 0xE9),
      CASE("\xFF", "%c", -1),

      // Percent signs and unfinished specifications.
      CASE("%", "%%"),
      CASE("100%", "100%%"),
      CASE("", "%5%"),
      CASE("", "%-%"),
      CASE("abc", "abc%"),
      CASE("ab", "ab%-"),
      CASE("ab", "ab%0"),
      CASE("ab", "ab%05"),
      CASE("ab", "ab%-07"),
      CASE("5", "%d%", 5),
      CASE("", ""),

      // Unknown conversions are dropped with flags and width and consume
      // no value.
      CASE("d", "%ld"),
      CASE("d7", "%ld%d", 7),
      CASE("|9", "%-08q|%d", 9),
      CASE("5d", "%0-5d", 3),
      CASE("5d", "%--5d", 3),

      // Bytes 0x80 to 0xFF pass through; no line-end translation.
      CASE("\x80\xA0\xFF", "\x80\xA0\xFF"),
      CASE("\xC3\xA9\xFF", "%s", "\xC3\xA9\xFF"),
      CASE("\xFF"
           "1\x80",
           "\xFF%d\x80", 1),
      CASE("  \xFF\xFF", "%4s", "\xFF\xFF"),
      CASE("a\nb\r", "a\nb\r"),

      // Several conversions in one format.
      CASE("-1 4294967295 ff FF z end|", "%d %u %x %X %c %s|", -1, -1, 255, 255, 'z', "end"),
      CASE("[  12|ab  |000a]", "[%4d|%-4s|%04x]", 12, "ab", 0xa),
  };
  return cases;
}

class PrintfTest : public ::testing::Test {
 protected:
  // The recorder is a global that outlives each fixture object, so without this a test would start
  // with the bytes of the one before.
  void SetUp() override { g_console.clear(); }
};

TEST_F(PrintfTest, PrintfWritesExactBytesAndCountsThem) {
  for (const Case &c : formatting_cases()) {
    SCOPED_TRACE(c.call);
    // SetUp runs once per test, not per row; without this the output of earlier rows would pile up
    // in front of this one.
    g_console.clear();
    const int count = c.to_console();
    EXPECT_EQ(g_console, c.expected);
    EXPECT_EQ(count, static_cast<int>(c.expected.size()));
  }
}

TEST_F(PrintfTest, SprintfStoresTextAndNulWithoutCountingIt) {
  for (const Case &c : formatting_cases()) {
    SCOPED_TRACE(c.call);
    char buf[kBufSize];
    // Refilled for every row, so that a guard byte found after the call is one this call left
    // alone, not a leftover of a longer text.
    std::memset(buf, kGuard, sizeof buf);
    const int count = c.to_buffer(buf);
    const std::size_t n = c.expected.size();
    // Keeps buf[n + 1] below inside the array: n may be 62 at most, which puts the guard at index
    // 63. A longer row ends the whole test here instead of reading out of bounds.
    ASSERT_LT(n + 1, kBufSize);
    EXPECT_EQ(count, static_cast<int>(n));
    // Built from a length, not up to the first NUL, so a terminator stored too early makes the
    // comparison fail.
    EXPECT_EQ(std::string(buf, n), c.expected);
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(buf[n + 1], kGuard) << "stored past the NUL";
    EXPECT_EQ(g_console, "") << "sprintf must not touch the console";
  }
}

TEST_F(PrintfTest, SprintfStartsAtCallersPointerAndLeavesItThere) {
  char buf[kBufSize];
  std::memset(buf, kGuard, sizeof buf);
  // Three guard bytes stay in front of the text. "a12b" then fills buf[3] to buf[6], its NUL lands
  // in buf[7], and buf[8] must still hold the guard.
  char *p = buf + 3;
  EXPECT_EQ(kx_sprintf(p, "a%db", 12), 4);
  EXPECT_EQ(p, buf + 3);
  EXPECT_EQ(std::string(buf, 3), std::string(3, kGuard));
  EXPECT_STREQ(p, "a12b");
  EXPECT_EQ(buf[8], kGuard);

  // A second call at the same pointer overwrites from its start.
  EXPECT_EQ(kx_sprintf(p, "%s", "xy"), 2);
  // The new NUL replaces the '2' in buf[5]; the old 'b' behind it does not matter to the
  // comparison.
  EXPECT_STREQ(p, "xy");
}

TEST_F(PrintfTest, SprintfIntoNullBufferOnlyCounts) {
  // "a12b" gives 4 and "z" padded to width 5 gives 5, so 9 in all, with nothing stored.
  EXPECT_EQ(kx_sprintf(nullptr, "a%db%5s", 12, "z"), 9);
  EXPECT_EQ(g_console, "");
}

TEST_F(PrintfTest, NullFormatIsEmpty) {
  EXPECT_EQ(kx_printf(nullptr), 0);
  EXPECT_EQ(g_console, "");

  char buf[4] = {kGuard, kGuard, kGuard, kGuard};
  EXPECT_EQ(kx_sprintf(buf, nullptr), 0);
  EXPECT_EQ(buf[0], '\0');
  // An empty result still stores its NUL, but no more than that one byte.
  EXPECT_EQ(buf[1], kGuard);
}

TEST_F(PrintfTest, WidthIsCappedAt65535) {
  // Counted only. Without the cap, 4294967297 would wrap to 1 in 32 bits.
  EXPECT_EQ(kx_sprintf(nullptr, "%65535c", 'x'), 65535);
  // The first width above the cap, one more than the row before, gives the same count.
  EXPECT_EQ(kx_sprintf(nullptr, "%65536c", 'x'), 65535);
  EXPECT_EQ(kx_sprintf(nullptr, "%4294967297c", 'x'), 65535);
  // The cap limits the field, not the total: "-7" is filled to 65535 and the '|' after it makes
  // 65536.
  EXPECT_EQ(kx_sprintf(nullptr, "%-099999999999999999999d|", -7), 65536);
  EXPECT_EQ(g_console, "");

  // Room for the longest field, its NUL at index 65535 and one guard byte at 65536.
  std::vector<char> buf(65535 + 2, kGuard);
  // Width 70000 is cut to 65535, which leaves 65533 spaces before the two letters.
  EXPECT_EQ(kx_sprintf(buf.data(), "%70000s", "ab"), 65535);
  EXPECT_EQ(std::string(buf.data(), 65535), std::string(65533, ' ') + "ab");
  EXPECT_EQ(buf[65535], '\0');
  EXPECT_EQ(buf[65536], kGuard);
}

TEST_F(PrintfTest, PutcharSendsLowByteAndReturnsIt) {
  struct {
    int in;
    char sent;
    // The byte as an unsigned value: -1 sends 0xFF and returns 255, not -1.
    int result;
  } const cases[] = {
      {0x141, 'A', 0x41}, {'\n', '\n', 0x0A}, {-1, '\xFF', 0xFF}, {0xE9, '\xE9', 0xE9}, {0, '\0', 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    g_console.clear();
    EXPECT_EQ(kx_putchar(c.in), c.result);
    // Built with an explicit length of 1, so the row that sends NUL expects one recorded byte, not
    // an empty console.
    EXPECT_EQ(g_console, std::string(1, c.sent));
  }
}

TEST_F(PrintfTest, PutsSendsStringWithoutNewlineAndReturnsLastByte) {
  struct {
    const char *in;
    // The last byte sent, read as unsigned, so "x\xE9" gives 233; an empty string gives 0.
    int result;
  } const cases[] = {
      {"", 0},
      {"AB", 0x42},
      {"a\n", 0x0A},
      {"x\xE9", 0xE9},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in);
    g_console.clear();
    // kx_puts takes a non-const pointer, so it gets a writable copy instead of the literal.
    std::string s(c.in);
    EXPECT_EQ(kx_puts(s.data()), c.result);
    EXPECT_EQ(g_console, s);
  }

  g_console.clear();
  // A null pointer gives the same result as an empty string: nothing sent and 0 returned.
  EXPECT_EQ(kx_puts(nullptr), 0);
  EXPECT_EQ(g_console, "");
}

}  // namespace
