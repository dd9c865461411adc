// A quiet block: a translated block of register arithmetic in flash that
// nothing outside the core can observe while it runs. Its instructions are
// ARM-state data processing without PC operands or destination, each costing
// the same whether or not its condition passes, and unconditional literal
// loads from flash; the last may instead be a branch (B, BL, BX, or a MOV to
// PC without S). None can touch a peripheral, fault, change the mode or the
// interrupt masks, so the run loop may charge the whole block at its entry
// (quiet_run.cpp) whenever no event falls due inside it.
#pragma once
#include <cstdint>
#include <vector>

#include "cpu/cycle_model.h"
#include "cpu/loop_insn.h"

namespace sim {

struct QuietBlock {
  std::uint32_t start = 0;
  unsigned count = 0;          // instructions
  unsigned interpretable = 0;  // leading instructions in the loop subset (all but a closing branch)
  unsigned static_cycles = 0;  // the cycle table's cost without memory waits; a conditional branch as not taken
  bool closing_conditional_branch = false;
  std::uint16_t regs = 0;               // registers the interpretable instructions read or write
  std::uint16_t written = 0;            // of those, the ones they write
  std::vector<LoopInsn> insns;          // the interpretable instructions
  std::vector<std::uint32_t> literals;  // the literal loads' addresses, in order
  std::uint32_t last() const { return start + 4 * (count - 1); }
  // The whole cost as last worked out, for the accelerator state before it
  // (a block is mostly entered the same way), and the state it leaves.
  struct Cost {
    bool known = false;
    FlashTiming before, after;
    std::uint64_t cycles = 0;
  } cost;
};

// Decodes `count` instruction words from `start` as a quiet block; false
// when any of them does not qualify (or the block is too short to be worth
// it: its first instruction must be one the run loop can carry out).
bool make_quiet_block(const std::uint32_t* words, std::uint32_t start, unsigned count, std::uint32_t flash_size,
                      QuietBlock& out);

}  // namespace sim
