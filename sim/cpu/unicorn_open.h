// Opening a Unicorn engine without letting it end the process.
//
// uc_open reserves the translator's code buffer (1 GiB of address space
// in this Unicorn, 2.0.1 on a 64-bit host, which offers no control to make
// it smaller) and, when the process may not map that much, prints its own
// message and calls exit(1). open_unicorn() first reserves the same size
// itself and releases it; when that fails it throws a std::runtime_error
// saying why, which the caller reports as any other set-up error.
#pragma once
#include <unicorn/unicorn.h>

#include <cstddef>

namespace sim {

// Address space the translator's buffer takes in uc_open.
inline constexpr std::size_t kUnicornTranslatorBufferBytes = std::size_t{1} << 30;

// An ARM engine with the simulator's CPU model; throws on any failure.
uc_engine* open_unicorn();

}  // namespace sim
