// The run phase's extension point: a condition that may end a run. The
// session asks each of its conditions after every slice of simulated time
// and hands each the console's output as it arrives; the first that answers
// with a Stop ends the run (from the console, at the next instruction).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "session/exit_status.h"

namespace sim {

class Board;

// Why a condition ended the run.
struct Stop {
  RunEnd end;
  std::string message;  // shown on standard error before the summary (may be empty)
};

class StopCondition {
 public:
  virtual ~StopCondition() = default;
  // After each slice of the run, with the board at the slice's end.
  virtual std::optional<Stop> after_slice(Board& board) {
    (void)board;
    return std::nullopt;
  }
  // The run reached its --time: a condition still waiting for something
  // may say that the run failed.
  virtual std::optional<Stop> at_time_limit(Board& board) {
    (void)board;
    return std::nullopt;
  }
  // Bytes the program sent to the console, as they arrive.
  virtual std::optional<Stop> on_console(std::string_view bytes) {
    (void)bytes;
    return std::nullopt;
  }
};

}  // namespace sim
