// lpc2103-pictures: the pictures of the documentation, drawn from the
// project's own facts, so that they stay true to the code.
//   lpc2103-pictures pin-map OUT.svg
//       the board's pins: each port-0 pin, its logical pin and the
//       functions the chip gives it that the board uses (UART0, the A/D
//       converter's channels, the timers' match outputs)
//   lpc2103-pictures waveform TRACE.vcd FROM_US TO_US TITLE OUT.svg
//       the 1-bit wires of a VCD trace between two times, as a logic
//       analyser shows them
// docs/pictures/pictures.cmake runs both for docs/images/ (`make pictures`)
// and checks that the committed pictures are current (a test).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/pins.h"
#include "peripherals/adc.h"
#include "peripherals/timer.h"

namespace {

namespace facts = sim::chip;

// Makes text fit for the inside of an element. One pass over the input means the ampersands it
// inserts aren't escaped again. Quotes pass unchanged, so the result isn't meant for attribute
// values.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// `extra` is put in unescaped right after the y attribute, so it must be well-formed attributes
// with a leading space. y is the text's baseline, not its top.
std::string text_at(int x, int y, const std::string& text, const char* extra = "") {
  return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"" + extra + ">" + escape(text) +
         "</text>\n";
}

// Binary mode keeps line ends the same on every platform, so pictures can be compared byte for
// byte. A failed open leaves the stream in error, and the flush brings out write errors, so one
// test covers both.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// ---- The pin map -----------------------------------------------------------

// What the board uses each pin for, besides GPIO.
std::vector<std::string> functions_of(int pin) {
  std::vector<std::string> f;
  if (pin == facts::kTxd0Pin) f.push_back("TXD0 (console out)");
  if (pin == facts::kRxd0Pin) f.push_back("RXD0 (console in)");
  // A pin can match several channels and match outputs; all are kept, in this fixed order, so the
  // picture comes out the same each time.
  for (unsigned ch = 0; ch < sim::Adc::kChannels; ++ch)
    if (sim::Adc::channel_pin(ch) == pin) f.push_back("AD0." + std::to_string(ch));
  for (unsigned t = 0; t < 4; ++t)
    for (unsigned m = 0; m < sim::Timer::kMatchOutputs; ++m)
      if (sim::Timer::match_pin(t, m) == pin) f.push_back("MAT" + std::to_string(t) + "." + std::to_string(m));
  return f;
}

std::string pin_map_svg() {
  constexpr int kRow = 20, kTop = 64, kWidth = 560, kLeft = 16;
  constexpr int kPortX = kLeft + 8, kLogicalX = kLeft + 96, kFunctionX = kLeft + 184;
  // The 40 below the last row hold the footnote, placed up from the bottom edge.
  const int height = kTop + facts::kPortPins * kRow + 40;
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) + "\" height=\"" +
                  std::to_string(height) + "\" font-family=\"monospace\" font-size=\"13\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += text_at(kLeft, 22, "LPC2103 board: port-0 pins", " font-size=\"16\" font-weight=\"bold\"");
  s += text_at(kPortX, kTop - 10, "port pin", " font-weight=\"bold\"");
  s += text_at(kLogicalX, kTop - 10, "logical", " font-weight=\"bold\"");
  s += text_at(kFunctionX, kTop - 10, "functions besides GPIO", " font-weight=\"bold\"");
  for (int pin = 0; pin < facts::kPortPins; ++pin) {
    // Pin 3's row starts at 64 + 3 x 20 = 124, and its text stands on 124 + 20 - 6 = 138.
    const int y = kTop + pin * kRow;
    const int logical = facts::logical_of(pin);
    // The shading of even rows must come before their text, since SVG paints in document order and
    // would cover it otherwise.
    if (pin % 2 == 0)
      s += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(kWidth - 2 * kLeft) + "\" height=\"" + std::to_string(kRow) + "\" fill=\"#eef2f8\"/>\n";
    const int base = y + kRow - 6;
    s += text_at(kPortX, base, "P0." + std::to_string(pin));
    // A negative number means the pin has no logical pin, and its cell stays empty.
    if (logical >= 0) s += text_at(kLogicalX, base, "L" + std::to_string(logical), " fill=\"#1a5fb4\"");
    std::string joined;
    for (const auto& f : functions_of(pin)) joined += (joined.empty() ? "" : ", ") + f;
    s += text_at(kFunctionX, base, joined);
  }
  s += text_at(kLeft, height - 14,
               "Every net has the board's weak pull-up. Ln: the pin commands' logical pin n (gpioPinMap).",
               " font-size=\"11\"");
  s += "</svg>\n";
  return s;
}

