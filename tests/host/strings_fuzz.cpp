// Fuzz target for the string, memory and number helpers (host build: the
// string functions carry a kx_ prefix; do_str2num and the byte loops of
// STRLEN, MEMSET and MEMCPY keep their names).
//
// Input: byte 0 is a flag/character byte (useHex, the character to search
// for, the fill byte; bit 7 also picks an extreme count), byte 1 a signed
// count, then two texts separated by a NUL. Every text and every destination
// is a heap block of exactly the size the function may touch, so
// AddressSanitizer catches any byte read or written beyond it; each result
// is compared with a reference model written here from the rules.
//
// Linked into libFuzzer (strings_fuzz) and into the host test, which feeds
// it a fixed, seeded set of inputs.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kx_memory.h"

#include "kx_string_host.h"

extern "C" {
int do_str2num(char *str, char useHex);
int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
}

namespace {

[[noreturn]] void fail(const char *what, const std::string &a, const std::string &b = "") {
  std::fprintf(stderr, "strings_fuzz: %s (text 1 has %zu bytes, text 2 %zu)\n", what, a.size(), b.size());
  std::abort();
}

// A heap copy of t with its NUL and nothing more, plus `room` bytes after it.
std::unique_ptr<char[]> block(const std::string &t, std::size_t room = 0) {
  std::unique_ptr<char[]> p(new char[t.size() + 1 + room]);
  std::memcpy(p.get(), t.c_str(), t.size() + 1);
  return p;
}

unsigned byte(char c) { return static_cast<unsigned char>(c); }

// do_str2num from its rules: '$' switches to base 16, '-' marks the result
// negative, digits of the current base accumulate modulo 2^32, and once a
// digit has been seen the first other byte ends the scan.
int ref_str2num(const std::string &t, bool hex) {
  std::uint64_t value = 0;
  bool seen = false;
  bool minus = false;
  for (char ch : t) {
    const unsigned c = byte(ch);
    int digit = -1;
    if (c == '$') {
      hex = true;
      continue;
    }
    if (c == '-') {
      minus = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<int>(c - '0');
    } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      digit = static_cast<int>((c | 0x20) - 'a' + 10);
    }
    if (digit < 0) {
      if (seen) break;
      continue;
    }
    value = (value * (hex ? 16 : 10) + static_cast<unsigned>(digit)) % (std::uint64_t{1} << 32);
    seen = true;
  }
  const std::uint32_t v = static_cast<std::uint32_t>(value);
  return static_cast<int>(minus ? 0u - v : v);
}

// First difference of a and b within `limit` bytes (negative: none), as
// unsigned bytes; 0 when none before both end.
int ref_compare(const std::string &a, const std::string &b, long long limit) {
  for (std::size_t i = 0; limit < 0 || static_cast<long long>(i) < limit; ++i) {
    const unsigned x = i < a.size() ? byte(a[i]) : 0;
    const unsigned y = i < b.size() ? byte(b[i]) : 0;
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (x == 0) return 0;
  }
  return 0;
}

void check_search(const std::string &s1, const std::string &s2, std::uint8_t c) {
  auto a = block(s1);
  auto b = block(s2);
  // strchr / strrchr: an argument with the wanted low byte and junk above.
  const int arg = c | 0x5A00;
  const std::size_t first = c == 0 ? std::string::npos : s1.find(static_cast<char>(c));
  const std::size_t last = c == 0 ? std::string::npos : s1.rfind(static_cast<char>(c));
  char *r = kx_strchr(a.get(), arg);
  if (r != (first == std::string::npos ? nullptr : a.get() + first)) fail("strchr", s1);
  r = kx_strrchr(a.get(), arg);
  if (r != (last == std::string::npos ? nullptr : a.get() + last)) fail("strrchr", s1);
  // strstr finds what std::string::find finds (an empty text at 0).
  const std::size_t at = s1.find(s2);
  if (kx_strstr(a.get(), b.get()) != (at == std::string::npos ? nullptr : a.get() + at)) fail("strstr", s1, s2);
  if (kx_strcspn(a.get(), b.get()) != static_cast<int>(std::min(s1.find_first_of(s2), s1.size())))
    fail("strcspn", s1, s2);
  if (kx_strlen(a.get()) != static_cast<int>(s1.size()) || kx::str_length(a.get()) != static_cast<int>(s1.size()))
    fail("strlen / STRLEN", s1);
}

