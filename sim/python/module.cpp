// The Python module lpc2103sim (its native half, lpc2103sim._native): the
// same Board the command line runs, for tests written in Python. The
// package's __init__.py adds the exception classes' documentation and the
// pytest plugin; this file binds the board, its parts and the watches.
//
// Times are texts with a unit ("10ms", "1.5us", "2s") or numbers of
// seconds. A run stops on the first fault (undefined instruction, abort,
// stray IRQ) and raises FaultError with the report the command line
// prints, unless the board was made with allow_faults=True.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/fault_report.h"
#include "console/console.h"
#include "cpu/elf_image.h"
#include "io/flash_image.h"
#include "io/input_file.h"
#include "parts/analog.h"
#include "parts/ds18b20.h"
#include "parts/i2c_eeprom.h"
#include "parts/i2c_sensor.h"
#include "parts/levels.h"
#include "parts/pulse.h"
#include "parts/rc.h"
#include "parts/shift_register.h"
#include "parts/shift_source.h"
#include "parts/spi_adc.h"
#include "parts/spi_eeprom.h"
#include "parts/uart.h"
#include "parts/values.h"
#include "trace/net_analysis.h"
#include "trace/vcd.h"

namespace py = pybind11;

namespace {

constexpr sim::Time kSlice = sim::kMillisecond;          // a run checks Ctrl-C this often (simulated)
constexpr sim::Time kPoll = 10 * sim::kMicrosecond;      // a wait checks its condition this often
constexpr std::uint32_t kConsoleBaud = 19200;            // the command line's default
constexpr std::size_t kLastLineMax = 80;                 // of the console, in messages
constexpr std::size_t kImageFileMax = 16 * 1024 * 1024;  // an ELF image with its debug sections, or a HEX file
constexpr unsigned char kElfMagic[] = {0x7F, 'E', 'L', 'F'};

// The exception types, made once in the module (see init below).
PyObject* g_sim_error = nullptr;
// These pointers are borrowed from the static exception objects in the module init, which keep the
// types alive. They are null until that init has run.
PyObject* g_timeout = nullptr;
PyObject* g_fault = nullptr;
PyObject* g_program_ended = nullptr;

// The Python error must be set before the throw, because error_already_set picks up the pending
// error when it is constructed. As it never returns, functions with a result may end in a call to
// it.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// "10ms", "2s", or a number of seconds.
sim::Time to_time(const py::object& value, const char* what) {
  if (py::isinstance<py::str>(value)) {
    try {
      return sim::values::parse_time(value.cast<std::string>());
    } catch (const sim::values::ValueError& e) {
      // The argument's name goes in front, so the Python caller sees which time was wrong.
      throw py::value_error(std::string(what) + ": " + e.what());
    }
  }
  if (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) {
    const double s = value.cast<double>();
    // Written as a negated comparison because NaN fails every comparison and so is rejected too;
    // isfinite() then turns away infinity.
    if (!(s >= 0) || !std::isfinite(s)) throw py::value_error(std::string(what) + ": a time is not negative");
    // Rounded rather than cut off, as a decimal fraction of a second often has no exact binary
    // form and its product may land just below the whole tick.
    return static_cast<sim::Time>(std::llround(s * static_cast<double>(sim::kSecond)));
  }
  throw py::type_error(std::string(what) + ": a time is a text with a unit (\"10ms\") or a number of seconds");
}

// "P0.9", "9", "TXD0", "L4", or a net number.
int to_pin(const py::object& value) {
  // An integer is taken as the net number and range-checked here. Anything else is turned into its
  // text form and left to parse_pin(), whose error becomes a Python ValueError.
  if (py::isinstance<py::int_>(value)) {
    const int n = value.cast<int>();
    if (n < 0 || n >= static_cast<int>(sim::Port0::kPins))
      throw py::value_error("pin " + std::to_string(n) + " does not exist (P0.0 to P0.31)");
    return n;
  }
  try {
    return sim::values::parse_pin(py::str(value).cast<std::string>());
  } catch (const sim::values::ValueError& e) {
    throw py::value_error(e.what());
  }
}

std::string seconds(sim::Time t) { return sim::values::format_time(t); }

// Figures as a dict: {"bytes": 12, ...}.
py::dict figures(const sim::Part& p) {
  py::dict d;
  // The visitor is instantiated for each type the variant can hold, so a figure arrives in Python
  // as its own type instead of as text. If two figures shared a name, the later one would win.
  for (const sim::Figure& f : p.figures()) std::visit([&](const auto& v) { d[py::str(f.name)] = v; }, f.value);
  return d;
}

// What one net did since it was watched: the summary's figures.
class Watch {
 public:
  // Holds a reference to the board, so the board must outlive it. restart() makes the first
  // analyzer, which means now() can rely on there being one.
  Watch(sim::Board& board, int net) : board_(board), net_(net) { restart(); }
  sim::NetAnalyzer& now() {
    // Brings the analysis up to the board's present time before it is read; without this, the
    // share of time since the last change would be missing from figures such as the duty.
    analyzer_->finish(board_.now());
    return *analyzer_;
  }
  // From the board's time now (after a reset: from time 0 again).
  void restart() { analyzer_ = std::make_unique<sim::NetAnalyzer>(board_.net(net_), board_.now()); }

