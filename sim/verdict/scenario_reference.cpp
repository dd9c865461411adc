// The scenario format's keys and actions, in one place.
#include "verdict/scenario.h"

namespace sim {

// The table is a function-local static: it is built on the first call, so code that runs during
// static initialisation may ask for it too, and later calls return the same vector.
const std::vector<ScenarioKeyDoc>& scenario_top_keys() {
  static const std::vector<ScenarioKeyDoc> keys{
      {"name", "the scenario's name in messages and in the JUnit report (default: the file's name)"},
      {"timeout", "the timeout of a wait that gives none (default 1s)"},
      {"allow-faults", "true: a fault (undefined instruction, abort, stray IRQ) does not fail the scenario"},
      {"wiring", "parts attached for this scenario, as the entries of a --wiring file"},
      {"steps", "the steps, in order"},
  };
  return keys;
}

// One flat list serves all actions, so a key's text has to fit each action that takes it:
// `tolerance` belongs to both check-signal and check-figure. Which action accepts which key is not
// decided here but by the last field of the rows in scenario_actions(). `name` is in none of those
// lists, as it is not tied to an action.
const std::vector<ScenarioKeyDoc>& scenario_step_keys() {
  static const std::vector<ScenarioKeyDoc> keys{
      {"name", "the step's name in messages (default: its number and action)"},
      {"timeout", "how long a wait may take, in simulated time"},
      {"level", "a pin level, 0 or 1 (set-level: also z, released)"},
      {"edge", "rising, falling or any"},
      {"count", "a number of bytes (wait-uart) or of timing violations (check-violations)"},
      {"text", "bytes as text, with C escapes such as \\n and \\x41"},
      {"hex", "bytes in hexadecimal, e.g. \"62 6F 61\""},
      {"volts", "a voltage from 0 to 3.3 V"},
      {"window", "the simulated time over which a signal is measured"},
      {"freq", "the expected frequency of the net's rising edges, Hz"},
      {"duty", "the expected share of the window the net is high, percent"},
      {"tone", "the expected frequency of the net's low-passed waveform (a PWM tone), Hz"},
      {"tolerance", "allowed deviation: percent of a frequency, percentage points of a duty (default 1)"},
      {"baud", "the line's bit rate, 8 data bits, no parity (default 9600)"},
      {"width", "the variable's width in bits: 8, 16 or 32 (default 32)"},
      {"value",
       "the expected value (decimal or 0x hex; negative for a signed variable; check-figure: as the summary shows "
       "it)"},
      {"figure", "the name of one of the part's figures, as its summary line shows it"},
      {"address", "the first byte's address (decimal or 0x hex)"},
  };
  return keys;
}

// A row ties the key written in a file to its StepAction, a placeholder for the key's own value, a
// description and the further step keys the action takes. Those further keys are spelled exactly
// as in scenario_step_keys(), and each has a row there. An empty list, as for send-text and delay,
// means that the action's own value says everything. A new StepAction needs a row here, or
// action_key() cannot name it, and a case in ScenarioRunner::carry_out().
const std::vector<ScenarioActionDoc>& scenario_actions() {
  static const std::vector<ScenarioActionDoc> actions{
      {"wait-text",
       StepAction::WaitText,
       "TEXT",
       "wait until the console shows TEXT (after what earlier console steps matched)",
       {"timeout"}},
      {"wait-pin",
       StepAction::WaitPin,
       "PIN",
       "wait until the net is at `level`, or for its next `edge`",
       {"timeout", "level", "edge"}},
      {"wait-uart",
       StepAction::WaitUart,
       "PART",
       "wait until the uart part has received `count` bytes in all, or the bytes of `text`/`hex`",
       {"timeout", "count", "text", "hex"}},
      {"send-text", StepAction::SendText, "TEXT", "queue TEXT (C escapes) on the console's receive line", {}},
      {"set-level", StepAction::SetLevel, "PART", "the levels part drives `level` (0, 1 or z) from now on", {"level"}},
      {"set-volts", StepAction::SetVolts, "PART", "the analog part holds `volts` from now on", {"volts"}},
      {"uart-send", StepAction::UartSend, "PART", "the uart part sends `text`/`hex` now", {"text", "hex"}},
      {"delay", StepAction::Delay, "TIME", "let TIME of simulated time pass", {}},
      {"check-pin", StepAction::CheckPin, "PIN", "the net is at `level` now", {"level"}},
      {"check-signal",
       StepAction::CheckSignal,
       "PIN",
       "run for `window` and check the net's `freq`, `duty` and/or `tone` within `tolerance`",
       {"window", "freq", "duty", "tone", "tolerance"}},
      {"check-uart",
       StepAction::CheckUart,
       "PIN",
       "the net carried the bytes of `text`/`hex` at `baud` since the scenario began (decoded from the net)",
       {"baud", "text", "hex"}},
      {"check-global",
       StepAction::CheckGlobal,
       "SYMBOL",
       "the program's variable SYMBOL (by its ELF symbol) holds `value`",
       {"width", "value"}},
      {"check-eeprom",
       StepAction::CheckEeprom,
       "PART",
       "the EEPROM part (i2c-eeprom, spi-eeprom) holds `text`/`hex` from `address`",
       {"address", "text", "hex"}},
      {"check-flash", StepAction::CheckFlash, "ADDRESS", "the flash holds `text`/`hex` from ADDRESS", {"text", "hex"}},
      {"check-violations",
       StepAction::CheckViolations,
       "PART",
       "the part counted `count` timing violations (default 0)",
       {"count"}},
      {"check-figure",
       StepAction::CheckFigure,
       "PART",
       "one of the part's summary figures, `figure`, is `value` (a fraction within `tolerance` percent)",
       {"figure", "value", "tolerance"}},
  };
  return actions;
}

// The reverse lookup, from action to key: StepAction::WaitPin gives "wait-pin". It scans the table
// from the top, so if two rows shared an action the first would name it.
const char* action_key(StepAction action) {
  for (const auto& a : scenario_actions())
    if (a.action == action) return a.key;
  // Reached only for an action without a row. The result is never null here, which matters because
  // check_names() builds a std::string from it.
  return "?";
}

}  // namespace sim
