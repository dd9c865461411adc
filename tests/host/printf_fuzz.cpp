// libFuzzer target for the formatted-output module (host build, kx_ names).
//
// Input: a format (bytes up to the first NUL, at most 64), then the bytes
// that make the values, taken in the order the format consumes them: 4 bytes
// (little-endian) for an int; for a string, one byte that is 0xFF for a null
// pointer or else gives a length 0..15, then that many bytes.
//
// Each input is checked three ways:
//  - against an independent model of the formatting rules written here;
//  - console output, buffer output and count-only output agree, and the
//    buffer is exactly count + 1 bytes (AddressSanitizer catches overruns);
//  - where a format uses only what the C library formats the same way, the
//    host snprintf gives the same text.
//
// Not part of the normal test run: build the printf_fuzz target and run it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
int kx_putchar(int c);
int kx_puts(char *s);
int kx_printf(const char *format, ...);
int kx_sprintf(char *out, const char *format, ...);
void uart0Putch(char ch);
}

namespace {
std::string g_console;
}  // namespace

extern "C" void uart0Putch(char ch) { g_console.push_back(ch); }

namespace {

constexpr std::size_t kMaxFormat = 64;
constexpr std::size_t kMaxArgs = 6;
constexpr int kMaxWidth = 300;

struct Arg {
  bool is_str;
  int i;
  const char *s;
};

// What the model found in the format.
struct Parsed {
  std::string text;       // expected output, filled once values are known
  std::vector<bool> str;  // kind of each consumed value (true: string)
  bool too_big = false;   // too many values or too wide a field
  bool like_libc = true;  // every piece formats the same in the C library
};

std::string fill(const std::string &t, int width, int pad) {
  if (width <= 0 || static_cast<int>(t.size()) >= width) {
    return t;
  }
  const std::string f(width - t.size(), (pad & 2) ? '0' : ' ');
  return (pad & 1) ? t + f : f + t;
}

std::string digits(std::uint32_t u, unsigned base, char letbase) {
  if (u == 0) {
    return "0";
  }
  std::string d;
  for (; u != 0; u /= base) {
    const unsigned t = u % base;
    d.insert(d.begin(), static_cast<char>(t < 10 ? '0' + t : letbase + t - 10));
  }
  return d;
}

// Walks the format. With args null it only records the kinds of the values
// consumed; with args it produces the expected text.
void model(const std::string &fmt, const std::vector<Arg> *args, Parsed &p) {
  std::size_t k = 0;
  auto next = [&]() -> const Arg * {
    const std::size_t at = k++;
    return (args != nullptr) ? &(*args)[at] : nullptr;
  };
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c != '%') {
      p.text += c;
      continue;
    }
    if (++i == fmt.size()) {
      p.like_libc = false;
      break;
    }
    if (fmt[i] == '%') {
      p.text += '%';
      continue;
    }
    int pad = 0;
    long width = 0;
    if (fmt[i] == '-') {
      pad = 1;
      ++i;
    }
    while (i < fmt.size() && fmt[i] == '0') {
      pad |= 2;
      ++i;
    }
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      width = width * 10 + (fmt[i] - '0');
      if (width > kMaxWidth) {
        p.too_big = true;
        return;
      }
      ++i;
    }
    if (i == fmt.size()) {
      p.like_libc = false;
      break;
    }
    const char conv = fmt[i];
    const bool known = std::strchr("sduxXc", conv) != nullptr;
    if (!known) {
      p.like_libc = false;
      continue;
    }
    if (k == kMaxArgs) {
      p.too_big = true;
      return;
    }
    if (pad == 3) {
      p.like_libc = false;  // the C library lets '-' override '0'
    }
    if (args == nullptr) {
      p.str.push_back(conv == 's');
      next();
      if ((conv == 's' || conv == 'c') && (pad & 2)) {
        p.like_libc = false;
      }
      continue;
    }
    const Arg *a = next();
    const int w = static_cast<int>(width);
    switch (conv) {
      case 's':
        if (a->s == nullptr) {
          p.like_libc = false;
        }
        p.text += fill(a->s != nullptr ? a->s : "(null)", w, pad);
        break;
      case 'c': {
        const char ch = static_cast<char>(a->i & 0xFF);
        if (ch == '\0') {
          p.like_libc = false;
        }
        p.text += fill(ch != '\0' ? std::string(1, ch) : std::string(), w, pad);
        break;
      }
      case 'd': {
        const bool neg = a->i < 0;
        const std::uint32_t mag = neg ? 0u - static_cast<std::uint32_t>(a->i) : static_cast<std::uint32_t>(a->i);
        const std::string d = digits(mag, 10, 'a');
        if (neg && w != 0 && (pad & 2)) {
          p.text += '-' + fill(d, w - 1, pad);
        } else {
          p.text += fill(neg ? '-' + d : d, w, pad);
        }
        break;
      }
      default: {
        const unsigned base = (conv == 'u') ? 10 : 16;
        const char letbase = (conv == 'X') ? 'A' : 'a';
        p.text += fill(digits(static_cast<std::uint32_t>(a->i), base, letbase), w, pad);
        break;
      }
    }
  }
}

