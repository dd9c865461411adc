// lpc2103-sim: runs a firmware image on the simulated board.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "board/board.h"
#include "board/fault_report.h"
#include "cli/options.h"
#include "console/console.h"
#include "peripherals/uart0.h"
#include "trace/net_analysis.h"
#include "trace/vcd.h"
#include "trace/wav.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int) { g_interrupted = 1; }

constexpr sim::Time kSlice = sim::kMillisecond;  // console poll and Ctrl-C check interval
constexpr std::size_t kKeptConsoleBytes = 256;
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;  // --stop-on-fault met a fault

std::string format_summary(sim::Board& b, double wall_seconds) {
  const double simulated = sim::to_seconds(b.now());
  char line[256];
  std::snprintf(line, sizeof line,
                "lpc2103-sim: %.6f s simulated, %llu cycles, %llu instructions, %.2fx real time (%.2f s wall)\n",
                simulated, static_cast<unsigned long long>(b.clock().cycles()),
                static_cast<unsigned long long>(b.cpu().instructions()),
                wall_seconds > 0 ? simulated / wall_seconds : 0.0, wall_seconds);
  std::string text = line;
  const auto faults = b.cpu().faults(), restarts = b.cpu().restarts();
  if (faults || restarts) {
    std::snprintf(line, sizeof line, "  %llu fault%s, %llu restart%s\n", static_cast<unsigned long long>(faults),
                  faults == 1 ? "" : "s", static_cast<unsigned long long>(restarts), restarts == 1 ? "" : "s");
    text += line;
  }
  return text;
}

