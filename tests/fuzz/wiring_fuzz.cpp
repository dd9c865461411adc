// libFuzzer target: a wiring file (a JSON list of part objects) of
// arbitrary bytes, parsed and every part checked against its kind. Either
// the parts are taken or a WiringError says why not; nothing else is
// thrown, nothing aborts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "parts/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const sim::PartSpec& entry : sim::parse_wiring(text, "w.json")) (void)sim::configure_part(entry);
  } catch (const sim::WiringError&) {
  }
  return 0;
}
