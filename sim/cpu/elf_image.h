// A firmware image read from an ELF file: the load segments (by physical
// address) and the symbol table. Only 32-bit little-endian ARM executables
// are accepted; anything else is an ImageError with a clear message.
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
  static ElfImage load(const std::string& path);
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
