/*
 * Turns bytes into timed line levels and line levels back into bytes, both stepped by scheduler
 * events. In the encoder, maybe_start decides whether a frame may begin, begin_frame lays out its
 * bits, and next_bit walks through them and then asks for the next queued byte. The decoder is a
 * state machine: an edge takes it from idle into a frame, and a chain of samples carries it to the
 * stop bit. Both copy the baud rate when a frame starts.
 */
#include "parts/uart_line.h"

#include <stdexcept>

namespace sim {

namespace {
constexpr unsigned kMinDataBits = 5;
constexpr unsigned kMaxDataBits = 8;

bool parity_bit(LineFormat::Parity p, unsigned ones) {
  // Even parity makes the total of ones even, so three ones give a 1 here. Any other value counts
  // as odd, so callers rule out None first.
  return p == LineFormat::Parity::Even ? (ones & 1u) != 0 : (ones & 1u) == 0;
}
}  // namespace

void validate_line_format(const LineFormat& f, const std::string& who) {
  if (f.baud == 0) throw std::invalid_argument(who + ": baud rate must be above 0");
  if (f.data_bits < kMinDataBits || f.data_bits > kMaxDataBits)
    throw std::invalid_argument(who + ": data bits must be 5 to 8");
  if (f.stop_bits != 1 && f.stop_bits != 2) throw std::invalid_argument(who + ": stop bits must be 1 or 2");
}

// ---- Encoder ----------------------------------------------------------------

UartEncoder::UartEncoder(const PartContext& ctx, PinHandle& line, const LineFormat& format)
    : ctx_(ctx), line_(line), format_(format), events_(ctx.scheduler) {}

void UartEncoder::idle() { put(true); }

void UartEncoder::hold(bool held) {
  held_ = held;
  if (!held_) maybe_start(ctx_.clock.now());
}

void UartEncoder::send(std::string_view bytes) {
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  maybe_start(ctx_.clock.now());
}

void UartEncoder::reset(bool drop_queue) {
  // The one pending event is either the next bit boundary or a start waiting out a gap.
  events_.cancel(event_);
  active_ = false;
  if (drop_queue) queue_.clear();
  idle();
}

// Starts the next queued frame at `at` (now, or later after a gap) if the
// line is free. A start time a little in the past (an event run late) is
// kept as the frame's reference, so later boundaries stay exact.
void UartEncoder::maybe_start(Time at) {
  if (active_ || held_ || queue_.empty()) return;
  // Set even while the start is still waiting, so a send() during the gap only queues and cannot
  // cut it short.
  active_ = true;
  if (at > ctx_.clock.now()) {
    event_ = events_.at(at, [this, at] {
      event_ = Scheduler::kNoEvent;
      begin_frame(at);
    });
    return;
  }
  begin_frame(at);
}

void UartEncoder::begin_frame(Time at) {
  const LineFormat& f = format_;
  const unsigned byte = queue_.front();
  queue_.pop_front();
  unsigned n = 0, ones = 0;
  // For 0x41 with 8 data bits, no parity and 1 stop bit the array becomes 0, 1 0 0 0 0 0 1 0, 1:
  // ten bits.
  bits_[n++] = false;  // start bit
  for (unsigned i = 0; i < f.data_bits; ++i) {
    const bool b = (byte >> i) & 1u;
    ones += b;
    bits_[n++] = b;
  }
  if (f.parity != LineFormat::Parity::None) bits_[n++] = parity_bit(f.parity, ones);
  for (unsigned i = 0; i < f.stop_bits; ++i) bits_[n++] = true;
  nbits_ = n;
  bit_ = 0;
  start_ = at;
  baud_ = f.baud;
  put(bits_[0]);
  // At 9600 baud boundary(1) is 104166666 ps after the start and boundary(3) is 312500000, where
  // three rounded bits would give 312499998.
  event_ = events_.at(boundary(1), [this] { next_bit(); });
}

void UartEncoder::next_bit() {
  event_ = Scheduler::kNoEvent;
  if (++bit_ < nbits_) {
    put(bits_[bit_]);
    event_ = events_.at(boundary(bit_ + 1), [this] { next_bit(); });
    return;
  }
  // The line is at the stop level already; the next frame follows.
  active_ = false;
  ++sent_;
  // Taken before the callback, which may call send() and so start a frame that overwrites start_.
  // The maybe_start below then finds active_ set and does nothing.
  const Time end = boundary(nbits_);
  if (done_cb_) done_cb_();
  maybe_start(end + gap_);
}

// ---- Decoder ----------------------------------------------------------------

UartDecoder::UartDecoder(const PartContext& ctx, PinHandle& line, const LineFormat& format, ByteListener on_byte)
    : ctx_(ctx), line_(line), format_(format), on_byte_(std::move(on_byte)), events_(ctx.scheduler) {
  edge_ = line_.on_edge([this](Time t, bool) { edge(t); });
  // A line already at space has shown no start edge, so it must first return to mark.
  state_ = mark() ? State::Idle : State::WaitMark;
}

void UartDecoder::reset() {
  events_.cancel(event_);
  state_ = mark() ? State::Idle : State::WaitMark;
}

void UartDecoder::edge(Time t) {
  if (state_ == State::WaitMark) {
    if (mark()) state_ = State::Idle;
    return;
  }
  // Edges inside a frame are ignored; its bits come from the samples alone.
  if (state_ != State::Idle || mark()) return;
  state_ = State::Frame;
  start_ = t;
  frame_format_ = format_;
  baud_ = format_.baud;
  k_ = 0;
  data_ = 0;
  ones_ = 0;
  parity_bad_ = false;
  // Half a bit after the edge: 52083333 ps at 9600 baud.
  event_ = events_.at(sample_time(0), [this] { sample(); });
}

void UartDecoder::sample() {
  event_ = Scheduler::kNoEvent;
  const LineFormat& f = frame_format_;
  const bool bit = mark();
  const bool has_parity = f.parity != LineFormat::Parity::None;
  const unsigned parity_k = f.data_bits + 1;
  const unsigned stop_k = f.data_bits + 1 + (has_parity ? 1 : 0);
  if (k_ == 0) {
    if (bit) {  // not a start bit after all: a glitch
      state_ = State::Idle;
      return;
    }
  } else if (k_ <= f.data_bits) {
    if (bit) {
      data_ |= 1u << (k_ - 1);
      ++ones_;
    }
  } else if (has_parity && k_ == parity_k) {
    parity_bad_ = bit != parity_bit(f.parity, ones_);
  } else if (k_ == stop_k) {
    const Byte b{static_cast<std::uint8_t>(data_), !bit, parity_bad_, ctx_.clock.now()};
    ++bytes_;
    framing_errors_ += b.framing_error;
    parity_errors_ += b.parity_error;
    // Going idle in the middle of the stop bit leaves half a bit of room for a sender that runs
    // slightly fast.
    state_ = bit ? State::Idle : State::WaitMark;
    if (on_byte_) on_byte_(b);
    return;
  }
  ++k_;
  event_ = events_.at(sample_time(k_), [this] { sample(); });
}

}  // namespace sim
