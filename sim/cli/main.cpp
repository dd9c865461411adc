// lpc2103-sim: runs a firmware image on the simulated board.
#include <unicorn/unicorn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include "board/board.h"
#include "board/flash_file.h"
#include "board/fault_report.h"
#include "cli/options.h"
#include "cli/summary_json.h"
#include "cli/terminal.h"
#include "cli/version.h"
#include "console/console.h"
#include "gdb/gdb_server.h"
#include "isp/isp_boot_loader.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "peripherals/uart0.h"
#include "trace/net_analysis.h"
#include "trace/vcd.h"
#include "trace/wav.h"

namespace {

constexpr sim::Time kSlice = sim::kMillisecond;  // console poll and Ctrl-C check interval
constexpr std::size_t kKeptConsoleBytes = 256;
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFault = 3;  // --stop-on-fault met a fault
constexpr int kExitSignalBase = 128;
constexpr std::size_t kMaxInputFileBytes = sim::Console::kMaxInputFileBytes;

// Ctrl-C and SIGTERM: the first stops the run at the next instruction (the
// core checks the request between instructions, whatever the program
// does), and the summary follows; a second ends the process at once,
// removing the temporary output files first (unlink and _exit are
// async-signal-safe; the paths are fixed before the run starts).
volatile std::sig_atomic_t g_signal = 0;
std::atomic<sim::Cpu*> g_cpu{nullptr};
const char* const* g_temp_paths = nullptr;
std::size_t g_temp_count = 0;

void on_signal(int sig) {
  if (g_signal != 0) {
    for (std::size_t i = 0; i < g_temp_count; ++i) ::unlink(g_temp_paths[i]);
    sim::cli::RawTerminal::restore_from_signal();
    ::_exit(kExitSignalBase + sig);
  }
  g_signal = sig;
  if (sim::Cpu* cpu = g_cpu.load()) cpu->request_stop();
}

void install_signal_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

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
  // From the start, so that a signal during the set-up ends the run
  // before it begins, still with its summary.
  install_signal_handlers();
  cli::Options opt;
  try {
    opt = cli::parse(argc, argv);
  } catch (const cli::UsageError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n"
              << "Try 'lpc2103-sim --help'.\n";
    return kExitUsage;
  }
  if (opt.help) {
    std::cout << cli::usage();
    return kExitOk;
  }
  if (opt.version) {
    std::cout << "lpc2103-sim " << cli::kVersion << " (Unicorn " << UC_VERSION_MAJOR << '.' << UC_VERSION_MINOR << '.'
              << UC_VERSION_PATCH << ", an ARM7TDMI-S LPC2103 board)\n";
    return kExitOk;
  }

  // Every output is claimed before anything is read or created: an empty
  // name, or two outputs naming one file, end here with nothing written.
  // The board's set takes the parts' files too.
  BoardOptions bo;
  bo.strict = opt.strict;
  bo.fast_forward = opt.fast_forward;
  bo.log = &std::cerr;
  Board board(bo);
  OutputSet& outputs = board.outputs();
  using ConsoleMode = cli::ConsoleChoice::Mode;
  try {
    if (opt.console.mode == ConsoleMode::File) outputs.claim(opt.console.path, "console file");
    if (opt.vcd_path) outputs.claim(*opt.vcd_path, "VCD file");
    for (const auto& w : opt.wavs) outputs.claim(w.path, "WAV file");
    if (!opt.flash_path.empty()) outputs.claim(opt.flash_path, "flash image");
    if (opt.summary_json) outputs.claim(*opt.summary_json, "JSON summary");
  } catch (const OutputError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    return kExitUsage;
  }

