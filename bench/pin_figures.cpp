// Figures of the pulse, serial and shift commands, measured on the pins of
// the real image (fwlib) in the simulator.
#include "pin_figures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "peripherals/timer.h"
#include "parts/part.h"
#include "parts/values.h"
#include "pins/port0.h"

namespace bench {
namespace {

using namespace sim;

constexpr std::uint32_t kTimerTC = 0x08, kTimerPC = 0x10;
constexpr std::uint64_t kPclkHz = 15'000'000;
constexpr std::uint32_t kList = 0x40001000;  // fwlib's idle main leaves this RAM alone
constexpr int kFrameBits = 11;
constexpr int kTxPin = 3, kRxPin = 4, kPulsePin = 12, kData = 6, kClock = 7;

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

struct FwBoard {
  std::ostringstream log;
  Board board{BoardOptions{false, &log}};
  explicit FwBoard(const std::string& programs) {
    board.load(programs + "/fwlib.elf");
    board.run_for(50 * kMillisecond);  // past board initialisation
  }
  int port_pin(int logical) {
    return std::countr_zero(board.read32(board.symbol("gpioPinMap") + 4 * static_cast<std::uint32_t>(logical)));
  }
  // The time at which T0TC became `value`, to within a PCLK tick.
  Time time_of_t0tc(std::uint32_t value) {
    const std::uint32_t tc = board.timer(0).read(kTimerTC), pc = board.timer(0).read(kTimerPC);
    return board.now() - pc * (kSecond / kPclkHz) - static_cast<Time>(tc - value) * kMicrosecond;
  }
};

struct Edges {
  std::vector<std::pair<Time, bool>> list;
  Connection c;
  explicit Edges(Net& n) : c(n.on_edge([this](Time t, bool l) { list.emplace_back(t, l); })) {}
};

int bit_us(int baud) { return (2000000 / baud + 1) >> 1; }

// Every edge of xmit_byte's frames against start + k x lastBitTime, and the
// rate from the measured frame lengths.
void serout_edges(const std::string& programs, int baud) {
  FwBoard f(programs);
  f.board.write32(f.board.symbol("SERbauds") + 4 * kTxPin, u(baud));
  f.board.write8(f.board.symbol("lastSERpin"), 0xFF);
  Edges e(f.board.net(f.port_pin(kTxPin)));
  double worst = 0;
  double frame_s = 0;
  int frames = 0;
  for (int chr = 0; chr < 256; chr += 5) {  // a spread of bit patterns
    const std::size_t first = e.list.size();
    f.board.call("xmit_byte", {u(kTxPin), 1, u(chr)});
    const int bt = static_cast<int>(f.board.read32(f.board.symbol("lastBitTime")));
    const std::uint32_t end_tc = f.board.read32(f.board.symbol("mb_operand"));
    const Time start = f.time_of_t0tc(end_tc - u(kFrameBits * bt));
    for (std::size_t i = first; i < e.list.size(); ++i) {
      const Time t = e.list[i].first;
      if (t + kMicrosecond < start) continue;  // the line set to idle
      const double k = std::round(static_cast<double>(t - start) / static_cast<double>(bt * kMicrosecond));
      worst = std::max(worst, std::fabs(static_cast<double>(t) - static_cast<double>(start) - k * bt * 1e6) / 1e6);
    }
    // The start bit's edge to where the frame ends on the counter.
    if (e.list.size() > first) {
      const Time lead = std::find_if(e.list.begin() + static_cast<long>(first), e.list.end(), [&](const auto& p) {
                          return !p.second;
                        })->first;
      frame_s += to_seconds(f.time_of_t0tc(end_tc) - lead);
      ++frames;
    }
  }
  const double rate = kFrameBits / (frame_s / frames);
  std::printf("  %6d baud: worst edge %.3f us from start + k x %d us; rate %.1f baud, %+.2f %% from nominal\n", baud,
              worst, bit_us(baud), rate, 100.0 * (rate - baud) / baud);
}

// Frames of 8N1 into a net at exactly `baud`, back to back.
void send_frames(Board& board, Net& net, Time at, const std::vector<std::uint8_t>& bytes, int baud) {
  const int d = net.add_driver("bench sender");
  Net* n = &net;
  auto level = [&](Time t, bool high) {
    board.scheduler().at(t, [n, d, high] { n->drive(d, high ? Drive::High : Drive::Low); });
  };
  const double bit = static_cast<double>(kSecond) / baud;
  level(board.now(), true);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const double t0 = static_cast<double>(at) + static_cast<double>(i) * 10 * bit;
    level(static_cast<Time>(t0), false);
    for (int b = 0; b < 8; ++b) level(static_cast<Time>(t0 + (1 + b) * bit), (bytes[i] >> b) & 1);
    level(static_cast<Time>(t0 + 9 * bit), true);
  }
}

// A 256-byte burst (every byte value) at `baud`, taken by SERIN for 255
// bytes and SERIN for the last one, called back to back.
bool serin_burst(const std::string& programs, int baud) {
  FwBoard f(programs);
  std::vector<std::uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
  send_frames(f.board, f.board.net(f.port_pin(kRxPin)), f.board.now() + 2 * kMillisecond, bytes, baud);
  f.board.call("SERIN", {u(kRxPin), u(baud), 1, 255, kList});
  f.board.call("SERIN", {u(kRxPin), u(baud), 1, 1, kList + 255});
  return f.board.read_bytes(kList, 256) == bytes;
}

void serin_highest(const std::string& programs) {
  int best = 0;
  for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 76800, 96000, 115200, 128000, 153600, 192000, 230400,
                   250000, 307200, 460800}) {
    if (!serin_burst(programs, baud)) break;
    best = baud;
  }
  std::printf("SERIN: 256-byte burst (1 stop bit, back to back) received without error up to %d baud\n", best);
}

