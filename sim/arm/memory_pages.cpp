#include "arm/memory_pages.h"

#include <cstdlib>
#include <new>

namespace sim::arm {

namespace {
constexpr std::size_t kPages = std::size_t{1} << (32 - MemoryPages::kPageBits);
}

// calloc: the table is large (8 MB) but only the few entries of mapped pages
// are ever touched, so the OS hands out its zero pages on demand.
MemoryPages::MemoryPages() : table_(static_cast<Page**>(std::calloc(kPages, sizeof(Page*)))) {
  if (!table_) throw std::bad_alloc();
}

MemoryPages::~MemoryPages() { std::free(table_); }

void MemoryPages::map(std::uint32_t base, std::uint32_t size, std::uint8_t* host, bool writable) {
  const std::uint64_t end = std::uint64_t{base} + size;
  const std::uint64_t first = (std::uint64_t{base} + kOffsetMask) & ~std::uint64_t{kOffsetMask};
  for (std::uint64_t a = first; a + kPageBytes <= end; a += kPageBytes) {
    auto p = std::make_unique<Page>();
    p->base = static_cast<std::uint32_t>(a);
    p->host = host + (a - base);
    p->writable = writable;
    table_[a >> kPageBits] = p.get();
    pages_.push_back(std::move(p));
  }
}

void MemoryPages::reset(Decoded& d, bool thumb) {
  d.run = thumb ? decode_thumb_slot : decode_arm_slot;
  d.cond = kCondAlways;
  d.size = thumb ? 2 : 4;
}

Decoded* MemoryPages::make_slots(Page& p, bool thumb) {
  const std::uint32_t n = thumb ? kThumbSlots : kArmSlots;
  std::unique_ptr<Decoded[]>& code = thumb ? p.thumb : p.arm;
  code = std::make_unique<Decoded[]>(n);
  for (std::uint32_t i = 0; i < n; ++i) reset(code[i], thumb);
  p.has_code = true;
  return code.get();
}

void MemoryPages::forget(Page& p) {
  if (!p.has_code) return;
  if (p.arm)
    for (std::uint32_t i = 0; i < kArmSlots; ++i) reset(p.arm[i], false);
  if (p.thumb)
    for (std::uint32_t i = 0; i < kThumbSlots; ++i) reset(p.thumb[i], true);
}

// Only the handler changes: a handler running from the slot it overwrites
// (a store into its own instruction) still reads its fields as they were.
void MemoryPages::written(std::uint32_t addr, std::uint32_t n) {
  if (n == 0) return;
  const std::uint64_t end = std::uint64_t{addr} + n;
  for (std::uint64_t a = addr & ~std::uint64_t{kOffsetMask}; a < end; a += kPageBytes) {
    Page* p = table_[(a >> kPageBits) & (kPages - 1)];
    if (!p || !p->has_code) continue;
    const std::uint32_t lo = a < addr ? addr & kOffsetMask : 0;
    const std::uint32_t hi = end - a >= kPageBytes ? kPageBytes : static_cast<std::uint32_t>(end - a);
    if (p->arm)
      for (std::uint32_t off = lo & ~3u; off < hi; off += 4) reset(p->arm[off / 4], false);
    if (p->thumb)
      for (std::uint32_t off = lo & ~1u; off < hi; off += 2) reset(p->thumb[off / 2], true);
  }
}

void MemoryPages::forget_code() {
  for (const auto& p : pages_) forget(*p);
}

}  // namespace sim::arm
