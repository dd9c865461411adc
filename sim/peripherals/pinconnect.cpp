/*
 * Keeps two pin-select words and pushes their two-bit fields to ctx_.pins on each write and on
 * reset, so the pin functions follow the registers at once.
 */
#include "peripherals/pinconnect.h"

namespace sim {

namespace {
// Register offsets.
constexpr std::uint32_t kPINSEL0 = 0x00;
constexpr std::uint32_t kPINSEL1 = 0x04;

constexpr unsigned kPinsPerRegister = 16;
constexpr unsigned kFieldBits = 2;
constexpr std::uint32_t kFieldMask = 0x3;
constexpr unsigned kFirstPinPinsel0 = 0;
constexpr unsigned kFirstPinPinsel1 = kPinsPerRegister;
}  // namespace

PinConnect::PinConnect(Context& ctx) : Peripheral(ctx, "PinConnect", kBase, kSize) {}

void PinConnect::reset() {
  pinsel0_ = 0;
  pinsel1_ = 0;
  // Clearing the words alone would leave the pins on their old functions.
  apply(kFirstPinPinsel0, pinsel0_);
  apply(kFirstPinPinsel1, pinsel1_);
}

void PinConnect::apply(unsigned first_pin, std::uint32_t value) {
  // Bits 2i+1:2i belong to pin first_pin + i. Writing 0x30 to PINSEL1 gives function 3 at i = 2,
  // which is pin 18, and function 0 to the other fifteen.
  for (unsigned i = 0; i < kPinsPerRegister; ++i)
    ctx_.pins.set_function(static_cast<int>(first_pin + i), (value >> (i * kFieldBits)) & kFieldMask);
}

std::uint32_t PinConnect::read(std::uint32_t offset) {
  switch (offset) {
    case kPINSEL0:
      return pinsel0_;
    case kPINSEL1:
      return pinsel1_;
    default:
      return unimplemented_read(offset);
  }
}

void PinConnect::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kPINSEL0:
      pinsel0_ = value;
      apply(kFirstPinPinsel0, value);
      break;
    case kPINSEL1:
      pinsel1_ = value;
      apply(kFirstPinPinsel1, value);
      break;
    default:
      unimplemented_write(offset);
      break;
  }
}

}  // namespace sim
