// The exit statuses of lpc2103-sim: one table, shown by --help and README,
// and stable from release to release.
#pragma once
#include <string>
#include <vector>

namespace sim::cli {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;
constexpr int kExitExpectation = 4;  // a --fail-text appeared, or a scenario's step failed
constexpr int kExitTimeLimit = 5;    // --time ran out before the expected texts or the scenarios' end
constexpr int kExitSignalBase = 128;

struct ExitStatus {
  const char* code;
  const char* meaning;
};
// In the header: the tests read the table without the command line's code.
inline const std::vector<ExitStatus>& exit_statuses() {
  static const std::vector<ExitStatus> table{
      {"0",
       "done: the time ran out (nothing judged), the expected texts appeared, every scenario passed; or "
       "interrupted by Ctrl-C or SIGTERM when nothing judges the run"},
      {"1", "error: an image, wiring or input file that cannot be used, a simulation error, an output that failed"},
      {"2", "bad usage: a malformed command line or scenario file (nothing ran)"},
      {"3", "fault: with --stop-on-fault, or while texts or scenarios judge the run (unless --allow-faults)"},
      {"4", "expectation failed: a --fail-text appeared, or a scenario's step failed"},
      {"5", "time ran out (--time) before the expected texts appeared or the scenarios ended"},
      {"128+N",
       "interrupted by signal N (130 Ctrl-C, 143 SIGTERM) while texts or scenarios judge the run, or by "
       "a second signal"},
      {"status", "the program's own: with --semihosting, the status it ends the run with (SYS_EXIT)"},
  };
  return table;
}
// The table as --help shows it, one status a line.
std::string exit_status_help();

}  // namespace sim::cli
