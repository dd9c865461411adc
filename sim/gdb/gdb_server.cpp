#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "chip/pins.h"
#include "board/fault_report.h"
#include "chip/memory_map.h"
#include "gdb/arm_access.h"
#include "gdb/rsp.h"

namespace sim::gdb {

namespace {

// Adds the wall time of its own life to `total`.
class RunningTime {
 public:
  explicit RunningTime(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~RunningTime() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  RunningTime(const RunningTime&) = delete;
  RunningTime& operator=(const RunningTime&) = delete;

 private:
  double& total_;
  std::chrono::steady_clock::time_point start_;
};

constexpr Time kSlice = kMillisecond;  // between checks for Ctrl-C and console polls
constexpr int kAcceptPollMs = 100;     // wall time between checks for Ctrl-C while waiting for GDB
constexpr std::uint32_t kMaxRead = (kPacketSize - 16) / 2;

// GDB's own signal numbers (not the host's).
constexpr int kSigInt = 2;
constexpr int kSigIll = 4;
constexpr int kSigTrap = 5;
constexpr int kSigAbrt = 6;
constexpr int kSigEmt = 7;
constexpr int kSigSegv = 11;

constexpr unsigned kRegCount = 16;
constexpr unsigned kCpsrReg = 16;

constexpr unsigned kBreakSoftware = 1, kBreakHardware = 2;
constexpr int kWatchWrite = 2, kWatchRead = 3, kWatchAccess = 4;

// The banked registers GDB shows after CPSR (remote numbers from 17 on).
struct Banked {
  const char* name;
  std::uint32_t mode;
  enum { Sp, Lr, Spsr } which;
};
constexpr Banked kBanked[] = {
    {"sp_usr", cpsr::kModeSys, Banked::Sp},     {"lr_usr", cpsr::kModeSys, Banked::Lr},
    {"sp_svc", cpsr::kModeSvc, Banked::Sp},     {"lr_svc", cpsr::kModeSvc, Banked::Lr},
    {"spsr_svc", cpsr::kModeSvc, Banked::Spsr}, {"sp_abt", cpsr::kModeAbt, Banked::Sp},
    {"lr_abt", cpsr::kModeAbt, Banked::Lr},     {"spsr_abt", cpsr::kModeAbt, Banked::Spsr},
    {"sp_und", cpsr::kModeUnd, Banked::Sp},     {"lr_und", cpsr::kModeUnd, Banked::Lr},
    {"spsr_und", cpsr::kModeUnd, Banked::Spsr}, {"sp_irq", cpsr::kModeIrq, Banked::Sp},
    {"lr_irq", cpsr::kModeIrq, Banked::Lr},     {"spsr_irq", cpsr::kModeIrq, Banked::Spsr},
    {"sp_fiq", cpsr::kModeFiq, Banked::Sp},     {"lr_fiq", cpsr::kModeFiq, Banked::Lr},
    {"spsr_fiq", cpsr::kModeFiq, Banked::Spsr},
};
constexpr unsigned kBankedCount = sizeof kBanked / sizeof kBanked[0];

// CPSR and SPSR as GDB shows them: the flags and the mode by name. Types
// belong to a feature: each feature that uses them declares them.
const char* const kPsrTypes =
    "    <enum id=\"arm_mode\" size=\"4\">\n"
    "      <evalue name=\"usr\" value=\"16\"/> <evalue name=\"fiq\" value=\"17\"/>\n"
    "      <evalue name=\"irq\" value=\"18\"/> <evalue name=\"svc\" value=\"19\"/>\n"
    "      <evalue name=\"abt\" value=\"23\"/> <evalue name=\"und\" value=\"27\"/>\n"
    "      <evalue name=\"sys\" value=\"31\"/>\n"
    "    </enum>\n"
    "    <flags id=\"cpsr_flags\" size=\"4\">\n"
    "      <field name=\"M\" start=\"0\" end=\"4\" type=\"arm_mode\"/>\n"
    "      <field name=\"T\" start=\"5\" end=\"5\"/> <field name=\"F\" start=\"6\" end=\"6\"/>\n"
    "      <field name=\"I\" start=\"7\" end=\"7\"/> <field name=\"V\" start=\"28\" end=\"28\"/>\n"
    "      <field name=\"C\" start=\"29\" end=\"29\"/> <field name=\"Z\" start=\"30\" end=\"30\"/>\n"
    "      <field name=\"N\" start=\"31\" end=\"31\"/>\n"
    "    </flags>\n";

std::string target_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>arm</architecture>\n"
      "  <feature name=\"org.gnu.gdb.arm.core\">\n";
  x += kPsrTypes;
  for (unsigned i = 0; i < 13; ++i)
    x += "    <reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
  x += "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
       "    <reg name=\"lr\" bitsize=\"32\"/>\n"
       "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
       "    <reg name=\"cpsr\" bitsize=\"32\" type=\"cpsr_flags\"/>\n"
       "  </feature>\n"
       "  <feature name=\"org.lpc2103.banked\">\n";
  x += kPsrTypes;
  for (const Banked& b : kBanked)
    x += std::string("    <reg name=\"") + b.name + "\" bitsize=\"32\" type=\"" +
         (b.which == Banked::Spsr ? "cpsr_flags"
          : b.which == Banked::Sp ? "data_ptr"
                                  : "code_ptr") +
         "\" group=\"banked\"/>\n";
  x += "  </feature>\n</target>\n";
  return x;
}

int signal_of(const Fault& f) {
  if (f.stray_irq) return kSigEmt;
  switch (f.kind) {
    case ExceptionKind::Undefined:
      return kSigIll;
    case ExceptionKind::PrefetchAbort:
    case ExceptionKind::DataAbort:
      return kSigSegv;
    default:
      return kSigTrap;
  }
}

std::string hex_byte(int v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// "addr,len" (hex).
bool parse_range(const std::string& s, std::uint32_t& addr, std::uint32_t& len) {
  const auto parts = split(s, ',');
  if (parts.size() != 2) return false;
  const auto a = parse_hex(parts[0]), l = parse_hex(parts[1]);
  if (!a || !l) return false;
  addr = *a;
  len = *l;
  return true;
}

}  // namespace

GdbServer::GdbServer(Board& board, Config config)
    : board_(board), config_(std::move(config)), fast_forward_before_(board.cpu().fast_forward()) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("--gdb: cannot open a socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(config_.port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listen_fd_, 1) < 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("--gdb: cannot listen on port " + std::to_string(config_.port) + ": " + why);
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

GdbServer::~GdbServer() {
  Cpu& cpu = board_.cpu();
  cpu.set_debug_hook(nullptr);
  cpu.set_fault_gate(nullptr);
  // The program goes on without the debugger: a fault it held is taken.
  cpu.enter_held_fault();
  cpu.set_fast_forward(fast_forward_before_);
  conn_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

GdbServer::Outcome GdbServer::serve() {
  std::ostream& notices = config_.notices ? *config_.notices : std::cerr;
  notices << "lpc2103-sim: waiting for GDB on port " << port_
          << " (gdb-multiarch PROGRAM.elf -ex 'target remote 127.0.0.1:" << port_ << "')\n"
          << std::flush;
  // Waits in short steps, so that the simulator's own Ctrl-C ends the wait.
  int fd = -1;
  while (fd < 0) {
    if (config_.interrupted && *config_.interrupted) return Outcome::Interrupted;
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kAcceptPollMs) <= 0) continue;
    fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0 && errno != EINTR && errno != EAGAIN) {
      error_ = std::string("--gdb: accept: ") + std::strerror(errno);
      return Outcome::Error;
    }
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::close(listen_fd_);  // one session
  listen_fd_ = -1;
  conn_ = std::make_unique<RspConnection>(fd);

  Cpu& cpu = board_.cpu();
  cpu.set_debug_hook([this](std::uint32_t addr) { return debug_hook(addr); });
  cpu.set_fault_gate([](const Fault&) { return true; });
  update_fast_forward();
  stop_ = Stop::Breakpoint;
  stop_signal_ = kSigTrap;

  for (;;) {
    const auto packet = conn_->receive();
    if (!packet) {
      if (!conn_->error().empty())
        notices << "lpc2103-sim: GDB sent " << conn_->error() << ": the connection is dropped\n" << std::flush;
      outcome_ = Outcome::Disconnected;
      break;
    }
    if (*packet == "\x03") {  // interrupt while stopped: nothing runs
      continue;
    }
    bool go = false, done = false;
    const std::string reply = handle(*packet, go, done);
    if (done) break;
    if (!go) {
      conn_->send(reply);
      if (*packet == "QStartNoAckMode") conn_->set_no_ack(true);
      continue;
    }
    // The program runs until something stops it; then the stop reply.
    // The wall time counts for the speed in the summary; the waits for the
    // debugger do not.
    const RunningTime timed(running_seconds_);
    for (;;) {
      const Time now = board_.now();
      const Time slice_end = config_.end - now > kSlice ? now + kSlice : config_.end;
      const StopReason r = board_.run_until(slice_end);
      if (config_.poll) config_.poll();
      if (r == StopReason::Fault) {
        const Fault& f = *cpu.held_fault();
        stop_ = Stop::Fault;
        stop_signal_ = signal_of(f);
        console_message(describe_fault(f, board_));
        break;
      }
      if (r == StopReason::Breakpoint && stop_ != Stop::None) break;
      if (r == StopReason::Error) {
        error_ = cpu.error();
        console_message("lpc2103-sim: the simulation stopped: " + error_ + "\n");
        conn_->send("X" + hex_byte(kSigAbrt));
        outcome_ = Outcome::Error;
        return outcome_;
      }
      if (board_.program_ended()) {
        // The program ended its run through semihosting: GDB sees the process exit with its status.
        const Semihosting& sh = *board_.semihosting();
        console_message(sh.exit()
                            ? "lpc2103-sim: the program ended its run with status " + std::to_string(sh.status()) + "\n"
                            : "lpc2103-sim: " + sh.error() + "\n");
        conn_->send("W" + hex_byte(sh.status()));
        outcome_ = Outcome::Ended;
        return outcome_;
      }
      if (board_.now() >= config_.end) {
        console_message("lpc2103-sim: the run reached its end time\n");
        conn_->send("W00");
        outcome_ = Outcome::Ended;
        return outcome_;
      }
      if (config_.interrupted && *config_.interrupted) {
        conn_->send("X" + hex_byte(kSigInt));
        outcome_ = Outcome::Interrupted;
        return outcome_;
      }
      if (conn_->interrupt_requested()) {
        stop_ = Stop::Interrupt;
        stop_signal_ = kSigInt;
        break;
      }
      if (conn_->closed()) {
        outcome_ = Outcome::Disconnected;
        return outcome_;
      }
    }
    stepping_ = false;
    update_fast_forward();
    conn_->send(stop_reply());
  }
  return outcome_;
}

void GdbServer::console_message(const std::string& text) { conn_->send("O" + to_hex(text)); }

void GdbServer::update_fast_forward() {
  board_.cpu().set_fast_forward(fast_forward_before_ && breakpoints_.empty() && watchpoints_.empty() && !stepping_);
}

std::string GdbServer::stop_reply() const {
  std::string r = "T" + hex_byte(stop_signal_);
  if (stop_ == Stop::Watch) {
    const char* kind = watch_type_ == kWatchWrite ? "watch" : watch_type_ == kWatchRead ? "rwatch" : "awatch";
    char addr[16];
    std::snprintf(addr, sizeof addr, "%x", watch_address_);
    r += std::string(kind) + ":" + addr + ";";
  } else if (stop_ == Stop::Breakpoint) {
    const auto it = breakpoints_.find(board_.cpu().reg(15));
    if (it != breakpoints_.end()) {
      if ((it->second & kBreakSoftware) && swbreak_)
        r += "swbreak:;";
      else if ((it->second & kBreakHardware) && hwbreak_)
        r += "hwbreak:;";
    }
  }
  return r;
}

void GdbServer::resume(bool step, int signal) {
  Cpu& cpu = board_.cpu();
  // Taken before a held fault is entered, so that the handler's first
  // instruction counts as a move (a step ends there).
  resume_instructions_ = cpu.instructions();
  resume_exceptions_ = cpu.exceptions_entered();
  if (cpu.held_fault()) {
    // With the fault's own signal the handler runs, as if nothing had
    // stopped; without it the instruction runs again.
    if (signal == signal_of(*cpu.held_fault()))
      cpu.enter_held_fault();
    else
      cpu.drop_held_fault();
  }
  stepping_ = step;
  stop_ = Stop::None;
  update_fast_forward();
}

bool GdbServer::debug_hook(std::uint32_t addr) {
  Cpu& cpu = board_.cpu();
  // The instruction the program resumed at runs first, whatever is set on it.
  if (cpu.instructions() == resume_instructions_ && cpu.exceptions_entered() == resume_exceptions_) return false;
  if (stepping_) {
    stop_ = Stop::Step;
    stop_signal_ = kSigTrap;
    return true;
  }
  if (breakpoints_.count(addr)) {
    stop_ = Stop::Breakpoint;
    stop_signal_ = kSigTrap;
    return true;
  }
  if (!watchpoints_.empty()) {
    const auto reg = [&](unsigned n) { return cpu.reg(n); };
    std::vector<MemoryAccess> accesses;
    if (cpu.cpsr() & cpsr::kThumb) {
      std::uint16_t insn = 0;
      if (!cpu.read_memory(addr, &insn, sizeof insn)) return false;
      accesses = thumb_memory_accesses(insn, addr, reg);
    } else {
      std::uint32_t insn = 0;
      if (!cpu.read_memory(addr, &insn, sizeof insn)) return false;
      accesses = arm_memory_accesses(insn, addr, cpu.cpsr(), reg);
    }
    for (const MemoryAccess& a : accesses) {
      for (const auto& [start, w] : watchpoints_) {
        const bool kind_matches = w.type == kWatchAccess || (w.type == kWatchWrite) == a.write;
        const std::uint64_t a_end = std::uint64_t{a.address} + a.size, w_end = std::uint64_t{start} + w.length;
        if (!kind_matches || a.address >= w_end || start >= a_end) continue;
        stop_ = Stop::Watch;
        stop_signal_ = kSigTrap;
        watch_address_ = a.address > start ? a.address : start;
        watch_type_ = w.type;
        return true;
      }
    }
  }
  return false;
}

std::string GdbServer::read_register(unsigned n) {
  Cpu& cpu = board_.cpu();
  if (n < kRegCount) return hex32_le(cpu.reg(n));
  if (n == kCpsrReg) return hex32_le(cpu.cpsr());
  if (n - kCpsrReg - 1 < kBankedCount) {
    const Banked& b = kBanked[n - kCpsrReg - 1];
    const std::uint32_t v = b.which == Banked::Sp   ? cpu.banked_sp(b.mode)
                            : b.which == Banked::Lr ? cpu.banked_lr(b.mode)
                                                    : cpu.banked_spsr(b.mode);
    return hex32_le(v);
  }
  return {};
}

std::string GdbServer::read_registers() {
  std::string s;
  for (unsigned n = 0; n <= kCpsrReg + kBankedCount; ++n) s += read_register(n);
  return s;
}

bool GdbServer::write_register(unsigned n, std::uint32_t v) {
  Cpu& cpu = board_.cpu();
  if (n < kRegCount) {
    // The PC as the state fetches: halfwords in Thumb, words in ARM.
    const std::uint32_t pc_align = (cpu.cpsr() & cpsr::kThumb) ? ~1u : ~3u;
    cpu.set_reg(n, n == 15 ? v & pc_align : v);
    return true;
  }
  if (n == kCpsrReg) {
    cpu.set_cpsr(v);
    return true;
  }
  if (n - kCpsrReg - 1 < kBankedCount) {
    const Banked& b = kBanked[n - kCpsrReg - 1];
    if (b.which == Banked::Sp)
      cpu.set_banked_sp(b.mode, v);
    else if (b.which == Banked::Lr)
      cpu.set_banked_lr(b.mode, v);
    else
      cpu.set_banked_spsr(b.mode, v);
    return true;
  }
  return false;
}

namespace {
// A debugger access to a peripheral register reports nothing (it is not the
// program's access), whatever the model thinks of the register.
struct MutedReports {
  explicit MutedReports(Reporter& r) : r_(r) { r_.set_muted(true); }
  ~MutedReports() { r_.set_muted(false); }
  Reporter& r_;
};
}  // namespace

std::string GdbServer::read_memory(std::uint32_t addr, std::uint32_t len) {
  if (len > kMaxRead) len = kMaxRead;
  std::vector<std::uint8_t> buf(len);
  Cpu& cpu = board_.cpu();
  const MutedReports muted(board_.reporter());
  if (len && cpu.read_memory(addr, buf.data(), len)) return to_hex(buf.data(), len);
  // Part of the range may be mapped: as much as can be read from the start.
  std::uint32_t n = 0;
  while (n < len && cpu.read_memory(addr + n, buf.data() + n, 1)) ++n;
  if (n == 0) return "E01";
  return to_hex(buf.data(), n);
}

bool GdbServer::write_memory(std::uint32_t addr, const std::vector<std::uint8_t>& bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  if (n == 0) return true;
  if (memory_map::in_flash(addr, n)) {
    // As a flash programmer does: the image changes, the timing follows.
    auto& flash = board_.flash();
    std::memcpy(flash.data() + addr, bytes.data(), n);
    board_.cpu().flash_changed(flash.data(), static_cast<std::uint32_t>(flash.size()));
    return true;
  }
  const MutedReports muted(board_.reporter());
  return board_.cpu().write_memory(addr, bytes.data(), n);
}

std::string GdbServer::xfer_features(const std::string& annex, std::uint32_t offset, std::uint32_t length) {
  if (annex != "target.xml") return "E00";
  static const std::string xml = target_xml();
  if (offset >= xml.size()) return "l";
  const std::string part = xml.substr(offset, length);
  return (offset + part.size() >= xml.size() ? "l" : "m") + part;
}

std::string GdbServer::monitor(const std::string& command) {
  std::istringstream in(command);
  std::string word;
  in >> word;
  char buf[200];
  if (word == "reset") {
    board_.reset();
    if (config_.after_reset) config_.after_reset();
    board_.cpu().drop_held_fault();
    return "Board reset: the core starts again at the reset vector (0x00000000).\n";
  }
  if (word == "time") {
    std::snprintf(buf, sizeof buf, "simulated time %.9f s, %llu cycles, %llu instructions\n", to_seconds(board_.now()),
                  static_cast<unsigned long long>(board_.clock().cycles()),
                  static_cast<unsigned long long>(board_.cpu().instructions()));
    return buf;
  }
  auto describe = [&](int pin) {
    const Net& n = board_.net(pin);
    // Its other names: a function's (TXD0) and the logical pin's (L3).
    std::string names = n.name() != "P0." + std::to_string(pin) ? n.name() : "";
    if (const int logical = chip::logical_of(pin); logical >= 0)
      names += (names.empty() ? "L" : ", L") + std::to_string(logical);
    std::snprintf(buf, sizeof buf, "P0.%-2d %-4s %s%s, %llu edges\n", pin, n.level() ? "high" : "low",
                  n.chip_driving() ? "driven by the chip"
                  : n.driven()     ? "driven by a part"
                                   : "not driven",
                  names.empty() ? "" : (" (" + names + ")").c_str(), static_cast<unsigned long long>(n.edges()));
    return std::string(buf);
  };
  if (word == "nets") {
    std::string out;
    for (int p = 0; p < Port0::kPins; ++p) out += describe(p);
    return out;
  }
  if (word == "net") {
    std::string name;
    in >> name;
    int pin = -1;
    try {
      pin = chip::parse_pin(name);  // as --pins names a net, logical Ln included
    } catch (const std::invalid_argument& e) {
      return std::string(e.what()) + "\n";
    }
    return describe(pin);
  }
  return "monitor commands of the LPC2103 board:\n"
         "  reset      power-on reset of the board (the program starts again)\n"
         "  time       simulated time, cycles and instructions so far\n"
         "  nets       the level of every port-0 net\n"
         "  net PIN    one net (P0.9, 9, TXD0, RXD0, logical L0-L23)\n";
}

std::string GdbServer::handle(const std::string& p, bool& go, bool& done) {
  if (p.empty()) return "";
  Cpu& cpu = board_.cpu();
  const char c = p[0];
  const std::string rest = p.substr(1);
  switch (c) {
    case '?':
      return stop_reply();
    case 'g':
      return read_registers();
    case 'G': {
      const auto bytes = from_hex(rest);
      if (!bytes || bytes->size() < 4 * (kCpsrReg + 1)) return "E01";
      auto value = [&](unsigned n) {
        std::uint32_t v;
        std::memcpy(&v, bytes->data() + 4 * n, 4);
        return v;
      };
      // The banked copies first: where one is also a register of the
      // current mode (sp_usr in System mode), the current mode's r13 and
      // r14 win, as GDB shows those.
      const unsigned given = static_cast<unsigned>(bytes->size() / 4);
      for (unsigned n = kCpsrReg + 1; n < given && n <= kCpsrReg + kBankedCount; ++n) write_register(n, value(n));
      write_register(kCpsrReg, value(kCpsrReg));
      for (unsigned n = 0; n < kRegCount; ++n) write_register(n, value(n));
      return "OK";
    }
    case 'p': {
      const auto n = parse_hex(rest);
      if (!n) return "E01";
      const std::string v = read_register(*n);
      return v.empty() ? "E01" : v;
    }
    case 'P': {
      const auto eq = rest.find('=');
      if (eq == std::string::npos) return "E01";
      const auto n = parse_hex(rest.substr(0, eq));
      const auto bytes = from_hex(rest.substr(eq + 1));
      if (!n || !bytes || bytes->size() != 4) return "E01";
      std::uint32_t v;
      std::memcpy(&v, bytes->data(), 4);
      return write_register(*n, v) ? "OK" : "E01";
    }
    case 'm': {
      std::uint32_t addr, len;
      if (!parse_range(rest, addr, len)) return "E01";
      return read_memory(addr, len);
    }
    case 'M': {
      const auto colon = rest.find(':');
      std::uint32_t addr, len;
      if (colon == std::string::npos || !parse_range(rest.substr(0, colon), addr, len)) return "E01";
      const auto bytes = from_hex(rest.substr(colon + 1));
      if (!bytes || bytes->size() != len) return "E01";
      return write_memory(addr, *bytes) ? "OK" : "E01";
    }
    case 'X': {
      const auto colon = rest.find(':');
      std::uint32_t addr, len;
      if (colon == std::string::npos || !parse_range(rest.substr(0, colon), addr, len)) return "E01";
      const auto bytes = unescape_binary(rest.substr(colon + 1));
      if (bytes.size() != len) return "E01";
      return write_memory(addr, bytes) ? "OK" : "E01";
    }
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      int signal = 0;
      std::string addr_part = rest;
      if (c == 'C' || c == 'S') {
        const auto semi = rest.find(';');
        const auto sig = parse_hex(rest.substr(0, semi));
        if (!sig) return "E01";
        signal = static_cast<int>(*sig);
        addr_part = semi == std::string::npos ? "" : rest.substr(semi + 1);
      }
      if (!addr_part.empty()) {
        const auto a = parse_hex(addr_part);
        if (!a) return "E01";
        cpu.set_reg(15, *a);
      }
      resume(c == 's' || c == 'S', signal);
      go = true;
      return "";
    }
    case 'Z':
    case 'z': {
      const auto parts = split(rest, ',');
      if (parts.size() < 3) return "E01";
      const auto type = parse_hex(parts[0]), addr = parse_hex(parts[1]), len = parse_hex(parts[2]);
      if (!type || !addr || !len) return "E01";
      const bool insert = c == 'Z';
      if (*type == 0 || *type == 1) {
        const unsigned kind = *type == 0 ? kBreakSoftware : kBreakHardware;
        if (insert)
          breakpoints_[*addr] |= kind;
        else if (auto it = breakpoints_.find(*addr); it != breakpoints_.end() && !(it->second &= ~kind))
          breakpoints_.erase(it);
      } else if (*type >= 2 && *type <= 4) {
        if (*len == 0) return "E01";
        if (insert) {
          watchpoints_.insert({*addr, Watch{*len, static_cast<int>(*type)}});
        } else {
          for (auto it = watchpoints_.lower_bound(*addr); it != watchpoints_.end() && it->first == *addr; ++it)
            if (it->second.length == *len && it->second.type == static_cast<int>(*type)) {
              watchpoints_.erase(it);
              break;
            }
        }
      } else {
        return "";
      }
      update_fast_forward();
      return "OK";
    }
    case 'k':
      outcome_ = Outcome::Killed;
      done = true;
      return "";
    case 'D':
      conn_->send("OK");
      outcome_ = Outcome::Detached;
      done = true;
      return "";
    case 'H':
      return "OK";
    case 'T':
      return "OK";
    case 'v':
      if (p.rfind("vKill", 0) == 0) {
        conn_->send("OK");
        outcome_ = Outcome::Killed;
        done = true;
        return "";
      }
      return "";  // vCont and the rest: not offered, GDB uses c and s
    case 'q':
    case 'Q':
      break;
    default:
      return "";
  }
  // Queries.
  if (p.rfind("qSupported", 0) == 0) {
    swbreak_ = p.find("swbreak+") != std::string::npos;
    hwbreak_ = p.find("hwbreak+") != std::string::npos;
    char buf[128];
    std::snprintf(buf, sizeof buf, "PacketSize=%zx;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+",
                  kPacketSize);
    return buf;
  }
  if (p == "QStartNoAckMode") return "OK";  // no acknowledgements after this reply (serve())
  if (p.rfind("qXfer:features:read:", 0) == 0) {
    const auto parts = split(p.substr(20), ':');
    std::uint32_t off, len;
    if (parts.size() != 2 || !parse_range(parts[1], off, len)) return "E00";
    return xfer_features(parts[0], off, len);
  }
  if (p.rfind("qRcmd,", 0) == 0) {
    const auto bytes = from_hex(p.substr(6));
    if (!bytes) return "E01";
    const std::string out = monitor(std::string(bytes->begin(), bytes->end()));
    console_message(out);
    return "OK";
  }
  if (p == "qAttached") return "1";
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p.rfind("qSymbol", 0) == 0) return "OK";
  return "";
}

}  // namespace sim::gdb
