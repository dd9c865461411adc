// The host memory the core reaches without a bus call: a page table over
// the 4 GB address space (4 KB pages), each mapped page giving its host
// bytes, whether the core may write them, and the instructions decoded from
// it (ARM words and Thumb halfwords, each array made on first use).
//
// Only whole pages inside a mapped region are entered; everything else
// (peripherals, holes, a region's ragged end) stays on the bus.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "arm/decoded.h"

namespace sim::arm {

class MemoryPages {
 public:
  static constexpr unsigned kPageBits = 12;
  static constexpr std::uint32_t kPageBytes = 1u << kPageBits;
  static constexpr std::uint32_t kOffsetMask = kPageBytes - 1;
  static constexpr std::uint32_t kArmSlots = kPageBytes / 4;
  static constexpr std::uint32_t kThumbSlots = kPageBytes / 2;

  struct Page {
    std::uint32_t base = 0;
    std::uint8_t* host = nullptr;  // the page's first byte
    bool writable = false;
    bool has_code = false;  // some slot may hold a decoded instruction
    std::unique_ptr<Decoded[]> arm, thumb;
  };

  MemoryPages();
  ~MemoryPages();
  MemoryPages(const MemoryPages&) = delete;
  MemoryPages& operator=(const MemoryPages&) = delete;

  // Maps `size` bytes of `host` at `base` (the whole pages of it).
  void map(std::uint32_t base, std::uint32_t size, std::uint8_t* host, bool writable);

  Page* page(std::uint32_t addr) const { return table_[addr >> kPageBits]; }

  // The decoded slot for the instruction at `addr` in ARM or Thumb state
  // (null: not in a mapped page). A new slot holds the decoder, which
  // decodes the instruction on its first run.
  Decoded* slot(std::uint32_t addr, bool thumb) {
    Page* p = page(addr);
    if (!p) return nullptr;
    const std::uint32_t off = addr & kOffsetMask;
    Decoded* code = thumb ? p->thumb.get() : p->arm.get();
    if (!code) code = make_slots(*p, thumb);
    return &code[thumb ? off / 2 : off / 4];
  }

  // `n` bytes from `addr` changed: the instructions decoded from them go.
  void written(std::uint32_t addr, std::uint32_t n);
  // Every decoded instruction goes.
  void forget_code();

 private:
  Decoded* make_slots(Page& p, bool thumb);
  static void reset(Decoded& d, bool thumb);
  void forget(Page& p);

  Page** table_;  // one entry per page, zero-filled on demand by the OS
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace sim::arm
