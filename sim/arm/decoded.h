// An instruction decoded once, for the core to run many times: the handler
// that carries out its class, with the fields it needs already extracted.
#pragma once
#include <cstdint>

namespace sim::arm {

class Arm7;
struct Decoded;
// Carries out the instruction (its condition passed); returns its cycles.
using Handler = unsigned (*)(Arm7&, const Decoded&);

struct Decoded {
  Handler run;
  std::uint32_t insn;  // the instruction (a halfword in Thumb state)
  std::uint32_t imm;   // the immediate operand, the offset added, a literal's address or a branch target
  std::uint8_t cond;   // the condition field (always, for Thumb and undecoded slots)
  std::uint8_t rd, rn, rm, rs;
  std::uint8_t shift;   // the shift type (LSL, LSR, ASR, ROR)
  std::uint8_t amount;  // an immediate shift's amount (LSR and ASR #32 as 32)
  std::uint8_t carry;   // the shifter's carry out of an immediate operand (kCarryKept: C as it is)
  std::uint8_t size;    // the instruction's bytes: 4 in ARM state, 2 in Thumb state
  bool up;              // a register offset is added (else subtracted)
};
inline constexpr std::uint8_t kCarryKept = 2;
inline constexpr std::uint8_t kCondAlways = 0xE;

// The handlers of a slot not decoded yet: each decodes the instruction at
// PC into the slot, then runs it.
unsigned decode_arm_slot(Arm7& core, const Decoded& slot);
unsigned decode_thumb_slot(Arm7& core, const Decoded& slot);

}  // namespace sim::arm
