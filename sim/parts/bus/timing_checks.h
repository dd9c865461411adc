// The datasheet timing a device on the pins checks, and what it found.
//
// Each check has a name ("tLOW", "write slot"); a violation counts against
// it, and the first one is kept (time and detail). The first violation of
// each check is reported through the Reporter's violation(), an error under
// --strict (and in every test); the counts and first times go into the
// part's figures for the exit summary.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/reporter.h"
#include "core/time.h"
#include "parts/part.h"

namespace sim {

class TimingChecks {
 public:
  // A timing limit, or a rule of the protocol (a byte it must not take).
  enum class Kind { Timing, Protocol };
  struct Entry {
    std::string check;
    Kind kind = Kind::Timing;
    std::uint64_t count = 0;
    Time first = 0;
    std::string first_detail;
  };

  // Reports name `part` (its name is looked up when reporting).
  TimingChecks(const Part& part, Reporter& report) : part_(part), report_(report) {}

  // Counts a violation of `check` at `t`.
  void violation(const std::string& check, Time t, const std::string& detail, Kind kind = Kind::Timing);
  // `measured` must be at most `max`; false (and a violation) when not.
  bool at_most(const std::string& check, Time t, Time measured, Time max);
  // `measured` must be at least `min`; false (and a violation) when not.
  bool at_least(const std::string& check, Time t, Time measured, Time min);
  // Forgets everything (a board reset).
  void clear() { entries_.clear(); }

  const std::vector<Entry>& entries() const { return entries_; }
  std::uint64_t total() const;
  std::uint64_t total(Kind kind) const;
  std::uint64_t count(const std::string& check) const;
  // The figures: "timing violations" (and "protocol violations" when there
  // are any) and, per check, its count and first time.
  std::vector<Figure> figures() const;

 private:
  const Part& part_;
  Reporter& report_;
  std::vector<Entry> entries_;
};

}  // namespace sim
