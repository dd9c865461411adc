/*
 * Turns a socket's byte stream into checked packets and back, and converts the hex and binary
 * forms those packets carry. Reads go through one look-ahead buffer shared by receive() and
 * interrupt_requested(), so the two can be called in turn without losing the start of a packet.
 * End of file only sets closed_; the descriptor stays open until the destructor.
 */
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

// One system call reads what has come, up to a block (never a byte at a
// time); nothing is read while bytes are left.
bool RspConnection::fill(bool wait) {
  // Bytes read ahead are still handed out after closed_ is set, and the refill below may restart
  // at in_[0] because none are left.
  if (in_at_ < in_end_) return true;
  if (closed_) return false;
  in_at_ = in_end_ = 0;
  if (!wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, in_, sizeof in_);
    if (n > 0) {
      in_end_ = static_cast<std::size_t>(n);
      return true;
    }
    // A signal is not the end of the connection: a waiting caller retries, the other gets false
    // with closed_ left unset.
    if (n < 0 && errno == EINTR) {
      if (!wait) return false;
      continue;
    }
    closed_ = true;
    return false;
  }
}

int RspConnection::read_byte(bool wait) {
  if (!fill(wait)) return -1;
  // Without the cast a byte such as 0xFF could come out as -1, the value that means no byte.
  return static_cast<unsigned char>(in_[in_at_++]);
}

std::optional<std::string> RspConnection::receive() {
  // "$", the data, "#" and two checksum digits fit in kPacketSize.
  constexpr std::size_t kMaxData = kPacketSize - 4;
  for (;;) {
    int c = read_byte(true);
    if (c < 0) return std::nullopt;
    // Only between packets is 0x03 an interrupt; the data loop below keeps it as an ordinary byte.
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
      if (data.size() == kMaxData) {
        char why[96];
        std::snprintf(why, sizeof why, "a packet of more than %zu bytes (the PacketSize offered)", kPacketSize);
        error_ = why;
        closed_ = true;
        return std::nullopt;
      }
      data.push_back(static_cast<char>(c));
      sum += static_cast<unsigned>(c);
    }
    if (c < 0) return std::nullopt;
    const int h = read_byte(true), l = read_byte(true);
    if (h < 0 || l < 0) return std::nullopt;
    const int given = hex_value(static_cast<char>(h)) * 16 + hex_value(static_cast<char>(l));
    // The checksum digits are taken off the stream in either mode, but compared only while
    // acknowledgements are on; a mismatch drops the data and waits for the packet to come again.
    if (!no_ack_) {
      const char ack = given == static_cast<int>(sum & 0xFF) ? '+' : '-';
      if (::write(fd_, &ack, 1) != 1) closed_ = true;
      if (ack == '-') continue;
    }
    return data;
  }
}

// The sum of the data bytes modulo 256 follows '#': "OK" gives 0x4F + 0x4B = 0x9A and goes out as
// "$OK#9a". The whole frame is stored before writing, so receive() can repeat it on '-'.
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
  while (fill(false)) {
    const char c = in_[in_at_];
    if (c == kInterrupt) {
      ++in_at_;
      return true;
    }
    if (c != '+' && c != '-') return false;  // the start of a packet: left for receive()
    ++in_at_;
  }
  return false;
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

// Lowest byte first, whatever the host's order: 0x12345678 becomes "78563412".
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
    // The byte after '}' is the original XOR 0x20, so 7D 03 gives 23, the '#' that would otherwise
    // end the packet. A '}' with nothing after it stays as it is.
    if (s[i] == kEscape && i + 1 < s.size())
      out.push_back(static_cast<std::uint8_t>(s[++i]) ^ kEscapeXor);
    else
      out.push_back(static_cast<std::uint8_t>(s[i]));
  }
  return out;
}

}  // namespace sim::gdb
