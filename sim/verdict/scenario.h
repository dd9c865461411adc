// A scenario: named steps carried out one after another in simulated time
// on a board, from its reset. Each step waits (with its own timeout), acts
// or checks; the first step that fails ends the scenario.
//
// Steps, by their action key (the value of that key is the step's subject):
//   wait-text TEXT      the console shows TEXT (after what earlier console
//                       steps matched)
//   wait-pin PIN        with `level` 0|1, or `edge` rising|falling|any
//   wait-uart PART      a uart part received `count` bytes in all, or the
//                       bytes of `text`/`hex`
//   send-text TEXT      queue TEXT (C escapes) on the console's receive line
//   set-level PART      a levels part drives `level` 0, 1 or z from now on
//   set-volts PART      an analog part holds `volts` from now on
//   uart-send PART      a uart part sends `text`/`hex`
//   delay TIME          let TIME of simulated time pass
//   check-pin PIN       the net's `level` is 0 or 1 now
//   check-signal PIN    over the next `window`: the edge frequency `freq`
//                       (Hz), the share high `duty` (%), the low-passed tone
//                       `tone` (Hz), each within `tolerance` (% of a
//                       frequency, percentage points of a duty)
//   check-uart PIN      the line carried `text`/`hex` at `baud` since the
//                       scenario began (decoded from the net itself)
//   check-global SYMBOL the program's variable holds `value` (`width` 8, 16
//                       or 32 bits)
//   check-eeprom PART   an EEPROM part holds `text`/`hex` from `address`
//   check-flash ADDRESS the flash holds `text`/`hex` from ADDRESS
//   check-violations PART  the part counted `count` timing violations (0)
//   check-figure PART   one of the part's summary figures, `figure`, is
//                       `value` (a number within `tolerance` % if not whole)
// Every step takes `name`; waits take `timeout` (the scenario's `timeout`
// when not given).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "parts/registry.h"

namespace sim {

enum class StepAction {
  WaitText,
  WaitPin,
  WaitUart,
  SendText,
  SetLevel,
  SetVolts,
  UartSend,
  Delay,
  CheckPin,
  CheckSignal,
  CheckUart,
  CheckGlobal,
  CheckEeprom,
  CheckFlash,
  CheckViolations,
  CheckFigure,
};

enum class PinEdge { Rising, Falling, Any };
enum class DriveLevel { Low, High, Released };

struct ScenarioStep {
  StepAction action;
  std::string name;  // given, else "step N (ACTION)"
  int line = 0;      // where the step starts in its file, from 1
  int column = 0;

  std::string text;  // wait-text, send-text; bytes of text/hex elsewhere
  std::string part;  // wait-uart, set-level, set-volts, uart-send, check-eeprom, check-violations
  int pin = -1;      // wait-pin, check-pin, check-signal, check-uart
  std::string symbol;
  std::optional<bool> level;  // wait-pin, check-pin
  std::optional<PinEdge> edge;
  DriveLevel drive = DriveLevel::Released;  // set-level
  Time timeout = 0;                         // waits
  Time duration = 0;                        // delay, check-signal's window
  double volts = 0;
  std::optional<double> freq, duty, tone;
  double tolerance = 1.0;             // percent
  std::uint32_t baud = 9600;          // check-uart
  std::optional<std::int64_t> count;  // wait-uart, check-violations
  unsigned width = 32;                // check-global
  std::int64_t value = 0;
  std::uint32_t address = 0;  // check-eeprom, check-flash
  std::string figure;         // check-figure: its name; `text` holds the value as written
};

struct Scenario {
  std::string name;  // given, else the file's name without its extension
  std::string file;
  std::vector<PartSpec> wiring;  // attached for the scenario, gone after it
  Time timeout = kSecond;        // of waits that give none
  bool allow_faults = false;     // a fault fails the scenario unless true
  std::vector<ScenarioStep> steps;
};

// The reference of the file format, the one list the loader checks keys
// against (and the documentation is tested against).
struct ScenarioKeyDoc {
  const char* key;
  const char* help;
};
struct ScenarioActionDoc {
  const char* key;  // the action key
  StepAction action;
  const char* subject;  // what its value is
  const char* help;
  std::vector<const char*> keys;  // the further keys it takes, besides `name`
};
const std::vector<ScenarioKeyDoc>& scenario_top_keys();   // name, timeout, allow-faults, wiring, steps
const std::vector<ScenarioKeyDoc>& scenario_step_keys();  // every further key of a step
const std::vector<ScenarioActionDoc>& scenario_actions();
const char* action_key(StepAction action);

}  // namespace sim
