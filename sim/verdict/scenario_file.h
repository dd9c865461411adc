// Scenario files: YAML (and so JSON too) read with yaml-cpp into a
// Scenario. Every mistake in a file is a ScenarioError whose message starts
// with FILE:LINE:COLUMN (both from 1) of the offending node: a syntax
// error, an unknown key, a step with no action or two, a bad value, a
// wiring entry the part registry refuses.
//
//   name: serial example
//   timeout: 1s                  # waits that give none
//   allow-faults: false
//   wiring:                      # as a --wiring file's entries
//     - {part: uart, name: peer, rx: L3, tx: L2, baud: 9600, send: world}
//   steps:
//     - name: greeting
//       wait-text: "peer said: world"
//       timeout: 500ms
//     - check-uart: L3
//       baud: 9600
//       text: hello
#pragma once
#include <stdexcept>
#include <string>

#include "verdict/scenario.h"

namespace sim {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `file` names the text in messages and gives the default scenario name.
Scenario parse_scenario(const std::string& text, const std::string& file);
// Reads the file (ScenarioError when it cannot be read) and parses it.
Scenario load_scenario(const std::string& path);

}  // namespace sim
