// The memory an ARM-state instruction is about to read or write, worked out
// from its encoding and the registers before it runs: single and halfword
// loads and stores, load and store multiple, and swaps (ARMv4T). The
// debugger checks watchpoints with it, so that it stops before the access
// as a hardware watchpoint does. Thumb code and instructions whose
// condition fails access nothing.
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

}  // namespace sim::gdb
