// The string, memory and number helpers as built for the chip, called by name
// on texts placed in RAM: do_str2num's reading rules, where the string
// functions depart from their C namesakes, and MEMSET/MEMCPY with counts of
// 0, negative and overlapping regions.
#include <string>

#include "firmware_fixture.h"

namespace fwtest {
namespace {

// The two strings sit 0x100 apart and 0x80 bytes are filled around each, so a text with its NUL
// must fit in 0x80 bytes to be checked against the fill.
constexpr std::uint32_t kA = kScratchRam;          // first string
constexpr std::uint32_t kB = kScratchRam + 0x100;  // second string
constexpr std::uint32_t kArea = 0x80;              // bytes checked around a destination
// Non-zero, so that an untouched byte cannot pass for a NUL the firmware wrote.
constexpr std::uint8_t kFill = 0xEE;               // what untouched memory holds

// Registers carry raw 32-bit words: u(-1) passes 0xFFFFFFFF, and s() turns such a result back into
// -1.
std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }
int s(std::uint32_t v) { return static_cast<int>(v); }

class StringsTest : public FirmwareTest {
 protected:
  // Both areas filled with kFill, then the texts with their NULs.
  void put(const std::string& a, const std::string& b = "") {
    // The fill goes first because it would wipe the texts. Refilling on each call also keeps one
    // case's output from showing in the next.
    write_bytes(kA, std::vector<std::uint8_t>(kArea, kFill));
    write_bytes(kB, std::vector<std::uint8_t>(kArea, kFill));
    put_text(kA, a);
    put_text(kB, b);
  }
  void put_text(std::uint32_t at, const std::string& t) {
    std::vector<std::uint8_t> bytes(t.begin(), t.end());
    bytes.push_back(0);
    write_bytes(at, bytes);
  }
  std::vector<std::uint8_t> area(std::uint32_t at, std::size_t n) { return read_bytes(at, n); }
  static std::vector<std::uint8_t> bytes(const std::string& t) { return {t.begin(), t.end()}; }
  // Reads up to the first zero byte with no limit, so the memory must hold a NUL; otherwise
  // compare with area().
  std::string text_at(std::uint32_t at) {
    std::string t;
    for (std::uint32_t p = at; board.read8(p) != 0; ++p) t.push_back(static_cast<char>(board.read8(p)));
    return t;
  }
};

// One do_str2num case; `hex` is the starting base, which a '$' in the text can still change to 16.
struct Number {
  const char* text;
  bool hex;
  int result;
};
class Str2Num : public StringsTest, public ::testing::WithParamInterface<Number> {};

TEST_P(Str2Num, ReadsTheNumber) {
  const Number& c = GetParam();
  put(c.text);
  EXPECT_EQ(s(call("do_str2num", {kA, c.hex ? 1u : 0u})), c.result) << "'" << c.text << "'";
  // The text is only read.
  EXPECT_EQ(text_at(kA), c.text);
}

// Junk before the first digit is skipped, and junk after it ends the number: "0x1A" stops at 'x'
// with 0. A '$' switches to base 16 but keeps the value so far: "12$34" gives 12, 12*16+3 = 195,
// 195*16+4 = 3124. A '-' sets the sign wherever it stands without ending the number, so "5-3" is
// -53 and "--7" is -7. The literal with \xE6 is split because "1f" would otherwise join the
// escape.
INSTANTIATE_TEST_SUITE_P(Strings, Str2Num,
                         ::testing::Values(Number{"123", false, 123}, Number{"  -42", false, -42},
                                           Number{"$1F", false, 31}, Number{"$ff", false, 255}, Number{"1F", true, 31},
                                           Number{"x=12;y=5", false, 12}, Number{"ab12", false, 12},
                                           Number{"ab12", true, 0xAB12}, Number{"12ab", false, 12},
                                           Number{"12$34", false, 3124}, Number{"5-3", false, -53},
                                           Number{"7-", false, -7}, Number{"--7", false, -7}, Number{"", false, 0},
                                           Number{"-", false, 0}, Number{"$", false, 0}, Number{"0x1A", true, 0},
                                           Number{"2147483648", false, -2147483647 - 1},
                                           // Wrapping goes on past 32 bits; the high digits fall away.
                                           Number{"4294967297", false, 1}, Number{"$123456789", false, 0x23456789},
                                           // A non-zero useHex byte other than 1, and bytes above 0x7F passed over.
                                           Number{"\xC6\xE6"
                                                  "1f",
                                                  true, 0x1F}),
                         [](const auto& info) {
                           // The index keeps names unique: "$1F" and "1F" both reduce to 1F, and
                           // "-" and "$" reduce to nothing.
                           std::string name = "Case" + std::to_string(info.index) + "_";
                           for (const char* p = info.param.text; *p; ++p)
                             if ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))
                               name += *p;
                           return name + (info.param.hex ? "_hex" : "");
                         });

