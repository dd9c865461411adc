// A bounded queue of bytes waiting for a slow reader (a pty nobody reads):
// once full, the oldest bytes make room for the newest. Adding and taking
// cost what is added or taken, never the size of what waits.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <memory>

namespace sim {

class ByteRing {
 public:
  // The storage is not written until bytes come: its pages cost nothing
  // before they are used (a run that writes little never touches most).
  explicit ByteRing(std::size_t capacity)
      : buf_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

  // Adds `bytes`; returns how many older bytes (or of these) were dropped
  // to make room.
  std::size_t push(std::string_view bytes) {
    const std::size_t cap = capacity_;
    std::size_t dropped = 0;
    if (bytes.size() >= cap) {
      // Only the newest `cap` bytes can stay.
      dropped = size_ + bytes.size() - cap;
      bytes.remove_prefix(bytes.size() - cap);
      head_ = 0;
      size_ = 0;
    } else if (size_ + bytes.size() > cap) {
      dropped = size_ + bytes.size() - cap;
      consume(dropped);
    }
    std::size_t tail = (head_ + size_) % cap;
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), cap - tail);
      std::memcpy(buf_.get() + tail, bytes.data(), n);
      bytes.remove_prefix(n);
      size_ += n;
      tail = (tail + n) % cap;
    }
    return dropped;
  }
  // The oldest bytes that lie in one piece (for one write()).
  std::string_view front() const { return std::string_view(buf_.get() + head_, std::min(size_, capacity_ - head_)); }
  // Removes the `n` oldest bytes.
  void consume(std::size_t n) {
    n = std::min(n, size_);
    head_ = (head_ + n) % capacity_;
    size_ -= n;
    if (size_ == 0) head_ = 0;
  }

 private:
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_;
  std::size_t head_ = 0, size_ = 0;
};

}  // namespace sim