template <typename F, typename... A>
int call_with(F &&f, const std::vector<Arg> &args, std::size_t k, A... a) {
  if constexpr (sizeof...(A) >= kMaxArgs) {
    return f(a...);
  } else {
    if (k == args.size()) {
      return f(a...);
    }
    if (args[k].is_str) {
      return call_with(f, args, k + 1, a..., args[k].s);
    }
    return call_with(f, args, k + 1, a..., args[k].i);
  }
}

[[noreturn]] void fail(const char *what, const std::string &fmt) {
  std::fprintf(stderr, "printf_fuzz: %s for format [", what);
  std::fwrite(fmt.data(), 1, fmt.size(), stderr);
  std::fprintf(stderr, "]\n");
  std::abort();
}

}  // namespace

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::size_t pos = 0;
  std::string fmt;
  while (pos < size && data[pos] != 0 && fmt.size() < kMaxFormat) {
    fmt.push_back(static_cast<char>(data[pos++]));
  }
  if (pos < size && data[pos] == 0) {
    ++pos;
  }

  Parsed kinds;
  model(fmt, nullptr, kinds);
  if (kinds.too_big) {
    return -1;
  }

  // Values, in the order the format consumes them.
  std::vector<std::string> strings;
  strings.reserve(kMaxArgs);
  std::vector<Arg> args;
  auto byte = [&]() -> std::uint8_t { return pos < size ? data[pos++] : 0; };
  for (const bool is_str : kinds.str) {
    if (!is_str) {
      std::uint32_t v = 0;
      for (int b = 0; b < 4; ++b) {
        v |= static_cast<std::uint32_t>(byte()) << (8 * b);
      }
      args.push_back({false, static_cast<int>(v), nullptr});
      continue;
    }
    const std::uint8_t head = byte();
    if (head == 0xFF) {
      args.push_back({true, 0, nullptr});
      continue;
    }
    std::string s;
    for (int n = head % 16; n > 0 && pos < size && data[pos] != 0; --n) {
      s.push_back(static_cast<char>(byte()));
    }
    strings.push_back(s);
    args.push_back({true, 0, strings.back().c_str()});
  }

  Parsed want;
  model(fmt, &args, want);
  const std::string &expected = want.text;
  const int count = static_cast<int>(expected.size());
  const char *f = fmt.c_str();

  // Into a buffer of exactly count + 1 bytes.
  std::vector<char> buf(expected.size() + 1, '\x5A');
  g_console.clear();
  const int n_buf = call_with([&](auto... a) { return kx_sprintf(buf.data(), f, a...); }, args, 0);
  if (n_buf != count || std::memcmp(buf.data(), expected.data(), expected.size()) != 0 || buf.back() != '\0') {
    fail("sprintf differs from the model", fmt);
  }
  if (!g_console.empty()) {
    fail("sprintf wrote to the console", fmt);
  }

  // To the console.
  const int n_con = call_with([&](auto... a) { return kx_printf(f, a...); }, args, 0);
  if (n_con != count || g_console != expected) {
    fail("printf differs from the model", fmt);
  }

  // Count only.
  g_console.clear();
  const int n_null = call_with([&](auto... a) { return kx_sprintf(nullptr, f, a...); }, args, 0);
  if (n_null != count || !g_console.empty()) {
    fail("count-only sprintf differs", fmt);
  }

  // The C library, where it formats the same.
  if (kinds.like_libc && want.like_libc) {
    std::vector<char> ref(expected.size() + 1);
    const int n_ref = call_with([&](auto... a) { return std::snprintf(ref.data(), ref.size(), f, a...); }, args, 0);
    if (n_ref != count || std::memcmp(ref.data(), expected.data(), expected.size()) != 0) {
      fail("the C library disagrees", fmt);
    }
  }

  // puts of the format text as a string.
  g_console.clear();
  const int last = kx_puts(fmt.data());
  if (g_console != fmt || last != (fmt.empty() ? 0 : static_cast<std::uint8_t>(fmt.back()))) {
    fail("puts differs", fmt);
  }
  return 0;
}
