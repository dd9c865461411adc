/*
 * Plays a scenario's steps against a board and turns the first failure into a message. run()
 * attaches the wiring, checks the names, opens the line decoders and then passes each step to
 * carry_out(), which relies on those checks when it looks up parts. Steps that take simulated time
 * go through run_until(), which advances the board in slices and passes new console text to the
 * text cursor and the forbidden texts, both shared by all steps. An empty string means that a step
 * passed; the End value beside it says how the waiting ended and decides the result's status.
 */
#include "verdict/scenario_runner.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "board/fault_report.h"
#include "console/console.h"
#include "parts/analog.h"
#include "parts/i2c_eeprom.h"
#include "parts/levels.h"
#include "parts/spi_eeprom.h"
#include "parts/uart.h"
#include "parts/uart_line.h"
#include "parts/values.h"
#include "trace/net_analysis.h"
#include "verdict/scenario_file.h"

namespace sim {

namespace {

// Compared with the figure names that parts report, so it must match them to the letter; a part
// without this figure is refused for check-violations.
constexpr const char* kViolationsFigure = "timing violations";

// Two upper-case digits a byte with single spaces between: "boa" gives "62 6F 61".
std::string hex_bytes(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    char b[4];
    // Without the cast a signed char of 0xFF would reach %X as -1 and print as FFFFFFFF, cut to
    // "FFF" by the four-byte buffer.
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

std::string show_bytes(std::string_view bytes) { return quote_text(bytes) + " (" + hex_bytes(bytes) + ")"; }

// Six significant digits without trailing zeros: 3.3 stays "3.3", 1234567 becomes "1.23457e+06".
std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// Null for a part of any other kind, which check_names() uses as its test. The image belongs to
// the part, so the pointer must not outlive it.
const EepromImage* eeprom_of(Part* p) {
  if (auto* e = dynamic_cast<I2cEepromPart*>(p)) return &e->memory();
  if (auto* e = dynamic_cast<SpiEepromPart*>(p)) return &e->memory();
  return nullptr;
}

// No value means that the part has no integer figure of that name, which is different from a count
// of 0: a part that has seen no violations yet still passes check_names().
std::optional<std::int64_t> violations_of(const Part& p) {
  for (const Figure& f : p.figures())
    if (f.name == kViolationsFigure)
      if (const auto* v = std::get_if<std::int64_t>(&f.value)) return *v;
  return std::nullopt;
}

// A C++ variable of internal linkage (static at file scope) has the symbol
// _ZL<length><name>: found by its plain name too.
std::string variable_symbol(const Board& b, const std::string& name) {
  if (b.has_symbol(name)) return name;
  // For example "counter" becomes "_ZL7counter". If neither form exists the plain name comes back,
  // and has_symbol() on the result is still false.
  const std::string local = "_ZL" + std::to_string(name.size()) + name;
  return b.has_symbol(local) ? local : name;
}

// The board's console, or nullptr.
Console* console_of(const Board& b) {
  for (const auto& p : b.parts())
    if (auto* c = dynamic_cast<Console*>(p.get())) return c;
  return nullptr;
}

// The returned pointer points into `storage`, which is why the caller supplies the vector: it must
// stay alive and unchanged while the figure is used.
const Figure* figure_of(const Part& p, const std::string& name, std::vector<Figure>& storage) {
  storage = p.figures();
  for (const Figure& f : storage)
    if (f.name == name) return &f;
  return nullptr;
}

std::string figure_names(const Part& p) {
  std::string list;
  for (const Figure& f : p.figures()) list += (list.empty() ? "'" : ", '") + f.name + "'";
  return list.empty() ? std::string("none") : list;
}

// A figure against the value written in a scenario: a whole number as
// decimal or 0x hex, a fraction within `tolerance` percent, a text as it is.
bool figure_matches(const Figure& f, const std::string& want, double tolerance) {
  // A wanted value that does not parse as a number counts as a mismatch, so the step fails with a
  // message instead of an exception leaving run().
  try {
    if (const auto* i = std::get_if<std::int64_t>(&f.value)) return *i == values::parse_integer(want);
    if (const auto* d = std::get_if<double>(&f.value)) {
      const double w = values::parse_si(want);
      // The margin is relative to the wanted value: 200 with a tolerance of 1 accepts 198 to 202,
      // and a wanted 0 accepts only an exact 0.
      return std::fabs(*d - w) <= std::fabs(w) * tolerance / 100.0;
    }
  } catch (const values::ValueError&) {
    return false;
  }
  return std::get<std::string>(f.value) == want;
}

std::string pin_name(Board& b, int pin) { return b.net(pin).name(); }

}  // namespace

// The bytes a net carried at one rate, decoded from the net itself.
struct ScenarioRunner::LineTap {
  // The decoder's callback holds `this`, so a tap must not move once built; lines_ therefore keeps
  // taps behind unique_ptr. The decoder is declared after the handle it is given and so is
  // destroyed before it.
  LineTap(Board& board, int pin, std::uint32_t baud)
      : pin(pin), baud(baud), handle(board.net(pin), PinRole::Input, "scenario") {
    LineFormat f;
    f.baud = baud;
    decoder = std::make_unique<UartDecoder>(board.part_context(), handle, f, [this](const UartDecoder::Byte& b) {
      // A byte with a framing error is kept as well as counted, so it can take part in a match and
      // shows up in the failure message.
      bytes.push_back(static_cast<char>(b.value));
      framing_errors += b.framing_error;
    });
  }
  int pin;
  std::uint32_t baud;
  PinHandle handle;
  std::unique_ptr<UartDecoder> decoder;
  std::string bytes;
  std::uint64_t framing_errors = 0;
};

// The board and the scenario are held by reference and must outlive the runner. The forbidden
// texts come from host_, not from the parameter, which has been moved from by then; this needs
// host_ to stay declared before forbidden_.
ScenarioRunner::ScenarioRunner(Board& board, const Scenario& scenario, Host host)
    : board_(board),
      sc_(scenario),
      host_(std::move(host)),
      console_(console_of(board)),
      tap_(console_),
      forbidden_(host_.forbidden) {}

// The taps go first, since their handles are on the board's nets, then the scenario's parts in
// reverse order of attachment. This also cleans up after a run() that threw, because own_parts_
// holds just what was attached.
ScenarioRunner::~ScenarioRunner() {
  lines_.clear();
  for (auto it = own_parts_.rbegin(); it != own_parts_.rend(); ++it) board_.detach(**it);
}

// Entries are attached in file order. When one is refused, the earlier ones stay in own_parts_ for
// the destructor to detach.
void ScenarioRunner::attach_wiring() {
  for (const PartSpec& entry : sc_.wiring) {
    try {
      own_parts_.push_back(&board_.attach(entry));
    } catch (const WiringError& e) {
      throw ScenarioError(e.what());
    }
  }
}

// Has to follow attach_wiring(), as steps may name the scenario's own parts. carry_out() later
// casts and dereferences those parts without testing them, so an action that needs a certain kind
// of part must have its case here.
void ScenarioRunner::check_names() const {
  // Always throws, so the code after a call to it may rely on the condition just tested, such as
  // `p` not being null.
  auto fail = [this](const ScenarioStep& s, const std::string& m) {
    throw ScenarioError(sc_.file + ":" + std::to_string(s.line) + ":" + std::to_string(s.column) + ": " + m);
  };
  auto names = [this] {
    std::string list;
    for (const auto& p : board_.parts()) list += (list.empty() ? "" : ", ") + p->name();
    return list.empty() ? std::string("none") : list;
  };
  for (const ScenarioStep& s : sc_.steps) {
    const std::string key = action_key(s.action);
    if (s.action == StepAction::WaitText || s.action == StepAction::SendText) {
      if (!console_) fail(s, key + ": the board has no console");
      continue;
    }
    if (s.action == StepAction::CheckGlobal && !board_.has_symbol(variable_symbol(board_, s.symbol)))
      fail(s, "check-global: the image has no symbol '" + s.symbol + "'");
    if (s.part.empty()) continue;
    Part* p = board_.part(s.part);
    if (!p) fail(s, key + ": no part named '" + s.part + "' on the board (parts: " + names() + ")");
    bool fits = true;
    const char* wanted = "";
    switch (s.action) {
      case StepAction::WaitUart:
      case StepAction::UartSend:
        fits = dynamic_cast<UartPart*>(p) != nullptr;
        wanted = "a uart part";
        break;
      case StepAction::SetLevel:
        fits = dynamic_cast<LevelsPart*>(p) != nullptr;
        wanted = "a levels part";
        break;
      case StepAction::SetVolts:
        fits = dynamic_cast<AnalogPart*>(p) != nullptr;
        wanted = "an analog part";
        break;
      case StepAction::CheckEeprom:
        fits = eeprom_of(p) != nullptr;
        wanted = "an i2c-eeprom or spi-eeprom part";
        break;
      case StepAction::CheckViolations:
        fits = violations_of(*p).has_value();
        wanted = "a part that checks timing";
        break;
      // A missing figure gets its own message with the figures there are, so `fits` stays true and
      // the general message below is not used.
      case StepAction::CheckFigure: {
        std::vector<Figure> figures;
        if (!figure_of(*p, s.figure, figures))
          fail(s, key + ": '" + s.part + "' has no figure '" + s.figure + "' (its figures: " + figure_names(*p) + ")");
        break;
      }
      default:
        break;
    }
    if (!fits) fail(s, key + ": '" + s.part + "' is a " + p->kind() + " part, not " + wanted);
  }
}

// Taps open before the first step, so a check-uart late in the list still sees bytes sent early
// on. Steps with the same pin and rate share a tap: two checks of L3 at 9600 and one at 115200
// open two.
void ScenarioRunner::open_line_taps() {
  for (const ScenarioStep& s : sc_.steps) {
    if (s.action != StepAction::CheckUart) continue;
    bool have = false;
    for (const auto& l : lines_) have |= l->pin == s.pin && l->baud == s.baud;
    if (!have) lines_.push_back(std::make_unique<LineTap>(board_, s.pin, s.baud));
  }
}

void ScenarioRunner::feed_console() {
  if (!console_) return;
  const std::string fresh = tap_.take();
  if (fresh.empty()) return;
  cursor_.feed(fresh);
  // The first forbidden text sticks; without the guard a later piece of harmless output could
  // reset the pointer to null.
  if (!forbidden_seen_) forbidden_seen_ = forbidden_.feed(fresh);
}

// Without a `done` condition this simply lets time pass, and End::Timeout is then the expected
// outcome. The order of the tests matters: new console text is read first, a forbidden text beats
// a condition met in the same slice, and a condition met just at the deadline still counts. When
// the host's end and the deadline coincide, the host's end is reported.
ScenarioRunner::End ScenarioRunner::run_until(const std::function<bool()>& done, Time deadline) {
  for (;;) {
    feed_console();
    if (forbidden_seen_) return End::Forbidden;
    if (done && done()) return End::Done;
    const Time now = board_.now();
    if (now >= host_.end) return End::TimeLimit;
    if (now >= deadline) return End::Timeout;
    Time stop = std::min(deadline, host_.end);
    // With 250 us left the slices are 100, 100 and 50 us. Comparing the difference avoids adding
    // to a time that may be as large as kTimeNever.
    if (stop - now > kSlice) stop = now + kSlice;
    const StopReason r = board_.run_until(stop);
    // The host is called even when the slice ended in a fault or an error, but those outrank its
    // request to stop. Any other stop reason goes round the loop again, which lets wait-pin cut a
    // slice short.
    const bool go_on = !host_.after_slice || host_.after_slice();
    if (r == StopReason::Fault) return End::Fault;
    if (r == StopReason::Error) return End::Error;
    if (!go_on) return End::Interrupted;
  }
}

// `expected` must read on after the word "expected". `saw` is used only when time ran out, by the
// step's timeout or by the host's limit.
std::string ScenarioRunner::wait_failure(const ScenarioStep& s, End end, const std::string& expected,
                                         const std::string& saw) {
  switch (end) {
    case End::Timeout:
      return "expected " + expected + " within " + values::format_time(s.timeout) + "; saw " + saw;
    case End::Fault: {
      std::string d = describe_fault(*board_.cpu().held_fault(), board_);
      // The description may run over several lines; only the first is kept, because a result's
      // message is one line.
      if (const auto nl = d.find('\n'); nl != std::string::npos) d.resize(nl);
      return "expected " + expected + "; the program faulted: " + d;
    }
    case End::Error:
      return "expected " + expected + "; the simulation stopped: " + board_.cpu().error();
    case End::Forbidden:
      return "expected " + expected + "; the console showed the forbidden text " + quote_text(*forbidden_seen_);
    case End::TimeLimit:
      return "expected " + expected + "; the run's time limit came first; saw " + saw;
    case End::Interrupted:
      return "expected " + expected + "; the run was interrupted";
    case End::Done:
      break;
  }
  return "";
}

// The analyzer and the edge listener must be in place before the board runs, as both gather their
// data during the window. Each given expectation is checked, and all that fail go into one
// message.
std::string ScenarioRunner::check_signal(const ScenarioStep& s, End& end) {
  Net& net = board_.net(s.pin);
  const Time from = board_.now();
  NetAnalyzer analyzer(net, from);
  std::vector<Time> rising;
  Connection c = net.on_edge([&rising](Time t, bool level) {
    if (level) rising.push_back(t);
  });
  // There is no condition to meet, so Timeout means that the whole window passed; any other end
  // cut the measurement short.
  end = run_until(nullptr, from + s.duration);
  if (end != End::Timeout) return wait_failure(s, end, "a signal on " + pin_name(board_, s.pin), "nothing");
  end = End::Done;
  analyzer.finish(board_.now());
  std::string problems;
  auto off = [&problems](const std::string& what, double want, double got, double tol, const char* unit) {
    problems += std::string(problems.empty() ? "" : "; ") + "expected " + what + " " + fmt(want) + unit + " +- " +
                fmt(tol) + unit + ", measured " + fmt(got) + unit;
  };
  if (s.freq) {
    // Counts whole periods between the first and last rising edge, so the window need not line up
    // with the signal: 11 edges spanning 10 ms give 10 / 0.01 = 1000 Hz. Fewer than two edges have
    // no period and count as 0 Hz.
    const double f =
        rising.size() < 2 ? 0.0 : static_cast<double>(rising.size() - 1) / to_seconds(rising.back() - rising.front());
    const double tol = *s.freq * s.tolerance / 100.0;
    if (std::fabs(f - *s.freq) > tol) off("a frequency of", *s.freq, f, tol, " Hz");
  }
  if (s.duty) {
    const double d = 100.0 * analyzer.high_share();
    // For a duty the tolerance is in percentage points, not relative: 50 with a tolerance of 1
    // accepts 49 to 51.
    if (std::fabs(d - *s.duty) > s.tolerance) off("a duty of", *s.duty, d, s.tolerance, " %");
  }
  if (s.tone) {
    const auto t = analyzer.tone_hz(from, board_.now());
    const double tol = *s.tone * s.tolerance / 100.0;
    if (!t || std::fabs(*t - *s.tone) > tol) off("a tone of", *s.tone, t.value_or(0.0), tol, " Hz");
  }
  if (problems.empty()) return "";
  return problems + " (over " + values::format_time(s.duration) + " on " + pin_name(board_, s.pin) + ", " +
         std::to_string(analyzer.edges()) + " edges)";
}

// `end` starts as Done and a failed check leaves it there, so run() reports such a failure as
// Failed. Only wait-text, wait-pin, wait-uart, delay and check-signal let simulated time pass.
std::string ScenarioRunner::carry_out(const ScenarioStep& s, End& end) {
  end = End::Done;
  const Time deadline = board_.now() + s.timeout;
  switch (s.action) {
    case StepAction::WaitText: {
      end = run_until([&] { return cursor_.take(s.text); }, deadline);
      if (end == End::Done) return "";
      return wait_failure(s, end, "the console to show " + quote_text(s.text),
                          "the console's last line " + cursor_.last_line());
    }
    case StepAction::WaitPin: {
      Net& net = board_.net(s.pin);
      bool hit = false;
      // Catching the edge in a listener means that a pulse shorter than a slice is not missed. The
      // requested stop ends the slice early, so the next step does not start up to 100 us late.
      Connection c = net.on_edge([&](Time, bool level) {
        if (s.edge == PinEdge::Any || (s.edge == PinEdge::Rising && level) || (s.edge == PinEdge::Falling && !level) ||
            (s.level && *s.level == level)) {
          hit = true;
          board_.cpu().request_stop();
        }
      });
      // A level that is already there passes at once, while an edge has to happen after the step
      // began.
      if (s.level && net.level() == *s.level) return "";
      end = run_until([&] { return hit; }, deadline);
      if (end == End::Done) return "";
      const std::string want = s.level ? std::string("level ") + (*s.level ? "1" : "0")
                                       : std::string(s.edge == PinEdge::Rising    ? "a rising"
                                                     : s.edge == PinEdge::Falling ? "a falling"
                                                                                  : "an") +
                                             " edge";
      return wait_failure(s, end, want + " on " + pin_name(board_, s.pin),
                          std::string("level ") + (net.level() ? "1" : "0"));
    }
    case StepAction::WaitUart: {
      auto& u = dynamic_cast<UartPart&>(*board_.part(s.part));
      // Both forms look at everything the part has received, so bytes from before this step count,
      // and a text split over two slices is still found.
      auto done = [&] {
        if (s.count) return u.received().size() >= static_cast<std::size_t>(*s.count);
        return u.received().find(s.text) != std::string::npos;
      };
      end = run_until(done, deadline);
      if (end == End::Done) return "";
      const std::string want =
          "'" + s.part + "' to receive " + (s.count ? std::to_string(*s.count) + " bytes" : show_bytes(s.text));
      return wait_failure(s, end, want,
                          std::to_string(u.received().size()) + " bytes received: " + show_bytes(u.received()));
    }
    case StepAction::SendText:
      console_->queue_input(s.text);
      return "";
    case StepAction::SetLevel: {
      auto& l = dynamic_cast<LevelsPart&>(*board_.part(s.part));
      l.set(s.drive == DriveLevel::Low    ? LevelsPart::Level::Low
            : s.drive == DriveLevel::High ? LevelsPart::Level::High
                                          : LevelsPart::Level::Released);
      return "";
    }
    case StepAction::SetVolts:
      // A refused voltage fails this step with a message, where an uncaught exception would end
      // run() without a result.
      try {
        dynamic_cast<AnalogPart&>(*board_.part(s.part)).set_volts(s.volts);
      } catch (const std::invalid_argument& e) {
        return std::string("could not set the voltage: ") + e.what();
      }
      return "";
    case StepAction::UartSend:
      try {
        dynamic_cast<UartPart&>(*board_.part(s.part)).send(s.text);
      } catch (const std::logic_error& e) {
        return std::string("could not send: ") + e.what();
      }
      return "";
    case StepAction::Delay:
      end = run_until(nullptr, board_.now() + s.duration);
      // For a delay, reaching the deadline is success, so Timeout is turned into Done.
      if (end == End::Timeout) {
        end = End::Done;
        return "";
      }
      return wait_failure(s, end, values::format_time(s.duration) + " to pass", "less");
    case StepAction::CheckPin: {
      const bool level = board_.net(s.pin).level();
      if (level == *s.level) return "";
      return std::string("expected ") + pin_name(board_, s.pin) + " at level " + (*s.level ? "1" : "0") +
             "; it is at " + (level ? "1" : "0") + " (" + fmt(board_.net(s.pin).volts()) + " V)";
    }
    case StepAction::CheckSignal:
      return check_signal(s, end);
    case StepAction::CheckUart: {
      for (const auto& l : lines_) {
        if (l->pin != s.pin || l->baud != s.baud) continue;
        // A match uses nothing up: two check-uart steps can be satisfied by the same bytes, and
        // their order is not checked.
        if (l->bytes.find(s.text) != std::string::npos) return "";
        std::string saw = std::to_string(l->bytes.size()) + " bytes: " + show_bytes(l->bytes);
        if (l->framing_errors) saw += ", " + std::to_string(l->framing_errors) + " with framing errors";
        return "expected " + pin_name(board_, s.pin) + " to carry " + show_bytes(s.text) + " at " +
               std::to_string(s.baud) + " baud; it carried " + saw;
      }
      return "internal: no decoder on the line";
    }
    case StepAction::CheckGlobal: {
      const std::uint32_t addr = board_.symbol(variable_symbol(board_, s.symbol));
      std::uint32_t v = 0;
      const auto bytes = board_.read_bytes(addr, s.width / 8);
      // Assembles the value little-endian, lowest address first: bytes 34 12 give 0x1234.
      for (std::size_t i = 0; i < bytes.size(); ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
      // The shift is done in 64 bits because shifting a 32-bit 1 by a width of 32 is undefined.
      // Masking lets negative values match the unsigned reading: -1 at width 8 becomes 0xFF.
      const std::uint64_t mask = (std::uint64_t{1} << s.width) - 1;
      const std::uint64_t want = static_cast<std::uint64_t>(s.value) & mask;
      if (v == want) return "";
      char b[160];
      std::snprintf(b, sizeof b, "expected %s (%u bits at 0x%08X) to hold %lld (0x%llX); it holds %u (0x%X)",
                    s.symbol.c_str(), s.width, addr, static_cast<long long>(s.value),
                    static_cast<unsigned long long>(want), v, v);
      return b;
    }
    case StepAction::CheckEeprom:
    case StepAction::CheckFlash: {
      std::vector<std::uint8_t> mem;
      std::string what;
      if (s.action == StepAction::CheckFlash) {
        mem = board_.flash();
        what = "the flash";
      } else {
        mem = eeprom_of(board_.part(s.part))->bytes();
        what = "'" + s.part + "'";
      }
      char at[16];
      std::snprintf(at, sizeof at, "0x%X", s.address);
      // The sum is widened to 64 bits so that it cannot wrap: 0xFFFFFFFC plus 8 bytes is
      // 0x100000004, not 4. It must come before the iterators below are formed; a range that ends
      // exactly at the end of the memory is accepted.
      if (static_cast<std::uint64_t>(s.address) + s.text.size() > mem.size())
        return "expected " + what + " to hold " + std::to_string(s.text.size()) + " bytes from " + at + "; it has " +
               std::to_string(mem.size()) + " bytes";
      const std::string got(mem.begin() + s.address, mem.begin() + s.address + s.text.size());
      if (got == s.text) return "";
      return "expected " + what + " to hold " + show_bytes(s.text) + " from " + at + "; it holds " + show_bytes(got);
    }
    case StepAction::CheckFigure: {
      std::vector<Figure> figures;
      const Figure* f = figure_of(*board_.part(s.part), s.figure, figures);
      if (f && figure_matches(*f, s.text, s.tolerance)) return "";
      return "expected '" + s.part + "' to show " + s.figure + " " + s.text + "; it shows " +
             (f ? to_string(*f) : std::string("no such figure"));
    }
    case StepAction::CheckViolations: {
      const std::int64_t n = violations_of(*board_.part(s.part)).value_or(0);
      if (n == *s.count) return "";
      return "expected '" + s.part + "' to count " + std::to_string(*s.count) + " timing violations; it counted " +
             std::to_string(n) + " (its summary: " + board_.part(s.part)->summary() + ")";
    }
  }
  return "internal: unknown step";
}

ScenarioResult ScenarioRunner::run() {
  const auto wall_start = std::chrono::steady_clock::now();
  ScenarioResult res;
  res.name = sc_.name;
  res.file = sc_.file;
  attach_wiring();
  check_names();
  open_line_taps();
  // Both branches set the gate, replacing whatever the cpu had. With stop_on_fault the host keeps
  // faults fatal to the step even though the scenario allows them.
  if (sc_.allow_faults)
    board_.cpu().set_fault_gate(
        host_.stop_on_fault ? std::function<bool(const Fault&)>([](const Fault&) { return true; }) : nullptr);
  else
    board_.cpu().set_fault_gate([](const Fault&) { return true; });
  start_ = board_.now();
  for (const ScenarioStep& s : sc_.steps) {
    End end = End::Done;
    const std::string problem = carry_out(s, end);
    const std::string when = values::format_time(board_.now());
    if (problem.empty()) {
      res.log.push_back(when + ": " + s.name + ": passed");
      continue;
    }
    // Timeouts, faults, simulation errors, forbidden texts and failed checks all become Failed;
    // only the host's stop and its time limit have a status of their own.
    res.status = end == End::Interrupted ? ScenarioResult::Status::Interrupted
                 : end == End::TimeLimit ? ScenarioResult::Status::TimeLimit
                                         : ScenarioResult::Status::Failed;
    res.fault = end == End::Fault;
    res.failed_step = s.name;
    res.message = "step '" + s.name + "' (" + sc_.file + ":" + std::to_string(s.line) + "): " + problem + "; at " +
                  when + " simulated";
    res.log.push_back(when + ": " + s.name + ": FAILED: " + problem);
    // Later steps are neither run nor logged. If no step gets here, the status keeps its initial
    // Passed, also for an empty list of steps.
    break;
  }
  res.simulated = board_.now() - start_;
  res.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  return res;
}

}  // namespace sim
