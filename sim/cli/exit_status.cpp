#include "cli/exit_status.h"

namespace sim::cli {

const std::vector<ExitStatus>& exit_statuses() {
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

std::string exit_status_help() {
  std::string text = "Exit status:\n";
  for (const ExitStatus& s : exit_statuses()) text += "  " + std::string(s.code) + "\t" + s.meaning + "\n";
  return text;
}

}  // namespace sim::cli
