// Command line of lpc2103-sim.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/time.h"
#include "parts/registry.h"

namespace sim::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

struct Options {
  std::string image;
  Time duration = kTimeNever;           // run until interrupted
  std::optional<std::string> vcd_path;  // given (even empty: refused as a file name)
  Time vcd_timescale = kNanosecond;     // 1 ns, 10 ns, 100 ns or 1 us
  std::vector<int> pins;                // traced nets (default: all 32)
  std::vector<std::string> pin_names;
  bool strict = false;
  bool isp = false;              // --isp: the boot loader first, on a pty
  std::string isp_link;          // --isp=LINK: a symbolic link to that pty
  std::string console_pty_link;  // --console pty:LINK
  int gdb_port = -1;             // --gdb PORT: wait for GDB there (0: any free port)
  bool stop_on_fault = false;    // the first fault ends the run (exit status 3)
  bool semihosting = false;      // --semihosting: the program's semihosting calls, its exit status
  bool fast_forward = true;      // --no-fast-forward turns every speed-up of the run loop off
  ConsoleChoice console;
  std::optional<std::string> input_file;  // given (even empty: refused)
  std::optional<std::string> input_text;  // C escapes already resolved
  unsigned console_baud = 19200;
  std::vector<WavRequest> wavs;
  std::vector<PartSource> parts;
  std::string flash_path;                   // raw 32 KB flash image, kept across runs
  std::optional<std::string> summary_json;  // the exit summary as JSON
  Progress progress = Progress::Auto;
  bool help = false;
  bool version = false;
};

// "2.5s", "300ms", "50us", "100ns". UsageError when malformed.
Time parse_duration(const std::string& text);
// "9,13", "P0.9", "TXD0", "RXD0", logical pins "L0".."L23". UsageError
// for an unknown name. Returns the nets and the names to show.
std::vector<int> parse_pin_list(const std::string& text, std::vector<std::string>* names = nullptr);
int parse_pin(const std::string& text);

// Parses the command line into Options: a pure function (it prints
// nothing and never exits). --help and --version set `help` and `version`
// (the caller prints usage() or the version); anything malformed is a
// UsageError with the message to show.
Options parse(int argc, const char* const* argv);
// The parts of every --part and --wiring, in order (WiringError naming the
// option or file, the part and the key).
std::vector<PartSpec> collect_parts(const Options& options);
// The help text, generated from the same option definitions as parse():
// every option with its default and its choices, then the part kinds.
std::string usage();

}  // namespace sim::cli
