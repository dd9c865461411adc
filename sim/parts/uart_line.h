// The asynchronous serial line at bit level, for the parts that talk on it
// (the console, the uart part): one encoder and one decoder.
//
// A frame: a start bit (space), 5 to 8 data bits LSB first, an optional
// parity bit, 1 or 2 stop bits (mark). Mark is the high level, space the
// low one; an inverted line swaps them (idle low), as a direct RS-232 level
// without a line driver would.
//
// UartEncoder drives a push-pull handle frame by frame from a queue. Every
// bit boundary is computed from the frame's start in picoseconds
// (start + k x 1 s / baud), so bit times never accumulate rounding; queued
// bytes follow back to back (plus a configurable gap).
//
// UartDecoder listens to a net as a 16550-style receiver does: an edge to
// space on an idle line starts a frame; the start bit is checked at its
// middle (a shorter pulse is ignored), then each bit is sampled at its
// middle at the decoder's own rate, and only the first stop bit is
// checked. A space there is a framing error: the byte is still delivered,
// flagged, and the decoder waits for the line to return to mark before it
// looks for the next start bit (so a line held at space, a break, gives one
// byte, not a stream).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "parts/part.h"

namespace sim {

struct LineFormat {
  enum class Parity { None, Odd, Even };
  std::uint32_t baud = 19200;
  unsigned data_bits = 8;  // 5 to 8
  Parity parity = Parity::None;
  unsigned stop_bits = 1;  // 1 or 2
  bool inverted = false;   // idle low, start bit high
};

// std::invalid_argument "WHO: ..." for a rate of 0, data bits outside 5..8
// or stop bits other than 1 and 2.
void validate_line_format(const LineFormat& f, const std::string& who);

class UartEncoder {
 public:
  // `line` must be a PushPull handle that outlives the encoder.
  UartEncoder(const PartContext& ctx, PinHandle& line, const LineFormat& format);

  // Changes the format from the next frame on.
  void set_format(const LineFormat& f) { format_ = f; }
  const LineFormat& format() const { return format_; }
  // Idle line time between queued frames.
  void set_byte_gap(Time gap) { gap_ = gap; }
  // While held, no new frame starts (the one on the line finishes).
  void hold(bool held);

  // Queues bytes; the first starts now if the line is free.
  void send(std::string_view bytes);
  // Drives the idle level.
  void idle();
  // Drops the frame on the line (the line goes idle) and, with
  // `drop_queue`, the queued bytes.
  void reset(bool drop_queue);

  bool busy() const { return active_ || !queue_.empty(); }
  bool frame_active() const { return active_; }
  std::size_t queued() const { return queue_.size(); }
  std::uint64_t frames_sent() const { return sent_; }
  // Told at the end of each frame's last stop bit.
  void on_frame_done(std::function<void()> cb) { done_cb_ = std::move(cb); }

 private:
  void maybe_start(Time at);
  void begin_frame(Time at);
  void next_bit();
  Time boundary(unsigned k) const { return start_ + static_cast<Time>(k) * kSecond / baud_; }
  void put(bool mark) { line_.set(mark != format_.inverted); }

  PartContext ctx_;
  PinHandle& line_;
  LineFormat format_;
  OwnedEvents events_;
  Time gap_ = 0;
  bool held_ = false;
  std::deque<std::uint8_t> queue_;
  bool active_ = false;
  static constexpr unsigned kMaxFrameBits = 12;  // start, 8 data, parity, 2 stop
  bool bits_[kMaxFrameBits] = {};
  unsigned nbits_ = 0;
  unsigned bit_ = 0;
  Time start_ = 0;
  std::uint32_t baud_ = 1;
  Scheduler::EventId event_ = Scheduler::kNoEvent;
  std::uint64_t sent_ = 0;
  std::function<void()> done_cb_;
};

class UartDecoder {
 public:
  struct Byte {
    std::uint8_t value;
    bool framing_error;
    bool parity_error;
    Time time;  // the middle of the stop bit, when a UART would have it
  };
  using ByteListener = std::function<void(const Byte&)>;

  // Listens to `line` (any role; it must outlive the decoder).
  UartDecoder(const PartContext& ctx, PinHandle& line, const LineFormat& format, ByteListener on_byte);

  // Changes the format from the next frame on.
  void set_format(const LineFormat& f) { format_ = f; }
  const LineFormat& format() const { return format_; }
  // Drops a frame in progress.
  void reset();

  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t framing_errors() const { return framing_errors_; }
  std::uint64_t parity_errors() const { return parity_errors_; }

 private:
  enum class State { Idle, Frame, WaitMark };
  bool mark() const { return line_.level() != format_.inverted; }
  void edge(Time t);
  void sample();
  Time sample_time(unsigned k) const {
    return start_ + static_cast<Time>(2 * k + 1) * kSecond / (2 * static_cast<Time>(baud_));
  }

  PartContext ctx_;
  PinHandle& line_;
  LineFormat format_;
  ByteListener on_byte_;
  OwnedEvents events_;
  Connection edge_;
  State state_ = State::Idle;
  Time start_ = 0;
  std::uint32_t baud_ = 1;
  LineFormat frame_format_;
  unsigned k_ = 0;  // next sample: 0 start, 1..n data, then parity, then stop
  unsigned data_ = 0;
  unsigned ones_ = 0;
  bool parity_bad_ = false;
  Scheduler::EventId event_ = Scheduler::kNoEvent;
  std::uint64_t bytes_ = 0;
  std::uint64_t framing_errors_ = 0;
  std::uint64_t parity_errors_ = 0;
};

}  // namespace sim
