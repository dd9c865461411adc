// One run of the simulator, as the command line makes it, in phases:
//
//  1. prepare(): claim every output (an empty name or a clash ends here with
//     nothing written), load the image and the flash file, check the parts
//     against their kinds, then create the outputs, attach the console and
//     the parts, and open the traces and the GDB server. Anything the user
//     got wrong ends here, before the run, with a message and nothing kept.
//  2. run_until(): the boot loader (--isp) and GDB (--gdb) first if asked,
//     then the program in slices of simulated time; after each slice the
//     console is polled, the progress line updated and the stop conditions
//     asked. A fault (--stop-on-fault), an engine error, a write error of an
//     output, a signal, a stop condition or the program itself (semihosting)
//     ends it early.
//  3. finish(): the flash image and the JSON summary are written, every
//     output is committed (renamed into place) and the summary goes to the
//     session's error stream.
//
// execute() does all three. The command line, the bench and the tests run
// a session; main() only parses the options and maps the result to an
// exit status (session/exit_status.h).
#pragma once
#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "session/exit_status.h"
#include "session/run_config.h"
#include "session/stop_condition.h"
#include "verdict/scenario.h"
#include "verdict/scenario_runner.h"

namespace sim {

class Console;
class VcdWriter;
class WavWriter;
class NetAnalyzer;
class TextVerdict;
namespace gdb {
class GdbServer;
}

struct RunResult {
  RunEnd end = RunEnd::TimeLimit;
  int exit_status = 0;
  std::string summary;  // as written to the error stream
  double wall_seconds = 0;
};

class Session {
 public:
  // Messages and the summary go to `err`.
  explicit Session(RunConfig config, std::ostream& err);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A condition checked during the run phase (before run_until()).
  void add_stop_condition(std::unique_ptr<StopCondition> condition);

  // Phase 1. False when the run cannot start (the message has been written;
  // finish() then reports the ending without running).
  bool prepare();
  // Phase 2: runs until `end` of simulated time or an earlier stop. May be
  // called again with a later end while the run has not stopped.
  void run_until(Time end);
  void run() { run_until(config_.duration); }
  // Phase 3.
  RunResult finish();
  // All three.
  RunResult execute();

  Board& board() { return *board_; }
  Console* console() { return console_; }
  const RunConfig& config() const { return config_; }
  // True once the run has ended for good (not by reaching a run_until end).
  bool stopped() const { return stopped_; }

 private:
  bool claim_outputs();
  bool claim_part_files(const std::vector<PartConfig>& configs);
  bool load_image();
  bool attach_parts_and_outputs();
  void boot_loader();
  void gdb_phase();
  void end_with(RunEnd end);
  void program_ended();
  // Verdicts (session/verdicts.cpp).
  bool load_scenarios();
  void run_scenarios();
  void write_junit(RunEnd end, double wall_seconds);
  // The progress line of the run phase.
  void show_progress();
  void clear_progress();
  std::string format_summary(double wall_seconds) const;

  RunConfig config_;
  std::ostream& err_;
  std::unique_ptr<Board> board_;
  std::vector<std::unique_ptr<StopCondition>> conditions_;
  std::optional<Stop> condition_stop_;
  std::string input_bytes_;
  std::vector<PartSpec> part_specs_;
  ElfImage image_;

  OutputFile* flash_out_ = nullptr;  // written when the run ends
  OutputFile* json_out_ = nullptr;   // likewise
  OutputFile* junit_out_ = nullptr;  // likewise
  std::vector<Scenario> scenarios_;
  std::vector<ScenarioResult> results_;
  TextVerdict* text_verdict_ = nullptr;  // one of the conditions
  Console* console_ = nullptr;           // a part of the board
  std::unique_ptr<VcdWriter> vcd_;
  std::vector<std::unique_ptr<NetAnalyzer>> analyzers_;
  std::vector<std::unique_ptr<WavWriter>> wavs_;
  std::unique_ptr<gdb::GdbServer> gdb_server_;
  std::vector<std::string> temps_;

  bool prepared_ = false;
  bool started_ = false;
  bool stopped_ = false;
  bool console_on_terminal_ = false;
  RunEnd end_ = RunEnd::TimeLimit;
  int program_status_ = 0;  // RunEnd::ProgramExit: the program's own status
  std::chrono::steady_clock::time_point wall_start_;
  double gdb_running_seconds_ = 0;
  struct Terminal;
  std::unique_ptr<Terminal> terminal_;
};

// The parts of every --part and --wiring, in order (WiringError naming the
// option or file, the part and the key).
std::vector<PartSpec> collect_parts(const RunConfig& config);

}  // namespace sim