// ---- A waveform from a VCD -------------------------------------------------

struct Wire {
  std::string name;
  bool initial = false;
  std::vector<std::pair<double, bool>> changes;  // time in us, level
};

// The 1-bit wires of a VCD, in the order they are declared.
std::vector<Wire> read_vcd(const std::string& path) {
  // The trace is read as words split at white space, so line breaks don't matter.
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<Wire> wires;
  // Holds indices, not pointers, because `wires` may move its elements as it grows.
  std::map<std::string, std::size_t> by_id;
  double us_per_tick = 0;
  double now = 0;
  bool in_dump = false, defined = false;
  std::string word;
  while (in >> word) {
    if (word == "$timescale") {
      std::string unit;
      in >> unit;
      // Number and unit must be one word, as in "1ns"; a timescale outside this table is refused
      // rather than drawn at a wrong scale.
      const std::map<std::string, double> units = {{"1ns", 1e-3}, {"10ns", 1e-2}, {"100ns", 1e-1}, {"1us", 1}};
      if (!units.count(unit)) throw std::runtime_error("unknown timescale " + unit);
      us_per_tick = units.at(unit);
    } else if (word == "$var") {
      std::string type, width, id, name;
      in >> type >> width >> id >> name;
      by_id[id] = wires.size();
      wires.push_back({name, false, {}});
    } else if (word == "$enddefinitions") {
      // Until here, words starting with '#', '0' or '1' may be identifiers or free text of the
      // header, so they aren't taken as times or values.
      defined = true;
    } else if (word == "$dumpvars") {
      in_dump = true;
    } else if (word == "$end") {
      // This word closes every kind of section, but only $dumpvars sets the flag, so clearing it
      // after the others changes nothing.
      in_dump = false;
    } else if (defined && word[0] == '#') {
      // With a 1ns timescale, "#1500" gives 1500 x 0.001 = 1.5 us.
      now = std::stod(word.substr(1)) * us_per_tick;
    } else if (defined && (word[0] == '0' || word[0] == '1') && by_id.count(word.substr(1))) {
      Wire& w = wires[by_id[word.substr(1)]];
      // Dumped values set the level before the first change; later ones are appended in file
      // order, which the drawing relies on being time order.
      if (in_dump)
        w.initial = word[0] == '1';
      else
        w.changes.push_back({now, word[0] == '1'});
    }
  }
  // Zero is still the starting value here, so an empty file ends up in this error too.
  if (us_per_tick == 0) throw std::runtime_error(path + " has no $timescale");
  return wires;
}

