/*
 * Models the port as two words, the output latches and the directions, which every accepted write
 * passes on to the pins through apply(). IO0PIN reads come from the resolved nets instead, so they
 * can differ from the latch.
 */
#include "peripherals/gpio.h"

namespace sim {

namespace {
// Register offsets.
constexpr std::uint32_t kIO0PIN = 0x00;
constexpr std::uint32_t kIO0SET = 0x04;
constexpr std::uint32_t kIO0DIR = 0x08;
constexpr std::uint32_t kIO0CLR = 0x0C;
}  // namespace

Gpio::Gpio(Context& ctx) : Peripheral(ctx, "GPIO", kBase, kSize) {}

void Gpio::reset() {
  latch_ = 0;
  dir_ = 0;
  // Without this the pins would keep the levels driven before the reset.
  apply();
}

std::uint32_t Gpio::read(std::uint32_t offset) {
  switch (offset) {
    case kIO0PIN:
      return ctx_.pins.levels();
    case kIO0SET:
      return latch_;  // reads the output latches
    case kIO0DIR:
      return dir_;
    case kIO0CLR:
      return unimplemented_read(offset, "IO0CLR");  // write-only
    default:
      return unimplemented_read(offset);
  }
}

bool Gpio::peek(std::uint32_t offset, std::uint64_t, Peek& out) const {
  switch (offset) {
    case kIO0PIN:
      out.value = ctx_.pins.levels();
      break;
    case kIO0SET:
      out.value = latch_;
      break;
    case kIO0DIR:
      out.value = dir_;
      break;
    default:
      // Left to read(), which reports the access; peek() itself reports nothing.
      return false;
  }
  out.stable_until = kForever;
  return true;
}

void Gpio::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kIO0PIN:
      // Writing IO0PIN sets the latches directly.
      latch_ = value;
      break;
    case kIO0SET:
      latch_ |= value;
      break;
    case kIO0DIR:
      dir_ = value;
      break;
    case kIO0CLR:
      // Ones clear and zeros leave alone: latch 0x3F written with 0x05 becomes 0x3A.
      latch_ &= ~value;
      break;
    default:
      unimplemented_write(offset);
      return;
  }
  apply();
}

}  // namespace sim