 private:
  sim::Board& board_;
  int net_;
  std::unique_ptr<sim::NetAnalyzer> analyzer_;
};

// The Python Board. It owns the simulated board, the watches and a VCD recording, while console_
// points to a part that the board owns. run() and run_until() advance time only through step(),
// which turns stops and Ctrl-C into Python exceptions. load() and reset() both end in
// after_reset(), so that waits, semihosting output and watches begin afresh with the program.
// Errors of the simulator are translated here: wrong arguments become ValueError, TypeError or
// KeyError, failures of the simulation SimulationError or one of its subclasses.
class PyBoard {
 public:
  PyBoard(bool strict, bool fast_forward, bool semihosting, bool allow_faults, std::uint32_t console_baud,
          const std::string& core)
      : board_(options(strict, fast_forward, core)), allow_faults_(allow_faults) {
    sim::ConsoleConfig cc;
    cc.mode = sim::ConsoleMode::None;
    cc.line.baud = console_baud;
    cc.follow_uart_rate = true;
    // Attached before anything else, since the waits, the console properties and after_reset() use
    // console_ without testing it for null.
    console_ = &sim::attach_console(board_, cc);
    if (semihosting) set_semihosting(true);
    // The gate answers true for whatever fault it is given, which holds the fault and ends the
    // run, so step() can report it. With allow_faults there is no gate and the program's own
    // handlers get to run.
    if (!allow_faults_) board_.cpu().set_fault_gate([](const sim::Fault&) { return true; });
  }
  ~PyBoard() {
    // A destructor cannot raise, so an error in finishing the file is dropped here; call close()
    // to see it. The board is still whole at this point, and finish_vcd() needs its time.
    if (vcd_) (void)finish_vcd();
  }

  void load(const std::string& path) {
    try {
      const std::vector<std::uint8_t> file = sim::read_input_file(path, kImageFileMax, "image");
      // The size is compared first so that a file shorter than the magic is not read past its end.
      // Such a file, like any other without the magic, is treated as a flash image.
      if (file.size() >= sizeof kElfMagic && std::memcmp(file.data(), kElfMagic, sizeof kElfMagic) == 0) {
        board_.load(path);
      } else {
        const auto flash = sim::parse_flash_image(file, board_.flash().size(), path);
        std::vector<std::uint32_t> words(flash.size() / sizeof(std::uint32_t));
        std::memcpy(words.data(), flash.data(), flash.size());
        board_.load(sim::ElfImage{});  // no symbols; the flash as the file gives it
        board_.load_flash_words(0, words);
        // The reset comes after the words are in flash, so that the processor starts from the new
        // contents.
        board_.reset();
      }
    } catch (const sim::InputFileError& e) {
      raise(g_sim_error, e.what());
    } catch (const sim::FlashImageError& e) {
      raise(g_sim_error, e.what());
    } catch (const sim::ImageError& e) {
      // The path is added here because this error may come from the image alone; the two calls
      // behind the other errors were given the path themselves.
      raise(g_sim_error, path + ": " + e.what());
    }
    // Reached only when the load succeeded; after a failure the console cursor, the watches and
    // the collected output stay as they were.
    after_reset();
  }

  void reset() {
    board_.reset();
    after_reset();
  }

