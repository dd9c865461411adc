#include "cpu/elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {
constexpr std::uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfDataLsb = 1;
constexpr std::uint16_t kEtExec = 2;
constexpr std::uint16_t kEmArm = 40;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::size_t kEhdrSize = 52;
constexpr std::size_t kPhdrSize = 32;
constexpr std::size_t kShdrSize = 40;
constexpr std::size_t kSymSize = 16;

struct Reader {
  const std::vector<std::uint8_t>& b;
  const std::string& name;
  void need(std::size_t off, std::size_t n) const {
    if (off > b.size() || n > b.size() - off) throw ImageError(name + ": truncated ELF file");
  }
  std::uint32_t u32(std::size_t off) const {
    need(off, 4);
    return std::uint32_t(b[off]) | std::uint32_t(b[off + 1]) << 8 | std::uint32_t(b[off + 2]) << 16 | std::uint32_t(b[off + 3]) << 24;
  }
  std::uint16_t u16(std::size_t off) const {
    need(off, 2);
    return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8);
  }
};
}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(path + ": cannot open file: " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ImageError(path + ": read error");
  return parse(bytes, path);
}

ElfImage ElfImage::parse(const std::vector<std::uint8_t>& b, const std::string& name) {
  Reader r{b, name};
  if (b.size() < kEhdrSize || std::memcmp(b.data(), kElfMagic, 4) != 0) throw ImageError(name + ": not an ELF file");
  if (b[4] != kElfClass32) throw ImageError(name + ": not a 32-bit ELF file (need 32-bit little-endian ARM)");
  if (b[5] != kElfDataLsb) throw ImageError(name + ": not a little-endian ELF file (need 32-bit little-endian ARM)");
  if (r.u16(18) != kEmArm) throw ImageError(name + ": not an ARM ELF file (machine " + std::to_string(r.u16(18)) + ")");
  if (r.u16(16) != kEtExec) throw ImageError(name + ": not an executable ELF file (a linked image is needed)");

  ElfImage img;
  img.entry_ = r.u32(24);
  const std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const std::uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48);
  if (phnum && phentsize < kPhdrSize) throw ImageError(name + ": bad program header size");
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::size_t p = phoff + std::size_t(i) * phentsize;
    r.need(p, kPhdrSize);
    if (r.u32(p) != kPtLoad) continue;
    ElfSegment s;
    const std::uint32_t offset = r.u32(p + 4), filesz = r.u32(p + 16);
    s.vaddr = r.u32(p + 8);
    s.paddr = r.u32(p + 12);
    s.memsz = r.u32(p + 20);
    if (filesz == 0) continue;
    r.need(offset, filesz);
    s.data.assign(b.begin() + offset, b.begin() + offset + filesz);
    img.segments_.push_back(std::move(s));
  }
  if (img.segments_.empty()) throw ImageError(name + ": no loadable segment");

  if (shnum && shentsize >= kShdrSize) {
    for (std::uint16_t i = 0; i < shnum; ++i) {
      const std::size_t sh = shoff + std::size_t(i) * shentsize;
      r.need(sh, kShdrSize);
      if (r.u32(sh + 4) != kShtSymtab) continue;
      const std::uint32_t off = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
      const std::size_t strsh = shoff + std::size_t(link) * shentsize;
      r.need(strsh, kShdrSize);
      const std::uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
      r.need(stroff, strsize);
      r.need(off, size);
      for (std::size_t s = off; s + kSymSize <= std::size_t(off) + size; s += kSymSize) {
        const std::uint32_t nameoff = r.u32(s);
        if (nameoff == 0 || nameoff >= strsize) continue;
        const char* nm = reinterpret_cast<const char*>(b.data() + stroff + nameoff);
        const std::size_t maxlen = strsize - nameoff;
        const std::string symname(nm, strnlen(nm, maxlen));
        if (symname.empty() || symname[0] == '$') continue;  // mapping symbols
        ElfSymbol sym;
        sym.value = r.u32(s + 4);
        sym.size = r.u32(s + 8);
        sym.is_function = (b[s + 12] & 0xF) == kSttFunc;
        img.symbols_.emplace(symname, sym);  // first definition wins
      }
    }
  }
  return img;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

std::string ElfImage::symbol_at(std::uint32_t addr) const {
  for (const auto& [nm, s] : symbols_)
    if (s.size && addr >= s.value && addr - s.value < s.size) return nm;
  return {};
}

}  // namespace sim
