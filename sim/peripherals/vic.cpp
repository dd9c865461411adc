/*
 * Models an interrupt controller that merges 32 peripheral lines with software requests and drives
 * one IRQ and one FIQ output. Peripheral changes and register writes alter the shared State, then
 * go through update_irq(), which recomputes both outputs and calls the listener only when one has
 * changed. IRQ priority is worked out afresh by highest_request() each time it is needed, so no
 * cached ranking can go stale. The in_service bits link a VICVectAddr read, which sets one, to the
 * later write, which clears one; handlers must pair the two or lower levels stay masked.
 */
#include "peripherals/vic.h"

#include <array>
#include <bit>
#include <string>

namespace sim {

namespace {
// Register offsets.
constexpr std::uint32_t kVICIRQStatus = 0x000;
constexpr std::uint32_t kVICFIQStatus = 0x004;
constexpr std::uint32_t kVICRawIntr = 0x008;
constexpr std::uint32_t kVICIntSelect = 0x00C;
constexpr std::uint32_t kVICIntEnable = 0x010;
constexpr std::uint32_t kVICIntEnClr = 0x014;
constexpr std::uint32_t kVICSoftInt = 0x018;
constexpr std::uint32_t kVICSoftIntClear = 0x01C;
constexpr std::uint32_t kVICProtection = 0x020;
constexpr std::uint32_t kVICVectAddr = 0x030;
constexpr std::uint32_t kVICDefVectAddr = 0x034;
constexpr std::uint32_t kVICVectAddr0 = 0x100;  // VICVectAddr0..15, one word each
constexpr std::uint32_t kVICVectCntl0 = 0x200;  // VICVectCntl0..15, one word each

constexpr unsigned kSlots = 16;
constexpr unsigned kSources = 32;
constexpr std::uint32_t kSlotStride = 4;

// VICVectCntl fields.
constexpr std::uint32_t kVectCntlSourceMask = 0x1F;  // bits 4:0: source number
constexpr std::uint32_t kVectCntlEnable = 1u << 5;   // bit 5: slot enabled
constexpr std::uint32_t kVectCntlMask = kVectCntlEnable | kVectCntlSourceMask;

// VICProtection: bit 0 restricts the VIC to privileged accesses.
constexpr std::uint32_t kProtectionMask = 1u << 0;

// Priority levels: slots 0..15, then the non-vectored request.
constexpr unsigned kDefaultLevel = kSlots;
// Numerically above each real level, so it serves both as "no request" and as a mask limit that
// blocks nothing.
constexpr unsigned kNoLevel = kSlots + 1;

// Check this before calling slot_of(), whose unsigned subtraction would wrap for an offset below
// first. The end is exclusive: from 0x100 the range stops before 0x140, and 0x10C gives slot 0xC /
// 4 = 3.
bool in_slot_range(std::uint32_t offset, std::uint32_t first) {
  return offset >= first && offset < first + kSlots * kSlotStride;
}
unsigned slot_of(std::uint32_t offset, std::uint32_t first) { return (offset - first) / kSlotStride; }

}  // namespace

struct Vic::State {
  std::uint32_t lines = 0;  // source inputs from the peripherals
  std::uint32_t soft = 0;   // VICSoftInt
  std::uint32_t enable = 0;
  std::uint32_t select = 0;  // 1 = FIQ
  std::uint32_t protection = 0;
  std::uint32_t def_vect_addr = 0;
  std::array<std::uint32_t, kSlots> vect_addr{};
  std::array<std::uint32_t, kSlots> vect_cntl{};
  // Bits 0 to 16 are used. The lowest set bit is the most urgent level, which mask_level() finds
  // by counting trailing zeros: 0b10100 gives 2, so only slots 0 and 1 can still request.
  std::uint32_t in_service = 0;  // bit = priority level in service
  bool irq = false;
  bool fiq = false;

  std::uint32_t raw() const { return lines | soft; }
  std::uint32_t irq_pending() const { return raw() & enable & ~select; }
  std::uint32_t fiq_pending() const { return raw() & enable & select; }

  // Levels at or below the most urgent one in service are masked.
  unsigned mask_level() const { return in_service ? static_cast<unsigned>(std::countr_zero(in_service)) : kNoLevel; }

