#include "cli/options.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "board/board_facts.h"
#include "console/console.h"
#include "parts/values.h"
#include "pins/port0.h"

namespace sim::cli {

namespace {
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::string usage() {
  return std::string("usage: lpc2103-sim IMAGE.elf [options]\n"
         "       lpc2103-sim --flash FILE [--isp[=LINK]] [options]\n"
         "Runs a firmware image for the LPC2103 board in simulated time.\n"
         "  --time DURATION      stop after this much simulated time (e.g. 2.5s, 300ms, 50us);\n"
         "                       without it, run until interrupted (Ctrl-C)\n"
         "  --vcd FILE           write the traced nets as a VCD file (1 ns timescale)\n"
         "  --pins LIST          nets to trace, comma-separated: 9, P0.9, TXD0, RXD0, or a\n"
         "                       logical pin L0..L23 (default: all 32 port-0 nets)\n"
         "  --wav NET=FILE       write NET's low-passed level as a 48 kHz mono WAV file\n"
         "  --console MODE       UART0 console: stdio (default), pty, pty:LINK (a pty with a\n"
         "                       symbolic link to it at LINK), or a FILE for the output\n"
         "  --input FILE         feed FILE into the console's receive line from the start\n"
         "  --input-text TEXT    feed TEXT (C escapes such as \\r, \\n, \\x41) likewise\n"
         "  --baud N             the console line's bit rate (default 19200)\n"
         "  --part KIND:KEY=VALUE,...  wire a part to the board (repeatable; kinds below)\n"
         "  --wiring FILE        wire the parts of a JSON list, e.g.\n"
         "                       [{\"part\": \"pulse\", \"pin\": \"L4\", \"high\": \"150us\", \"low\": \"350us\"}]\n"
         "  --flash FILE         the flash starts as FILE (a raw 32 KB image; erased when FILE\n"
         "                       does not exist), the image is loaded over it, and the flash\n"
         "                       is written back to FILE at exit. Without an image the board\n"
         "                       runs what the flash holds, if the boot loader's check of\n"
         "                       the vector checksum finds valid user code\n"
         "  --isp[=LINK]         start in the chip's serial boot loader (as with P0.14 low at\n"
         "                       reset) on a pty, for lpc21isp (also --isp LINK: a symbolic\n"
         "                       link to the pty at LINK); after its Go command the program\n"
         "                       runs with the console on the same pty\n"
         "  --strict             a register or feature the simulator does not model is an error\n"
         "  --gdb PORT           wait for GDB on 127.0.0.1:PORT before the program starts\n"
         "                       (gdb-multiarch IMAGE.elf -ex 'target remote :PORT'); 0 picks a\n"
         "                       free port and says which\n"
         "  --stop-on-fault      end the run at the first fault (undefined instruction, abort,\n"
         "                       stray IRQ) with a report on standard error and exit status 3\n"
         "  --no-fast-forward    run every instruction through the plain per-instruction path\n"
         "                       (the same results, slower: for comparing)\n"
         "  --help               show this text\n"
         "On exit a summary goes to standard error: simulated time, cycles, instructions,\n"
         "speed, the faults and restarts if there were any, for each traced net that\n"
         "changed its edges, high share and tone, and what each part saw.\n"
         "Parts:\n") + describe_part_kinds();
}

Time parse_duration(const std::string& text) {
  try {
    return values::parse_time(text);
  } catch (const values::ValueError&) {
    throw UsageError("malformed duration '" + text + "': expected a number and a unit (s, ms, us, ns), e.g. 2.5s");
  }
}

int parse_pin(const std::string& text) {
  try {
    return board_facts::parse_pin(text);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

std::vector<int> parse_pin_list(const std::string& text, std::vector<std::string>* names) {
  std::vector<int> pins;
  std::size_t start = 0;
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
        names->push_back(u == "TXD0" || u == "RXD0" ? u : "P0." + std::to_string(pin));
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pins;
}

Options parse(int argc, char** argv) {
  Options o;
  auto value = [&](int& i, const std::string& opt) -> std::string {
    if (i + 1 >= argc) throw UsageError("option " + opt + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--time") o.duration = parse_duration(value(i, a));
    else if (a == "--vcd") o.vcd_path = value(i, a);
    else if (a == "--pins") { o.pin_names.clear(); o.pins = parse_pin_list(value(i, a), &o.pin_names); }
    else if (a == "--strict") o.strict = true;
    else if (a == "--flash") {
      o.flash_path = value(i, a);
      if (o.flash_path.empty()) throw UsageError("--flash needs a file name");
    }
    else if (a == "--stop-on-fault") o.stop_on_fault = true;
    else if (a == "--gdb") {
      const std::string v = value(i, a);
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos || std::stoul(v) > 65535)
        throw UsageError("malformed port '" + v + "' for --gdb: expected 0 to 65535");
      o.gdb_port = static_cast<int>(std::stoul(v));
    }
    else if (a == "--no-fast-forward") o.fast_forward = false;
    else if (a == "--console") {
      o.console = value(i, a);
      if (o.console.rfind("pty:", 0) == 0) {
        o.console_pty_link = o.console.substr(4);
        if (o.console_pty_link.empty()) throw UsageError("--console pty:LINK needs a path for the link");
        o.console = "pty";
      }
    } else if (a == "--isp") {
      o.isp = true;
      // An optional link: the next word, unless it is an option or an image.
      if (i + 1 < argc && argv[i + 1][0] != '-' && !std::string(argv[i + 1]).ends_with(".elf")) o.isp_link = argv[++i];
    } else if (a.rfind("--isp=", 0) == 0) {
      o.isp = true;
      o.isp_link = a.substr(6);
      if (o.isp_link.empty()) throw UsageError("--isp=LINK needs a path for the link");
    }
    else if (a == "--input") o.input_file = value(i, a);
    else if (a == "--input-text") {
      try {
        o.input_text = parse_c_escapes(value(i, a));
      } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--input-text: ") + e.what());
      }
    } else if (a == "--baud") {
      const std::string v = value(i, a);
      if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos || std::stoul(v) == 0)
        throw UsageError("malformed baud rate '" + v + "'");
      o.console_baud = static_cast<unsigned>(std::stoul(v));
    } else if (a == "--wav") {
      const std::string v = value(i, a);
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) throw UsageError("--wav needs NET=FILE, e.g. --wav P0.9=tone.wav");
      o.wavs.push_back({parse_pin(v.substr(0, eq)), v.substr(eq + 1)});
    } else if (a == "--part") {
      o.parts.push_back({PartSource::Kind::Spec, value(i, a)});
    } else if (a == "--wiring") {
      o.parts.push_back({PartSource::Kind::WiringFile, value(i, a)});
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("unknown option '" + a + "'");
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      throw UsageError("more than one image given ('" + o.image + "' and '" + a + "')");
    }
  }
  if (!o.help && o.image.empty() && !o.isp && o.flash_path.empty())
    throw UsageError("no image given (or --flash FILE to run what the flash holds)");
  if (o.isp && o.console != "stdio" && o.console != "pty")
    throw UsageError("--isp speaks on the console's pty: leave out --console " + o.console);
  if (o.pins.empty()) {
    for (int p = 0; p < Port0::kPins; ++p) o.pins.push_back(p);
    o.pin_names.assign(o.pins.size(), "");
  }
  return o;
}

std::vector<PartSpec> collect_parts(const Options& options) {
  std::vector<PartSpec> specs;
  for (const PartSource& src : options.parts) {
    if (src.kind == PartSource::Kind::Spec) {
      specs.push_back(parse_part_spec(src.text, "--part"));
    } else {
      for (PartSpec& s : load_wiring(src.text)) specs.push_back(std::move(s));
    }
  }
  return specs;
}

}  // namespace sim::cli
