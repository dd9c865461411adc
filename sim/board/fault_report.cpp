/*
 * Builds a printable fault report from the fault record and the core's registers. describe_fault()
 * resolves the pc, and the data address if there is one, through symbol_and_offset(), then adds
 * the sixteen registers and a CPSR line that takes its mode from mode_name(). The registers are
 * read during the call, so it has to come before the core moves on.
 */
#include "board/fault_report.h"

#include <cstdio>

namespace sim {

std::string symbol_and_offset(const ElfImage& image, std::uint32_t addr) {
  const std::string name = image.symbol_at(addr);
  if (name.empty()) return {};
  const auto s = image.symbol(name);
  const std::uint32_t off = addr - s->value;
  // The bare name marks the symbol's first byte. Otherwise a symbol at 0x100 and an address of
  // 0x11C give "+0x1c"; the longest suffix is 11 characters, which fits `buf`.
  if (off == 0) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "+0x%x", off);
  return name + buf;
}

const char* mode_name(std::uint32_t cpsr_value) {
  switch (cpsr_value & cpsr::kModeMask) {
    case cpsr::kModeUsr:
      return "User";
    case cpsr::kModeFiq:
      return "FIQ";
    case cpsr::kModeIrq:
      return "IRQ";
    case cpsr::kModeSvc:
      return "Supervisor";
    case cpsr::kModeAbt:
      return "Abort";
    case cpsr::kModeUnd:
      return "Undefined";
    case cpsr::kModeSys:
      return "System";
  }
  return "invalid mode";
}

std::string describe_fault(const Fault& fault, Board& board) {
  char buf[160];
  std::string out;
  const std::string where = symbol_and_offset(board.image(), fault.pc);
  std::snprintf(buf, sizeof buf, "%s at 0x%08X%s%s%s, %.9f s simulated\n", fault_name(fault), fault.pc,
                where.empty() ? "" : " (", where.c_str(), where.empty() ? "" : ")", to_seconds(fault.time));
  out += buf;
  // Only a fault with a data address gets this line; for others the field holds nothing to report.
  if (fault.has_access_address) {
    const std::string what = symbol_and_offset(board.image(), fault.access_address);
    std::snprintf(buf, sizeof buf, "  faulting address 0x%08X%s%s%s\n", fault.access_address, what.empty() ? "" : " (",
                  what.c_str(), what.empty() ? "" : ")");
    out += buf;
  }
  Cpu& cpu = board.cpu();
  static const char* const kNames[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                         "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  for (unsigned i = 0; i < 16; ++i) {
    std::snprintf(buf, sizeof buf, "%s%-3s 0x%08X", i % 4 == 0 ? "  " : "  ", kNames[i], cpu.reg(i));
    out += buf;
    if (i % 4 == 3) out += "\n";
  }
  const std::uint32_t c = cpu.cpsr();
  // A capital letter is a set flag: 0x600000D3 prints "Supervisor mode, nZCv", both interrupts
  // masked, ARM state.
  std::snprintf(buf, sizeof buf, "  cpsr 0x%08X (%s mode, %c%c%c%c, IRQ %s, FIQ %s, %s state)\n", c, mode_name(c),
                c & (1u << 31) ? 'N' : 'n', c & (1u << 30) ? 'Z' : 'z', c & (1u << 29) ? 'C' : 'c',
                c & (1u << 28) ? 'V' : 'v', c & cpsr::kIrqMask ? "masked" : "enabled",
                c & cpsr::kFiqMask ? "masked" : "enabled", c & cpsr::kThumb ? "Thumb" : "ARM");
  out += buf;
  return out;
}

}  // namespace sim
