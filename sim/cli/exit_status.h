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
const std::vector<ExitStatus>& exit_statuses();
// The table as --help shows it, one status a line.
std::string exit_status_help();

}  // namespace sim::cli
