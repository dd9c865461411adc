#include "peripherals/adc.h"

namespace sim {

namespace {
// Register offsets.
constexpr std::uint32_t kAD0CR = 0x00;
constexpr std::uint32_t kAD0GDR = 0x04;
constexpr std::uint32_t kAD0INTEN = 0x0C;
constexpr std::uint32_t kAD0DR0 = 0x10;  // AD0DR0..7, one word each
constexpr std::uint32_t kAD0DR7 = 0x2C;
constexpr std::uint32_t kAD0STAT = 0x30;
}  // namespace

Adc::Adc(Context& ctx) : Peripheral(ctx, "ADC", kBase, kSize) {}

void Adc::reset() { ad0stat_ = 0; }

std::uint32_t Adc::read(std::uint32_t offset) {
  switch (offset) {
    case kAD0STAT: return ad0stat_;
    case kAD0CR: return unimplemented_read(offset, "AD0CR");
    case kAD0GDR: return unimplemented_read(offset, "AD0GDR");
    case kAD0INTEN: return unimplemented_read(offset, "AD0INTEN");
    default:
      if (offset >= kAD0DR0 && offset <= kAD0DR7) return unimplemented_read(offset, "AD0DRn");
      return unimplemented_read(offset);
  }
}

void Adc::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kAD0STAT:
      // Read-only on the chip: writing 0 changes nothing and is accepted.
      if (value != 0) unimplemented_feature(offset, "AD0STAT write of a non-zero value (read-only register)");
      return;
    case kAD0CR: unimplemented_write(offset, "AD0CR"); return;
    case kAD0GDR: unimplemented_write(offset, "AD0GDR"); return;
    case kAD0INTEN: unimplemented_write(offset, "AD0INTEN"); return;
    default:
      if (offset >= kAD0DR0 && offset <= kAD0DR7) {
        unimplemented_write(offset, "AD0DRn");
        return;
      }
      unimplemented_write(offset);
      return;
  }
}

}  // namespace sim
