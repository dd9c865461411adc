/*
 * Turns a linked 32-bit little-endian ARM executable into an ElfImage holding the entry address,
 * the load segments with their bytes, and the named symbols. load reads the file and hands the
 * bytes to parse, which checks the raw header first and only then lets libelf walk the program
 * headers and symbol tables. Offsets and sizes are compared with the file size before the data
 * behind them is used. A failed check throws ImageError, so a caller gets a complete image or
 * none. The symbol lookups afterwards work on the stored map and need neither the file nor libelf.
 */
#include "cpu/elf_image.h"

#include <elf.h>
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "chip/memory_map.h"
#include "io/input_file.h"

namespace sim {

namespace {

static_assert(std::endian::native == std::endian::little, "the header is read in place: a little-endian host");

// The exception vectors, 8 words from address 0: the chip's boot loader
// checks them before it starts an image.
constexpr std::uint32_t kVectorBytes = 8 * 4;

struct Region {
  const char* name;
  std::uint32_t base, size;
};
constexpr Region kRegions[] = {{"flash", memory_map::kFlashBase, memory_map::kFlashSize},
                               {"RAM", memory_map::kRamBase, memory_map::kRamSize}};

std::string hex32(std::uint64_t v) {
  // A 64-bit value needs at most 2 + 16 characters and the NUL, so 24 is enough.
  char b[24];
  std::snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
  return b;
}

std::string regions_text() {
  std::string s;
  for (const Region& r : kRegions) {
    if (!s.empty()) s += " and ";
    // The printed end is inclusive. The sum is made in 64 bits so that a region ending at the top
    // of the address space would not wrap.
    s += std::string(r.name) + " (" + hex32(r.base) + "-" + hex32(std::uint64_t(r.base) + r.size - 1) + ")";
  }
  return s;
}

// True when [addr, addr + n) lies inside one memory region.
bool in_memory(std::uint64_t addr, std::uint64_t n) {
  // Each subtraction is guarded by the comparison before it, so huge values from the file cannot
  // wrap. A range may end exactly at the region's end, but one that runs from one region into
  // another fails.
  for (const Region& r : kRegions)
    if (addr >= r.base && addr - r.base <= r.size && n <= r.size - (addr - r.base)) return true;
  return false;
}

// [off, off + count * entsize) lies inside a file of `size` bytes.
bool table_fits(std::uint64_t off, std::uint64_t count, std::uint64_t entsize, std::uint64_t size) {
  // off <= size is tested first, or size - off would wrap. With size 100 and off 90, ten bytes fit
  // and eleven do not. The product cannot overflow for the callers here: they pass a 16-bit count
  // with a small entry size, or a count of 1.
  return off <= size && count * entsize <= size - off;
}

// Puts the image's name in front of each message and throws. Both functions are noreturn, so the
// code after a failed check may rely on the condition it tested.
class Checker {
 public:
  explicit Checker(const std::string& name) : name_(name) {}
  [[noreturn]] void fail(const std::string& what) const { throw ImageError(name_ + ": " + what); }
  [[noreturn]] void fail_elf(const std::string& what) const {
    // -1 asks libelf for its most recent error, so fail_elf has to be called before any other
    // libelf call.
    const char* why = elf_errmsg(-1);
    fail(what + ": " + (why ? why : "unknown error"));
  }

