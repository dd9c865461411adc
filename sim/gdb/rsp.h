// The framing of GDB's remote serial protocol on a connected socket:
// "$data#checksum" packets with '+' acknowledgements, the out-of-band
// interrupt byte 0x03, and the hex and binary encodings the packets use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim::gdb {

// The longest packet the stub takes ("$", data, "#", checksum), as it
// advertises in qSupported's PacketSize.
inline constexpr std::size_t kPacketSize = 0x4000;

class RspConnection {
 public:
  explicit RspConnection(int fd) : fd_(fd) {}
  ~RspConnection();
  RspConnection(const RspConnection&) = delete;
  RspConnection& operator=(const RspConnection&) = delete;

  // The next packet's data, waiting for it; nullopt when GDB has closed
  // the connection, or when a packet runs past kPacketSize without its end
  // (the peer is dropped then: error() says why). An interrupt byte seen
  // meanwhile is returned as "\x03".
  std::optional<std::string> receive();
  void send(const std::string& data);
  // Without waiting: true when GDB has sent the interrupt byte (other
  // bytes waiting are kept for receive()). Sets closed() at end of file.
  bool interrupt_requested();
  bool closed() const { return closed_; }
  // Why the stub dropped the connection ("" when GDB closed it).
  const std::string& error() const { return error_; }
  void set_no_ack(bool on) { no_ack_ = on; }

 private:
  static constexpr std::size_t kReadBlock = 4096;
  int read_byte(bool wait);  // -1 when none (no wait) or at the end
  bool fill(bool wait);      // reads what has come, up to a block
  int fd_;
  bool closed_ = false;
  bool no_ack_ = false;
  std::string error_;
  char in_[kReadBlock];  // read ahead: in_[in_at_, in_end_)
  std::size_t in_at_ = 0, in_end_ = 0;
  std::string last_sent_;
};

std::string to_hex(const std::uint8_t* data, std::size_t n);
std::string to_hex(const std::string& s);
std::string hex32_le(std::uint32_t v);  // a register: 8 hex digits, target byte order
std::optional<std::vector<std::uint8_t>> from_hex(const std::string& hex);
std::optional<std::uint32_t> parse_hex(const std::string& s);
// The binary data of an 'X' packet with its '}' escapes resolved.
std::vector<std::uint8_t> unescape_binary(const std::string& s);

}  // namespace sim::gdb
