#include "engines.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_cpu.h"
#include "measure.h"
#include "session/session.h"

namespace bench {
namespace {

using namespace sim;

const std::string kPrograms = TEST_PROGRAMS_DIR;

enum class Unit { Speed, CpuTime };  // x real time (higher is better); seconds of the processor (lower is better)

// What our engine is aimed at for a figure.
struct Target {
  enum class Kind { AtLeast, AtMost } kind;
  double value;
  bool met(double v) const { return kind == Kind::AtLeast ? v >= value : v <= value; }
};

// One step of a figure's ladder. The last step is the figure itself; where
// an engine would spend more than the budget on it (our engine before its
// speed-ups, SLEEP(60) on the plain path), the longest step within the
// budget stands in, and the row says so.
struct Step {
  std::string label;  // "WAIT(1000)"
  double size;        // relative to the other steps: the processor time scales with it
};

struct Figure {
  std::string name;
  Unit unit;
  std::optional<Target> target;
  std::vector<Step> steps;  // shortest first
  // One measurement on `core` at step `step`; `note` may be set.
  std::function<Sample(CoreKind core, std::size_t step, std::string& note)> measure;
  int runs = 0;  // 0: the effort's
};

// An engine's figure: its best run, at the step its ladder reached.
struct Result {
  double value = 0;
  std::size_t step = 0;
  std::string note;
  bool failed = false;
};

bool better(Unit u, double a, double b) { return u == Unit::Speed ? a > b : a < b; }

// One measurement; an error (a call that does not return, an engine's
// error) makes it a failed one.
Sample measure_once(const Figure& f, CoreKind core, std::size_t step, std::string& note) {
  try {
    return f.measure(core, step, note);
  } catch (const std::exception& e) {
    failed(f.name + " on " + to_string(core) + ": " + e.what());
    return {};
  }
}

Result measure_on(const Figure& f, CoreKind core, const Result* so_far) {
  Result r;
  if (so_far) {  // a further run at the step found
    r = *so_far;
    std::string note;
    const Sample s = measure_once(f, core, r.step, note);
    if (s.value > 0 && better(f.unit, s.value, r.value)) r.value = s.value, r.note = note;
    return r;
  }
  for (std::size_t step = 0; step < f.steps.size(); ++step) {
    std::string note;
    const Sample s = measure_once(f, core, step, note);
    r.step = step;
    r.value = s.value;
    r.note = note;
    r.failed = s.value <= 0;
    if (r.failed || step + 1 == f.steps.size()) break;
    const double next_cost = s.cpu * f.steps[step + 1].size / f.steps[step].size;
    if (next_cost > effort().budget) break;
  }
  return r;
}

std::string format_value(Unit u, double v) {
  char buf[32];
  if (u == Unit::CpuTime)
    std::snprintf(buf, sizeof buf, "%.1f ms", v * 1e3);
  else
    std::snprintf(buf, sizeof buf, v < 100 ? "%.2fx" : v < 10000 ? "%.1fx" : "%.0fx", v);
  return buf;
}

std::string format_target(Unit u, const Target& t) {
  return std::string(t.kind == Target::Kind::AtLeast ? ">= " : "<= ") +
         (u == Unit::CpuTime ? std::to_string(static_cast<int>(t.value * 1e3)) + " ms"
                             : std::to_string(static_cast<int>(t.value)) + "x");
}

// How many times faster our engine is than Unicorn's.
double ratio(Unit u, double ours, double unicorn) { return u == Unit::Speed ? ours / unicorn : unicorn / ours; }

// ---- the figures ---------------------------------------------------------

std::string seconds_label(Time span) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "a run of %g s simulated", to_seconds(span));
  return buf;
}