TEST_F(StringsTest, Str2NumTakesAnyNonZeroHexFlag) {
  put("ff");
  // 0x80 has bit 0 clear, so a check of that bit alone would fail here. With flag 0, "ff" holds no
  // decimal digit and reads as 0.
  EXPECT_EQ(call("do_str2num", {kA, 0x80}), 255u);
  EXPECT_EQ(call("do_str2num", {kA, 0}), 0u);
}

TEST_F(StringsTest, StrchrAndStrrchr) {
  put("abcabc");
  EXPECT_EQ(call("strchr", {kA, 'b'}), kA + 1);
  EXPECT_EQ(call("strrchr", {kA, 'b'}), kA + 4);
  EXPECT_EQ(call("strchr", {kA, 0x162}), kA + 1);  // the low 8 bits: 'b'
  EXPECT_EQ(call("strchr", {kA, 'z'}), 0u);
  EXPECT_EQ(call("strrchr", {kA, 'z'}), 0u);
  // The terminating NUL is never found.
  put("abc");
  // The C functions would return kA + 3 here; 0x100 below also comes down to a NUL in its low 8
  // bits.
  EXPECT_EQ(call("strchr", {kA, 0}), 0u);
  EXPECT_EQ(call("strrchr", {kA, 0}), 0u);
  EXPECT_EQ(call("strchr", {kA, 0x100}), 0u);
}

TEST_F(StringsTest, StrcmpComparesUnsignedBytes) {
  // The result is the difference of the first unequal bytes, the NUL included: "ab" against "a"
  // gives 'b' - 0 = 98. Signed bytes would make the \xFF case -98 instead of 158.
  struct Case {
    const char *a, *b;
    int result;
  } cases[] = {{"a", "b", -1}, {"\xFF", "a", 0xFF - 0x61}, {"ab", "a", 98}, {"a", "ab", -98}, {"abc", "abc", 0},
               {"", "", 0},    {"", "\x80", -0x80}};
  for (const Case& c : cases) {
    put(c.a, c.b);
    EXPECT_EQ(s(call("strcmp", {kA, kB})), c.result) << c.a << " / " << c.b;
  }
}

TEST_F(StringsTest, StrncmpLimits) {
  // Count 2 stops before 'c' and 'd' differ, while -1 acts as no limit and reaches them. In the
  // last case 0xFF is compared with the NUL.
  struct Case {
    const char *a, *b;
    int n, result;
  } cases[] = {{"abc", "abd", 2, 0},   {"abc", "abd", 3, -1}, {"abc", "xyz", 0, 0},
               {"abc", "abd", -1, -1}, {"ab", "ab", 5, 0},    {"a\xFF", "a", 2, 0xFF}};
  for (const Case& c : cases) {
    put(c.a, c.b);
    EXPECT_EQ(s(call("strncmp", {kA, kB, u(c.n)})), c.result) << c.a << " / " << c.b << " n " << c.n;
  }
}

TEST_F(StringsTest, StrncatAlwaysEndsWithANul) {
  // Count -1 appends the whole source, unlike strncpy, where it copies nothing.
  struct Case {
    int n;
    std::string result;
  } cases[] = {{2, "abxy"}, {3, "abxyz"}, {4, "abxyz"}, {-1, "abxyz"}};
  for (const Case& c : cases) {
    put("ab", "xyz");
    EXPECT_EQ(call("strncat", {kA, kB, u(c.n)}), kA);
    auto want = bytes(c.result);
    want.push_back(0);
    want.push_back(kFill);  // nothing written past the NUL
    EXPECT_EQ(area(kA, want.size()), want) << "n " << c.n;
  }
  put("ab", "xyz");
  call("strncat", {kA, kB, 0});
  EXPECT_EQ(area(kA, 4), (std::vector<std::uint8_t>{'a', 'b', 0, kFill}));
}

