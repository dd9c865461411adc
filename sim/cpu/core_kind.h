// The engine that executes the instructions: our own ARMv4T interpreter
// (sim/arm), or Unicorn. Everything outside the engine is the same for both:
// the cycle table, the bus and its costs, events, interrupts and faults.
#pragma once

namespace sim {

enum class CoreKind { Unicorn, Arm };
const char* to_string(CoreKind k);  // "unicorn", "arm"

}  // namespace sim
