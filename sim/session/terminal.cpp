/*
 * Switches a terminal to raw input and back, and draws a throttled progress line on standard
 * error. The saved mode, its descriptor and the active flag are globals, so that a signal handler,
 * which has no object at hand, can undo the switch through the same function as the destructor.
 */
#include "session/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace sim {

namespace {

// The saved mode, for the destructor and for signal handlers.
termios g_saved{};
int g_fd = -1;
volatile sig_atomic_t g_active = 0;

constexpr double kFirstAfterSeconds = 1.0;
constexpr double kEverySeconds = 0.5;

void write_all(const char* s, std::size_t n) {
  // write() may take only part of the bytes, so this goes on from there; on an error the rest is
  // dropped.
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

RawTerminal::RawTerminal(int fd) {
  // g_active is tested first: with the raw mode already set, tcgetattr would overwrite the saved
  // mode with it.
  if (g_active || !::isatty(fd) || ::tcgetattr(fd, &g_saved) != 0) return;
  termios raw = g_saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);  // ISIG kept: Ctrl-C interrupts
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT | PARMRK);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) return;
  g_fd = fd;
  g_active = 1;
}

RawTerminal::~RawTerminal() { restore(); }

bool RawTerminal::active() const { return g_active != 0; }

void RawTerminal::restore() { restore_from_signal(); }

void RawTerminal::restore_from_signal() {
  if (!g_active) return;
  ::tcsetattr(g_fd, TCSAFLUSH, &g_saved);
  g_active = 0;
}

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::update(double simulated, double end) {
  if (!enabled_) return;
  const auto now = Clock::now();
  const double since_start = std::chrono::duration<double>(now - start_).count();
  if (since_start < kFirstAfterSeconds || std::chrono::duration<double>(now - last_).count() < kEverySeconds) return;
  last_ = now;
  char line[160];
  int n = std::snprintf(line, sizeof line, "\r\033[K%.3f s simulated", simulated);
  // With 2.5 of 10 s simulated after 5 s of wall time this adds 25 % and the next step 0.50x; an
  // infinite end has no share to show.
  if (std::isfinite(end) && end > 0 && n > 0)
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " of %.3f s (%.0f %%)", end,
                       100.0 * simulated / end);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof line)
    n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %.2fx real time",
                       simulated / since_start);
  // snprintf returns the length it wanted, which may exceed the buffer, so the count is capped at
  // 159 characters.
  if (n > 0) write_all(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  static const char kClear[] = "\r\033[K";
  write_all(kClear, sizeof kClear - 1);
  shown_ = false;
}

}  // namespace sim
