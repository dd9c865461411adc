// The memory an instruction is about to read or write, worked out from its
// encoding and the registers before it runs (ARMv4T). ARM state: single and
// halfword loads and stores, load and store multiple, and swaps; an
// instruction whose condition fails accesses nothing. Thumb state: the
// single loads and stores of every addressing form, PUSH, POP, LDMIA and
// STMIA. The debugger checks watchpoints with it, so that it stops before
// the access as a hardware watchpoint does.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace sim::gdb {

struct MemoryAccess {
  std::uint32_t address;
  std::uint32_t size;  // bytes
  bool write;
};

// `reg(n)` gives r0..r15 as the instruction sees them (r15 = its address
// + 8 is applied here, pass the address itself in `pc`).
std::vector<MemoryAccess> arm_memory_accesses(std::uint32_t insn, std::uint32_t pc, std::uint32_t cpsr,
                                              const std::function<std::uint32_t(unsigned)>& reg);

// The same for a Thumb instruction at `pc` (r15 = its address + 4 applied
// here).
std::vector<MemoryAccess> thumb_memory_accesses(std::uint16_t insn, std::uint32_t pc,
                                                const std::function<std::uint32_t(unsigned)>& reg);

}  // namespace sim::gdb
