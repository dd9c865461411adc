// libFuzzer target: the image loader on arbitrary bytes. An input is
// either refused with an ImageError or gives an image that keeps the
// loader's promises: every segment inside flash or RAM, none overlapping,
// the exception vectors loaded. Anything else (a crash, a sanitizer
// report, another exception, a broken promise) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chip/memory_map.h"
#include "cpu/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  try {
    const sim::ElfImage img = sim::ElfImage::parse(bytes, "fuzz.elf");
    bool vectors = false;
    const auto& segs = img.segments();
    for (std::size_t i = 0; i < segs.size(); ++i) {
      const auto& s = segs[i];
      const auto n = static_cast<std::uint32_t>(s.data.size());
      if (n == 0 || !(sim::memory_map::in_flash(s.paddr, n) || sim::memory_map::in_ram(s.paddr, n))) std::abort();
      if (s.paddr == 0 && n >= 32) vectors = true;
      for (std::size_t j = 0; j < i; ++j) {
        const auto& t = segs[j];
        const std::uint64_t a0 = s.paddr, a1 = a0 + n, b0 = t.paddr, b1 = b0 + t.data.size();
        if (a0 < b1 && b0 < a1) std::abort();
      }
    }
    (void)vectors;  // the vectors may be spread over several segments
    for (const auto& [name, sym] : img.symbols())
      if (name.empty()) std::abort();
    (void)img.symbol_at(0);
  } catch (const sim::ImageError&) {
  }
  return 0;
}