  // ---- running ----
  void run(const py::object& for_) {
    // The end is fixed once, then approached in slices so that step() can look for Ctrl-C: 2.5 ms
    // from time 0 is run to 1 ms, 2 ms and 2.5 ms. If the program ends its run first, this returns
    // early without an exception, unlike run_until().
    const sim::Time end = board_.now() + to_time(for_, "for_");
    while (board_.now() < end && !board_.program_ended()) step(std::min(end, board_.now() + kSlice));
  }

  // Both kinds of wait are reduced to a test, `done`, and a text for messages, `what`, and then
  // share one loop. The test comes before the first step, so a condition that already holds
  // returns without advancing time.
  void run_until(const py::object& console, const py::object& pin, const py::object& level, const py::object& timeout) {
    const sim::Time limit = to_time(timeout, "timeout");
    const sim::Time start = board_.now(), end = start + limit;
    std::function<bool()> done;
    std::string what;
    if (!console.is_none() && !pin.is_none())
      throw py::value_error("run_until waits for console text or a pin, not both");
    if (!console.is_none()) {
      const std::string text = text_of(console);
      // An empty text would be found at once at any cursor position, and the wait would mean
      // nothing.
      if (text.empty()) throw py::value_error("run_until(console=...): the text is empty");
      what = "console text '" + printable(text) + "'";
      // The text is captured by value because the lambda outlives this block.
      done = [this, text] {
        const std::string& out = console_->output();
        const std::size_t at = out.find(text, console_cursor_);
        if (at == std::string::npos) return false;
        // Moves past the match so that the next wait needs a new occurrence. With output "ok ok"
        // and the cursor at 0, a first wait for "ok" leaves it at 2, a second finds the text at 3
        // and leaves it at 5. A miss does not move it, so text that arrives in pieces over several
        // polls is still found.
        console_cursor_ = at + text.size();
        return true;
      };
    } else if (!pin.is_none()) {
      if (level.is_none()) throw py::value_error("run_until(pin=...) needs level=0 or 1");
      const int net = to_pin(pin);
      const bool want = level.cast<bool>();
      what = board_.net(net).name() + " " + (want ? "high" : "low");
      // The level is looked at only between steps, so a pulse that starts and ends within one
      // kPoll can go unseen; watch() counts such edges.
      done = [this, net, want] { return board_.net(net).level() == want; };
    } else {
      throw py::value_error("run_until needs console=TEXT or pin=PIN, level=0|1");
    }
    while (!done()) {
      // Tested after done(), so text printed just before the program ended still counts as seen,
      // and before the timeout, as waiting longer would be of no use.
      if (board_.program_ended())
        raise(g_program_ended, what + " not seen: " + ended_message() + " at " + seconds(board_.now()));
      if (board_.now() >= end) {
        std::string msg = what + " not seen within " + seconds(limit) + " (waited from " + seconds(start) + " to " +
                          seconds(board_.now()) + " simulated)";
        if (!console.is_none()) msg += "; the console's last line: '" + printable(last_line()) + "'";
        raise(g_timeout, msg);
      }
      // Cut to the limit, so the condition gets one last test at the end time before the timeout
      // is raised.
      step(std::min(end, board_.now() + kPoll));
    }
  }

  double now() const { return sim::to_seconds(board_.now()); }

  // ---- console ----
  py::bytes console_output() const { return py::bytes(console_->output()); }
  // Bytes that are not UTF-8 (a wrong baud rate's garbage) show as U+FFFD.
  py::str console_text() const {
    const std::string& out = console_->output();
    PyObject* text = PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "replace");
    if (!text) throw py::error_already_set();
    // The decoder returns a new reference; stealing it hands over ownership without raising the
    // count again, which would leak the string.
    return py::reinterpret_steal<py::str>(text);
  }
  void send(const py::object& data) { console_->queue_input(text_of(data)); }

  // ---- pins ----
  bool level(const py::object& pin) { return board_.net(to_pin(pin)).level(); }
  double volts(const py::object& pin) { return board_.net(to_pin(pin)).volts(); }
  Watch& watch(const py::object& pin) {
    // Each watch has its own allocation, so references already given to Python stay valid when the
    // vector grows. Watches are kept until the board goes, and each call adds a new one, even for
    // the same pin.
    watches_.push_back(std::make_unique<Watch>(board_, to_pin(pin)));
    return *watches_.back();
  }
  sim::UartPart& uart_monitor(const py::object& pin, int baud) {
    return attach_as<sim::UartPart>("uart", {{"rx", std::to_string(to_pin(pin))}, {"baud", std::to_string(baud)}});
  }

