// The verdicts of a session: console texts as a stop condition, and the
// JUnit test case a run judged by them makes. The scenarios' run phase is
// Session::run_scenarios() (session/verdicts.cpp).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "session/run_config.h"
#include "session/stop_condition.h"
#include "verdict/scenario_runner.h"
#include "verdict/text_expectations.h"

namespace sim {

// --expect-text and --fail-text: the run ends once every expected text has
// appeared (Passed) or at once when a forbidden one does
// (ExpectationFailed); reaching --time with texts still expected is
// ExpectationsUnmet.
class TextVerdict final : public StopCondition {
 public:
  TextVerdict(const Board& board, const RunConfig& config);
  std::optional<Stop> on_console(std::string_view bytes) override;
  std::optional<Stop> at_time_limit(Board& board) override;
  // The run as one JUnit test case, once it has ended.
  ScenarioResult as_result(RunEnd end, double wall_seconds, const std::string& image) const;

 private:
  const Board& board_;
  TextExpectations texts_;
  std::string message_;  // the verdict's, once there is one
};

}  // namespace sim
