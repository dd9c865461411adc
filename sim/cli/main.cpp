// lpc2103-sim: runs a firmware image on the simulated board.
#include <unicorn/unicorn.h>

#include <exception>
#include <iostream>
#include <memory>

#include "cli/options.h"
#include "core/version.h"
#include "session/exit_status.h"
#include "session/session.h"
#include "session/signals.h"

int main(int argc, char** argv) {
  using namespace sim;
  // From the start, so that a signal during the set-up ends the run
  // before it begins, still with its summary.
  signals::install();
  cli::Options opt;
  try {
    opt = cli::parse(argc, argv);
  } catch (const cli::UsageError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n"
              << "Try 'lpc2103-sim --help'.\n";
    return exit_status(RunEnd::Usage);
  }
  if (opt.help) {
    std::cout << cli::usage();
    return exit_status(RunEnd::TimeLimit);
  }
  if (opt.version) {
    std::cout << "lpc2103-sim " << kVersion << " (an ARM7TDMI-S LPC2103 board on our own ARMv4T engine; Unicorn "
              << UC_VERSION_MAJOR << '.' << UC_VERSION_MINOR << '.' << UC_VERSION_PATCH << " with --core unicorn)\n";
    return exit_status(RunEnd::TimeLimit);
  }
  std::unique_ptr<Session> session;
  try {
    session = std::make_unique<Session>(std::move(static_cast<RunConfig&>(opt)), std::cerr);
  } catch (const std::exception& e) {  // the board could not be made (the engine)
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    return exit_status(RunEnd::Error);
  }
  return session->execute().exit_status;
}