TEST_F(StringsTest, StrncpyFillsOrLeavesNoNul) {
  // Two characters are copied and the other three of the five bytes become NULs.
  put("", "ab");
  EXPECT_EQ(call("strncpy", {kA, kB, 5}), kA);
  EXPECT_EQ(area(kA, 6), (std::vector<std::uint8_t>{'a', 'b', 0, 0, 0, kFill}));
  put("", "abcdef");
  call("strncpy", {kA, kB, 3});
  EXPECT_EQ(area(kA, 4), (std::vector<std::uint8_t>{'a', 'b', 'c', kFill}));
  // The longer old text supplies the NUL that text_at needs, at index 8.
  put("xxxxxxxx", "abcdef");
  call("strncpy", {kA, kB, 3});
  EXPECT_EQ(text_at(kA), "abcxxxxx");  // no NUL written
  for (int count : {0, -1}) {
    put("xy", "abc");
    call("strncpy", {kA, kB, u(count)});
    EXPECT_EQ(text_at(kA), "xy") << count;
  }
}

TEST_F(StringsTest, StrstrAndEmptyStrings) {
  // "aab" and "abcabd" make the search start again after a partial match; an empty needle matches
  // at offset 0, even in an empty text.
  struct Case {
    const char *hay, *needle;
    int at;  // -1: null
  } cases[] = {{"abc", "", 0},      {"", "", 0},          {"", "a", -1},  {"aab", "ab", 1},
               {"abc", "abcd", -1}, {"abcabd", "abd", 3}, {"abc", "c", 2}};
  for (const Case& c : cases) {
    put(c.hay, c.needle);
    EXPECT_EQ(call("strstr", {kA, kB}), c.at < 0 ? 0u : kA + u(c.at)) << c.hay << " / " << c.needle;
  }
}

TEST_F(StringsTest, CopyingLengthAndSpan) {
  put("hello", "lo");
  // 'h' and 'e' are outside the set "lo" and the 'l' at index 2 ends the span; with an empty set
  // the span is the whole length.
  EXPECT_EQ(call("strcspn", {kA, kB}), 2u);
  put("abc", "");
  EXPECT_EQ(call("strcspn", {kA, kB}), 3u);
  put("hello", "");
  EXPECT_EQ(call("strlen", {kA}), 5u);
  EXPECT_EQ(call("STRLEN", {kA}), 5u);
  EXPECT_EQ(call("STRLEN", {kB}), 0u);
  put("ab", "cde");
  EXPECT_EQ(call("strcat", {kA, kB}), kA);
  EXPECT_EQ(area(kA, 7), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 0, kFill}));
  put("zzzzzz", "cd");
  EXPECT_EQ(call("strcpy", {kA, kB}), kA);
  // The 'z' at index 3 shows that strcpy stops after the NUL, without padding.
  EXPECT_EQ(area(kA, 4), (std::vector<std::uint8_t>{'c', 'd', 0, 'z'}));
}

TEST_F(StringsTest, MemsetAndMemcpyCounts) {
  put("abcdefgh");
  // Starting at kA + 1 leaves a neighbour on each side, 'a' and 'e', to show a write outside the
  // three bytes.
  EXPECT_EQ(call("MEMSET", {kA + 1, 0xAA, 3}), kA + 1);
  EXPECT_EQ(area(kA, 6), (std::vector<std::uint8_t>{'a', 0xAA, 0xAA, 0xAA, 'e', 'f'}));
  // Taken as unsigned, the negative counts would be huge, so the functions must treat them as
  // signed.
  for (int n : {0, -1, -2147483647 - 1}) {
    put("abcdefgh", "12345678");
    EXPECT_EQ(call("MEMSET", {kA, 'x', u(n)}), kA) << n;
    EXPECT_EQ(call("MEMCPY", {kA, kB, u(n)}), kA) << n;
    EXPECT_EQ(text_at(kA), "abcdefgh") << "count " << n << " touches nothing";
  }
  put("abcdefgh", "12345678");
  EXPECT_EQ(call("MEMCPY", {kA + 2, kB, 3}), kA + 2);
  EXPECT_EQ(text_at(kA), "ab123fgh");
}

// Copying upward one byte at a time repeats the first bytes of an overlapping
// source that lies below the destination.
TEST_F(StringsTest, MemcpyOverlapRepeatsTheSource) {
  // The 'a' written to index 1 is the next byte read, and so on up to index 4. That overwrites the
  // NUL, so area() is compared, not text_at().
  put("abcd");
  call("MEMCPY", {kA + 1, kA, 4});
  EXPECT_EQ(area(kA, 5), bytes("aaaaa"));
  put("abcdef");
  // Each source byte is read before it is overwritten; "cdef" lands at 0 to 3 and the old "ef"
  // stays at 4 and 5.
  call("MEMCPY", {kA, kA + 2, 4});  // destination below: an ordinary move
  EXPECT_EQ(text_at(kA), "cdefef");
}

}  // namespace
}  // namespace fwtest