Figure assertpin_figure(bool fast_forward) {
  Figure f;
  f.name = fast_forward ? "assertPin, every speed-up" : "assertPin, --no-fast-forward";
  f.unit = Unit::Speed;
  f.target = Target{Target::Kind::AtLeast, fast_forward ? 10.0 : 4.0};
  const Time full = scaled((fast_forward ? 3 : 2) * kSecond);
  const std::vector<Time> spans = {full / 10, full};
  for (Time s : spans) f.steps.push_back({seconds_label(s), static_cast<double>(s)});
  f.measure = [fast_forward, spans](CoreKind core, std::size_t step, std::string& note) {
    PathShares shares;
    const Sample s = assertpin_speed(fast_forward, spans[step], core, &shares);
    if (fast_forward) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%.0f %% of its instructions in quiet blocks, %.0f %% fast-forwarded",
                    100 * shares.quiet, 100 * shares.fast_forwarded);
      note = buf;
    }
    return s;
  };
  return f;
}

// An example of examples/ with its wiring file, as its test runs it; the
// console's last line tells that it did its work.
Figure example_figure(const std::string& name, const std::string& last_line) {
  Figure f;
  f.name = name + " example, with its wiring";
  f.unit = Unit::Speed;
  f.target = Target{Target::Kind::AtLeast, 10.0};
  // Every example has done its work within 100 ms, then idles; the full
  // figure runs a second, as the examples' test does.
  std::vector<Time> spans = {100 * kMillisecond};
  if (!effort().quick) spans.push_back(kSecond);
  for (Time s : spans) f.steps.push_back({seconds_label(s), to_seconds(s)});
  f.measure = [name, last_line, spans](CoreKind core, std::size_t step, std::string&) -> Sample {
    RunConfig config;
    config.image = std::string(EXAMPLES_DIR) + "/" + name + ".elf";
    config.parts.push_back(
        {PartSource::Kind::WiringFile, std::string(LIBARM7_SOURCE_DIR) + "/examples/" + name + "/wiring.json"});
    config.duration = spans[step];
    config.console.mode = ConsoleChoice::Mode::None;
    config.progress = Progress::Off;
    config.core = core;
    std::ostringstream log;
    Session session(config, log);
    if (!session.prepare()) {
      failed("the " + name + " example: " + log.str());
      return {};
    }
    const Sample s = real_time_factor(session.board(), [&] { session.run(); });
    const std::string out = session.console() ? session.console()->output() : "";
    session.finish();
    // A run that did not do the example's work measures nothing.
    if (out.size() < last_line.size() || out.compare(out.size() - last_line.size(), last_line.size(), last_line)) {
      failed("the " + name + " example on " + to_string(core) + " printed \"" + out + "\", not ending with \"" +
             last_line + "\"");
      return {};
    }
    return s;
  };
  return f;
}

// `lpc2103-sim --core X --time 1us assertPin.elf` as a process: loading,
// the engine's set-up, one microsecond, the summary.
Figure process_figure() {
  Figure f;
  f.name = "a process simulating 1 us";
  f.unit = Unit::CpuTime;
  f.target = Target{Target::Kind::AtMost, 5e-3};
  f.steps = {{"the whole process", 1}};
  f.runs = effort().quick ? 2 : 7;
  f.measure = [](CoreKind core, std::size_t, std::string&) -> Sample {
    constexpr double kLimitSeconds = 60;
    const auto cpu =
        child_cpu_seconds({LPC2103_SIM_PATH, "--core", to_string(core), "--time", "1us", ASSERTPIN_ELF}, kLimitSeconds);
    return cpu ? Sample{*cpu, *cpu} : Sample{};
  };
  return f;
}

// A library function that waits, called on fwlib with the speed-ups on;
// `steps` are its arguments from the shortest wait to the figure's.
struct WaitStep {
  std::string label;  // the call
  double seconds;     // how long it waits
  std::vector<std::uint32_t> args;
};
Figure wait_figure(const std::string& name, const std::string& fn, std::vector<WaitStep> steps) {
  Figure f;
  f.name = name;
  f.unit = Unit::Speed;
  for (const WaitStep& w : steps) f.steps.push_back({w.label, w.seconds});
  f.measure = [fn, steps](CoreKind core, std::size_t step, std::string&) {
    QuietBoard q(kPrograms + "/fwlib.elf", true, core);
    q.board.run_for(50 * kMillisecond);
    return real_time_factor(q.board, [&] { q.board.call(fn, steps[step].args, 100 * kSecond); });
  };
  return f;
}

