/*
 * Judges console output against texts that must appear in order and texts that must not appear at
 * all. feed() takes each new piece and moves the state from Pending to Met or Failed, where it
 * stays; the other methods put the outcome into words, using the time stored at that change.
 */
#include "verdict/text_expectations.h"

#include "parts/values.h"

namespace sim {

TextExpectations::TextExpectations(std::vector<std::string> expected, std::vector<std::string> forbidden)
    : expected_(std::move(expected)), forbidden_(std::move(forbidden)) {}

TextExpectations::State TextExpectations::feed(std::string_view fresh, Time now) {
  if (state_ != State::Pending || !judging() || fresh.empty()) return state_;
  cursor_.feed(fresh);
  // Forbidden texts are tested first, so a piece that holds both a forbidden and the last expected
  // text fails.
  if ((seen_forbidden_ = forbidden_.feed(fresh))) {
    state_ = State::Failed;
    when_ = now;
    return state_;
  }
  while (next_ < expected_.size() && cursor_.take(expected_[next_])) ++next_;
  // With no expected texts the state never becomes Met, so forbidden texts keep being watched for.
  if (!expected_.empty() && next_ == expected_.size()) {
    state_ = State::Met;
    when_ = now;
  }
  return state_;
}

std::string TextExpectations::failure() const {
  if (!seen_forbidden_) return "";
  return "the console showed " + quote_text(*seen_forbidden_) +
         " (--fail-text); its last line: " + cursor_.last_line() + "; at " + values::format_time(when_) + " simulated";
}

std::string TextExpectations::unmet(Time now) const {
  if (!pending()) return "";
  std::string text = "expected the console to show " + quote_text(expected_[next_]);
  if (next_ > 0) text += " (after " + std::to_string(next_) + " of " + std::to_string(expected_.size()) + " texts)";
  const std::string line = cursor_.last_line();
  text += "; its last line: " + (line == "\"\"" ? std::string("(nothing shown)") : line);
  return text + "; the run's time ran out at " + values::format_time(now) + " simulated";
}

std::string TextExpectations::summary() const {
  return "the console showed the " + std::to_string(expected_.size()) + " expected text" +
         (expected_.size() == 1 ? "" : "s") + " by " + values::format_time(when_) + " simulated";
}

}  // namespace sim
