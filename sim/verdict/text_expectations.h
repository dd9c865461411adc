// Console texts that judge a run: expected ones, shown one after another
// in the order given (the run has passed when the last has appeared), and
// forbidden ones (the run has failed as soon as one appears).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"
#include "verdict/console_text.h"

namespace sim {

class TextExpectations {
 public:
  enum class State { Pending, Met, Failed };

  TextExpectations(std::vector<std::string> expected, std::vector<std::string> forbidden);

  // Takes the bytes the console showed at `now` and says where the run
  // stands. Once Met or Failed, it stays so.
  State feed(std::string_view bytes, Time now);
  State state() const { return state_; }
  bool judging() const { return !expected_.empty() || !forbidden_.empty(); }
  // The texts still expected (none: the run passed, or there were none).
  bool pending() const { return state_ == State::Pending && next_ < expected_.size(); }

  // Failed: which forbidden text, the console's last line, when.
  std::string failure() const;
  // Pending at the end of the run: what was still expected, where the
  // console stood, at what time.
  std::string unmet(Time now) const;
  // Met: how many texts, and when the last one appeared.
  std::string summary() const;

 private:
  TextCursor cursor_;
  std::vector<std::string> expected_;
  ForbiddenTexts forbidden_;
  std::size_t next_ = 0;
  State state_ = State::Pending;
  const std::string* seen_forbidden_ = nullptr;
  Time when_ = 0;
};

}  // namespace sim