void check_compare(const std::string &s1, const std::string &s2, int n) {
  auto a = block(s1);
  auto b = block(s2);
  if (kx_strcmp(a.get(), b.get()) != ref_compare(s1, s2, -1)) fail("strcmp", s1, s2);
  if (kx_strncmp(a.get(), b.get(), n) != ref_compare(s1, s2, n)) fail("strncmp", s1, s2);
}

void check_copy(const std::string &s1, const std::string &s2, int n) {
  {
    auto d = block(s1, s2.size());
    auto b = block(s2);
    if (kx_strcat(d.get(), b.get()) != d.get() || std::string(d.get()) != s1 + s2) fail("strcat", s1, s2);
  }
  {
    // strncat: at most n bytes of s2 (all for n < 0); n = 0 writes nothing.
    const std::size_t take = n < 0 ? s2.size() : std::min<std::size_t>(s2.size(), static_cast<std::size_t>(n));
    auto d = block(s1, take);
    auto b = block(s2);
    if (kx_strncat(d.get(), b.get(), n) != d.get() || std::string(d.get()) != s1 + s2.substr(0, take))
      fail("strncat", s1, s2);
  }
  {
    std::unique_ptr<char[]> d(new char[s2.size() + 1]);
    auto b = block(s2);
    if (kx_strcpy(d.get(), b.get()) != d.get() || std::memcmp(d.get(), b.get(), s2.size() + 1) != 0) fail("strcpy", s2);
  }
  {
    // strncpy into exactly `count` bytes (none for a count of 0 or less).
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::unique_ptr<char[]> d(new char[count + 1]);
    d[count] = '\x5A';  // a guard byte inside the block: must stay
    auto b = block(s2);
    if (kx_strncpy(d.get(), b.get(), n) != d.get()) fail("strncpy result", s2);
    for (std::size_t i = 0; i < count; ++i)
      if (d[i] != (i < s2.size() ? s2[i] : '\0')) fail("strncpy bytes", s2);
    if (d[count] != '\x5A') fail("strncpy wrote past count", s2);
  }
}

void check_memory(const std::string &s1, const std::string &s2, int n, std::uint8_t c) {
  const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
  {
    std::unique_ptr<char[]> d(new char[len + 1]);
    d[len] = '\x5A';
    if (kx::mem_fill(d.get(), static_cast<char>(c), n) != d.get()) fail("MEMSET result", s1);
    for (std::size_t i = 0; i < len; ++i)
      if (byte(d[i]) != c) fail("MEMSET bytes", s1);
    if (d[len] != '\x5A') fail("MEMSET wrote past its count", s1);
  }
  {
    std::string src = s2;
    src.resize(len, 'q');
    std::unique_ptr<char[]> d(new char[len + 1]);
    d[len] = '\x5A';
    auto b = block(src);
    if (kx::mem_copy_up(d.get(), b.get(), n) != d.get() || std::memcmp(d.get(), b.get(), len) != 0 || d[len] != '\x5A')
      fail("MEMCPY", s2);
  }
  if (!s1.empty()) {
    // Overlap within one block: the copy runs upward byte by byte.
    const std::size_t shift = c % s1.size();
    const std::size_t count = std::min(len, s1.size() - shift);
    auto buf = block(s1);
    std::string want = s1;
    for (std::size_t i = 0; i < count; ++i) want[shift + i] = want[i];
    kx::mem_copy_up(buf.get() + shift, buf.get(), static_cast<int>(count));
    if (std::string(buf.get(), s1.size()) != want) fail("MEMCPY overlap", s1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  int n = static_cast<std::int8_t>(data[1]);
  // Extreme counts now and then; only the functions that must touch
  // nothing for them get them (negative), or bound their work by the
  // texts (strncmp, strncat).
  const bool extreme = (flags & 0x80) != 0;
  const std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
  const std::size_t cut = rest.find('\0');
  const std::string s1 = rest.substr(0, cut);
  std::string s2 = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  s2 = s2.substr(0, s2.find('\0'));

  {
    auto a = block(s1);
    const char hex = static_cast<char>(flags & 0x41);
    if (do_str2num(a.get(), hex) != ref_str2num(s1, hex != 0)) fail("do_str2num", s1);
  }
  check_search(s1, s2, flags);
  check_compare(s1, s2, extreme ? (n < 0 ? INT_MIN : INT_MAX) : n);
  check_copy(s1, s2, extreme && n < 0 ? INT_MIN : n);
  check_memory(s1, s2, extreme && n < 0 ? INT_MIN : n, flags);
  return 0;
}