// Needs `to` > `from`, which main checks, as x_of divides by their difference. For 100 to 200 us,
// t = 150 lands at 10 + 70 + 0.5 x 820 = 490.
std::string waveform_svg(const std::vector<Wire>& wires, double from, double to, const std::string& title) {
  constexpr int kLabel = 70, kPlot = 820, kRow = 44, kHigh = 26, kTop = 44, kLeftPad = 10;
  const int width = kLabel + kPlot + 2 * kLeftPad;
  const int height = kTop + static_cast<int>(wires.size()) * kRow + 40;
  auto x_of = [&](double t) { return kLeftPad + kLabel + (t - from) / (to - from) * kPlot; };
  char num[64];
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                  std::to_string(height) + "\" font-family=\"monospace\" font-size=\"13\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += text_at(kLeftPad, 22, title, " font-size=\"15\" font-weight=\"bold\"");
  for (std::size_t i = 0; i < wires.size(); ++i) {
    const Wire& w = wires[i];
    // The first wire's low level is at 44 + 26 + 6 = 76 and its high level at 50, as y grows
    // downwards; each further wire is 44 lower.
    const int base = kTop + static_cast<int>(i) * kRow + kHigh + 6;  // the low level's y
    s += text_at(kLeftPad, base - 6, w.name, " font-weight=\"bold\"");
    bool level = w.initial;
    std::string points;
    auto point = [&](double t, bool l) {
      std::snprintf(num, sizeof num, "%.1f,%d ", x_of(t), l ? base - kHigh : base);
      points += num;
    };
    // The last change at or before `from` wins, giving the level the window opens with even when
    // the wire changed long before.
    for (const auto& [t, l] : w.changes)
      if (t <= from) level = l;
    point(from, level);
    for (const auto& [t, l] : w.changes) {
      // A change exactly at `from` is already in the opening level, and one at `to` belongs after
      // the window.
      if (t <= from || t >= to) continue;
      // Two points at the same x, old level then new, draw a vertical edge instead of a slope from
      // the previous point.
      point(t, level);
      point(t, l);
      level = l;
    }
    // Carries the last level to the right edge, so a wire without changes still shows as a flat
    // line.
    point(to, level);
    s += "<polyline fill=\"none\" stroke=\"#1a5fb4\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
  }
  // The time axis: ten steps.
  const int axis = kTop + static_cast<int>(wires.size()) * kRow + 6;
  s += "<line x1=\"" + std::to_string(kLeftPad + kLabel) + "\" y1=\"" + std::to_string(axis) + "\" x2=\"" +
       std::to_string(kLeftPad + kLabel + kPlot) + "\" y2=\"" + std::to_string(axis) + "\" stroke=\"black\"/>\n";
  constexpr int kSteps = 10;
  for (int k = 0; k <= kSteps; ++k) {
    // Worked out from k rather than by adding up steps, so rounding errors don't build up. For 100
    // to 200 us, k = 3 gives t = 130, x = 326 and the label "30.0", counted from the window's
    // start.
    const double t = from + (to - from) * k / kSteps;
    const int x = static_cast<int>(x_of(t) + 0.5);
    s += "<line x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(axis) + "\" x2=\"" + std::to_string(x) +
         "\" y2=\"" + std::to_string(axis + 5) + "\" stroke=\"black\"/>\n";
    std::snprintf(num, sizeof num, "%.1f", t - from);
    s += text_at(x - 12, axis + 18, num, " font-size=\"11\"");
  }
  std::snprintf(num, sizeof num, "us from %.1f us", from);
  s += text_at(kLeftPad + kLabel + kPlot - 110, axis + 32, num, " font-size=\"11\"");
  s += "</svg>\n";
  return s;
}

// Returns 2 for a wrong command line, apart from the 1 that main gives for a picture that failed.
int usage() {
  std::cerr << "usage: lpc2103-pictures pin-map OUT.svg\n"
               "       lpc2103-pictures waveform TRACE.vcd FROM_US TO_US TITLE OUT.svg\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "pin-map") {
      write_file(args[1], pin_map_svg());
      return 0;
    }
    if (args.size() == 6 && args[0] == "waveform") {
      // Text that isn't a number makes stod throw, which the handler below reports like other
      // errors.
      const double from = std::stod(args[2]), to = std::stod(args[3]);
      // Written as a negation so that a NaN is refused along with equal or reversed times.
      if (!(to > from)) throw std::runtime_error("TO_US must be after FROM_US");
      // The drawing is complete before write_file opens the output, so an unreadable trace leaves
      // an existing picture untouched.
      write_file(args[5], waveform_svg(read_vcd(args[1]), from, to, args[4]));
      return 0;
    }
    return usage();
  } catch (const std::exception& e) {
    std::cerr << "lpc2103-pictures: " << e.what() << "\n";
    return 1;
  }
}
