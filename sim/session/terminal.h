// The command line's terminal handling: the console's raw mode and the
// progress line.
#pragma once
#include <chrono>
#include <string>

namespace sim {

// Puts a terminal into the mode of a serial terminal while it lives: keys
// reach the program one by one, unechoed, unchanged (no line editing, CR
// stays CR, Ctrl-S/Ctrl-Q pass), except that Ctrl-C still interrupts the
// simulator. Output processing is left as it was. The mode is restored by
// restore(), the destructor, or restore_from_signal() (async-signal-safe),
// so every way out of the program restores it. One at a time.
class RawTerminal {
 public:
  // Does nothing when `fd` is not a terminal.
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const;
  void restore();
  // For a signal handler: restores the saved mode, if any.
  static void restore_from_signal();
};

// A line on standard error that shows a long run's progress, rewritten in
// place at most twice a second of wall time, from the second second on,
// and cleared by clear() (also at destruction).
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine();
  // Called often (every slice of the run); cheap when nothing is due.
  void update(double simulated_seconds, double end_seconds);
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_, last_;
};

}  // namespace sim
