// The instructions the run loop can carry out itself when it runs a short
// loop without the engine (see fast_forward.cpp): ARM-state data
// processing (no PC operands or destination), word and byte LDR/STR with an
// immediate or shifted-register offset (and PC-relative literal loads), and
// a B closing the loop. Anything else makes the loop ineligible, and the
// engine runs it as before.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "cpu/cycle_model.h"

namespace sim {

class BusDevice;

// Registers and flags of the loop in flight.
struct LoopRegs {
  std::uint32_t r[16] = {};
  std::uint32_t cpsr = 0;
};

struct LoopInsn {
  // Outside: in the loop's span but not run by an iteration that goes
  // round (a branch forward within the loop skips it); reaching it leaves.
  enum class Kind : std::uint8_t { DataProcessing, Load, Store, Branch, Outside };
  Kind kind = Kind::DataProcessing;
  std::uint8_t cond = 0xE;
  std::uint8_t op = 0;     // data-processing opcode
  bool set_flags = false;  // S
  bool imm = false;        // operand 2 (or offset) is an immediate
  bool reg_shift = false;  // operand 2 shifted by a register
  std::uint8_t shift_type = 0, shift_amount = 0;
  std::uint8_t rd = 0, rn = 0, rm = 0, rs = 0;
  std::uint32_t imm_value = 0;  // rotated immediate, or the offset
  std::uint8_t imm_rotate = 0;  // rotation of a data-processing immediate
  bool byte = false, pre = true, up = true, writeback = false;
  std::uint32_t target = 0;             // branch target (absolute)
  std::uint16_t reads = 0, writes = 0;  // register masks
  // Flags as masks of kFlagN..kFlagV: read (by the condition or as a value),
  // surely written, perhaps written (a logical operation keeps C when its
  // shifter leaves it).
  std::uint8_t flags_read = 0, flags_written = 0, flags_maybe_written = 0;
};

inline constexpr std::uint8_t kFlagN = 8, kFlagZ = 4, kFlagC = 2, kFlagV = 1;

// For a polling loop, all of it unconditional but the closing branch: the
// flags set by one comparison (CMP or SUBS) of w against a constant k, where
// w = sum of coef[n] * (value of load n, in program order) + c, modulo 2^32,
// built only by ADD, SUB, RSB and MOV with left shifts, and nothing else
// setting the flags. Whether there is one, and the coefficients, do not
// depend on the registers' values; c and k do (linear_constants).
struct LinearCompare {
  static constexpr unsigned kMaxLoads = 8;
  std::uint32_t coef[kMaxLoads] = {};
  std::uint32_t c = 0, k = 0;
  unsigned loads = 0;
  unsigned compare = 0;   // the comparison's index in the loop
  bool reversed = false;  // the flags of k against w (CMP k, w), not of w against k
  // Set by prepare_linear_constants() where the instructions up to the
  // comparison compute only sums and left shifts: then c and k are affine in
  // the registers at the head, c = c0 + sum c_of[r] * r (mod 2^32) over
  // `inputs`, and k likewise.
  bool affine = false;
  std::uint16_t inputs = 0;
  std::uint32_t c0 = 0, k0 = 0;
  std::uint32_t c_of[15] = {}, k_of[15] = {};
};
// For a polling loop whose instructions are all unconditional but its
// branches (the closing one, and any out of the loop before it): each
// instruction setting the flags that branches after it go by, with the
// loads those flags depend on and, when they are the flags of comparing a
// linear function of the loads with a constant, that function (lin, its
// `compare` the instruction's index). Flags that depend only on loads that
// read the same value again stay as they are.
struct LoopCompare {
  static constexpr unsigned kMax = 4;
  std::uint8_t loads = 0;  // bit n: the flags depend on load n
  bool linear = false;
  LinearCompare lin;
};
// A loop the runner can carry out: head..tail, closed by the B at tail.
struct LoopProgram {
  std::uint32_t head = 0, tail = 0;
  std::vector<LoopInsn> insns;  // one for each word of head..tail
  unsigned path_length = 0;     // the instructions an iteration that goes round runs
  enum class Class : std::uint8_t {
    Poll,   // no stores: each iteration depends only on what it loads
    Count,  // a counted delay: load, subtract 1, store, until 0
  };
  Class cls = Class::Poll;
  std::uint16_t regs = 0;     // registers read or written
  std::uint16_t written = 0;  // registers written
  // What an iteration run from the head does not define again, whatever
  // came before: registers written only conditionally, and the flags when
  // some flag the loop may write is not set by an unconditional instruction.
  std::uint16_t carried = 0;
  bool flags_carried = false;
  // Poll: of those, the registers an iteration reads before it writes them
  // (a value it takes over from the one before, such as a last sample).
  std::uint16_t carried_in = 0;
  // Poll: registers an iteration that leaves by a branch out of the loop may
  // not write again (none written before the first such branch): they keep
  // what the iteration before wrote.
  std::uint16_t exit_carried = 0;
  // Count: the counter register, and the instructions that subtract and set the flags.
  unsigned counter = 0, sub_index = 0, flags_index = 0;
  // Poll: its linear comparison, when it has one (c and k for no registers);
  // else its comparisons, when they can be told apart so.
  bool linear_ok = false;
  LinearCompare linear;
  bool compares_ok = false;
  std::vector<LoopCompare> compares;
  // Bit f: the closing branch goes back on flags f (N, Z, C, V in bits 3..0).
  std::uint16_t round_flags = 0;
  std::uint8_t carried_loads = 0;  // the loads the registers it carries over come from
  // Runs in a row that skipped nothing, whatever ended them; past a few the
  // loop is left to the engine for `set_aside` arrivals at it, a number
  // that doubles each time a try after that is fruitless again.
  unsigned fruitless_runs = 0;
  std::uint32_t set_aside = 0, backoff = 0;
  bool skipped_last = false;  // the last run skipped iterations
  // Poll: all of it unconditional but its branches, with no read
  // address from the flags (RRX): each iteration that goes round then takes
  // the same time and reads the same places whatever it reads, fixed by the
  // accelerator state and by `address_inputs`, the registers it does not
  // write that its read addresses come from.
  bool fixed_timing = false;
  std::uint16_t address_inputs = 0;
  // Such an iteration's timing as last worked out (two kept: mostly the
  // state on entry and the steady one).
  struct Timing {
    static constexpr unsigned kMaxReads = 8;
    bool known = false;
    FlashTiming before, after;
    unsigned apb_divider = 0;       // a peripheral read's cost depends on it
    std::uint32_t inputs[16] = {};  // the address inputs' values
    std::uint64_t period = 0;
    unsigned reads = 0;
    struct Read {
      const BusDevice* peripheral;  // null: memory
      std::uint32_t where;          // the register's offset in it, or the memory address
      std::uint64_t cycle;          // from the iteration's start
      unsigned size;
    } read[kMaxReads] = {};
  } timing[2];
  unsigned next_timing = 0;
  // Count: the cost of the first iteration from the accelerator state
  // `before`, the state it leaves, and the cost of each after it (as last
  // worked out; a loop is mostly entered the same way).
  struct Cost {
    bool known = false;
    FlashTiming before, after_first;
    std::uint64_t first = 0, period = 0;
  } cost;
  // Count: the counter's address as last seen, and the host's copy of its
  // word there (null: not one the runner may store into).
  std::uint32_t counter_address = 0;
  std::uint8_t* counter_word = nullptr;
};

bool linear_compare(const LoopProgram& loop, const LoopRegs& s, LinearCompare& out);
// The comparisons of a polling loop with branches out of it or more than
// one comparison, and the loads the registers it carries over from one
// iteration to the next come from (`carried_loads`); false when a load is
// conditional, a value is computed from the flags by an instruction that
// always runs (ADC, RRX), or there are more than LoopCompare::kMax of them.
bool loop_compares(const LoopProgram& loop, std::vector<LoopCompare>& out, std::uint8_t& carried_loads);
// c and k of the loop's linear comparison `lin` for the registers the loop
// does not write, in `s`.
void linear_constants(const LoopProgram& loop, const LinearCompare& lin, const LoopRegs& s, std::uint32_t& c,
                      std::uint32_t& k);
// Works out, once per loop, whether linear_constants() can take c and k
// of `lin` straight from the registers (LinearCompare::affine).
void prepare_linear_constants(const LoopProgram& loop, LinearCompare& lin);
// The flags (CPSR bits 31..28) a CMP of w against k sets: N and Z of
// w - k, C when nothing is borrowed (w >= k), V when w and k differ in sign
// and w - k has k's.
constexpr std::uint32_t compare_flags(std::uint32_t w, std::uint32_t k) {
  const std::uint32_t d = w - k;
  return (d & 0x80000000u) | (d == 0 ? 0x40000000u : 0) | (w >= k ? 0x20000000u : 0) |
         ((((w ^ k) & (w ^ d)) >> 31) << 28);
}
// How many times w - k can go up by one before any flag of the comparison
// may change (at least 0); steps_before_reversed_flags_change: the same for
// a CMP of k against w.
inline std::uint64_t steps_before_flags_change(std::uint32_t w, std::uint32_t k) {
  // Stepping w - k up by one changes a flag only on reaching one of these:
  // N at 0 and 2^31, Z at 0 and 1, C where w reaches k or wraps to 0, V
  // where w or w - k changes sign.
  const std::uint32_t d = w - k;
  const std::uint32_t critical[] = {0u, 1u, 0x80000000u, 0u - k, 0x80000000u - k};
  std::uint64_t best = std::uint64_t{1} << 32;
  for (std::uint32_t p : critical) {
    const std::uint32_t gap = p - d;
    if (gap != 0) best = std::min<std::uint64_t>(best, gap);
  }
  return best - 1;
}

inline std::uint64_t steps_before_reversed_flags_change(std::uint32_t w, std::uint32_t k) {
  // Stepping w up by one changes a flag of k - w only on reaching one of
  // these: Z at k and k + 1, C at k + 1 and where w wraps to 0, N where
  // k - w leaves 0 and 2^31, V there and where w changes sign.
  const std::uint32_t critical[] = {k, k + 1u, k + 0x80000000u, k + 0x80000001u, 0u, 0x80000000u};
  std::uint64_t best = std::uint64_t{1} << 32;
  for (std::uint32_t p : critical) {
    const std::uint32_t gap = p - w;
    if (gap != 0) best = std::min<std::uint64_t>(best, gap);
  }
  return best - 1;
}

// Classifies a decoded loop (insns filled, tail last); false when it is neither.
bool classify_loop(LoopProgram& loop);

// Decodes the instruction word at `addr`; false when it is not in the subset.
bool decode_loop_insn(std::uint32_t w, std::uint32_t addr, LoopInsn& out);

// Carries out a data-processing instruction on `regs` (the condition has passed).
void execute_data_processing(const LoopInsn& i, LoopRegs& regs);

// Address of a load or store, before any write-back.
std::uint32_t transfer_address(const LoopInsn& i, const LoopRegs& regs, std::uint32_t addr);
// Base register after the transfer (post-indexed or write-back).
std::uint32_t transfer_writeback(const LoopInsn& i, const LoopRegs& regs);

}  // namespace sim