  // ---- parts ----
  sim::Part& attach(const std::string& kind, const py::kwargs& keys) {
    sim::PartValues values;
    for (const auto& [k, v] : keys) {
      // Keyword names in Python cannot contain a hyphen, so underscores in them stand for the
      // hyphens of the part's keys.
      std::string key = py::str(k);
      for (char& c : key)
        if (c == '_') c = '-';  // send_at= for send-at
      values.emplace_back(key, value_text(py::reinterpret_borrow<py::object>(v)));
    }
    try {
      return board_.attach(kind, values);
    } catch (const sim::WiringError& e) {
      throw py::value_error(e.what());
    } catch (const sim::OutputError& e) {
      raise(g_sim_error, e.what());
    }
  }
  template <class T>
  T& attach_as(const std::string& kind, const sim::PartValues& values) {
    try {
      return board_.attach_as<T>(kind, values);
    } catch (const sim::WiringError& e) {
      throw py::value_error(e.what());
    }
  }
  sim::Part& part(const std::string& name) {
    sim::Part* p = board_.part(name);
    // The board answers null for an unknown name; Python gets a KeyError instead of None.
    if (!p) throw py::key_error("no part named '" + name + "' on the board");
    return *p;
  }
  std::vector<sim::Part*> parts() const {
    std::vector<sim::Part*> v;
    for (const auto& p : board_.parts())
      if (p.get() != console_) v.push_back(p.get());
    return v;
  }

