// The processor time of a whole child process, as wait4 reports it.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Runs `argv` (argv[0] the program's path) with its standard input, output
// and error on /dev/null and returns its user plus system time in seconds;
// nothing when it cannot start, fails, or has not ended within `limit_s`
// seconds (then it is killed; the reason goes to failed(), measure.h).
std::optional<double> child_cpu_seconds(const std::vector<std::string>& argv, double limit_s);

}  // namespace bench
