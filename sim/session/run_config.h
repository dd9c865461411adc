// What one run of the simulator is asked to do: the command line's options
// as a session takes them. cli/options.h fills one in from argv; a test or
// the bench fills one in directly and runs exactly what the command line
// runs.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/time.h"
#include "cpu/core_kind.h"
#include "trace/vcd.h"

namespace sim {

struct WavRequest {
  int net = -1;
  std::string path;
};

// A --part or --wiring option, in the order given.
struct PartSource {
  enum class Kind { Option, WiringFile } kind;
  std::string text;  // the KIND:key=value,... text or the file name
};

// Where the console (UART0's far end) goes:
// --console stdio|pty|pty:LINK|file:PATH|none.
struct ConsoleChoice {
  enum class Mode { Stdio, Pty, File, None } mode = Mode::Stdio;
  std::string path;      // Mode::File
  std::string pty_link;  // Mode::Pty: a symbolic link to the pty there (pty:LINK)
};

// --progress: the progress line on standard error.
enum class Progress { Auto, On, Off };

struct RunConfig {
  std::string image;
  Time duration = kTimeNever;           // run until interrupted
  std::optional<std::string> vcd_path;  // given (even empty: refused as a file name)
  Time vcd_timescale = kAutoTimescale;  // 1 ns, 10 ns, 100 ns, 1 us or chosen by the trace
  std::vector<int> pins;                // traced nets (empty: all 32)
  std::vector<std::string> pin_names;
  bool strict = false;
  bool isp = false;               // --isp: the boot loader first, on a pty
  std::string isp_link;           // --isp=LINK: a symbolic link to that pty
  std::string console_pty_link;   // --console pty:LINK
  int gdb_port = -1;              // --gdb PORT: wait for GDB there (0: any free port)
  bool stop_on_fault = false;     // the first fault ends the run (exit status 3)
  bool semihosting = false;       // --semihosting: the program's semihosting calls, its exit status
  bool fast_forward = true;       // --no-fast-forward turns every speed-up of the run loop off
  CoreKind core = CoreKind::Arm;  // --core: the engine
  ConsoleChoice console;
  std::optional<std::string> input_file;  // given (even empty: refused)
  std::optional<std::string> input_text;  // C escapes already resolved
  unsigned console_baud = 19200;
  std::vector<WavRequest> wavs;
  std::vector<PartSource> parts;
  std::string flash_path;                   // raw 32 KB flash image, kept across runs
  std::optional<std::string> summary_json;  // the exit summary as JSON
  Progress progress = Progress::Auto;
  // Verdicts: console texts expected in order and forbidden (C escapes
  // resolved), faults tolerated, scenario files in order, a JUnit report.
  std::vector<std::string> expect_texts;
  std::vector<std::string> fail_texts;
  bool allow_faults = false;
  std::vector<std::string> scenarios;
  std::optional<std::string> junit_path;
  // Something judges the run: its exit status says whether it passed.
  bool judged() const { return !expect_texts.empty() || !fail_texts.empty() || !scenarios.empty(); }
};

}  // namespace sim