  // Then everything else that can fail on the user's input, before any
  // output file is created.
  ElfImage image;
  try {
    if (!opt.image.empty()) image = ElfImage::load(opt.image);
  } catch (const ImageError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    return kExitError;
  }
  std::string input_bytes;
  if (opt.input_file) {
    try {
      const auto bytes = read_input_file(*opt.input_file, kMaxInputFileBytes, "input file");
      input_bytes.assign(bytes.begin(), bytes.end());
    } catch (const InputFileError& e) {
      std::cerr << "lpc2103-sim: " << e.what() << "\n";
      return kExitError;
    }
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

  try {
    if (!opt.flash_path.empty()) board.load_flash_file(opt.flash_path);
  } catch (const FlashFileError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    return kExitError;
  }
  try {
    if (!opt.image.empty()) board.load(image);
  } catch (const ImageError& e) {
    std::cerr << "lpc2103-sim: " << opt.image << ": " << e.what() << "\n";
    return kExitError;
  }
  // Without an image the board runs what the flash holds, as the chip does
  // after its boot loader's check at reset.
  if (opt.image.empty() && !opt.isp && !isp::valid_user_code(board.flash())) {
    std::cerr << "lpc2103-sim: " << opt.flash_path
              << " holds no valid user code (the vector words do not add up to 0): the chip would wait in its "
                 "boot loader; use --isp to program it\n";
    return kExitError;
  }

  if (opt.semihosting) board.enable_semihosting();

  OutputFile* flash_out = nullptr;  // written when the run ends
  OutputFile* json_out = nullptr;   // likewise
  Console* console = nullptr;       // a part of the board
  std::unique_ptr<VcdWriter> vcd;
  std::vector<std::unique_ptr<NetAnalyzer>> analyzers;
  std::vector<std::unique_ptr<WavWriter>> wavs;
  std::unique_ptr<gdb::GdbServer> gdb_server;
  try {
    if (!opt.flash_path.empty()) flash_out = &outputs.open(opt.flash_path, "flash image");
    if (opt.summary_json) json_out = &outputs.open(*opt.summary_json, "JSON summary");
    Console::Config cc;
    cc.line.baud = opt.console_baud;
    cc.follow_uart_rate = true;  // SEROUT on serial pin 16 retunes the console
    switch (opt.console.mode) {
      case ConsoleMode::Stdio:
        cc.mode = Console::Mode::Stdio;
        break;
      case ConsoleMode::Pty:
        cc.mode = Console::Mode::Pty;
        break;
      case ConsoleMode::None:
        cc.mode = Console::Mode::None;
        break;
      case ConsoleMode::File:
        cc.mode = Console::Mode::File;
        cc.output_file = &outputs.open(opt.console.path, "console file");
        break;
    }
    if (opt.isp) cc.mode = Console::Mode::Pty;  // the boot loader's line, then the program's console
    cc.pty_link = opt.isp ? opt.isp_link : opt.console_pty_link;
    cc.input_text = input_bytes;
    cc.keep_output = kKeptConsoleBytes;  // the output goes to its sink; memory stays bounded
    console = &board.attach_console(cc);
    // The parts open their files in the same set (OutputError for one that
    // another output names).
    for (const PartSpec& s : part_specs) board.attach(s);
    if (opt.vcd_path)
      vcd = std::make_unique<VcdWriter>(outputs.open(*opt.vcd_path, "VCD file"), board.pins(), opt.pins, opt.pin_names,
                                        opt.vcd_timescale);
    for (int p : opt.pins) analyzers.push_back(std::make_unique<NetAnalyzer>(board.net(p), board.now()));
    for (const auto& w : opt.wavs) {
      NetAnalyzer* a = nullptr;
      for (auto& an : analyzers)
        if (an->net_index() == w.net) a = an.get();
      if (!a) {
        analyzers.push_back(std::make_unique<NetAnalyzer>(board.net(w.net), board.now()));
        a = analyzers.back().get();
      }
      wavs.push_back(std::make_unique<WavWriter>(outputs.open(w.path, "WAV file"), NetAnalyzer::kSampleRate));
      WavWriter* wav = wavs.back().get();
      a->on_sample([wav](double lowpassed, double) { wav->write(2.0 * lowpassed); });
    }
    if (opt.gdb_port >= 0) {
      gdb::GdbServer::Config gc;
      gc.port = static_cast<std::uint16_t>(opt.gdb_port);
      gc.end = opt.duration;
      gc.poll = [&console] { console->poll(); };
      gc.after_reset = [&console] { console->reset(); };
      gc.interrupted = &g_signal;
      gdb_server = std::make_unique<gdb::GdbServer>(board, gc);
    }
    // The headers go out now: a full disk or /dev/full is found before
    // the run rather than after it.
    outputs.flush();
    if (outputs.failed()) throw OutputError(outputs.error());
  } catch (const std::exception& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "\n";
    console = nullptr;
    vcd.reset();
    wavs.clear();
    while (!board.parts().empty()) board.detach(*board.parts().back());
    outputs.discard();
    return kExitError;
  }

  // A write error of any output stops the run at once; nothing is kept.
  outputs.on_failure([&board](const std::string&) { board.cpu().request_stop(); });
  const std::vector<std::string> temps = outputs.temporary_paths();
  std::vector<const char*> temp_ptrs;
  for (const auto& t : temps) temp_ptrs.push_back(t.c_str());
  g_temp_paths = temp_ptrs.data();
  g_temp_count = temp_ptrs.size();
  g_cpu = &board.cpu();

  int exit_code = kExitOk;
  bool run_on = true;
  if (opt.isp) {
    // The boot loader has the line until its Go command; simulated time
    // stands still meanwhile.
    std::cerr << "lpc2103-sim: boot loader (ISP) waiting on " << console->pty_path() << "\n" << std::flush;
    isp::IspBootLoader loader(board, [&console](std::string_view b) { console->write_direct(b); });
    console->set_bypass([&loader](std::string_view b) { loader.receive(b); });
    while (!g_signal && !loader.go()) {
      pollfd p{console->input_fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      console->poll();
    }
    console->set_bypass(nullptr);
    if (const auto& go = loader.go()) {
      std::cerr << "lpc2103-sim: boot loader: go to 0x" << std::hex << go->address << std::dec << "\n";
      board.cpu().set_cpsr((board.cpu().cpsr() & ~cpsr::kThumb) | (go->thumb ? cpsr::kThumb : 0));
      board.cpu().set_reg(15, go->address);
    }
  }
  if (gdb_server) {
    std::signal(SIGPIPE, SIG_IGN);
    const auto outcome = gdb_server->serve();
    if (outcome == gdb::GdbServer::Outcome::Error) {
      std::cerr << "lpc2103-sim: stopped at " << to_seconds(board.now()) << " s: " << gdb_server->error() << "\n";
      exit_code = kExitError;
    }
    // Detached, the program runs on as without GDB.
    run_on = outcome == gdb::GdbServer::Outcome::Detached;
    gdb_server.reset();
  }
  if (opt.stop_on_fault) board.cpu().set_fault_gate([](const Fault&) { return true; });

  // A closed output pipe is handled by the console (it stops writing); the
  // run goes on and still prints its summary and closes its traces.
  std::signal(SIGPIPE, SIG_IGN);
  // A console on a terminal's stdio: keys go to the program one by one, as
  // on a serial terminal (restored on every way out, signals included).
  const bool stdio_console = opt.console.mode == ConsoleMode::Stdio && !opt.isp;
  const bool console_on_terminal = stdio_console && ::isatty(STDOUT_FILENO);
  cli::RawTerminal raw(stdio_console ? STDIN_FILENO : -1);
  // The progress line shares no terminal with the console's output.
  cli::ProgressLine progress(opt.progress == cli::Progress::On ||
                             (opt.progress == cli::Progress::Auto && ::isatty(STDERR_FILENO) && !console_on_terminal));
  const auto wall_start = std::chrono::steady_clock::now();
  std::string end_reason = exit_code != kExitOk ? "error" : run_on ? "time limit" : "ended by GDB";
  const Time end = opt.duration;
  const double end_seconds = end == kTimeNever ? 0.0 : to_seconds(end);
  while (run_on && !g_signal && !outputs.failed() && board.now() < end) {
    const Time slice_end = end - board.now() > kSlice ? board.now() + kSlice : end;
    const StopReason r = board.run_until(slice_end);
    console->poll();
    if (r == StopReason::Fault) {
      progress.clear();
      std::cerr << "lpc2103-sim: stopped on a fault: " << describe_fault(*board.cpu().held_fault(), board);
      exit_code = kExitFault;
      end_reason = "fault";
      break;
    }
    if (board.program_ended()) break;
    if (r == StopReason::Error) {
      progress.clear();
      std::cerr << "lpc2103-sim: stopped at " << to_seconds(board.now()) << " s: " << board.cpu().error() << "\n";
      exit_code = kExitError;
      end_reason = "error";
      break;
    }
    progress.update(to_seconds(board.now()), end_seconds);
  }
  g_cpu = nullptr;
  progress.clear();
  if (board.program_ended()) {
    // The program ended its run (semihosting), here or under GDB: its status is the run's.
    const Semihosting& sh = *board.semihosting();
    if (sh.exit())
      std::cerr << "lpc2103-sim: the program ended its run with status " << sh.status() << " at "
                << to_seconds(board.now()) << " s\n";
    else
      std::cerr << "lpc2103-sim: stopped at " << to_seconds(board.now()) << " s: " << sh.error() << "\n";
    exit_code = sh.status();
    end_reason = sh.exit() ? "program exit" : "semihosting error";
  }
  raw.restore();
  if (g_signal) end_reason = "interrupted";
  if (outputs.failed()) {
    end_reason = "output error";
    exit_code = kExitError;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  if (flash_out) flash_out->write(board.flash().data(), board.flash().size());

  // On a terminal the summary starts on a line of its own, after console
  // text that did not end one.
  const std::string& out = console->output();
  std::string summary = console_on_terminal && isatty(STDERR_FILENO) && !out.empty() && out.back() != '\n' ? "\n" : "";
  if (g_signal)
    summary += std::string("lpc2103-sim: run interrupted (") + (g_signal == SIGINT ? "Ctrl-C" : "SIGTERM") + ")\n";
  summary += format_summary(board, wall);
  for (auto& a : analyzers) a->finish(board.now());
  if (vcd) vcd->finish(board.now());
  for (auto& w : wavs) w->finish();
  std::vector<cli::NetFigures> net_figures;
  for (std::size_t i = 0; i < analyzers.size(); ++i) {
    const auto& a = *analyzers[i];
    const std::string name =
        i < opt.pin_names.size() && !opt.pin_names[i].empty() ? opt.pin_names[i] : board.net(a.net_index()).name();
    net_figures.push_back({name, &a});
  }
  if (json_out)
    json_out->write(cli::summary_json(board, opt.image, net_figures, wall, end_reason, exit_code)
                        .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                    "\n");
  try {
    outputs.commit();
  } catch (const OutputError& e) {
    std::cerr << "lpc2103-sim: " << e.what() << "; the run stopped at " << to_seconds(board.now())
              << " s simulated and no output file was kept\n";
    exit_code = kExitError;
  }
  g_temp_count = 0;
  for (const cli::NetFigures& n : net_figures)
    if (n.analyzer->edges() != 0) summary += describe_net(*n.analyzer, n.name);
  for (const auto& p : board.parts()) summary += "  " + p->summary() + "\n";
  std::cerr << summary;
  return exit_code;
}
