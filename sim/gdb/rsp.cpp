#include "gdb/rsp.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace sim::gdb {

namespace {
constexpr char kInterrupt = 0x03;
constexpr char kEscape = '}';
constexpr std::uint8_t kEscapeXor = 0x20;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

RspConnection::~RspConnection() {
  if (fd_ >= 0) ::close(fd_);
}

int RspConnection::read_byte(bool wait) {
  if (!pending_.empty()) {
    const int c = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return c;
  }
  if (closed_) return -1;
  if (!wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return -1;
  }
  for (;;) {
    unsigned char c;
    const ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) {
      if (!wait) return -1;
      continue;
    }
    closed_ = true;
    return -1;
  }
}

std::optional<std::string> RspConnection::receive() {
  for (;;) {
    int c = read_byte(true);
    if (c < 0) return std::nullopt;
    if (c == kInterrupt) return std::string(1, kInterrupt);
    if (c == '-' && !last_sent_.empty()) {  // GDB asks for the last packet again
      const std::string again = last_sent_;
      ::write(fd_, again.data(), again.size());
      continue;
    }
    if (c != '$') continue;  // acknowledgements and noise
    std::string data;
    unsigned sum = 0;
    while ((c = read_byte(true)) >= 0 && c != '#') {
      data.push_back(static_cast<char>(c));
      sum += static_cast<unsigned>(c);
    }
    if (c < 0) return std::nullopt;
    const int h = read_byte(true), l = read_byte(true);
    if (h < 0 || l < 0) return std::nullopt;
    const int given = hex_value(static_cast<char>(h)) * 16 + hex_value(static_cast<char>(l));
    if (!no_ack_) {
      const char ack = given == static_cast<int>(sum & 0xFF) ? '+' : '-';
      if (::write(fd_, &ack, 1) != 1) closed_ = true;
      if (ack == '-') continue;
    }
    return data;
  }
}

void RspConnection::send(const std::string& data) {
  unsigned sum = 0;
  for (char c : data) sum += static_cast<unsigned char>(c);
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  last_sent_ = "$" + data + tail;
  std::size_t off = 0;
  while (off < last_sent_.size()) {
    const ssize_t n = ::write(fd_, last_sent_.data() + off, last_sent_.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

bool RspConnection::interrupt_requested() {
  for (;;) {
    const int c = read_byte(false);
    if (c < 0) return false;
    if (c == kInterrupt) return true;
    if (c == '+' || c == '-') continue;
    pending_.push_back(static_cast<char>(c));
    return false;
  }
}

std::string to_hex(const std::uint8_t* data, std::size_t n) {
  static const char* const kDigits = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}
std::string to_hex(const std::string& s) { return to_hex(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

std::string hex32_le(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return to_hex(b, 4);
}

std::optional<std::vector<std::uint8_t>> from_hex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int h = hex_value(hex[i]), l = hex_value(hex[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(h * 16 + l));
  }
  return out;
}

std::optional<std::uint32_t> parse_hex(const std::string& s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

std::vector<std::uint8_t> unescape_binary(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == kEscape && i + 1 < s.size())
      out.push_back(static_cast<std::uint8_t>(s[++i]) ^ kEscapeXor);
    else
      out.push_back(static_cast<std::uint8_t>(s[i]));
  }
  return out;
}

}  // namespace sim::gdb