// PULSIN against the pulse part over widths from 5 us to 900 ms.
void pulsin_error(const std::string& programs) {
  FwBoard f(programs);
  double worst = 0;
  for (const char* w : {"5us", "5.5us", "37.25us", "150us", "1.0007ms", "12.3456ms", "100ms", "900.0004ms"}) {
    Part& p = f.board.attach("pulse",
                             {{"pin", "L" + std::to_string(kPulsePin)}, {"high", w}, {"low", w}, {"delay", "213us"}});
    const Time width = values::parse_time(w);
    const double got = static_cast<std::int32_t>(f.board.call("PULSIN", {u(kPulsePin), 1}, 4 * kSecond));
    worst = std::max(worst, std::fabs(got - to_seconds(width) * 1e6));
    f.board.detach(p);
  }
  std::printf("PULSIN against the pulse part (5 us to 900 ms, whole and fractional us): worst error %.2f us\n", worst);
}

// SHIFTOUT's clock on the pin: rising edges over the transfer's time.
void shift_clock(const std::string& programs) {
  FwBoard f(programs);
  const std::vector<std::uint32_t> words = {0xDEADBEEFu, 0x12345678u, 0xA5A5A5A5u, 0x0F0F0F0Fu};
  for (std::size_t i = 0; i < words.size(); ++i) f.board.write32(kList + 4 * static_cast<std::uint32_t>(i), words[i]);
  for (int mode : {1, 0}) {
    Edges clk(f.board.net(f.port_pin(kClock)));
    f.board.call("SHIFTOUT", {u(kData), u(kClock), u(mode), u(static_cast<int>(words.size())), kList, 32});
    std::vector<Time> rising;
    Time high = 0;
    for (std::size_t i = 0; i < clk.list.size(); ++i)
      if (clk.list[i].second) {
        rising.push_back(clk.list[i].first);
        if (i + 1 < clk.list.size()) high += clk.list[i + 1].first - clk.list[i].first;
      }
    const double span = to_seconds(rising.back() - rising.front());
    std::printf("SHIFTOUT clock (32-bit words, %s first): %.2f MHz, high %.0f ns\n", mode ? "MSB" : "LSB",
                static_cast<double>(rising.size() - 1) / span / 1e6,
                static_cast<double>(high) / static_cast<double>(rising.size()) / kNanosecond);
  }
}

}  // namespace

void pin_figures(const std::string& programs) {
  std::printf("SEROUT bit edges (software pin, every edge of 52 frames):\n");
  serout_edges(programs, 9600);
  serout_edges(programs, 115200);
  serin_highest(programs);
  pulsin_error(programs);
  shift_clock(programs);
}

}  // namespace bench
