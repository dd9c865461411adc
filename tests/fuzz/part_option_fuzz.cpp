// libFuzzer target: a part as --part writes it ("KIND:key=value,...") on
// arbitrary text, parsed and checked against its kind (every value parser
// with it). Either it is taken or it is refused with a WiringError; nothing
// else is thrown, nothing aborts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "parts/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const sim::PartConfig cfg = sim::configure_part(sim::parse_part_spec(text));
    (void)cfg;
  } catch (const sim::WiringError&) {
  }
  return 0;
}
