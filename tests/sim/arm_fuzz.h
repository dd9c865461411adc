// Random instruction sequences run on our interpreter and on Unicorn (the
// reference), compared register for register (every bank), flag for flag
// and byte for byte of memory; and each instruction's cycles on our core
// against the one cycle table (cpu/cycle_model.h).
//
// A sequence starts in a random mode and state with random registers and
// memory. The generator keeps every access inside the data window and
// every branch forward within the sequence, so that each run ends at the
// sequence's end: a base register (r11 in ARM state, r7 in Thumb state) and
// an offset register (r12, r6) hold the window's middle and a small offset
// and are never written but by a base's write-back, which moves the base
// by whole words; the forms whose result the architecture leaves
// unpredictable are not generated (the interpreter does what the
// ARM7TDMI-S does there, which the reference need not).
#pragma once
#include <cstdint>
#include <string>

namespace sim::arm_fuzz {

struct Options {
  std::uint64_t seed = 1;
  std::uint64_t sequences = 1000;
  unsigned length = 12;  // instructions a sequence (at most 64)
  bool thumb = false;
};

struct Result {
  std::uint64_t sequences = 0, instructions = 0;
  std::uint64_t mismatches = 0;
  std::string first_mismatch;  // the sequence, its start state and what differed
};

Result run(const Options& o);

}  // namespace sim::arm_fuzz