// print_lines sends its lines at 19200 baud, each byte waiting for the
// transmitter (U0LSR's THRE).
Figure printf_figure() {
  Figure f;
  f.name = "10,000-line printf, 19200 baud";
  f.unit = Unit::Speed;
  const std::vector<std::size_t> counts = {30, 300, 1000, 10000};
  for (std::size_t n : counts) f.steps.push_back({"the first " + std::to_string(n) + " lines", static_cast<double>(n)});
  f.measure = [counts](CoreKind core, std::size_t step, std::string&) {
    const std::size_t count = counts[step];
    QuietBoard q(kPrograms + "/print_lines.elf", true, core);
    q.board.run_for(20 * kMillisecond);  // start-up and banner
    const std::string last = "line " + std::to_string(count - 1) + " of the console test\n";
    // Done once the line has come (looked for in what came since the last
    // look, which may have run past it).
    constexpr std::size_t kTail = 4096;
    auto arrived = [&] {
      const std::string& out = q.console->output();
      return out.find(last, out.size() > kTail ? out.size() - kTail : 0) != std::string::npos;
    };
    return real_time_factor(q.board, [&] {
      while (!arrived()) q.board.run_for(10 * kMillisecond);
    });
  };
  return f;
}

std::vector<Figure> figures() {
  constexpr std::uint32_t kIdlePin = 3;  // a logical pin nothing drives
  constexpr std::uint32_t kSerinList = 0x40001000;
  std::vector<Figure> all;
  all.push_back(assertpin_figure(true));
  all.push_back(assertpin_figure(false));
  all.push_back(example_figure("i2c", "temperature: 23.5 C\n"));
  all.push_back(example_figure("spi", "EEPROM holds: SPI! (write cycle polled)\n"));
  all.push_back(example_figure("shift", "shifted out A5, shifted in 3C\n"));
  all.push_back(example_figure("serial", "peer said: world\n"));
  all.push_back(process_figure());
  all.push_back(wait_figure("WAIT(10000)", "WAIT",
                            {{"WAIT(100)", 0.1, {100}}, {"WAIT(1000)", 1, {1000}}, {"WAIT(10000)", 10, {10000}}}));
  all.push_back(
      wait_figure("SLEEP(60)", "SLEEP", {{"SLEEP(1)", 1, {1}}, {"SLEEP(10)", 10, {10}}, {"SLEEP(60)", 60, {60}}}));
  // The commands' timeouts, on a pin nothing drives.
  all.push_back(wait_figure("PULSIN timeout (1 s)", "PULSIN", {{"PULSIN", 1, {kIdlePin, 1}}}));
  all.push_back(wait_figure("RCTIME timeout (1 s)", "RCTIME", {{"RCTIME", 1, {kIdlePin, 1}}}));
  all.push_back(wait_figure("SERIN timeout (0.5 s)", "SERIN", {{"SERIN", 0.5, {kIdlePin, 9600, 1, 1, kSerinList}}}));
  all.push_back(wait_figure("COUNT window (1 s)", "COUNT",
                            {{"a 100 ms window", 0.1, {kIdlePin, 100}}, {"COUNT", 1, {kIdlePin, 1000}}}));
  all.push_back(printf_figure());
  return all;
}

// ---- the table -------------------------------------------------------------

struct Row {
  const Figure* figure;
  Result ours, unicorn;
};

std::string budget_text() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", effort().budget);
  return buf;
}

// The notes of a row: a shorter step standing in, a failure, what a
// measurement said.
std::vector<std::string> notes_of(const Row& r) {
  std::vector<std::string> notes;
  const auto add = [&](const char* engine, const Result& x) {
    std::string n;
    if (x.failed) n = "not measured (see the message on standard error)";
    if (!x.failed && x.step + 1 < r.figure->steps.size())
      n = "on " + r.figure->steps[x.step].label + " (the whole would take over " + budget_text() + " of the processor)";
    if (!x.note.empty()) n += (n.empty() ? "" : "; ") + x.note;
    if (!n.empty()) notes.push_back(std::string(engine) + ": " + n);
  };
  add("ours", r.ours);
  add("Unicorn", r.unicorn);
  return notes;
}

