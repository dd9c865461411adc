// What every speed figure of the bench is measured with: the thread's
// processor time, how hard a run tries, a board with the console dropped,
// and assertPin run as the command line runs it.
#pragma once
#include <time.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "board/board.h"
#include "console/console.h"
#include "cpu/core_kind.h"

namespace bench {

// The time the simulator's own thread spends on the processor: on a machine
// shared with other work this is what one core would give it, where the
// wall clock would count the waits for a turn too.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
};
inline double seconds_since(Clock::time_point t0) { return Clock::now() - t0; }

// How hard the speed figures try: the best of `runs`, over spans scaled by
// `span` (1 for the figures, short for --quick), each measurement kept
// within `budget` seconds of the processor where it can be shortened.
struct Effort {
  int runs = 3;
  double span = 1.0;
  bool quick = false;  // also shorter tones and printf runs, fewer flash writes
  double budget = 4.0;
};
Effort& effort();
inline sim::Time scaled(sim::Time span) { return static_cast<sim::Time>(static_cast<double>(span) * effort().span); }

// A measurement that failed: the message goes to standard error, and the
// bench ends with a non-zero status after its last figure.
void failed(const std::string& message);
int failures();

// The engine a board gets when nothing asks for one.
inline sim::CoreKind default_core() { return sim::BoardOptions{}.core; }

// A board running `elf` with its console's output kept but sent nowhere.
struct QuietBoard {
  std::ostringstream log;
  sim::Board board;
  std::unique_ptr<sim::Console> console;
  explicit QuietBoard(const std::string& elf, bool fast_forward = true, sim::CoreKind core = default_core());
};

// A speed figure with the processor time it took.
struct Sample {
  double value = 0;  // x real time, or seconds of the processor for a process
  double cpu = 0;    // seconds of the thread (or child) on the processor
};

// Simulated seconds per second of the thread on the processor over what `body` runs.
template <typename Body>
Sample real_time_factor(sim::Board& b, Body body) {
  const sim::Time t0 = b.now();
  const auto w0 = Clock::now();
  body();
  const double spent = seconds_since(w0);
  return {sim::to_seconds(b.now() - t0) / spent, spent};
}

// The best of a few runs: a machine shared with other work only ever slows a run down.
template <typename Run>
double best_of(int runs, Run run) {
  double best = 0;
  for (int n = 0; n < runs; ++n) best = std::max(best, run());
  return best;
}

struct PathShares {
  double quiet = 0, fast_forwarded = 0;  // of the instructions run
};

// assertPin as the command line runs it (a session: slices, console polls,
// the traced net's analysis) for `span` after its start-up, with the
// console's output dropped.
Sample assertpin_speed(bool fast_forward, sim::Time span, sim::CoreKind core, PathShares* shares = nullptr);

}  // namespace bench
