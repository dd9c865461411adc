// The cycle model: what one instruction costs on the LPC2103's ARM7TDMI-S.
//
// Sources: the ARM7TDMI-S Technical Reference Manual, "Instruction cycle
// timings" (S = sequential, N = non-sequential, I = internal cycle; with
// on-chip memory each costs one CCLK), and the LPC2103 user manual's
// memory accelerator (MAM) chapter. Confidence: the core timings are the
// manual's figures (high); the MAM and APB figures are a simple model of
// the chip's buffers (medium); see the table in cycle_model.cpp.
//
// One table, per instruction class:
//   data processing            1S        +1I register-specified shift
//                                        +1S+1N when it writes the PC
//   MRS, MSR                   1S
//   LDR, LDRB, LDRH, LDRSB/SH  1S+1N+1I  +1S+1N when it loads the PC
//   STR, STRB, STRH            2N
//   LDM (n registers)          nS+1N+1I  +1S+1N when it loads the PC
//   STM (n registers)          (n-1)S+2N
//   SWP                        1S+2N+1I
//   B, BL, BX                  2S+1N
//   SWI, undefined, exception entry 2S+1N
//   coprocessor (none fitted)  undefined instruction
//   MUL                        1S+mI     (MLA +1I; m = 1..4 by the
//   MULL                       1S+(m+1)I  multiplier operand; +1I accumulate)
//   condition failed           1S
// plus the memory system:
//   flash fetches through the MAM: MAMCR 0 (off): every fetch costs MAMTIM
//   cycles; MAMCR 1 or 2: a fetch from the 128-bit line being executed, or
//   from the next line (prefetched), costs one cycle; a jump to another line
//   costs MAMTIM, except (MAMCR 2) back into the line held in the branch
//   trail buffer. Flash data reads (literal loads) cost MAMTIM unless (MAMCR
//   2) they hit the line in the data buffer.
//   APB peripheral access: one PCLK period (APBDIV CCLK cycles) on top of
//   the instruction's own cost (kApbAccessExtraCycles... see apb_access_cycles).
// Every timing-critical loop of the firmware is calibrated against this
// table and nothing else.
#pragma once
#include <cstdint>

namespace sim {

struct InsnTiming {
  static constexpr std::uint8_t kAlways = 0xE;       // cond: the AL condition
  static constexpr std::uint8_t kNoRegister = 0xFF;  // mul_rs: no multiply
  std::uint8_t cycles = 1;                           // when the condition passes (without memory waits)
  std::uint8_t cond = 0xE;                           // condition field; 0xE = always
  std::uint8_t mul_rs = 0xFF;                        // multiplier operand register, 0xFF when none
  std::uint8_t mul_extra = 0;                        // extra internal cycles of long/accumulate
  bool mul_signed = true;                            // the multiply's early termination rule (UMULL, UMLAL: unsigned)
  bool branch = false;                               // B or BL: taken exactly when the next fetch is not sequential
  bool simple = false;        // `cycles` is the whole cost: unconditional (or one cycle either way),
                              // no multiply, no literal
  bool literal_load = false;  // LDR from a PC-relative address
  // CDP, MCR, MRC, LDC, STC: the ARM7TDMI-S has no coprocessor, so each is
  // an undefined instruction (when its condition passes). Never simple.
  bool coprocessor = false;
  std::int16_t literal_offset = 0;  // address = instruction + 8 + offset
};

// Decodes an ARM-state instruction word into its timing class.
InsnTiming decode_timing(std::uint32_t insn);

// True when condition `cond` passes for the flags in `cpsr`.
bool condition_passed(std::uint32_t cond, std::uint32_t cpsr);

// Internal cycles of a multiply by operand `rs` (early termination): 1..4.
// The multiplier stops once the operand's remaining upper bits are all
// zeros, or, for a signed multiply (MUL, MLA, SMULL, SMLAL), all ones;
// an unsigned one (UMULL, UMLAL) goes on through ones.
unsigned multiply_cycles(std::uint32_t rs, bool is_signed);

inline constexpr unsigned kExceptionEntryCycles = 3;    // 2S+1N
inline constexpr unsigned kConditionFailedCycles = 1;   // 1S
inline constexpr unsigned kBranchTakenExtraCycles = 2;  // 2S+1N against 1S

// Cost of one APB access beyond the instruction: one PCLK period.
inline constexpr unsigned apb_access_cycles(unsigned apb_divider) { return apb_divider; }

// Flash timing through the memory accelerator.
class FlashTiming {
 public:
  static constexpr std::uint32_t kLineBytes = 16;

  void configure(unsigned mamcr, unsigned mamtim) {
    mode_ = mamcr;
    tim_ = mamtim == 0 ? 7 : mamtim;
  }
  // Extra cycles (beyond the one the instruction table counts) for fetching
  // the instruction at `addr` in flash.
  unsigned fetch(std::uint32_t addr) {
    const std::uint32_t line = addr / kLineBytes;
    if (mode_ == 0) return tim_ - 1;
    if (line == fetch_line_) [[likely]]
      return 0;
    return fetch_line(line);
  }
  // The same for `count` instructions fetched in sequence from `addr`:
  // only the first fetch and each new line can miss.
  unsigned fetch_run(std::uint32_t addr, unsigned count) {
    if (mode_ == 0) return count * (tim_ - 1);
    unsigned c = fetch(addr);
    const std::uint32_t end = addr + count * 4;
    for (std::uint32_t a = (addr / kLineBytes + 1) * kLineBytes; a < end; a += kLineBytes) c += fetch(a);
    return c;
  }
  unsigned data_read(std::uint32_t addr) {
    const std::uint32_t line = addr / kLineBytes;
    if (mode_ == 2 && line == data_line_) return 0;
    data_line_ = line;
    return tim_ - 1;
  }
  void invalidate() { fetch_line_ = trail_line_ = data_line_ = kNoLine; }
  bool operator==(const FlashTiming&) const = default;

 private:
  static constexpr std::uint32_t kNoLine = 0xFFFFFFFF;
  // A fetch from another line than the last (the accelerator on).
  unsigned fetch_line(std::uint32_t line) {
    const bool sequential = line == fetch_line_ + 1;
    const bool trail = mode_ == 2 && line == trail_line_;
    trail_line_ = fetch_line_;
    fetch_line_ = line;
    return (sequential || trail) ? 0 : tim_ - 1;
  }
  unsigned mode_ = 0;
  unsigned tim_ = 7;
  std::uint32_t fetch_line_ = kNoLine;
  std::uint32_t trail_line_ = kNoLine;
  std::uint32_t data_line_ = kNoLine;
};

}  // namespace sim