std::string describe_net(const sim::NetAnalyzer& a, const std::string& name) {
  char line[200];
  int n = std::snprintf(line, sizeof line, "  %s: %llu edges, high %.1f %%", name.c_str(),
                        static_cast<unsigned long long>(a.edges()), 100.0 * a.high_share());
  if (a.pulse_width_modulated()) {
    if (auto f = a.tone_hz()) std::snprintf(line + n, sizeof line - n, ", tone %.2f Hz (low-passed PWM)", *f);
  }
  return std::string(line) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sim;
  cli::Options opt;
  try {
    opt = cli::parse(argc, argv);
  } catch (const cli::UsageError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n" << "Try 'lpc2103-sim --help'.\n";
    return kExitUsage;
  }
  if (opt.help) {
    std::cout << cli::usage();
    return kExitOk;
  }

  // Everything that can fail on the user's input is checked before any
  // output file is created, so a bad run leaves nothing half-written.
  ElfImage image;
  try {
    image = ElfImage::load(opt.image);
  } catch (const ImageError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    return kExitError;
  }
  std::string input_bytes;
  if (!opt.input_file.empty()) {
    std::ifstream in(opt.input_file, std::ios::binary);
    if (!in) {
      std::cerr << "lpc2103-sim: " << opt.input_file << ": cannot open input file\n";
      return kExitError;
    }
    input_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (opt.input_text) input_bytes += *opt.input_text;
  // Every part is checked against its kind before anything is made.
  std::vector<PartSpec> part_specs;
  try {
    part_specs = cli::collect_parts(opt);
    for (const PartSpec& s : part_specs) (void)configure_part(s);
  } catch (const WiringError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    return kExitError;
  }

  BoardOptions bo;
  bo.strict = opt.strict;
  bo.fast_forward = opt.fast_forward;
  bo.log = &std::cerr;
  Board board(bo);
  try {
    board.load(image);
  } catch (const ImageError& e) {
    std::cerr << "lpc2103-sim: " << opt.image << ": " << e.what() << "\n";
    return kExitError;
  }

  Console* console = nullptr;  // a part of the board
  std::unique_ptr<VcdWriter> vcd;
  std::vector<std::unique_ptr<NetAnalyzer>> analyzers;
  std::vector<std::unique_ptr<WavWriter>> wavs;
  std::vector<std::string> created;  // output files, removed again if the set-up fails
  try {
    Console::Config cc;
    cc.line.baud = opt.console_baud;
    if (opt.console == "stdio") cc.mode = Console::Mode::Stdio;
    else if (opt.console == "pty") cc.mode = Console::Mode::Pty;
    else {
      cc.mode = Console::Mode::File;
      cc.output_path = opt.console;
    }
    cc.input_text = input_bytes;
    cc.keep_output = kKeptConsoleBytes;  // the output goes to its sink; memory stays bounded
    console = &board.attach_console(cc);
    for (const auto& f : console->output_files()) created.push_back(f);
    // A part whose outputs fail to open removes what it made itself.
    for (const PartSpec& s : part_specs)
      for (const auto& f : board.attach(s).output_files()) created.push_back(f);
    if (!opt.vcd_path.empty()) {
      vcd = std::make_unique<VcdWriter>(opt.vcd_path, board.pins(), opt.pins, opt.pin_names);
      created.push_back(opt.vcd_path);
    }
    for (int p : opt.pins) analyzers.push_back(std::make_unique<NetAnalyzer>(board.net(p), board.now()));
    for (const auto& w : opt.wavs) {
      NetAnalyzer* a = nullptr;
      for (auto& an : analyzers)
        if (an->net_index() == w.net) a = an.get();
      if (!a) {
        analyzers.push_back(std::make_unique<NetAnalyzer>(board.net(w.net), board.now()));
        a = analyzers.back().get();
      }
      wavs.push_back(std::make_unique<WavWriter>(w.path, NetAnalyzer::kSampleRate));
      created.push_back(w.path);
      WavWriter* wav = wavs.back().get();
      a->on_sample([wav](double lowpassed, double) { wav->write(2.0 * lowpassed); });
    }
  } catch (const std::exception& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    console = nullptr;
    vcd.reset();
    wavs.clear();
    while (!board.parts().empty()) board.detach(*board.parts().back());
    for (const auto& path : created) std::remove(path.c_str());
    return kExitError;
  }

  if (opt.stop_on_fault) board.cpu().set_fault_gate([](const Fault&) { return true; });

  // A closed output pipe is handled by the console (it stops writing); the
  // run goes on and still prints its summary and closes its traces.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  const auto wall_start = std::chrono::steady_clock::now();
  int exit_code = kExitOk;
  const Time end = opt.duration;
  while (!g_interrupted && board.now() < end) {
    const Time slice_end = end - board.now() > kSlice ? board.now() + kSlice : end;
    const StopReason r = board.run_until(slice_end);
    console->poll();
    if (r == StopReason::Fault) {
      std::cerr << "lpc2103-sim: stopped on a fault: " << describe_fault(*board.cpu().held_fault(), board);
      exit_code = kExitFault;
      break;
    }
    if (r == StopReason::Error) {
      std::cerr << "lpc2103-sim: stopped at " << to_seconds(board.now()) << " s: " << board.cpu().error() << "\n";
      exit_code = kExitError;
      break;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  // On a terminal the summary starts on a line of its own, after console
  // text that did not end one.
  const std::string& out = console->output();
  std::string summary = opt.console == "stdio" && isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && !out.empty() &&
                                out.back() != '\n'
                            ? "\n"
                            : "";
  summary += format_summary(board, wall);
  try {
    for (auto& a : analyzers) a->finish(board.now());
    if (vcd) vcd->finish(board.now());
    for (auto& w : wavs) w->finish();
  } catch (const std::exception& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    exit_code = kExitError;
  }
  for (std::size_t i = 0; i < analyzers.size(); ++i) {
    const auto& a = *analyzers[i];
    if (a.edges() == 0) continue;
    const std::string name = i < opt.pin_names.size() && !opt.pin_names[i].empty() ? opt.pin_names[i]
                                                                                     : board.net(a.net_index()).name();
    summary += describe_net(a, name);
  }
  for (const auto& p : board.parts()) summary += "  " + p->summary() + "\n";
  std::cerr << summary;
  return exit_code;
}
