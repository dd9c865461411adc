#include "session/session.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ostream>

#include "board/fault_report.h"
#include "board/flash_file.h"
#include "console/console.h"
#include "gdb/gdb_server.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "isp/isp_boot_loader.h"
#include "parts/registry.h"
#include "parts/values.h"
#include "peripherals/adc.h"
#include "session/signals.h"
#include "session/summary_json.h"
#include "session/terminal.h"
#include "session/verdicts.h"
#include "trace/net_analysis.h"
#include "trace/vcd.h"
#include "trace/wav.h"

namespace sim {

namespace {

constexpr Time kSlice = kMillisecond;  // console poll, progress and signal check interval
constexpr std::size_t kKeptConsoleBytes = 256;
constexpr int kIspPollMs = 100;
constexpr const char* kName = "lpc2103-sim: ";

std::string describe_net(const NetAnalyzer& a, const std::string& name) {
  char line[200];
  int n = std::snprintf(line, sizeof line, "  %s: %llu edges, high %.1f %%", name.c_str(),
                        static_cast<unsigned long long>(a.edges()), 100.0 * a.high_share());
  if (a.pulse_width_modulated()) {
    if (auto f = a.tone_hz()) std::snprintf(line + n, sizeof line - n, ", tone %.2f Hz (low-passed PWM)", *f);
  }
  return std::string(line) + "\n";
}

int signal_seen() { return *signals::requested(); }

}  // namespace

// The terminal's state during the run phase: the console's raw mode and
// the progress line.
struct Session::Terminal {
  Terminal(int raw_fd, bool progress) : raw(raw_fd), progress(progress) {}
  RawTerminal raw;
  ProgressLine progress;
};

std::vector<PartSpec> collect_parts(const RunConfig& config) {
  std::vector<PartSpec> specs;
  for (const PartSource& src : config.parts) {
    if (src.kind == PartSource::Kind::Option) {
      specs.push_back(parse_part_spec(src.text, "--part"));
    } else {
      for (PartSpec& s : load_wiring(src.text)) specs.push_back(std::move(s));
    }
  }
  return specs;
}

Session::Session(RunConfig config, std::ostream& err) : config_(std::move(config)), err_(err) {
  if (config_.pins.empty()) {
    for (int p = 0; p < Port0::kPins; ++p) config_.pins.push_back(p);
    config_.pin_names.assign(config_.pins.size(), "");
  }
  BoardOptions bo;
  bo.strict = config_.strict;
  bo.fast_forward = config_.fast_forward;
  bo.core = config_.core;
  bo.log = &err_;
  board_ = std::make_unique<Board>(bo);
}

Session::~Session() {
  signals::disarm();
  terminal_.reset();
  // The console and the traces write into the board's outputs: they go
  // before the board.
  gdb_server_.reset();
  wavs_.clear();
  vcd_.reset();
  analyzers_.clear();
}

void Session::add_stop_condition(std::unique_ptr<StopCondition> condition) {
  conditions_.push_back(std::move(condition));
}

void Session::end_with(RunEnd end) {
  end_ = end;
  stopped_ = true;
}

// The program ended its run through semihosting: with its status, or as an
// error after a call that failed.
void Session::program_ended() {
  const Semihosting& sh = *board_->semihosting();
  if (sh.exit()) {
    err_ << kName << "the program ended its run with status " << sh.status() << " at " << to_seconds(board_->now())
         << " s\n";
    program_status_ = sh.status();
    // Nothing more can come: expected texts not seen by now never will, and
    // a program that says it passed does not hide that.
    std::optional<Stop> unmet;
    if (program_status_ == 0)
      for (auto& c : conditions_)
        if (!unmet) unmet = c->at_time_limit(*board_);
    if (unmet) {
      if (!unmet->message.empty()) err_ << kName << unmet->message << "\n";
      end_with(unmet->end);
      return;
    }
    end_with(RunEnd::ProgramExit);
  } else {
    err_ << kName << "stopped at " << to_seconds(board_->now()) << " s: " << sh.error() << "\n";
    end_with(RunEnd::Error);
  }
}

// Every file of the run is claimed before any output is created: an empty
// name, one file for two uses of which one writes it (an output over an
// input, two outputs), a dangling link as an output, or a flash image
// that is read-only or in another run's hands end here with nothing
// written. The board's set takes the parts' files too.
bool Session::claim_outputs() {
  OutputSet& outputs = board_->outputs();
  using Mode = ConsoleChoice::Mode;
  try {
    if (!config_.image.empty()) outputs.claim(config_.image, "image", FileAccess::Read);
    if (config_.input_file && !config_.input_file->empty())
      outputs.claim(*config_.input_file, "input file", FileAccess::Read);
    for (const PartSource& src : config_.parts)
      if (src.kind == PartSource::Kind::WiringFile && !src.text.empty())
        outputs.claim(src.text, "wiring file", FileAccess::Read);
    for (const std::string& scenario : config_.scenarios)
      if (!scenario.empty()) outputs.claim(scenario, "scenario file", FileAccess::Read);
    if (config_.console.mode == Mode::File) outputs.claim(config_.console.path, "console file");
    if (config_.vcd_path) outputs.claim(*config_.vcd_path, "VCD file");
    for (const auto& w : config_.wavs) outputs.claim(w.path, "WAV file");
    if (!config_.flash_path.empty()) outputs.claim(config_.flash_path, "flash image", FileAccess::ReadWrite);
    if (config_.summary_json) outputs.claim(*config_.summary_json, "JSON summary");
    if (config_.junit_path) outputs.claim(*config_.junit_path, "JUnit report");
  } catch (const OutputError& e) {
    err_ << kName << e.what() << "\n";
    end_with(dynamic_cast<const FileClashError*>(&e) ? RunEnd::Usage : RunEnd::Error);
    return false;
  }
  return true;
}

// The files the parts name (an input, an output, an image kept between
// runs), claimed like the run's own.
bool Session::claim_part_files(const std::vector<PartConfig>& configs) {
  try {
    for (const PartConfig& cfg : configs) {
      for (const KeySpec& key : cfg.kind().keys) {
        if (key.type != ValueType::Path || !cfg.given(key.name)) continue;
        const std::string path = cfg.text(key.name);
        if (path.empty()) continue;  // the part says what is wrong
        const FileAccess access = key.file_use == KeySpec::FileUse::Reads    ? FileAccess::Read
                                  : key.file_use == KeySpec::FileUse::Writes ? FileAccess::Write
                                                                             : FileAccess::ReadWrite;
        board_->outputs().claim(path, "file of " + cfg.label() + " (key '" + key.name + "')", access);
      }
    }
  } catch (const OutputError& e) {
    err_ << kName << e.what() << "\n";
    end_with(dynamic_cast<const FileClashError*>(&e) ? RunEnd::Usage : RunEnd::Error);
    return false;
  }
  return true;
}

// Then everything else that can fail on the user's input, before any
// output file is created.
bool Session::load_image() {
  try {
    if (!config_.image.empty()) image_ = ElfImage::load(config_.image);
  } catch (const ImageError& e) {
    err_ << kName << e.what() << "\n";
    end_with(RunEnd::Error);
    return false;
  }
  if (config_.input_file) {
    try {
      const auto bytes = read_input_file(*config_.input_file, Console::kMaxInputFileBytes, "input file");
      input_bytes_.assign(bytes.begin(), bytes.end());
    } catch (const InputFileError& e) {
      err_ << kName << e.what() << "\n";
      end_with(RunEnd::Error);
      return false;
    }
  }
  if (config_.input_text) input_bytes_ += *config_.input_text;
  // Scenario files are read whole before anything runs: a mistake in one
  // names its line and column, and nothing runs.
  if (!load_scenarios()) return false;
  // Every part is checked against its kind before anything is made.
  std::vector<PartConfig> configs;
  try {
    part_specs_ = collect_parts(config_);
    for (const PartSpec& s : part_specs_) configs.push_back(configure_part(s));
  } catch (const WiringError& e) {
    err_ << kName << e.what() << "\n";
    end_with(RunEnd::Error);
    return false;
  }
  if (!claim_part_files(configs)) return false;
  try {
    if (!config_.flash_path.empty()) board_->load_flash_file(config_.flash_path);
  } catch (const FlashFileError& e) {
    err_ << kName << e.what() << "\n";
    end_with(RunEnd::Error);
    return false;
  }
  try {
    if (!config_.image.empty()) board_->load(image_);
  } catch (const ImageError& e) {
    err_ << kName << config_.image << ": " << e.what() << "\n";
    end_with(RunEnd::Error);
    return false;
  }
  // Without an image the board runs what the flash holds, as the chip does
  // after its boot loader's check at reset.
  if (config_.image.empty() && !config_.isp && !isp::valid_user_code(board_->flash())) {
    err_ << kName << config_.flash_path
         << " holds no valid user code (the vector words do not add up to 0): the chip would wait in its "
            "boot loader; use --isp to program it\n";
    end_with(RunEnd::Error);
    return false;
  }
  if (config_.semihosting) board_->enable_semihosting();
  return true;
}

bool Session::attach_parts_and_outputs() {
  OutputSet& outputs = board_->outputs();
  using Mode = ConsoleChoice::Mode;
  try {
    if (!config_.flash_path.empty()) flash_out_ = &outputs.open(config_.flash_path, "flash image");
    if (config_.summary_json) json_out_ = &outputs.open(*config_.summary_json, "JSON summary");
    if (config_.junit_path) junit_out_ = &outputs.open(*config_.junit_path, "JUnit report");
    Console::Config cc;
    cc.line.baud = config_.console_baud;
    cc.follow_uart_rate = true;  // SEROUT on serial pin 16 retunes the console
    switch (config_.console.mode) {
      case Mode::Stdio:
        cc.mode = Console::Mode::Stdio;
        break;
      case Mode::Pty:
        cc.mode = Console::Mode::Pty;
        break;
      case Mode::None:
        cc.mode = Console::Mode::None;
        break;
      case Mode::File:
        cc.mode = Console::Mode::File;
        cc.output_file = &outputs.open(config_.console.path, "console file");
        break;
    }
    if (config_.isp) cc.mode = Console::Mode::Pty;  // the boot loader's line, then the program's console
    cc.pty_link = config_.isp ? config_.isp_link : config_.console_pty_link;
    cc.input_text = input_bytes_;
    cc.keep_output = kKeptConsoleBytes;  // the output goes to its sink; memory stays bounded
    cc.notices = &err_;
    console_ = &attach_console(*board_, cc);
    // The parts open their files in the same set (OutputError for one that
    // another output names).
    for (const PartSpec& s : part_specs_) board_->attach(s);
    if (config_.vcd_path)
      vcd_ = std::make_unique<VcdWriter>(outputs.open(*config_.vcd_path, "VCD file"), board_->pins(), config_.pins,
                                         config_.pin_names, config_.vcd_timescale);
    for (int p : config_.pins) analyzers_.push_back(std::make_unique<NetAnalyzer>(board_->net(p), board_->now()));
    for (const auto& w : config_.wavs) {
      NetAnalyzer* a = nullptr;
      for (auto& an : analyzers_)
        if (an->net_index() == w.net) a = an.get();
      if (!a) {
        analyzers_.push_back(std::make_unique<NetAnalyzer>(board_->net(w.net), board_->now()));
        a = analyzers_.back().get();
      }
      wavs_.push_back(std::make_unique<WavWriter>(outputs.open(w.path, "WAV file"), NetAnalyzer::kSampleRate));
      WavWriter* wav = wavs_.back().get();
      a->on_sample([wav](double lowpassed, double) { wav->write(2.0 * lowpassed); });
    }
    if (config_.gdb_port >= 0) {
      gdb::GdbServer::Config gc;
      gc.port = static_cast<std::uint16_t>(config_.gdb_port);
      gc.end = config_.duration;
      gc.poll = [this] { console_->poll(); };
      gc.after_reset = [this] { console_->reset(); };
      gc.interrupted = signals::requested();
      gdb_server_ = std::make_unique<gdb::GdbServer>(*board_, gc);
    }
    // The headers go out now: a full disk or /dev/full is found before
    // the run rather than after it.
    outputs.flush();
    if (outputs.failed()) throw OutputError(outputs.error());
  } catch (const std::exception& e) {
    err_ << kName << e.what() << "\n";
    console_ = nullptr;
    gdb_server_.reset();
    vcd_.reset();
    wavs_.clear();
    while (!board_->parts().empty()) board_->detach(*board_->parts().back());
    outputs.discard();
    end_with(RunEnd::Error);
    return false;
  }
  return true;
}

bool Session::prepare() {
  if (prepared_ || stopped_) return prepared_;
  if (!claim_outputs() || !load_image() || !attach_parts_and_outputs()) return false;
  // A write error of any output stops the run at once; nothing is kept.
  Cpu& cpu = board_->cpu();
  board_->outputs().on_failure([&cpu](const std::string&) { cpu.request_stop(); });
  console_->on_output([this](std::string_view bytes) {
    if (console_->reader_gone()) board_->cpu().request_stop();
    if (condition_stop_) return;
    for (auto& c : conditions_) {
      if (auto stop = c->on_console(bytes)) {
        condition_stop_ = std::move(stop);
        board_->cpu().request_stop();
        return;
      }
    }
  });
  if (scenarios_.empty() && (!config_.expect_texts.empty() || !config_.fail_texts.empty())) {
    auto texts = std::make_unique<TextVerdict>(*board_, config_);
    text_verdict_ = texts.get();
    add_stop_condition(std::move(texts));
  }
  temps_ = board_->outputs().temporary_paths();
  signals::arm(&cpu, &temps_);
  prepared_ = true;
  return true;
}

// The boot loader has the line until its Go command; simulated time stands
// still meanwhile.
void Session::boot_loader() {
  err_ << kName << "boot loader (ISP) waiting on " << console_->pty_path() << "\n" << std::flush;
  isp::IspBootLoader loader(*board_, [this](std::string_view b) { console_->write_direct(b); });
  console_->set_bypass([&loader](std::string_view b) { loader.receive(b); });
  while (!signal_seen() && !loader.go()) {
    pollfd p{console_->input_fd(), POLLIN, 0};
    ::poll(&p, 1, kIspPollMs);
    console_->poll();
  }
  console_->set_bypass(nullptr);
  if (const auto& go = loader.go()) {
    err_ << kName << "boot loader: go to 0x" << std::hex << go->address << std::dec << "\n";
    Cpu& cpu = board_->cpu();
    cpu.set_cpsr((cpu.cpsr() & ~cpsr::kThumb) | (go->thumb ? cpsr::kThumb : 0));
    cpu.set_reg(15, go->address);
  }
}

void Session::gdb_phase() {
  const auto outcome = gdb_server_->serve();
  gdb_running_seconds_ = gdb_server_->running_seconds();
  if (board_->program_ended()) {
    program_ended();
  } else if (outcome == gdb::GdbServer::Outcome::Error) {
    err_ << kName << "stopped at " << to_seconds(board_->now()) << " s: " << gdb_server_->error() << "\n";
    end_with(RunEnd::Error);
  } else if (outcome != gdb::GdbServer::Outcome::Detached) {
    // Detached, the program runs on as without GDB.
    end_with(RunEnd::EndedByGdb);
  }
  gdb_server_.reset();
}

void Session::run_until(Time end) {
  if (!prepared_ || stopped_) return;
  if (!started_) {
    started_ = true;
    // A closed pipe is a write error (EPIPE), not a death without summary.
    std::signal(SIGPIPE, SIG_IGN);
    if (config_.isp) boot_loader();
    if (gdb_server_) gdb_phase();
    // A judged run fails on a fault, as --stop-on-fault makes any run do.
    if (config_.stop_on_fault || (config_.judged() && !config_.allow_faults))
      board_->cpu().set_fault_gate([](const Fault&) { return true; });
    // A console on a terminal's stdio: keys go to the program one by one,
    // as on a serial terminal (restored on every way out, signals
    // included). The progress line shares no terminal with the console's
    // output.
    const bool stdio_console = config_.console.mode == ConsoleChoice::Mode::Stdio && !config_.isp;
    console_on_terminal_ = stdio_console && ::isatty(STDOUT_FILENO);
    const bool progress = config_.progress == Progress::On ||
                          (config_.progress == Progress::Auto && ::isatty(STDERR_FILENO) && !console_on_terminal_);
    terminal_ = std::make_unique<Terminal>(stdio_console ? STDIN_FILENO : -1, progress);
    wall_start_ = std::chrono::steady_clock::now();
  }
  OutputSet& outputs = board_->outputs();
  const double end_seconds = config_.duration == kTimeNever ? 0.0 : to_seconds(config_.duration);
  if (end > config_.duration) end = config_.duration;
  if (!scenarios_.empty() && !stopped_) run_scenarios();  // the scenarios are the run
  while (!stopped_ && !signal_seen() && !outputs.failed() && !condition_stop_ && board_->now() < end) {
    const Time slice_end = end - board_->now() > kSlice ? board_->now() + kSlice : end;
    const StopReason r = board_->run_until(slice_end);
    console_->poll();
    if (r == StopReason::Fault) {
      terminal_->progress.clear();
      err_ << kName << "stopped on a fault: " << describe_fault(*board_->cpu().held_fault(), *board_);
      end_with(RunEnd::Fault);
      break;
    }
    if (r == StopReason::Error) {
      terminal_->progress.clear();
      err_ << kName << "stopped at " << to_seconds(board_->now()) << " s: " << board_->cpu().error() << "\n";
      end_with(RunEnd::Error);
      break;
    }
    if (board_->program_ended()) {
      terminal_->progress.clear();
      program_ended();
      break;
    }
    if (console_->reader_gone()) {
      terminal_->progress.clear();
      err_ << kName << "the console's reader went away (broken pipe): the run ends here\n";
      end_with(RunEnd::ConsoleClosed);
      break;
    }
    for (auto& c : conditions_) {
      if (condition_stop_) break;
      condition_stop_ = c->after_slice(*board_);
    }
    terminal_->progress.update(to_seconds(board_->now()), end_seconds);
  }
  if (condition_stop_ && !stopped_) {
    terminal_->progress.clear();
    if (!condition_stop_->message.empty()) err_ << kName << condition_stop_->message << "\n";
    end_with(condition_stop_->end);
  }
  if (signal_seen() && !stopped_) end_with(RunEnd::Interrupted);
  if (outputs.failed() && !stopped_) end_with(RunEnd::OutputError);
  if (board_->now() >= config_.duration && !stopped_) {
    for (auto& c : conditions_)
      if (!condition_stop_) condition_stop_ = c->at_time_limit(*board_);
    if (condition_stop_) {
      terminal_->progress.clear();
      if (!condition_stop_->message.empty()) err_ << kName << condition_stop_->message << "\n";
    }
    end_with(condition_stop_ ? condition_stop_->end : RunEnd::TimeLimit);
  }
}

void Session::show_progress() {
  terminal_->progress.update(to_seconds(board_->now()),
                             config_.duration == kTimeNever ? 0.0 : to_seconds(config_.duration));
}

void Session::clear_progress() { terminal_->progress.clear(); }

std::string Session::format_summary(double wall_seconds) const {
  Board& b = *board_;
  const double simulated = to_seconds(b.now());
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
  if (const auto digital = b.adc().digital_conversions()) {
    std::snprintf(line, sizeof line,
                  "  ADC: %llu conversion%s of a pin in a digital function (violations), first at %s\n",
                  static_cast<unsigned long long>(digital), digital == 1 ? "" : "s",
                  values::format_time(b.adc().first_digital_conversion()).c_str());
    text += line;
  }
  return text;
}

RunResult Session::finish() {
  RunResult result;
  if (!prepared_) {
    result.end = end_;
    result.exit_status = exit_status(end_);
    return result;
  }
  if (!started_) {
    started_ = true;
    terminal_ = std::make_unique<Terminal>(-1, false);
    wall_start_ = std::chrono::steady_clock::now();
  }
  signals::arm(nullptr, &temps_);  // nothing runs any more; the temporary files stay armed
  terminal_->progress.clear();
  terminal_->raw.restore();
  // The run ends as it stopped; a signal or an output's write error
  // overrides that, as they stop the run wherever it is.
  RunEnd end = stopped_ ? end_ : RunEnd::TimeLimit;
  const int sig = signal_seen();
  if (sig) end = config_.judged() ? RunEnd::JudgedInterrupted : RunEnd::Interrupted;
  OutputSet& outputs = board_->outputs();
  if (outputs.failed()) end = RunEnd::OutputError;
  if (sig && end_ == RunEnd::Fault) end = RunEnd::Fault;  // the fault's status stands
  int status = end == RunEnd::ProgramExit ? program_status_ : exit_status(end);
  if (end == RunEnd::JudgedInterrupted) status += sig;
  // The wall time the program ran: under GDB (without the waits for the
  // debugger) and after it.
  const double wall =
      gdb_running_seconds_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
  if (flash_out_) flash_out_->write(board_->flash().data(), board_->flash().size());

  // On a terminal the summary starts on a line of its own, after console
  // text that did not end one.
  const std::string& out = console_->output();
  std::string summary =
      console_on_terminal_ && ::isatty(STDERR_FILENO) && !out.empty() && out.back() != '\n' ? "\n" : "";
  if (sig) summary += std::string(kName) + "run interrupted (" + (sig == SIGINT ? "Ctrl-C" : "SIGTERM") + ")\n";
  summary += format_summary(wall);
  for (auto& a : analyzers_) a->finish(board_->now());
  if (vcd_) vcd_->finish(board_->now());
  for (auto& w : wavs_) w->finish();
  std::vector<NetFigures> net_figures;
  for (std::size_t i = 0; i < analyzers_.size(); ++i) {
    const auto& a = *analyzers_[i];
    const std::string name = i < config_.pin_names.size() && !config_.pin_names[i].empty()
                                 ? config_.pin_names[i]
                                 : board_->net(a.net_index()).name();
    net_figures.push_back({name, &a});
  }
  if (json_out_)
    json_out_->write(summary_json(*board_, config_.image, net_figures, wall, exit_row(end).name, status)
                         .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                     "\n");
  if (junit_out_) write_junit(end, wall);
  try {
    outputs.commit();
  } catch (const OutputError& e) {
    err_ << kName << e.what() << "; the run stopped at " << to_seconds(board_->now())
         << " s simulated and no output file was kept\n";
    status = exit_status(RunEnd::Error);
  }
  signals::disarm();
  for (const NetFigures& n : net_figures)
    if (n.analyzer->edges() != 0) summary += describe_net(*n.analyzer, n.name);
  for (const auto& p : board_->parts()) summary += "  " + p->summary() + "\n";
  err_ << summary << std::flush;
  result.end = end;
  result.exit_status = status;
  result.summary = summary;
  result.wall_seconds = wall;
  return result;
}

RunResult Session::execute() {
  if (prepare()) run();
  return finish();
}

}  // namespace sim
