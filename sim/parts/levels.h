// levels: a pin driven to given levels at given times, such as a push
// button or a switch.
//
// Net: `pin`, push-pull while driven; released (the board's pull-up
// decides) before the first entry and after an entry `z`.
// Keys:
//   pin  PIN   the pin it drives (required)
//   at   LIST  entries TIME:LEVEL separated by ';', LEVEL 0, 1 or z
//              (released), times from the attach (or board reset) in
//              increasing order, e.g. at=10ms:0;25ms:1;40ms:z (required)
// Each level holds until the next entry; the last one holds for ever.
// There is no contact bounce. Summary: the entries applied.
#pragma once
#include <vector>

#include "parts/part.h"

namespace sim {

class PartConfig;

class LevelsPart final : public Part {
 public:
  enum class Level { Low, High, Released };
  struct Step {
    Time at;
    Level level;
  };

  LevelsPart(PartContext& ctx, const PartConfig& cfg);

  void reset() override;
  std::vector<Figure> figures() const override;

  // Drives `level` from now on, until the next entry of `at` (a test
  // pressing or releasing a button).
  void set(Level level);

  const std::vector<Step>& steps() const { return steps_; }
  std::size_t applied() const { return next_; }

 private:
  void apply();
  void drive(Level level);

  PinHandle out_;
  std::vector<Step> steps_;
  Time start_ = 0;
  std::size_t next_ = 0;
  Scheduler::EventId event_ = Scheduler::kNoEvent;
};

}  // namespace sim
