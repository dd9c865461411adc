// The text that describes a fault for a person: its kind, where it
// happened (address, symbol and offset), the faulting data address of an
// abort, and the registers of the mode it happened in.
#pragma once
#include <string>

#include "board/board.h"

namespace sim {

// "symbol+0x1c", or "" when no symbol of the image contains `addr`.
std::string symbol_and_offset(const ElfImage& image, std::uint32_t addr);

// Several lines, each ending in '\n'. The board holds the core as it was
// at the faulting instruction (a held fault: nothing of the handler ran).
std::string describe_fault(const Fault& fault, Board& board);

// The name of a processor mode from CPSR bits 4:0 ("System", "IRQ", ...).
const char* mode_name(std::uint32_t cpsr);

}  // namespace sim
