// Runs lpc2103-sim as a user does, for the tests of the command line.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/host_programs.h"
#include "file_text.h"

namespace test_files {

struct SimRun {
  int exit_code;  // -1 when the process did not exit by itself
  std::string out, err;
};

// The exit status of a std::system() result, or -1 for a death by signal.
inline int exit_status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// `lpc2103-sim ARGS` (ARGS as a shell reads them) with no standard input;
// its standard output and error are captured in `dir` (stdout, stderr).
inline SimRun run_simulator(const std::string& args, const std::filesystem::path& dir) {
  const std::filesystem::path out = dir / "stdout", err = dir / "stderr";
  const std::string cmd =
      std::string(LPC2103_SIM_PATH) + " " + args + " </dev/null >" + out.string() + " 2>" + err.string();
  const int status = std::system(host_programs::bounded(cmd).c_str());
  return {exit_status_of(status), slurp(out), slurp(err)};
}

}  // namespace test_files