 private:
  // A reference, not a copy: the string given to the constructor must outlive the Checker.
  const std::string& name_;
};

// Lets unique_ptr end the descriptor on every way out of parse, including the throws.
struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

bool libelf_ready() {
  // libelf requires elf_version before its other calls; the static makes it run once per process.
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// The header fields that give the tables' places, checked against the file
// before libelf reads the tables.
void check_header(const std::vector<std::uint8_t>& b, const Checker& c) {
  // The size test comes first so that the magic, class and data bytes read here and below are
  // inside the buffer, even for an empty file.
  if (b.size() < EI_NIDENT || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) c.fail("not an ELF file");
  if (b[EI_CLASS] != ELFCLASS32) c.fail("not a 32-bit ELF file (need 32-bit little-endian ARM)");
  if (b[EI_DATA] != ELFDATA2LSB) c.fail("not a little-endian ELF file (need 32-bit little-endian ARM)");
  if (b.size() < sizeof(Elf32_Ehdr))
    c.fail("truncated ELF header (" + std::to_string(b.size()) + " bytes, the header has " +
           std::to_string(sizeof(Elf32_Ehdr)) + ")");
  Elf32_Ehdr h;
  // Copied out because a byte buffer promises no alignment for the struct.
  std::memcpy(&h, b.data(), sizeof h);
  if (h.e_machine != EM_ARM) c.fail("not an ARM ELF file (machine " + std::to_string(h.e_machine) + ")");
  if (h.e_type != ET_EXEC) c.fail("not an executable ELF file (a linked image is needed)");
  // PN_XNUM is a marker, not a count: the real number is then kept in section header 0, so the
  // table check below would measure the wrong size.
  if (h.e_phnum == PN_XNUM) c.fail("program header count " + std::to_string(h.e_phnum) + " is not supported");
  if (h.e_phnum != 0 && h.e_phentsize != sizeof(Elf32_Phdr))
    c.fail("program header entry size " + std::to_string(h.e_phentsize) + ", expected " +
           std::to_string(sizeof(Elf32_Phdr)));
  // With no entries the product is 0, but the offset must still not lie beyond the end of the
  // file.
  if (!table_fits(h.e_phoff, h.e_phnum, sizeof(Elf32_Phdr), b.size()))
    c.fail("program header table (" + std::to_string(h.e_phnum) + " entries at offset " + std::to_string(h.e_phoff) +
           ") runs past the end of the file (" + std::to_string(b.size()) + " bytes)");
  // Section count 0 with a table present means that the real count is in section header 0, which
  // is not read here. A file without any section table has both fields 0 and passes.
  if (h.e_shnum == 0 && h.e_shoff != 0)
    c.fail("extended section numbering (section count 0 with a section table) is not supported");
  if (h.e_shnum != 0 && h.e_shentsize != sizeof(Elf32_Shdr))
    c.fail("section header entry size " + std::to_string(h.e_shentsize) + ", expected " +
           std::to_string(sizeof(Elf32_Shdr)));
  if (!table_fits(h.e_shoff, h.e_shnum, sizeof(Elf32_Shdr), b.size()))
    c.fail("section header table (" + std::to_string(h.e_shnum) + " entries at offset " + std::to_string(h.e_shoff) +
           ") runs past the end of the file (" + std::to_string(b.size()) + " bytes): bad section count or offset");
  // SHN_UNDEF means that the file has no section name table, which is accepted.
  if (h.e_shstrndx != SHN_UNDEF && h.e_shstrndx >= h.e_shnum)
    c.fail("section name table index " + std::to_string(h.e_shstrndx) + " is not below the section count " +
           std::to_string(h.e_shnum));
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_input_file(path, kMaxFileBytes, "image");
  } catch (const InputFileError& e) {
    // Translated so that callers of load see the same exception type for an unreadable file as for
    // a malformed one.
    throw ImageError(e.what());
  }
  return parse(bytes, path);
}

ElfImage ElfImage::parse(const std::vector<std::uint8_t>& b, const std::string& name) {
  const Checker c(name);
  check_header(b, c);
  if (!libelf_ready()) c.fail("libelf does not support this ELF version");
  // libelf may keep pointers into the buffer and may rewrite it in place:
  // give it a copy that lives as long as the descriptor.
  std::vector<char> copy(b.size());
  if (!b.empty()) std::memcpy(copy.data(), b.data(), b.size());
  // Declared after `copy`, so it is destroyed first and elf_end runs while the buffer still
  // exists.
  const std::unique_ptr<Elf, ElfCloser> elf(elf_memory(copy.data(), copy.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) c.fail_elf("cannot read the ELF file");
  const std::uint64_t file_size = b.size();

  ElfImage img;
  GElf_Ehdr eh;
  if (!gelf_getehdr(elf.get(), &eh)) c.fail_elf("cannot read the ELF header");
  // GElf fields are 64 bits wide for both ELF classes. Narrowing them here and below loses
  // nothing, as check_header let only 32-bit files through.
  img.entry_ = static_cast<std::uint32_t>(eh.e_entry);

  // Load segments.
  std::size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) c.fail_elf("cannot read the program header table");
  struct Loaded {
    std::uint64_t begin, end;
    // Kept because sorting changes the order, while messages must name the segment by its place in
    // the file.
    std::size_t index;
  };
  std::vector<Loaded> loaded;
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph))
      c.fail_elf("cannot read program header " + std::to_string(i));
    if (ph.p_type != PT_LOAD) continue;
    const std::string seg = "load segment " + std::to_string(i);
    if (ph.p_filesz > ph.p_memsz)
      c.fail(seg + ": file size " + std::to_string(ph.p_filesz) + " is larger than its memory size " +
             std::to_string(ph.p_memsz));
    if (!table_fits(ph.p_offset, 1, ph.p_filesz, file_size))
      c.fail(seg + ": its " + std::to_string(ph.p_filesz) + " bytes at file offset " + std::to_string(ph.p_offset) +
             " run past the end of the file (" + std::to_string(file_size) + " bytes)");
    // The two addresses are checked with different sizes: the stored bytes (p_filesz) must fit at
    // the physical address, the whole run-time extent (p_memsz) at the virtual one. Initialised
    // data, for example, can be stored in flash and run in RAM.
    if (ph.p_filesz != 0 && !in_memory(ph.p_paddr, ph.p_filesz))
      c.fail(seg + " at " + hex32(ph.p_paddr) + " (" + std::to_string(ph.p_filesz) + " bytes) lies outside " +
             regions_text());
    if (ph.p_memsz != 0 && !in_memory(ph.p_vaddr, ph.p_memsz))
      c.fail(seg + ": its memory size " + hex32(ph.p_memsz) + " at address " + hex32(ph.p_vaddr) + " does not fit in " +
             regions_text());
    // A segment with memory but no file bytes, such as zeroed data, has had its extent checked
    // above and adds nothing to load.
    if (ph.p_filesz == 0) continue;
    loaded.push_back({ph.p_paddr, ph.p_paddr + ph.p_filesz, i});
    ElfSegment s;
    s.vaddr = static_cast<std::uint32_t>(ph.p_vaddr);
    s.paddr = static_cast<std::uint32_t>(ph.p_paddr);
    s.memsz = static_cast<std::uint32_t>(ph.p_memsz);
    // Taken from `b`, since libelf may have rewritten `copy`. Only the file's bytes are stored, so
    // data can be shorter than memsz.
    s.data.assign(b.begin() + static_cast<std::ptrdiff_t>(ph.p_offset),
                  b.begin() + static_cast<std::ptrdiff_t>(ph.p_offset + ph.p_filesz));
    img.segments_.push_back(std::move(s));
  }
  if (loaded.empty()) c.fail("no loadable segment");
  std::sort(loaded.begin(), loaded.end(), [](const Loaded& x, const Loaded& y) { return x.begin < y.begin; });
  // Once sorted by start, any overlap shows up between some pair of neighbours. Ranges that only
  // touch are allowed; [0, 0x100) and [0x80, 0x180) are reported as 0x80-0xFF.
  for (std::size_t k = 1; k < loaded.size(); ++k) {
    const Loaded &p = loaded[k - 1], &q = loaded[k];
    if (q.begin < p.end)
      c.fail("load segments " + std::to_string(std::min(p.index, q.index)) + " and " +
             std::to_string(std::max(p.index, q.index)) + " overlap at " + hex32(q.begin) + "-" +
             hex32(std::min(p.end, q.end) - 1));
  }
  // The vectors: the loaded ranges are sorted and disjoint, so they cover
  // [0, kVectorBytes) when they run on from 0 without a gap.
  std::uint64_t covered = memory_map::kFlashBase;
  // [0, 0x10) and [0x10, 0x40) move `covered` to 0x10 and then 0x40, which is enough. If the
  // second began at 0x18, it would stay at 0x10, the first missing address, which the message then
  // reports.
  for (const Loaded& l : loaded)
    if (l.begin <= covered) covered = std::max(covered, l.end);
  if (covered < kVectorBytes)
    c.fail("no code at the reset vector: nothing is loaded at " + hex32(covered) + " of the exception vectors " +
           hex32(memory_map::kFlashBase) + "-" + hex32(kVectorBytes - 1) +
           ", so the chip's boot loader would not start this image (is the code linked to another address?)");

  // Symbols.
  std::size_t shnum = 0;
  if (elf_getshdrnum(elf.get(), &shnum) != 0) c.fail_elf("cannot read the section header table");
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
    const std::size_t index = elf_ndxscn(scn);
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) c.fail_elf("cannot read section header " + std::to_string(index));
    // A stripped file has no such section and still loads, with no symbols.
    if (sh.sh_type != SHT_SYMTAB) continue;
    const std::string sec = "symbol table (section " + std::to_string(index) + ")";
    if (sh.sh_entsize != sizeof(Elf32_Sym))
      c.fail(sec + ": entry size " + std::to_string(sh.sh_entsize) + ", expected " + std::to_string(sizeof(Elf32_Sym)));
    if (!table_fits(sh.sh_offset, 1, sh.sh_size, file_size))
      c.fail(sec + ": its " + std::to_string(sh.sh_size) + " bytes at file offset " + std::to_string(sh.sh_offset) +
             " run past the end of the file (" + std::to_string(file_size) + " bytes)");
    GElf_Shdr str;
    // The link is compared with the section count before it is used. `str` is filled in by the
    // condition below, so it is valid only once that check has passed.
    Elf_Scn* strscn = sh.sh_link < shnum ? elf_getscn(elf.get(), sh.sh_link) : nullptr;
    if (sh.sh_link == SHN_UNDEF || !strscn || !gelf_getshdr(strscn, &str) || str.sh_type != SHT_STRTAB)
      c.fail(sec + " links to section " + std::to_string(sh.sh_link) + ", which is not a string table (the file has " +
             std::to_string(shnum) + " sections): bad section link");
    if (!table_fits(str.sh_offset, 1, str.sh_size, file_size))
      c.fail("string table (section " + std::to_string(sh.sh_link) + "): its " + std::to_string(str.sh_size) +
             " bytes at file offset " + std::to_string(str.sh_offset) + " run past the end of the file (" +
             std::to_string(file_size) + " bytes)");
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) c.fail_elf("cannot read the " + sec);
    // Rounds down, so a partial entry at the end is not read.
    const std::size_t count = data->d_size / sizeof(Elf32_Sym);
    for (std::size_t k = 0; k < count; ++k) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(k), &sym)) c.fail_elf(sec + ": cannot read symbol " + std::to_string(k));
      if (sym.st_name == 0) continue;
      const char* nm = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
      if (!nm)
        c.fail(sec + ": symbol " + std::to_string(k) + " has its name at offset " + std::to_string(sym.st_name) +
               ", outside the string table (section " + std::to_string(sh.sh_link) + ", " +
               std::to_string(str.sh_size) + " bytes, which must end in a NUL)");
      // ARM mapping symbols such as $a, $t and $d mark where code or data begins and repeat many
      // times, so they would be useless as names.
      if (nm[0] == '\0' || nm[0] == '$') continue;  // mapping symbols
      ElfSymbol s;
      s.value = static_cast<std::uint32_t>(sym.st_value);
      s.size = static_cast<std::uint32_t>(sym.st_size);
      s.is_function = GELF_ST_TYPE(sym.st_info) == STT_FUNC;
      img.symbols_.emplace(nm, s);  // first definition wins
    }
  }
  return img;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  auto it = symbols_.find(name);
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

// Scans all symbols and returns the first whose [value, value + size) holds the address, or an
// empty string. Symbols of size 0, as assembler labels often are, never match. Comparing addr -
// s.value avoids a sum that could wrap at the top of the address space.
std::string ElfImage::symbol_at(std::uint32_t addr) const {
  for (const auto& [nm, s] : symbols_)
    if (s.size && addr >= s.value && addr - s.value < s.size) return nm;
  return {};
}

}  // namespace sim
