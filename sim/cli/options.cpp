/*
 * Turns the command line into checked Options, or into a UsageError with a message for the user.
 * define() describes the options once, for both parse() and usage(). In parse() the arguments are
 * first tidied by normalised(), then CLI11 collects them as plain strings in Raw, and only then
 * are they converted and checked against each other. A combination check can therefore rely on the
 * fields stored before it, which makes the order of the steps in parse() matter.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <iterator>

#include "chip/pins.h"
#include "core/version.h"
#include "parts/c_escapes.h"
#include "parts/values.h"
#include "pins/port0.h"
#include "session/exit_status.h"

namespace sim::cli {

namespace {
std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper() is undefined for negative values,
  // which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

Time parse_duration(const std::string& text) {
  if (text.empty()) throw UsageError("option --time needs a value");
  // An out-of-range value keeps the message of the values parser; any other malformed one gets a
  // message that shows the expected form.
  try {
    return values::parse_time(text);
  } catch (const values::ValueOutOfRange& e) {
    throw UsageError(e.what());
  } catch (const values::ValueError&) {
    throw UsageError("malformed duration '" + text + "': expected a number and a unit (s, ms, us, ns), e.g. 2.5s");
  }
}

int parse_pin(const std::string& text) {
  // main() reports a UsageError as bad usage and catches nothing else around parse(), so the pin
  // parser's exception is converted here.
  try {
    return chip::parse_pin(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

// Keeps the first mention of each pin and drops later ones, even under another name: "9,P0.9,L0"
// gives the single pin 9, named "P0.9", because L0 is port pin 9 too. When `names` is given it
// grows together with the result, so the same index fits both.
std::vector<int> parse_pin_list(const std::string& text, std::vector<std::string>* names) {
  std::vector<int> pins;
  std::size_t start = 0;
  // `<=` lets the loop run once more when the text ends in a comma, so that "9," is refused for
  // its empty last item. An empty text fails the same way.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) throw UsageError("empty pin name in '" + text + "'");
    const int pin = parse_pin(item);
    bool dup = false;
    for (int p : pins) dup |= p == pin;
    if (!dup) {
      pins.push_back(pin);
      if (names) {
        const std::string u = upper(item);
        // The name the user gave: TXD0, RXD0, a logical pin Ln; else P0.n.
        const bool named = u == "TXD0" || u == "RXD0" || (u.size() > 1 && u[0] == 'L');
        names->push_back(named ? u : "P0." + std::to_string(pin));
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pins;
}

namespace {

// --vcd-timescale's choice of the unit that the trace picks.
constexpr const char* kAutoTimescaleName = "auto";

// The raw values of the command line, as CLI11 collects them; converted
// and checked into Options afterwards, with our own messages.
struct Raw {
  // The console, baud, timescale, progress and core strings are converted whether or not their
  // option was given, so their defaults must be valid values. For the options that start empty,
  // parse() mostly asks CLI11 whether they were given.
  std::string image, time, vcd, timescale = kAutoTimescaleName, pins, console = "stdio", input, input_text,
                                baud = "19200", flash, summary_json, progress = "auto", gdb, isp, core = "arm", junit;
  // The repeatable options collect every value here, whereas a string above holds one.
  std::vector<std::string> wavs, parts, wirings, expect_texts, fail_texts, scenarios;
  bool strict = false, stop_on_fault = false, no_fast_forward = false, allow_faults = false, semihosting = false;
};

constexpr int kHelpWidth = 34;

// Help lines as "--opt TYPE (default: X)", the choices being in the type.
class HelpFormatter : public CLI::Formatter {
 public:
  // Writes what follows the option's name in the help, such as " DURATION (default: until
  // interrupted)". Flags have type size 0 and get nothing.
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    if (opt->get_type_size() == 0) return out;
    if (!opt->get_type_name().empty()) out += " " + opt->get_type_name();
    if (!opt->get_default_str().empty()) out += " (default: " + opt->get_default_str() + ")";
    return out;
  }
};

// The option check accepts exactly these, and the type name in define() spells them out again for
// the help, so change both together. Each one except auto is passed to values::parse_time() in
// parse() and has to be a time it accepts.
const char* const kTimescales[] = {kAutoTimescaleName, "1ns", "10ns", "100ns", "1us"};

// One definition of every option, for parsing and for the help text.
void define(CLI::App& app, Raw& r) {
  // Only the help text needs the footer (the parts' descriptions); parse()
  // leaves it out, which keeps it cheap.
  app.description("Runs a firmware image for the LPC2103 board in simulated time.");
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(kHelpWidth);
  app.formatter(formatter);
  // What CLI11 cannot place ends up in app.remaining(), where parse() tells an unknown option from
  // a second image.
  app.allow_extras();  // unknown options and extra images get our own messages
  app.set_version_flag("--version", std::string("lpc2103-sim ") + kVersion);
  app.add_option("IMAGE", r.image, "the firmware image (a 32-bit ARM ELF executable)")->type_name("");
  // For options that hold one value a repeat is no error: the last one given wins.
  auto last = CLI::MultiOptionPolicy::TakeLast;
  // The default text is for the help only. "until interrupted" is never parsed as a duration,
  // because parse() converts the value only when --time was given.
  app.add_option("--time", r.time, "stop after this much simulated time (2.5s, 300ms, 50us, 100ns)")
      ->type_name("DURATION")
      ->default_str("until interrupted")
      ->multi_option_policy(last);
  app.add_option("--vcd", r.vcd, "write the traced nets as a VCD file")
      ->type_name("FILE")
      ->default_str("none")
      ->multi_option_policy(last);
  app.add_option("--vcd-timescale", r.timescale,
                 "the VCD's time unit; each change is written at its time rounded down to it\n"
                 "(a coarser unit makes traces that sigrok-cli reads much faster); auto: the coarsest\n"
                 "unit that gives every change of the trace a time stamp of its own")
      ->type_name("auto|1ns|10ns|100ns|1us")
      ->capture_default_str()
      ->multi_option_policy(last)
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kTimescales), std::end(kTimescales))).description(""));
  app.add_option("--pins", r.pins, "nets to trace, comma-separated: 9, P0.9, TXD0, RXD0, or a logical pin L0..L23")
      ->type_name("LIST")
      ->default_str("all 32 port-0 nets")
      ->multi_option_policy(last);
  app.add_option("--wav", r.wavs, "write NET's low-passed level as a 48 kHz mono WAV file (repeatable)")
      ->type_name("NET=FILE")
      ->default_str("none");
  app.add_option("--console", r.console,
                 "UART0's console: stdio, pty (a new pseudo-terminal), pty:LINK (a pty with a\n"
                 "symbolic link to it at LINK), file:PATH, or none (output dropped)")
      ->type_name("stdio|pty|pty:LINK|file:PATH|none")
      ->capture_default_str()
      ->multi_option_policy(last);
  app.add_option("--input", r.input, "feed FILE into the console's receive line from the start")
      ->type_name("FILE")
      ->default_str("none")
      ->multi_option_policy(last);
  app.add_option("--input-text", r.input_text, "feed TEXT (C escapes such as \\r, \\n, \\x41) likewise, after --input")
      ->type_name("TEXT")
      ->default_str("none")
      ->multi_option_policy(last);
  app.add_option("--baud", r.baud, "the console line's bit rate")
      ->type_name("N")
      ->capture_default_str()
      ->multi_option_policy(last);
  app.add_option("--part", r.parts, "wire a part to the board (repeatable; kinds below)")
      ->type_name("KIND:KEY=VALUE,...")
      ->default_str("none");
  app.add_option("--wiring", r.wirings,
                 "wire the parts of a JSON list (repeatable), e.g.\n"
                 "[{\"part\": \"pulse\", \"pin\": \"L4\", \"high\": \"150us\", \"low\": \"350us\"}]")
      ->type_name("FILE")
      ->default_str("none");
  app.add_option("--flash", r.flash,
                 "the flash starts as FILE (a raw 32 KB image; erased when FILE does not exist),\n"
                 "the image is loaded over it, and the flash is written back to FILE at exit.\n"
                 "Without an image the board runs what the flash holds, if the boot loader's\n"
                 "check of the vector checksum finds valid user code")
      ->type_name("FILE")
      ->default_str("none")
      ->multi_option_policy(last);
  app.add_option("--summary-json", r.summary_json,
                 "write the exit summary as JSON: times, counts, each net's and each\npart's figures, faults")
      ->type_name("FILE")
      ->default_str("none")
      ->multi_option_policy(last);
  app.add_option("--progress", r.progress,
                 "a progress line (simulated time, speed) on standard error; auto: when standard\n"
                 "error is a terminal that the console's output does not go to")
      ->type_name("auto|on|off")
      ->capture_default_str()
      ->multi_option_policy(last)
      ->check(CLI::IsMember({"auto", "on", "off"}).description(""));
  app.add_option("--isp", r.isp,
                 "start in the chip's serial boot loader (as with P0.14 low at reset) on a pty,\n"
                 "for lpc21isp; with LINK, a symbolic link to the pty there; after its Go\n"
                 "command the program runs with the console on the same pty")
      ->type_name("[LINK]")
      ->expected(0, 1)
      ->default_str("off")
      ->multi_option_policy(last);
  // Kept as a string, so that parse() can check the digits and the range itself and give its own
  // message.
  app.add_option("--gdb", r.gdb,
                 "wait for GDB on 127.0.0.1:PORT before the program starts\n"
                 "(gdb-multiarch IMAGE.elf -ex 'target remote 127.0.0.1:PORT'); 0 picks a free port and says which")
      ->type_name("PORT")
      ->default_str("none")
      ->multi_option_policy(last);
  app.add_flag("--strict", r.strict, "a register or feature the simulator does not model is an error");
  app.add_flag("--stop-on-fault", r.stop_on_fault,
               "end the run at the first fault (undefined instruction, abort, stray IRQ)\n"
               "with a report on standard error and exit status 3");
  app.add_flag("--semihosting", r.semihosting,
               "perform the program's ARM semihosting calls (SWI 0x123456, Thumb SWI 0xAB): text to\n"
               "standard output and error, simulated clocks, and SYS_EXIT/SYS_EXIT_EXTENDED, which end\n"
               "the run with the program's status; an unsupported call ends it with status 1");
  app.add_option("--expect-text", r.expect_texts,
                 "the run passes, and ends, once the console has shown each TEXT in the order given\n"
                 "(repeatable; C escapes); --time running out first fails it (exit status 5)")
      ->type_name("TEXT")
      ->default_str("none");
  app.add_option("--fail-text", r.fail_texts,
                 "the run fails, and ends, as soon as the console shows TEXT (repeatable; exit status 4)")
      ->type_name("TEXT")
      ->default_str("none");
  app.add_flag("--allow-faults", r.allow_faults,
               "a fault does not fail a run that texts or scenarios judge (it does by default)");
  app.add_option("--scenario", r.scenarios,
                 "carry out the steps of a YAML (or JSON) scenario file, each file from reset\n"
                 "(repeatable; see docs/testing.md)")
      ->type_name("FILE")
      ->default_str("none");
  app.add_option("--junit", r.junit, "write a JUnit XML report: one test case per scenario (or the texts expected)")
      ->type_name("FILE")
      ->default_str("none")
      ->multi_option_policy(last);
  app.add_flag("--no-fast-forward", r.no_fast_forward,
               "run every instruction through the plain per-instruction path\n(the same results, slower)");
  app.add_option("--core", r.core,
                 "the engine that runs the instructions: arm (our own ARMv4T interpreter)\n"
                 "or unicorn (the Unicorn engine, kept as the reference to compare with)")
      ->type_name("ENGINE")
      ->default_str("arm")
      ->check(CLI::IsMember({"arm", "unicorn"}).description(""))
      ->multi_option_policy(last);
}

void define_footer(CLI::App& app) {
  // The status and part lists come from functions, so the help follows them without a copy here.
  app.footer(
      "Flags are off unless given. Values may also be given as --opt=value.\n"
      "On exit a summary goes to standard error: simulated time, cycles, instructions, speed, the faults and\n"
      "restarts if there were any, for each traced net that changed its edges, high share and tone, and what\n"
      "each part saw; Ctrl-C or SIGTERM ends the run with it (the same signal again within a second is the same\n"
      "request; a later one, or another signal, ends the run at once).\n"
      "Exit status:\n" +
      exit_status_help() + "Parts:\n" + describe_part_kinds());
}

// An unchanged ConsoleChoice stands for stdio. Whole words are compared first, then the prefixes:
// "file:console.txt" gives File mode with the path "console.txt". A bare "console.txt" is refused,
// with a hint to put file: before it.
ConsoleChoice parse_console(const std::string& v) {
  static const std::string kFile = "file:";
  ConsoleChoice c;
  if (v == "stdio") return c;
  static const std::string kPtyLink = "pty:";
  if (v == "none") {
    c.mode = ConsoleChoice::Mode::None;
    return c;
  }
  if (v == "pty") {
    c.mode = ConsoleChoice::Mode::Pty;
    return c;
  }
  if (v.rfind(kPtyLink, 0) == 0) {
    c.mode = ConsoleChoice::Mode::Pty;
    c.pty_link = v.substr(kPtyLink.size());
    if (c.pty_link.empty()) throw UsageError("--console pty:LINK needs a path for the link");
    return c;
  }
  if (v.rfind(kFile, 0) == 0) {
    c.mode = ConsoleChoice::Mode::File;
    c.path = v.substr(kFile.size());
    if (c.path.empty()) throw UsageError("--console file: needs a file name, e.g. --console file:console.txt");
    return c;
  }
  throw UsageError("--console: '" + v + "' is not stdio, pty, pty:LINK, file:PATH or none" +
                   (v.empty() ? std::string() : " (to write the console to a file, give --console file:" + v + ")"));
}

unsigned parse_baud(const std::string& v) {
  constexpr std::size_t kMaxDigits = 7;
  // The order matters: std::stoul() runs only on one to seven digits, so it can neither throw nor
  // pass 9999999, which fits an unsigned. Zero is refused in any spelling, such as "000".
  if (v.empty() || v.size() > kMaxDigits || v.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(v) == 0)
    throw UsageError("malformed baud rate '" + v + "'");
  return static_cast<unsigned>(std::stoul(v));
}

}  // namespace

std::string usage() {
  // A parser of its own, never run: the help needs only the definitions and the defaults that `r`
  // holds.
  CLI::App app("", "lpc2103-sim");
  Raw r;
  define(app, r);
  define_footer(app);
  return app.help();
}

namespace {

// The arguments as the parser should see them: "--opt=" (an empty value
// after '=') is "--opt" and an empty argument, so that the empty value is
// refused as such instead of the next argument being taken for it; a flag
// given a value ("--strict=yes") is refused, as flags take none.
std::vector<std::string> normalised(CLI::App& app, int argc, const char* const* argv) {
  std::vector<std::string> out;
  // Set once a bare "--" has been seen. After it the arguments are passed on untouched, even those
  // that look like "--opt=value".
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i] ? argv[i] : "";
    const auto eq = a.find('=');
    if (options_end || a.rfind("--", 0) != 0 || eq == std::string::npos) {
      options_end |= a == "--";
      out.push_back(a);
      continue;
    }
    const std::string name = a.substr(0, eq);
    // Null for an unknown name. Such an argument is not refused here but passed on, and parse()
    // reports it from the leftovers.
    const CLI::Option* opt = app.get_option_no_throw(name);
    // An expected maximum of 0 marks a flag. --isp, whose value is optional, has a maximum of 1
    // and may be written with '='.
    if (opt && opt->get_expected_max() == 0) throw UsageError("option " + name + " takes no value ('" + a + "')");
    // "--time=" becomes "--time" and "", which parse_duration() then refuses for its missing
    // value. "--time=2.5s" stays in one piece for CLI11 to split.
    if (eq + 1 == a.size()) {
      out.push_back(name);
      out.emplace_back();
    } else {
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace

// Throws UsageError at the first problem it finds. A request for help or the version returns early
// with only that field set, before any check, so neither needs an image.
Options parse(int argc, const char* const* argv) {
  CLI::App app("", "lpc2103-sim");
  Raw r;
  define(app, r);
  Options o;
  const std::vector<std::string> args = normalised(app, argc, argv);
  // Holds pointers into the strings of `args`, which must stay alive and unchanged until
  // app.parse() is done. The first entry takes the place of the program name, which normalised()
  // leaves out.
  std::vector<const char*> argv2 = {"lpc2103-sim"};
  for (const std::string& a : args) argv2.push_back(a.c_str());
  // CLI11 reports help and version requests as exceptions that also derive from CLI::Error, so
  // their handlers must stand before the general one, or a request for help would become a usage
  // error.
  try {
    app.parse(static_cast<int>(argv2.size()), argv2.data());
  } catch (const CLI::CallForHelp&) {
    o.help = true;
    return o;
  } catch (const CLI::CallForAllHelp&) {
    o.help = true;
    return o;
  } catch (const CLI::CallForVersion&) {
    o.version = true;
    return o;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--time: 1 required DURATION missing": say it plainly.
    const std::string what = e.what();
    const auto colon = what.find(':');
    // Only the form with "missing" is reworded, the option's name being the part before the colon.
    // Other mismatches keep CLI11's text.
    if (colon != std::string::npos && what.find("missing") != std::string::npos)
      throw UsageError("option " + what.substr(0, colon) + " needs a value");
    throw UsageError(what);
  } catch (const CLI::Error& e) {
    throw UsageError(e.what());
  }
  for (const std::string& extra : app.remaining()) {
    if (!extra.empty() && extra[0] == '-') throw UsageError("unknown option '" + extra + "'");
    throw UsageError("more than one image given ('" + r.image + "' and '" + extra + "')");
  }
  // Tells an absent option from one given an empty value. An empty --pins thus reaches
  // parse_pin_list() and is refused, whereas without --pins all nets are traced.
  auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (given("--isp")) {
    o.isp = true;
    // "--isp prog.elf": the word after it is the image, not a link.
    if (r.isp.ends_with(".elf") && r.image.empty())
      r.image = r.isp;
    else
      o.isp_link = r.isp;
  }
  // Comes after the --isp step, which may have moved its word into r.image.
  o.image = r.image;
  if (given("--time")) o.duration = parse_duration(r.time);
  if (given("--vcd")) o.vcd_path = r.vcd;
  o.vcd_timescale =
      r.timescale == kAutoTimescaleName ? kAutoTimescale : values::parse_time(r.timescale);  // one of the choices
  if (given("--pins")) o.pins = parse_pin_list(r.pins, &o.pin_names);
  o.strict = r.strict;
  o.stop_on_fault = r.stop_on_fault;
  o.semihosting = r.semihosting;
  o.fast_forward = !r.no_fast_forward;
  // The option's check lets only "arm" and "unicorn" through, so whatever is not unicorn is arm.
  o.core = r.core == "unicorn" ? CoreKind::Unicorn : CoreKind::Arm;
  o.console = parse_console(r.console);
  o.console_pty_link = o.console.pty_link;
  if (given("--input")) o.input_file = r.input;
  if (given("--input-text")) {
    try {
      o.input_text = parse_c_escapes(r.input_text);
    } catch (const std::invalid_argument& e) {
      throw UsageError(std::string("--input-text: ") + e.what());
    }
  }
  o.console_baud = parse_baud(r.baud);
  for (const std::string& v : r.wavs) {
    // The first '=' splits the value, so a file name may contain more of them: "P0.9=a=b.wav"
    // records P0.9 to "a=b.wav". An empty net or file name is refused.
    const auto eq = v.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
      throw UsageError("--wav needs NET=FILE, e.g. --wav P0.9=tone.wav");
    o.wavs.push_back({parse_pin(v.substr(0, eq)), v.substr(eq + 1)});
  }
  // --part and --wiring in the order given: CLI11 keeps each option's
  // values apart, its parse order says how they interleave.
  std::size_t next_part = 0, next_wiring = 0;
  for (const CLI::Option* opt : app.parse_order()) {
    if (opt->get_name() == "--part" && next_part < r.parts.size())
      o.parts.push_back({PartSource::Kind::Option, r.parts[next_part++]});
    else if (opt->get_name() == "--wiring" && next_wiring < r.wirings.size())
      o.parts.push_back({PartSource::Kind::WiringFile, r.wirings[next_wiring++]});
  }
  if (given("--flash")) {
    if (r.flash.empty()) throw UsageError("--flash needs a file name");
    o.flash_path = r.flash;
  }
  // Needs o.isp and o.flash_path to be settled: the boot loader can start without an image, and a
  // flash file may hold the program already.
  if (o.image.empty() && !o.isp && o.flash_path.empty())
    throw UsageError("no image given (or --flash FILE to run what the flash holds)");
  if (o.isp && o.console.mode == ConsoleChoice::Mode::File)
    throw UsageError("--isp speaks on the console's pty: leave out --console " + r.console);
  if (given("--summary-json")) o.summary_json = r.summary_json;
  if (given("--gdb")) {
    constexpr std::size_t kMaxDigits = 5;
    constexpr unsigned long kMaxPort = 65535;
    const std::string& v = r.gdb;
    // As with the baud rate, the length and digit tests come first and keep std::stoul() within
    // range. Five digits still allow 99999, hence the comparison with the highest port.
    if (v.empty() || v.size() > kMaxDigits || v.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(v) > kMaxPort)
      throw UsageError("malformed port '" + v + "' for --gdb: expected 0 to 65535");
    // Port 0 is a real choice, so the scenario check below tests for `>= 0` to see whether GDB was
    // asked for.
    o.gdb_port = static_cast<int>(std::stoul(v));
  }
  o.progress = r.progress == "on" ? Progress::On : r.progress == "off" ? Progress::Off : Progress::Auto;
  // Decodes the C escapes of each text and puts the option's name in front of an error. The test
  // for an empty text is made on the decoded form.
  auto texts = [](const std::vector<std::string>& raw, const char* option) {
    std::vector<std::string> out;
    for (const std::string& t : raw) {
      try {
        out.push_back(parse_c_escapes(t));
      } catch (const std::invalid_argument& e) {
        throw UsageError(std::string(option) + ": " + e.what());
      }
      if (out.back().empty()) throw UsageError(std::string(option) + " needs a text");
    }
    return out;
  };
  o.expect_texts = texts(r.expect_texts, "--expect-text");
  o.fail_texts = texts(r.fail_texts, "--fail-text");
  o.allow_faults = r.allow_faults;
  for (const std::string& s : r.scenarios) {
    if (s.empty()) throw UsageError("--scenario needs a file name");
    o.scenarios.push_back(s);
  }
  if (given("--junit")) {
    // Asked after the texts and scenarios are stored in `o`, since those are what a report can be
    // about.
    if (!o.judged()) throw UsageError("--junit reports on --scenario or --expect-text/--fail-text: give one of them");
    o.junit_path = r.junit;
  }
  // Each scenario starts the image from reset, which rules out the debugger and the boot loader.
  // Trace and sound files hold one run, so they are accepted with one scenario but not with
  // several.
  if (!o.scenarios.empty()) {
    if (o.gdb_port >= 0) throw UsageError("--scenario runs the image from reset: leave out --gdb");
    if (o.isp) throw UsageError("--scenario runs the image from reset: leave out --isp");
    if (!o.expect_texts.empty())
      throw UsageError("--expect-text with --scenario: put the texts into the scenario as wait-text steps");
    if (o.scenarios.size() > 1 && (o.vcd_path || !o.wavs.empty()))
      throw UsageError("--vcd and --wav record one run: give one --scenario with them");
  }
  // parse_pin_list() returns at least one pin or throws, so an empty list means --pins was not
  // given. Every port pin is then traced, with an empty name for each to keep the two lists the
  // same length.
  if (o.pins.empty()) {
    for (int p = 0; p < Port0::kPins; ++p) o.pins.push_back(p);
    o.pin_names.assign(o.pins.size(), "");
  }
  return o;
}

}  // namespace sim::cli