  // Most urgent unmasked request: a slot, kDefaultLevel, or kNoLevel.
  unsigned highest_request() const {
    const std::uint32_t pending = irq_pending();
    const unsigned limit = mask_level();
    std::uint32_t vectored = 0;  // sources named by an enabled slot
    // Ascending order makes the first match the most urgent. If two enabled slots name the same
    // source, the lower-numbered one wins.
    for (unsigned slot = 0; slot < kSlots; ++slot) {
      const std::uint32_t cntl = vect_cntl[slot];
      if (!(cntl & kVectCntlEnable)) continue;
      const std::uint32_t bit = 1u << (cntl & kVectCntlSourceMask);
      vectored |= bit;
      if (slot < limit && (pending & bit)) return slot;
    }
    // The limit exceeds kDefaultLevel (16) only when nothing is in service, so a non-vectored
    // request never nests inside another handler.
    if (kDefaultLevel < limit && (pending & ~vectored)) return kDefaultLevel;
    return kNoLevel;
  }
};

Vic::Vic(Context& ctx) : Peripheral(ctx, "VIC", kBase, kSize), s_(std::make_unique<State>()) {}

Vic::~Vic() = default;

void Vic::reset() {
  // The source inputs are wires from the peripherals: they keep their
  // levels; every register returns to its power-on value.
  const std::uint32_t lines = s_->lines;
  // The old outputs survive the wipe so that update_irq() compares against what the listener was
  // last told. With enable back at 0 both outputs fall, and a line that was high is reported;
  // starting from false would hide that change.
  const bool irq = s_->irq;
  const bool fiq = s_->fiq;
  *s_ = State{};
  s_->lines = lines;
  s_->irq = irq;
  s_->fiq = fiq;
  update_irq();
}

bool Vic::irq_asserted() const { return s_->irq; }
bool Vic::fiq_asserted() const { return s_->fiq; }
std::uint32_t Vic::in_service() const { return s_->in_service; }
bool Vic::irq_is_non_vectored() const { return s_->highest_request() == kDefaultLevel; }

void Vic::set_source(unsigned source, bool asserted) {
  // Also keeps the shift below in range, since shifting a 32-bit value by 32 or more is undefined.
  if (source >= kSources) {
    ctx_.report.warning("VIC: source " + std::to_string(source) + " does not exist (0..31); ignored");
    return;
  }
  const std::uint32_t bit = 1u << source;
  s_->lines = asserted ? (s_->lines | bit) : (s_->lines & ~bit);
  update_irq();
}

void Vic::update_irq() {
  const bool irq = s_->highest_request() != kNoLevel;
  const bool fiq = s_->fiq_pending() != 0;
  // Repeated calls with unchanged outputs stop here. Past this point the new levels are stored
  // before the callback runs, so a listener that queries the outputs sees the new values.
  if (irq == s_->irq && fiq == s_->fiq) return;
  s_->irq = irq;
  s_->fiq = fiq;
  if (output_cb_) output_cb_(irq, fiq);
}

std::uint32_t Vic::read(std::uint32_t offset) {
  State& s = *s_;
  switch (offset) {
    case kVICIRQStatus:
      // In-service masking is not applied here, so this can be nonzero while the IRQ output is
      // low.
      return s.irq_pending();
    case kVICFIQStatus:
      return s.fiq_pending();
    case kVICRawIntr:
      return s.raw();
    case kVICIntSelect:
      return s.select;
    case kVICIntEnable:
      return s.enable;
    case kVICIntEnClr:
      return unimplemented_read(offset, "VICIntEnClr");  // write-only
    case kVICSoftInt:
      return s.soft;
    case kVICSoftIntClear:
      return unimplemented_read(offset, "VICSoftIntClear");  // write-only
    case kVICProtection:
      return s.protection;
    case kVICVectAddr: {
      // The level must be picked before it is marked, because marking masks it. With slot 3
      // requesting and nothing in service, in_service becomes 0x8, IRQ drops unless slots 0 to 2
      // request, and vect_addr[3] is returned.
      const unsigned level = s.highest_request();
      if (level == kNoLevel) return s.def_vect_addr;
      s.in_service |= 1u << level;
      update_irq();
      return level == kDefaultLevel ? s.def_vect_addr : s.vect_addr[level];
    }
    case kVICDefVectAddr:
      return s.def_vect_addr;
    default:
      break;
  }
  if (in_slot_range(offset, kVICVectAddr0)) return s.vect_addr[slot_of(offset, kVICVectAddr0)];
  if (in_slot_range(offset, kVICVectCntl0)) return s.vect_cntl[slot_of(offset, kVICVectCntl0)];
  return unimplemented_read(offset);
}

void Vic::write(std::uint32_t offset, std::uint32_t value) {
  State& s = *s_;
  switch (offset) {
    case kVICIRQStatus:
      unimplemented_write(offset, "VICIRQStatus");
      return;  // read-only
    case kVICFIQStatus:
      unimplemented_write(offset, "VICFIQStatus");
      return;  // read-only
    case kVICRawIntr:
      unimplemented_write(offset, "VICRawIntr");
      return;  // read-only
    case kVICIntSelect:
      s.select = value;
      break;
    case kVICIntEnable:
      s.enable |= value;
      break;  // 1s enable, 0s leave alone
    case kVICIntEnClr:
      s.enable &= ~value;
      break;
    case kVICSoftInt:
      s.soft |= value;
      break;
    case kVICSoftIntClear:
      // Clears only the software half of raw(); a source whose peripheral line is still high stays
      // pending.
      s.soft &= ~value;
      break;
    case kVICProtection:
      s.protection = value & kProtectionMask;
      break;
    // Subtracting 1 and ANDing clears the lowest set bit: 0b10100 becomes 0b10000, ending level 2
    // and leaving level 4 in service.
    case kVICVectAddr:
      // Any value ends the most urgent interrupt in service.
      if (s.in_service) s.in_service &= s.in_service - 1;
      break;
    case kVICDefVectAddr:
      s.def_vect_addr = value;
      break;
    default:
      if (in_slot_range(offset, kVICVectAddr0)) {
        s.vect_addr[slot_of(offset, kVICVectAddr0)] = value;
      } else if (in_slot_range(offset, kVICVectCntl0)) {
        s.vect_cntl[slot_of(offset, kVICVectCntl0)] = value & kVectCntlMask;
      } else {
        unimplemented_write(offset);
        return;
      }
      break;
  }
  // Each accepted write ends here, since enables, selection, slots and in-service bits all feed
  // the outputs; rejected writes return earlier.
  update_irq();
}

}  // namespace sim