std::string cell(const Figure& f, const Result& x) {
  if (x.failed) return "-";
  return format_value(f.unit, x.value) + (x.step + 1 < f.steps.size() ? "*" : "");
}

std::string ratio_cell(const Row& r) {
  if (r.ours.failed || r.unicorn.failed) return "-";
  // Far slower is shown as a fraction: 1/7000 reads better than 0.00.
  const double x = ratio(r.figure->unit, r.ours.value, r.unicorn.value);
  char buf[32];
  std::snprintf(buf, sizeof buf, x >= 0.1 ? "%.2f" : "1/%.0f", x >= 0.1 ? x : 1 / x);
  // Measured on different steps of the ladder: only roughly comparable.
  return buf + std::string(r.ours.step != r.unicorn.step ? "*" : "");
}

std::string target_cell(const Row& r) {
  const Figure& f = *r.figure;
  if (!f.target) return "";
  if (r.ours.failed) return format_target(f.unit, *f.target) + ": not measured";
  return format_target(f.unit, *f.target) + ": " + (f.target->met(r.ours.value) ? "met" : "not met");
}

void print_text_row(const Row& r) {
  std::printf("  %-32s %12s %12s %10s   %s\n", r.figure->name.c_str(), cell(*r.figure, r.ours).c_str(),
              cell(*r.figure, r.unicorn).c_str(), ratio_cell(r).c_str(), target_cell(r).c_str());
  for (const std::string& n : notes_of(r)) std::printf("      %s\n", n.c_str());
  std::fflush(stdout);
}

void print_markdown_row(const Row& r) {
  std::printf("| %s | %s | %s | %s | %s |\n", r.figure->name.c_str(), cell(*r.figure, r.ours).c_str(),
              cell(*r.figure, r.unicorn).c_str(), ratio_cell(r).c_str(), target_cell(r).c_str());
  std::fflush(stdout);
}

}  // namespace

void engines_side_by_side(bool markdown) {
  const int runs = effort().runs;
  if (markdown) {
    std::printf("| figure | ours (`--core arm`) | Unicorn | ratio | target on ours |\n");
    std::printf("| --- | ---: | ---: | ---: | --- |\n");
  } else {
    std::printf(
        "our engine (--core arm) beside Unicorn, measured in turn in this run, the best of %d (a process: of "
        "%d);\nspeeds in x real time; ratio: how many times faster ours is; * on a shorter run, see its note:\n",
        runs, process_figure().runs);
    std::printf("  %-32s %12s %12s %10s   %s\n", "figure", "ours", "Unicorn", "ratio", "target on ours");
  }
  const std::vector<Figure> all = figures();
  std::vector<Row> rows;
  for (const Figure& f : all) {
    // Ours, then Unicorn, in turn: a change in the machine's speed during
    // the bench falls on both alike.
    Row r{&f, measure_on(f, CoreKind::Arm, nullptr), measure_on(f, CoreKind::Unicorn, nullptr)};
    const int n = f.runs ? f.runs : runs;
    for (int k = 1; k < n; ++k) {
      if (!r.ours.failed) r.ours = measure_on(f, CoreKind::Arm, &r.ours);
      if (!r.unicorn.failed) r.unicorn = measure_on(f, CoreKind::Unicorn, &r.unicorn);
    }
    if (markdown)
      print_markdown_row(r);
    else
      print_text_row(r);
    rows.push_back(r);
  }
  if (markdown) {
    bool first = true;
    for (const Row& r : rows)
      for (const std::string& n : notes_of(r)) {
        if (first) std::printf("\n");
        first = false;
        std::printf("- %s, %s\n", r.figure->name.c_str(), n.c_str());
      }
  }
}

}  // namespace bench