  // ---- the program ----
  std::uint32_t symbol(const std::string& name) const {
    try {
      return board_.symbol(name);
    } catch (const sim::CallError& e) {
      // An unknown name is a KeyError here, and so in read_global() and write_global() too; call()
      // reports its errors as SimulationError.
      throw py::key_error(e.what());
    }
  }
  py::int_ read_global(const std::string& name, unsigned width, bool is_signed) {
    check_width(width);
    const auto bytes = board_.read_bytes(symbol(name), width);
    std::uint64_t v = 0;
    // Puts the bytes together with the lowest address as the lowest byte, whatever the host's byte
    // order: 34 12 gives 0x1234.
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
    // Sign extension: at width 1, 0xFF has bit 7 set, so the bits from 8 up are filled with ones
    // and the result is -1. Width 8 is left out because it already fills the value, and a shift by
    // 64 would be undefined.
    if (is_signed && width < 8 && (v >> (8 * width - 1)) & 1) v |= ~std::uint64_t{0} << (8 * width);
    return is_signed ? py::int_(static_cast<std::int64_t>(v)) : py::int_(v);
  }
  void write_global(const std::string& name, std::int64_t value, unsigned width) {
    check_width(width);
    const std::uint32_t addr = symbol(name);
    // Writes the low byte first and only `width` bytes; higher bits are dropped, so 0x1FF at width
    // 1 stores 0xFF. Going through the unsigned type gives a negative value its two's complement
    // bytes: -1 at width 2 stores FF FF.
    for (unsigned i = 0; i < width; ++i)
      board_.write8(addr + i, static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
  py::bytes read_memory(std::uint32_t addr, std::size_t n) {
    const auto b = board_.read_bytes(addr, n);
    return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
  }
  std::uint32_t call(const std::string& name, const std::vector<std::uint32_t>& args, const py::object& timeout) {
    try {
      return board_.call(name, args, to_time(timeout, "timeout"));
    } catch (const sim::CallError& e) {
      raise(g_sim_error, e.what());
    }
  }

  // ---- semihosting ----
  void set_semihosting(bool on) {
    if (!on) {
      board_.disable_semihosting();
      return;
    }
    // Handle 2 is standard error; output to any other handle is collected as standard output. The
    // callback holds `this`, so the object must stay where it is while the board can call it.
    board_.enable_semihosting([this](int handle, std::string_view b) { (handle == 2 ? sh_err_ : sh_out_) += b; });
  }
  bool semihosting_on() const { return board_.semihosting() != nullptr; }
  std::optional<int> exit_status() const {
    const sim::Semihosting* sh = board_.semihosting();
    // None covers two cases: semihosting is off, or the program has not ended its run yet.
    if (!sh || !sh->ended()) return std::nullopt;
    return sh->status();
  }
  py::bytes semihosting_stdout() const { return py::bytes(sh_out_); }
  py::bytes semihosting_stderr() const { return py::bytes(sh_err_); }
  std::string semihosting_error() const {
    const sim::Semihosting* sh = board_.semihosting();
    return sh ? sh->error() : "";
  }

  // ---- VCD ----
  void record_vcd(const std::string& path, const py::list& pins) {
    if (vcd_) raise(g_sim_error, "a VCD recording is already running (close() it first)");
    std::vector<int> nets;
    // The pins are converted before the writer is made, so a bad pin name raises without leaving a
    // recording open.
    for (const auto& p : pins) nets.push_back(to_pin(py::reinterpret_borrow<py::object>(p)));
    if (nets.empty()) throw py::value_error("record_vcd needs at least one pin");
    try {
      vcd_ = std::make_unique<sim::VcdWriter>(path, board_.pins(), nets);
    } catch (const std::exception& e) {
      raise(g_sim_error, e.what());
    }
  }
  // Ends the recording (the file is put in place) and the parts' output files.
  void close() {
    // Does nothing when no recording runs, so it may be called twice, or by __exit__ after an
    // explicit close().
    if (!vcd_) return;
    const std::string error = finish_vcd();
    if (!error.empty()) raise(g_sim_error, error);
  }
  // Ends the recording; the error, or "".
  std::string finish_vcd() noexcept {
    // Needs a recording: both callers test vcd_ first. The error is returned as text rather than
    // raised, which lets the destructor use this as well.
    std::string error;
    try {
      vcd_->finish(board_.now());
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Dropped after a failure too, so a new recording can be started.
    vcd_.reset();
    return error;
  }

  std::string summary() {
    std::string s = "lpc2103sim.Board at " + seconds(board_.now()) + ", " +
                    std::to_string(board_.cpu().instructions()) + " instructions";
    for (const auto& p : board_.parts()) s += "\n  " + p->summary();
    return s;
  }
  std::uint64_t faults() { return board_.cpu().faults(); }
  std::uint64_t restarts() { return board_.cpu().restarts(); }
  sim::Board& board() { return board_; }

 private:
  // Static because the constructor calls it in its initializer list to make board_, before any
  // member exists.
  static sim::BoardOptions options(bool strict, bool fast_forward, const std::string& core) {
    sim::BoardOptions o;
    o.strict = strict;
    o.fast_forward = fast_forward;
    o.core = core_kind(core);
    return o;
  }
  // The engine by its --core name.
  static sim::CoreKind core_kind(const std::string& name) {
    // Compares with the names to_string() gives, so accepted and reported names stay the same. A
    // further engine has to be added to this list and to the message below.
    for (sim::CoreKind k : {sim::CoreKind::Arm, sim::CoreKind::Unicorn}) {
      if (name == sim::to_string(k)) return k;
    }
    throw py::value_error("core '" + name + "': the engines are 'arm' (our own) and 'unicorn'");
  }
  static void check_width(unsigned width) {
    // These widths keep the shifts in read_global() and write_global() within 64 bits.
    if (width != 1 && width != 2 && width != 4 && width != 8) throw py::value_error("width is 1, 2, 4 or 8 bytes");
  }
  static std::string text_of(const py::object& o) {
    // Bytes pass through unchanged, while a str is sent as its UTF-8 encoding, so one character
    // may become several bytes.
    if (py::isinstance<py::bytes>(o)) return o.cast<std::string>();
    if (py::isinstance<py::str>(o)) return o.cast<std::string>();
    throw py::type_error("console text is str or bytes");
  }
  static std::string value_text(const py::object& v) {
    // Tested before the general case, where True would become the text "True" instead of "1".
    if (py::isinstance<py::bool_>(v)) return v.cast<bool>() ? "1" : "0";
    if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
      std::string s;
      // A list becomes one value with semicolons between the items: [1, 2] gives "1;2".
      for (const auto& item : v) s += (s.empty() ? "" : ";") + std::string(py::str(item));
      return s;
    }
    return py::str(v);
  }
  static std::string printable(const std::string& s) {
    std::string out;
    // Read as unsigned char, so that bytes from 0x80 up compare as large numbers, not negative
    // ones, and print as two hex digits. Each such byte is escaped by itself, even within a UTF-8
    // character.
    for (unsigned char c : s) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c < 0x20 || c >= 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }
  std::string last_line() const {
    const std::string& out = console_->output();
    std::size_t end = out.size();
    while (end > 0 && (out[end - 1] == '\n' || out[end - 1] == '\r')) --end;
    // Searches back from the last character that is not a line end. For "a\nready\r\n", `end` is 7
    // and the search from 6 finds the line end at 1, so the line starts at 2 and is "ready".
    // Output that is empty or holds line ends only gives an empty line.
    std::size_t begin = out.find_last_of("\r\n", end == 0 ? 0 : end - 1);
    begin = begin == std::string::npos || end == 0 ? 0 : begin + 1;
    std::string line = out.substr(begin, end - begin);
    // Keeps the end of a long line, the part printed last.
    if (line.size() > kLastLineMax) line = "..." + line.substr(line.size() - kLastLineMax);
    return line;
  }
  std::string ended_message() const {
    // Call it only once program_ended() is true: it uses the semihosting object without a null
    // test. Without an exit by the program, the text is the semihosting error.
    const sim::Semihosting& sh = *board_.semihosting();
    return sh.exit() ? "the program ended its run with status " + std::to_string(sh.status()) : sh.error();
  }
  void after_reset() {
    console_cursor_ = console_->output().size();  // waits look at what the program prints from now on
    sh_out_.clear();
    sh_err_.clear();
    // Restarted in place, so Watch objects already held by Python stay valid and count from the
    // new start. The console's output is not cleared, only the cursor moved.
    for (auto& w : watches_) w->restart();
  }
  // Runs to `until`, raising on a fault, an error or Ctrl-C.
  void step(sim::Time until) {
    const sim::StopReason r = board_.run_until(until);
    // Python handles signals only between its own instructions, so a long native run has to ask. A
    // handler that raises, as the default one for Ctrl-C does, takes precedence over a fault or
    // error from the same step.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    // Other stop reasons return normally; the callers look at the time and at program_ended()
    // themselves.
    if (r == sim::StopReason::Fault) raise(g_fault, sim::describe_fault(*board_.cpu().held_fault(), board_));
    if (r == sim::StopReason::Error)
      raise(g_sim_error, "stopped at " + seconds(board_.now()) + ": " + board_.cpu().error());
  }

  // Declared first and so destroyed last: the watches and the VCD writer below were made from its
  // nets and must go before it.
  sim::Board board_;
  bool allow_faults_;
  sim::Console* console_ = nullptr;
  // Offset into the console's output up to which waits have used the text; run_until() searches
  // from here.
  std::size_t console_cursor_ = 0;
  std::string sh_out_, sh_err_;
  std::vector<std::unique_ptr<Watch>> watches_;
  std::unique_ptr<sim::VcdWriter> vcd_;
};

// Copies the contents, so the Python bytes do not change when the program writes to the memory
// later.
py::bytes memory_bytes(const sim::EepromImage& m) {
  return py::bytes(reinterpret_cast<const char*>(m.bytes().data()), m.bytes().size());
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The LPC2103 board simulator (native part of lpc2103sim)";
  // SimulationError is made first because the others take it as their base, which lets a test
  // catch all four with it. The objects are static so that the pointers taken from them stay
  // valid.
  static py::exception<std::runtime_error> sim_error(m, "SimulationError");
  g_sim_error = sim_error.ptr();
  static py::exception<std::runtime_error> timeout(m, "Timeout", g_sim_error);
  g_timeout = timeout.ptr();
  static py::exception<std::runtime_error> fault(m, "FaultError", g_sim_error);
  g_fault = fault.ptr();
  static py::exception<std::runtime_error> ended(m, "ProgramEnded", g_sim_error);
  g_program_ended = ended.ptr();

  py::class_<Watch>(m, "Watch", "What a net did since it was watched (the summary's figures)")
      .def_property_readonly("edges", [](Watch& w) { return w.now().edges(); })
      .def_property_readonly(
          "duty", [](Watch& w) { return w.now().high_share(); }, "share of the time the net was high, 0 to 1")
      .def_property_readonly(
          "frequency", [](Watch& w) { return w.now().tone_hz(); },
          "frequency in Hz of the net's waveform (of its low-passed level for PWM), or None")
      .def_property_readonly("pulse_width_modulated", [](Watch& w) { return w.now().pulse_width_modulated(); });

  // The base class has to be registered before the part classes below that name it as theirs.
  py::class_<sim::Part>(m, "Part", "A part on the board")
      .def_property_readonly("name", &sim::Part::name)
      .def_property_readonly("kind", &sim::Part::kind)
      .def_property_readonly("figures", &figures, "the figures of its summary line, by name")
      .def("summary", &sim::Part::summary)
      .def("__repr__", [](const sim::Part& p) { return "<lpc2103sim part " + p.summary() + ">"; });
  py::class_<sim::UartPart, sim::Part>(m, "UartPart")
      .def_property_readonly("received", [](const sim::UartPart& p) { return py::bytes(p.received()); })
      .def_property_readonly("framing_errors", &sim::UartPart::framing_errors)
      .def_property_readonly("parity_errors", &sim::UartPart::parity_errors)
      .def_property_readonly("bytes_sent", &sim::UartPart::bytes_sent)
      .def("send", [](sim::UartPart& p, const py::object& data) {
        if (!py::isinstance<py::bytes>(data) && !py::isinstance<py::str>(data))
          throw py::type_error("send takes str or bytes");
        p.send(data.cast<std::string>());
      });
  py::class_<sim::AnalogPart, sim::Part>(m, "AnalogPart")
      .def_property("volts", &sim::AnalogPart::volts, [](sim::AnalogPart& p, double v) {
        // The negated form also rejects NaN, which would pass a test for "below 0 or above the
        // maximum".
        if (!(v >= 0 && v <= sim::AnalogPart::kMaxVolts)) throw py::value_error("volts lie in 0 to 3.3 V");
        p.set_volts(v);
      });
  py::class_<sim::LevelsPart, sim::Part>(m, "LevelsPart").def_property_readonly("applied", &sim::LevelsPart::applied);
  py::class_<sim::PulsePart, sim::Part>(m, "PulsePart").def_property_readonly("pulses", &sim::PulsePart::pulses);
  py::class_<sim::RcPart, sim::Part>(m, "RcPart")
      .def_property_readonly("r", &sim::RcPart::r)
      .def_property_readonly("c", &sim::RcPart::c);
  py::class_<sim::I2cEepromPart, sim::Part>(m, "I2cEepromPart")
      .def_property_readonly("memory", [](const sim::I2cEepromPart& p) { return memory_bytes(p.memory()); })
      .def_property_readonly("busy", &sim::I2cEepromPart::busy);
  py::class_<sim::SpiEepromPart, sim::Part>(m, "SpiEepromPart")
      .def_property_readonly("memory", [](const sim::SpiEepromPart& p) { return memory_bytes(p.memory()); })
      .def_property_readonly("status", &sim::SpiEepromPart::status);
  py::class_<sim::Ds18b20Part, sim::Part>(m, "Ds18b20Part")
      .def_property("temperature", &sim::Ds18b20Part::temperature, &sim::Ds18b20Part::set_temperature);
  py::class_<sim::I2cSensorPart, sim::Part>(m, "I2cSensorPart")
      .def_property("temperature", &sim::I2cSensorPart::temperature, &sim::I2cSensorPart::set_temperature);
  py::class_<sim::SpiAdcPart, sim::Part>(m, "SpiAdcPart")
      .def("set_input",
           [](sim::SpiAdcPart& p, int ch, double v) {
             // Checked here so that a wrong channel is an IndexError in Python and never reaches
             // the part.
             if (ch < 0 || ch >= sim::SpiAdcPart::kChannels) throw py::index_error("channel 0 to 7");
             p.set_input(ch, v);
           })
      .def("input", [](const sim::SpiAdcPart& p, int ch) {
        if (ch < 0 || ch >= sim::SpiAdcPart::kChannels) throw py::index_error("channel 0 to 7");
        return p.input(ch);
      });
  py::class_<sim::ShiftRegisterPart, sim::Part>(m, "ShiftRegisterPart")
      .def_property_readonly("outputs", &sim::ShiftRegisterPart::outputs)
      .def_property_readonly("bits", &sim::ShiftRegisterPart::bits)
      .def_property_readonly("setup_violations", &sim::ShiftRegisterPart::setup_violations);
  py::class_<sim::ShiftSourcePart, sim::Part>(m, "ShiftSourcePart")
      .def_property_readonly("presented", &sim::ShiftSourcePart::presented);

  // Python does not own what is returned under this policy, but each such object keeps its Board
  // alive, so a part or watch can still be used after the test has dropped its own reference to
  // the board.
  const auto ref = py::return_value_policy::reference_internal;
  // The default engine is read from BoardOptions, so it follows a change there. Default timeouts
  // are texts that pass through to_time() like a caller's. The argument for_ has its underscore
  // because `for` is a Python keyword. __exit__ returns None, so an exception raised inside a with
  // block goes on to the caller after the recording is closed.
  py::class_<PyBoard>(m, "Board", "The simulated LPC2103 board")
      .def(py::init<bool, bool, bool, bool, std::uint32_t, const std::string&>(), py::kw_only(),
           py::arg("strict") = false, py::arg("fast_forward") = true, py::arg("semihosting") = false,
           py::arg("allow_faults") = false, py::arg("console_baud") = kConsoleBaud,
           py::arg("core") = sim::to_string(sim::BoardOptions{}.core))
      .def("load", &PyBoard::load, py::arg("path"),
           "load an ELF image or a flash image (raw binary or Intel HEX), and reset")
      .def("reset", &PyBoard::reset)
      .def("run", &PyBoard::run, py::kw_only(), py::arg("for_"))
      .def("run_until", &PyBoard::run_until, py::kw_only(), py::arg("console") = py::none(),
           py::arg("pin") = py::none(), py::arg("level") = py::none(), py::arg("timeout") = "1s")
      .def_property_readonly("now", &PyBoard::now, "simulated time in seconds")
      .def_property_readonly("console_output", &PyBoard::console_output)
      .def_property_readonly("console_text", &PyBoard::console_text)
      .def("send", &PyBoard::send, py::arg("data"), "queue bytes for the console to send to the program")
      .def("level", &PyBoard::level, py::arg("pin"))
      .def("volts", &PyBoard::volts, py::arg("pin"))
      .def("watch", &PyBoard::watch, py::arg("pin"), ref)
      .def("uart_monitor", &PyBoard::uart_monitor, py::arg("pin"), py::kw_only(), py::arg("baud") = 9600, ref)
      .def("attach", &PyBoard::attach, py::arg("kind"), ref)
      .def("part", &PyBoard::part, py::arg("name"), ref)
      .def_property_readonly("parts", &PyBoard::parts, ref)
      .def("symbol", &PyBoard::symbol, py::arg("name"))
      .def("read_global", &PyBoard::read_global, py::arg("name"), py::kw_only(), py::arg("width") = 4,
           py::arg("signed") = false)
      .def("write_global", &PyBoard::write_global, py::arg("name"), py::arg("value"), py::kw_only(),
           py::arg("width") = 4)
      .def("read_memory", &PyBoard::read_memory, py::arg("address"), py::arg("length"))
      .def("call", &PyBoard::call, py::arg("name"), py::arg("args") = std::vector<std::uint32_t>{}, py::kw_only(),
           py::arg("timeout") = "10s")
      .def_property("semihosting", &PyBoard::semihosting_on, &PyBoard::set_semihosting,
                    "whether the program's semihosting calls are performed")
      .def_property_readonly("exit_status", &PyBoard::exit_status,
                             "the status the program ended its run with through semihosting, or None")
      .def_property_readonly("semihosting_error", &PyBoard::semihosting_error)
      .def_property_readonly("semihosting_stdout", &PyBoard::semihosting_stdout)
      .def_property_readonly("semihosting_stderr", &PyBoard::semihosting_stderr)
      .def("record_vcd", &PyBoard::record_vcd, py::arg("path"), py::arg("pins"))
      .def("close", &PyBoard::close, "end the VCD recording (the file is put in place)")
      .def_property_readonly("faults", &PyBoard::faults)
      .def_property_readonly("restarts", &PyBoard::restarts)
      .def_property_readonly(
          "core", [](PyBoard& b) { return std::string(sim::to_string(b.board().cpu().core_kind())); },
          "the engine that runs the instructions: 'arm' (our own) or 'unicorn'")
      .def(
          "__enter__", [](PyBoard& b) -> PyBoard& { return b; }, ref)
      .def("__exit__", [](PyBoard& b, const py::args&) { b.close(); })
      .def("__repr__", &PyBoard::summary);
}
