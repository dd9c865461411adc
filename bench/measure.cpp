/*
 * Times a simulated program over its steady part, and keeps the failure count and effort settings
 * that the whole bench shares. A session that can't be prepared is reported with its log, counted,
 * and yields a zero sample. Otherwise start-up runs untimed first, and only the rest is measured.
 */
#include "measure.h"

#include <cstdio>

#include "session/session.h"

namespace bench {

using namespace sim;

namespace {
int g_failures = 0;
}  // namespace

void failed(const std::string& message) {
  // Trailing newlines go: "ab\n\n" becomes "ab". With nothing else in the message, npos + 1 wraps
  // to 0 and the line is empty.
  const std::string line = message.substr(0, message.find_last_not_of('\n') + 1);
  std::fprintf(stderr, "lpc2103-bench: %s\n", line.c_str());
  ++g_failures;
}
int failures() { return g_failures; }

Effort& effort() {
  static Effort e;
  return e;
}

QuietBoard::QuietBoard(const std::string& elf, bool fast_forward, CoreKind core)
    : board(BoardOptions{false, &log, fast_forward, core}) {
  board.load(elf);
  Console::Config c;
  c.mode = Console::Mode::None;
  console = std::make_unique<Console>(board.context(), board.uart0(), c);
}

Sample assertpin_speed(bool fast_forward, Time span, CoreKind core, PathShares* shares) {
  constexpr Time kStartUp = 100 * kMillisecond;
  constexpr int kToneNet = 9;  // logical pin 0, traced as `make run` does
  RunConfig config;
  config.image = ASSERTPIN_ELF;
  config.duration = kStartUp + span;
  config.console.mode = ConsoleChoice::Mode::None;
  config.progress = Progress::Off;
  config.pins = {kToneNet};
  config.fast_forward = fast_forward;
  config.core = core;
  std::ostringstream log;
  Session session(config, log);
  if (!session.prepare()) {
    failed("assertPin on " + std::string(to_string(core)) + ": " + log.str());
    return {};
  }
  session.run_until(kStartUp);
  const Cpu& cpu = session.board().cpu();
  // Counters run from the board's start, so these readings are subtracted below to leave the timed
  // span alone.
  const auto i0 = cpu.instructions(), q0 = cpu.quiet_block_instructions(), f0 = cpu.fast_forwarded();
  const Sample s = real_time_factor(session.board(), [&] { session.run(); });
  session.finish();
  if (shares) {
    const double n = static_cast<double>(cpu.instructions() - i0);
    shares->quiet = static_cast<double>(cpu.quiet_block_instructions() - q0) / n;
    shares->fast_forwarded = static_cast<double>(cpu.fast_forwarded() - f0) / n;
  }
  return s;
}

}  // namespace bench
