// Command line of lpc2103-sim.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/time.h"
#include "parts/registry.h"
#include "session/run_config.h"

namespace sim::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using sim::ConsoleChoice;
using sim::PartSource;
using sim::Progress;
using sim::WavRequest;

// The run's settings, and what the command line asks instead of a run.
struct Options : RunConfig {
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
// The help text, generated from the same option definitions as parse():
// every option with its default and its choices, then the part kinds.
std::string usage();

}  // namespace sim::cli
