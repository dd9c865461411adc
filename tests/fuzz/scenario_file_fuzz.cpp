// libFuzzer target: the scenario loader on arbitrary file contents. It
// either gives a scenario or refuses with a ScenarioError; it never
// crashes or throws anything else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "verdict/scenario_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const sim::Scenario sc = sim::parse_scenario(text, "fuzz.yaml");
    (void)sc;
  } catch (const sim::ScenarioError&) {
  }
  return 0;
}
