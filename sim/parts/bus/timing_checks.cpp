/*
 * Keeps one entry per check name, in order of first failure, and turns the entries into report
 * lines and summary figures. The limit tests and direct callers all go through violation(), which
 * reports a name once and afterwards just counts, so a check that fails on every clock edge does
 * not flood the report.
 */
#include "parts/bus/timing_checks.h"

#include <algorithm>

#include "parts/values.h"

namespace sim {

void TimingChecks::violation(const std::string& check, Time t, const std::string& detail, Kind kind) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.check == check; });
  // A repeat changes the count alone: the kind, time and detail stay those of the first violation,
  // even if this call passes others.
  if (it != entries_.end()) {
    ++it->count;
    return;
  }
  entries_.push_back(Entry{check, kind, 1, t, detail});
  report_.violation(part_.name() + ": " + check + " not met at " + values::format_time(t) + ": " + detail +
                    " (later ones are counted in the summary)");
}

bool TimingChecks::at_least(const std::string& check, Time t, Time measured, Time min) {
  // The limit itself passes: measured equal to min is no violation, and a min of 0 accepts a
  // measured time of 0.
  if (measured >= min) return true;
  violation(check, t, values::format_time(measured) + ", at least " + values::format_time(min) + " needed");
  return false;
}

bool TimingChecks::at_most(const std::string& check, Time t, Time measured, Time max) {
  if (measured <= max) return true;
  violation(check, t, values::format_time(measured) + ", at most " + values::format_time(max) + " allowed");
  return false;
}

std::uint64_t TimingChecks::total(Kind kind) const {
  std::uint64_t n = 0;
  for (const Entry& e : entries_)
    if (e.kind == kind) n += e.count;
  return n;
}

std::uint64_t TimingChecks::total() const {
  std::uint64_t n = 0;
  for (const Entry& e : entries_) n += e.count;
  return n;
}

std::uint64_t TimingChecks::count(const std::string& check) const {
  for (const Entry& e : entries_)
    if (e.check == check) return e.count;
  return 0;
}

std::vector<Figure> TimingChecks::figures() const {
  std::vector<Figure> f{{"timing violations", static_cast<std::int64_t>(total(Kind::Timing)), ""}};
  // The timing total is listed even at zero, the protocol total just when something was counted.
  if (const std::uint64_t p = total(Kind::Protocol))
    f.push_back({"protocol violations", static_cast<std::int64_t>(p), ""});
  for (const Entry& e : entries_)
    f.push_back({e.check,
                 std::to_string(e.count) + " (first at " + values::format_time(e.first) + ": " + e.first_detail + ")",
                 ""});
  return f;
}

}  // namespace sim
