/*
 * Turns console texts and scenario results into the way a session ends. TextVerdict feeds console
 * bytes to its expectations and keeps the deciding message, which as_result() later puts into a
 * JUnit case. Scenarios are loaded first, then run one after another on the same board, and their
 * collected results choose the RunEnd. write_junit() joins both kinds of result in one document.
 */
#include "session/verdicts.h"

#include <filesystem>
#include <ostream>

#include "board/board.h"
#include "console/console.h"
#include "parts/values.h"
#include "session/session.h"
#include "session/signals.h"
#include "trace/net_analysis.h"
#include "verdict/junit.h"
#include "verdict/scenario_file.h"

namespace sim {

namespace {
constexpr const char* kName = "lpc2103-sim: ";
}  // namespace

TextVerdict::TextVerdict(const Board& board, const RunConfig& config)
    : board_(board), texts_(config.expect_texts, config.fail_texts) {}

std::optional<Stop> TextVerdict::on_console(std::string_view bytes) {
  switch (texts_.feed(bytes, board_.now())) {
    case TextExpectations::State::Met:
      message_ = texts_.summary();
      return Stop{RunEnd::Passed, message_};
    case TextExpectations::State::Failed:
      message_ = "expectation failed: " + texts_.failure();
      return Stop{RunEnd::ExpectationFailed, message_};
    case TextExpectations::State::Pending:
      break;
  }
  return std::nullopt;
}

std::optional<Stop> TextVerdict::at_time_limit(Board& board) {
  if (!texts_.pending()) return std::nullopt;
  message_ = "expectation failed: " + texts_.unmet(board.now());
  return Stop{RunEnd::ExpectationsUnmet, message_};
}

ScenarioResult TextVerdict::as_result(RunEnd end, double wall_seconds, const std::string& image) const {
  ScenarioResult r;
  r.name = "console texts";
  r.file = image;
  r.simulated = board_.now();
  r.wall_seconds = wall_seconds;
  // message_ is still empty when something other than the texts ended the run, so the exit table's
  // name for that end is used.
  const std::string how = message_.empty() ? std::string("the run ended: ") + exit_row(end).name : message_;
  // Both interrupted ends count as failed here, whatever exit status they map to.
  if (exit_status(end) != 0 || end == RunEnd::Interrupted || end == RunEnd::JudgedInterrupted) {
    r.status = ScenarioResult::Status::Failed;
    r.fault = end == RunEnd::Fault;
    r.message = how;
  }
  r.log.push_back(how);
  return r;
}

// The first file that fails to load ends the session as a usage error. On false, scenarios_ holds
// only the files before it, so the caller must not go on to run them.
bool Session::load_scenarios() {
  try {
    for (const std::string& f : config_.scenarios) scenarios_.push_back(load_scenario(f));
  } catch (const ScenarioError& e) {
    err_ << kName << e.what() << "\n";
    end_with(RunEnd::Usage);
    return false;
  }
  return true;
}

void Session::run_scenarios() {
  ScenarioHost host;
  host.end = config_.duration;
  host.stop_on_fault = config_.stop_on_fault;
  host.forbidden = config_.fail_texts;
  // Returning false asks the runner to stop: a signal has come or an output has failed.
  host.after_slice = [this] {
    console_->poll();
    show_progress();
    return !*signals::requested() && !board_->outputs().failed();
  };
  for (std::size_t i = 0; i < scenarios_.size(); ++i) {
    if (i > 0) {
      // Each scenario from reset, with the image as loaded (not as the
      // last one left the flash); the summary's nets follow the last one.
      if (!config_.image.empty())
        board_->load(image_);
      else
        board_->reset();
      // Built anew after the load or reset, because an analyzer takes the net's level and its
      // start time when constructed.
      analyzers_.clear();
      for (int p : config_.pins) analyzers_.push_back(std::make_unique<NetAnalyzer>(board_->net(p), board_->now()));
    }
    try {
      ScenarioRunner runner(*board_, scenarios_[i], host);
      results_.push_back(runner.run());
    } catch (const ScenarioError& e) {
      clear_progress();
      err_ << kName << e.what() << "\n";
      end_with(RunEnd::Usage);
      return;
    }
    const ScenarioResult& r = results_.back();
    clear_progress();
    err_ << kName << "scenario '" << r.name
         << "': " << (r.passed() ? "passed in " + values::format_time(r.simulated) + " simulated" : r.message) << "\n";
    if (r.status == ScenarioResult::Status::Interrupted) return;  // the session's signal check ends it
  }
  // The first result that did not pass decides, not the gravest: passed, time limit, fault ends as
  // ExpectationsUnmet. Within one result the fault flag outranks the status.
  for (const ScenarioResult& r : results_) {
    if (r.passed()) continue;
    end_with(r.fault                                         ? RunEnd::Fault
             : r.status == ScenarioResult::Status::TimeLimit ? RunEnd::ExpectationsUnmet
                                                             : RunEnd::ExpectationFailed);
    return;
  }
  end_with(RunEnd::Passed);
}

void Session::write_junit(RunEnd end, double wall_seconds) {
  // A copy, so that the text case is not added to results_ itself.
  std::vector<ScenarioResult> results = results_;
  if (text_verdict_) results.push_back(text_verdict_->as_result(end, wall_seconds, config_.image));
  const std::string image = config_.image.empty() ? config_.flash_path : config_.image;
  junit_out_->write(junit_xml(std::filesystem::path(image).filename().string(), results));
}

}  // namespace sim
