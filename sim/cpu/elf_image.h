// A firmware image read from an ELF file: the load segments (by physical
// address) and the symbol table.
//
// The loader takes a 32-bit little-endian ARM executable and checks every
// field it uses before it trusts it: the header tables against the file,
// each load segment's bytes against the file and against the chip's memory
// (flash 0x00000000-0x00007FFF, RAM 0x40000000-0x40001FFF), its run-time
// extent likewise, segments that would load over one another, and the
// exception vectors at 0x00000000-0x0000001F (without them the chip's boot
// loader does not start the image). Anything else is an ImageError whose
// message names the file, the field and what is wrong with it.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ElfSegment {
  std::uint32_t paddr = 0;
  std::uint32_t vaddr = 0;
  std::vector<std::uint8_t> data;  // file bytes (memsz beyond them is not loaded)
  std::uint32_t memsz = 0;
};

struct ElfSymbol {
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  bool is_function = false;
};

class ElfImage {
 public:
  // Image files are regular files of at most this size (an image for the
  // chip's 32 KB of flash, with full debugging information, is far smaller).
  static constexpr std::size_t kMaxFileBytes = 16u << 20;

  static ElfImage load(const std::string& path);
  // The image from the file's bytes; `name` prefixes the messages.
  static ElfImage parse(const std::vector<std::uint8_t>& bytes, const std::string& name);

  const std::vector<ElfSegment>& segments() const { return segments_; }
  std::uint32_t entry() const { return entry_; }
  std::optional<ElfSymbol> symbol(const std::string& name) const;
  // Name of the function or object containing `addr`, if any.
  std::string symbol_at(std::uint32_t addr) const;
  const std::map<std::string, ElfSymbol>& symbols() const { return symbols_; }

 private:
  std::vector<ElfSegment> segments_;
  std::map<std::string, ElfSymbol> symbols_;
  std::uint32_t entry_ = 0;
};

}  // namespace sim
