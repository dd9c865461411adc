// Carries out a scenario on a board, in simulated time.
//
// run() attaches the scenario's own parts (detached again at the end),
// checks that every part and symbol the steps name exists (ScenarioError
// at the step's line and column before anything runs), then runs the steps
// in order. A wait runs the board in slices until its condition holds or
// its timeout passes; a check looks at the board now (check-signal first
// runs for its window). The first step that fails ends the scenario; its
// message says which step, what it expected, what it saw and when. Unless
// the scenario allows faults, a fault (undefined instruction, abort, stray
// IRQ) fails the step that is running.
//
// The host (the command line) gets a call after every slice (to serve the
// console's input, show progress, notice Ctrl-C: it returns false to end
// the run) and may set an end of simulated time that no step goes beyond.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "verdict/console_text.h"
#include "verdict/scenario.h"

namespace sim {

struct ScenarioResult {
  enum class Status {
    Passed,
    Failed,       // a step failed (a check, a wait's timeout, a fault, a forbidden text)
    TimeLimit,    // the host's end of time came first
    Interrupted,  // the host said stop
  };
  Status status = Status::Passed;
  std::string name;  // the scenario's
  std::string file;
  std::string failed_step;  // the step's name, when one failed or was running
  std::string message;      // the failure, one line
  Time simulated = 0;       // simulated time the scenario took
  double wall_seconds = 0;
  std::vector<std::string> log;  // one line per step carried out
  bool fault = false;            // the failure was a fault of the program
  bool passed() const { return status == Status::Passed; }
};

// What the host of a run gives a scenario.
struct ScenarioHost {
  std::function<bool()> after_slice;   // false: stop (interrupted)
  Time end = kTimeNever;               // absolute simulated time
  bool stop_on_fault = false;          // the fault gate when the scenario allows faults
  std::vector<std::string> forbidden;  // console texts that fail the scenario
};

class ScenarioRunner {
 public:
  using Host = ScenarioHost;
  static constexpr Time kSlice = 100 * kMicrosecond;

  ScenarioRunner(Board& board, const Scenario& scenario, Host host = {});
  ~ScenarioRunner();

  // ScenarioError for a part or symbol that is missing or of the wrong
  // kind, or a wiring the board refuses; otherwise the result.
  ScenarioResult run();

 private:
  enum class End { Done, Timeout, Fault, Error, Interrupted, TimeLimit, Forbidden };
  struct LineTap;

  void attach_wiring();
  void check_names() const;
  void open_line_taps();
  End run_until(const std::function<bool()>& done, Time deadline);
  void feed_console();
  // Carries out one step: "" when it passed, else what went wrong.
  std::string carry_out(const ScenarioStep& s, End& end);
  std::string wait_failure(const ScenarioStep& s, End end, const std::string& expected, const std::string& saw);
  std::string check_signal(const ScenarioStep& s, End& end);

  Board& board_;
  const Scenario& sc_;
  Host host_;
  std::vector<Part*> own_parts_;
  Console* console_;
  ConsoleTap tap_;
  TextCursor cursor_;
  ForbiddenTexts forbidden_;
  const std::string* forbidden_seen_ = nullptr;
  std::vector<std::unique_ptr<LineTap>> lines_;
  Time start_ = 0;
};

}  // namespace sim
