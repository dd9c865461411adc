// The ARM7TDMI-S's condition codes: whether an instruction's condition
// field passes for the flags N, Z, C and V. One rule for both engines and
// the cycle table.
#pragma once

namespace sim::chip {

// `cond` is the instruction's bits 31:28; `nzcv` the flags N, Z, C, V in
// bits 3..0 (CPSR bits 31:28).
constexpr bool condition_passes(unsigned cond, unsigned nzcv) {
  const bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
  switch (cond) {
    case 0x0:
      return z;
    case 0x1:
      return !z;
    case 0x2:
      return c;
    case 0x3:
      return !c;
    case 0x4:
      return n;
    case 0x5:
      return !n;
    case 0x6:
      return v;
    case 0x7:
      return !v;
    case 0x8:
      return c && !z;
    case 0x9:
      return !c || z;
    case 0xA:
      return n == v;
    case 0xB:
      return n != v;
    case 0xC:
      return !z && n == v;
    case 0xD:
      return z || n != v;
    case 0xE:
      return true;
    default:  // NV: never, on ARMv4
      return false;
  }
}

}  // namespace sim::chip
