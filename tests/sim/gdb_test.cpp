// The GDB stub: gdb-multiarch in batch mode against `lpc2103-sim --gdb`
// (break at FREQOUT and read its arguments, step one instruction, watch a
// global in ARM and in Thumb code, continue to a fault), and the protocol
// itself on a socket for what batch mode cannot show (Ctrl-C, errors for
// unmapped memory). Every case runs on each engine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "common/host_programs.h"
#include "cpu/elf_image.h"
#include "file_text.h"
#include "gdb/arm_access.h"

namespace {

namespace fs = std::filesystem;

const std::string kTarget = std::string(TEST_PROGRAMS_DIR) + "/gdb_target.elf";

using test_files::slurp;

// lpc2103-sim waiting for GDB on a free port, in the background.
class SimWithGdb {
 public:
  explicit SimWithGdb(const fs::path& dir, const std::string& extra = "", const std::string& image = kTarget)
      : err_(dir / "sim.err"),
        child_(std::string(LPC2103_SIM_PATH) + " " + image + " --strict --gdb 0 --time 300ms --console file:" +
               (dir / "console.txt").string() + " " + extra + " </dev/null >/dev/null 2>" + err_.string()) {
    // Start-up of the process only: the port appears in its first line.
    const std::regex port_line("waiting for GDB on port ([0-9]+)");
    child_.wait_until(
        [&] {
          std::smatch m;
          const std::string text = slurp(err_);
          if (std::regex_search(text, m, port_line)) port_ = std::stoi(m[1]);
          return port_ != 0;
        },
        std::chrono::seconds(10));
  }
  int port() const { return port_; }
  // Exit status after the session (the run ends by itself at --time); -1
  // when it did not end in time and was killed.
  int wait() {
    const auto status = child_.wait_for(host_programs::kChildPatience);
    if (!status) ADD_FAILURE() << "the simulator did not end after the GDB session";
    return status.value_or(-1);
  }
  std::string stderr_text() const { return slurp(err_); }

 private:
  fs::path err_;
  host_programs::Child child_;
  int port_ = 0;
};

// The engine is the parameter: our own and Unicorn.
class GdbTest : public ::testing::TestWithParam<std::string> {
 protected:
  fs::path dir;
  std::string core() const { return "--core " + GetParam(); }
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';  // a parameterised name holds slashes
    dir = fs::temp_directory_path() / ("lpc2103-gdb-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs gdb-multiarch in batch mode with `commands` after connecting.
  std::string gdb(int port, const std::string& commands) {
    const fs::path script = dir / "commands.gdb", out = dir / "gdb.out";
    std::ofstream(script) << "set pagination off\nset confirm off\ntarget remote 127.0.0.1:" << port << "\n"
                          << commands;
    const std::string cmd = "timeout 120 gdb-multiarch -nx -batch -x " + script.string() + " " + kTarget + " >" +
                            out.string() + " 2>&1 </dev/null";
    std::system(cmd.c_str());
    return slurp(out);
  }
};

std::uint64_t field_of(const std::string& text, const std::string& unit, std::size_t nth) {
  const std::regex re("simulated time [0-9.]+ s, ([0-9]+) cycles, ([0-9]+) instructions");
  std::size_t i = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it, ++i)
    if (i == nth) return std::stoull((*it)[unit == "cycles" ? 1 : 2]);
  ADD_FAILURE() << "no monitor time line " << nth << " in\n" << text;
  return 0;
}

TEST_P(GdbTest, BreakStepWatchAndFaultInBatchMode) {
  REQUIRE_PROGRAM("gdb-multiarch");
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  const auto image = sim::ElfImage::load(kTarget);
  char site[32];
  std::snprintf(site, sizeof site, "0x%x", image.symbol("fault_site")->value);

  const std::string out = gdb(sim.port(),
                              "break FREQOUT\n"
                              "continue\n"
                              "printf \"args %d %d %d %d\\n\", $r0, $r1, $r2, $r3\n"
                              "monitor time\n"
                              "monitor time\n"
                              "stepi\n"
                              "monitor time\n"
                              "info registers cpsr\n"
                              "delete\n"
                              "watch counter\n"
                              "continue\n"
                              "delete\n"
                              "set var counter = 41\n"
                              "printf \"counter %d\\n\", counter\n"
                              "continue\n"
                              "printf \"stopped at %#x\\n\", $pc\n"
                              "kill\n");
  // The breakpoint and FREQOUT(0, 2, 440, 0)'s arguments.
  EXPECT_NE(out.find("Breakpoint 1, FREQOUT (pin=0, duration=2, freq1=440, freq2=0)"), std::string::npos) << out;
  EXPECT_NE(out.find("args 0 2 440 0"), std::string::npos) << out;
  // Time stands still while GDB holds the program; a step runs one
  // instruction and its cycles.
  EXPECT_EQ(field_of(out, "cycles", 0), field_of(out, "cycles", 1));
  EXPECT_EQ(field_of(out, "instructions", 2), field_of(out, "instructions", 1) + 1);
  EXPECT_GT(field_of(out, "cycles", 2), field_of(out, "cycles", 1));
  // CPSR with the mode by name.
  EXPECT_NE(out.find("M=sys"), std::string::npos) << out;
  // The watchpoint on the global: the first write.
  EXPECT_NE(out.find("Hardware watchpoint 2: counter"), std::string::npos) << out;
  EXPECT_NE(out.find("Old value = 0\nNew value = 1"), std::string::npos) << out;
  // Memory written by GDB.
  EXPECT_NE(out.find("counter 41"), std::string::npos) << out;
  // The fault stops at the faulting store, before the handler.
  EXPECT_NE(out.find("Program received signal SIGSEGV"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("stopped at ") + site), std::string::npos) << out;
  EXPECT_NE(out.find("data abort at 0x"), std::string::npos) << out;
  EXPECT_NE(out.find("faulting address 0x80000000"), std::string::npos) << out;
  EXPECT_EQ(sim.wait(), 0) << sim.stderr_text();
  // The handler did not run: the console shows the banner only.
  EXPECT_EQ(slurp(dir / "console.txt"), "gdb target\n");
}

TEST_P(GdbTest, ContinuingWithTheSignalRunsTheHandler) {
  REQUIRE_PROGRAM("gdb-multiarch");
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  const std::string out = gdb(sim.port(),
                              "continue\n"
                              "continue\n"
                              "printf \"again at %#x\\n\", $pc\n"
                              "kill\n");
  // SIGSEGV passes to the program (GDB's default): the handler reports the
  // abort and the program restarts, to fault again.
  const auto first = out.find("Program received signal SIGSEGV");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Program received signal SIGSEGV", first + 1), std::string::npos) << out;
  sim.wait();
  const std::string console = slurp(dir / "console.txt");
  EXPECT_EQ(console.rfind("gdb target\nData Abort ", 0), 0u) << console;
  EXPECT_NE(console.find("gdb target\n", 5), std::string::npos) << console;
}

// The summary's speed counts the wall time the program ran under GDB, not
// the time GDB took: a session that runs to FREQOUT and kills the program
// is not shown as millions of times real time.
TEST_P(GdbTest, TheSpeedAfterASessionLeavesOutTheWaitsForGdb) {
  REQUIRE_PROGRAM("gdb-multiarch");
  const fs::path json = dir / "summary.json";
  SimWithGdb sim(dir, core() + " --summary-json " + json.string());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  const std::string out = gdb(sim.port(),
                              "break FREQOUT\n"
                              "continue\n"
                              "shell sleep 1\n"
                              "kill\n");
  ASSERT_NE(out.find("Breakpoint 1, "), std::string::npos) << out;
  sim.wait();
  const auto j = nlohmann::json::parse(slurp(json));
  EXPECT_EQ(j["end"], "ended by GDB");
  const double simulated = j["simulated_seconds"], wall = j["wall_seconds"];
  EXPECT_GT(simulated, 0.0);
  EXPECT_GT(wall, 0.0) << "the time the program ran under GDB counts";
  // Far above any speed this simulator reaches on code that runs (the
  // start-up and the console), far below what counting no time gives.
  constexpr double kImplausible = 1e4;
  EXPECT_LT(j["real_time_ratio"].get<double>(), kImplausible) << sim.stderr_text();
  EXPECT_LT(wall, 1.0) << "the second GDB waited does not count";
}

TEST_P(GdbTest, HardwareBreakpointAndReadWatchpoint) {
  REQUIRE_PROGRAM("gdb-multiarch");
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  const std::string out = gdb(sim.port(),
                              "hbreak main\n"
                              "continue\n"
                              "rwatch counter\n"
                              "continue\n"
                              "printf \"counter %d\\n\", counter\n"
                              "kill\n");
  EXPECT_NE(out.find("Hardware assisted breakpoint 1"), std::string::npos) << out;
  EXPECT_NE(out.find("Breakpoint 1, main"), std::string::npos) << out;
  EXPECT_NE(out.find("Hardware read watchpoint 2: counter"), std::string::npos) << out;
  EXPECT_NE(out.find("Value = 0"), std::string::npos) << out;
  EXPECT_NE(out.find("counter 0"), std::string::npos) << out;
}

// GDB calls a function of the program and finishes one: both write the
// registers (the banked ones too) and restore them afterwards.
TEST_P(GdbTest, AnInferiorCallAndFinishWork) {
  REQUIRE_PROGRAM("gdb-multiarch");
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  const std::string out = gdb(sim.port(),
                              "break add3\n"
                              "continue\n"
                              "finish\n"
                              "delete\n"
                              "printf \"before pc %#x sp %#x\\n\", $pc, $sp\n"
                              "print add3(1, 2, 3)\n"
                              "print add3(-7, 100, 1000000)\n"
                              "printf \"after pc %#x sp %#x\\n\", $pc, $sp\n"
                              "set var $lr_svc = 0x1234\n"
                              "set var $spsr_irq = 0x10\n"
                              "printf \"banked %#x %#x\\n\", $lr_svc, $spsr_irq\n"
                              "kill\n");
  // main calls add3(counter, 20, 300) with counter 3.
  EXPECT_NE(out.find("Breakpoint 1, add3 (a=3, "), std::string::npos) << out;
  EXPECT_NE(out.find("in main () at "), std::string::npos) << "finish returns to the caller\n" << out;
  EXPECT_NE(out.find("Value returned is $1 = 323"), std::string::npos) << out;
  EXPECT_NE(out.find("$2 = 6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("$3 = 1000093\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Could not write register"), std::string::npos) << out;
  // The calls leave the program where it stood.
  const std::regex pc_sp("before (pc 0x[0-9a-f]+ sp 0x[0-9a-f]+)");
  std::smatch before;
  ASSERT_TRUE(std::regex_search(out, before, pc_sp)) << out;
  EXPECT_NE(out.find("after " + before[1].str()), std::string::npos) << out;
  EXPECT_NE(out.find("banked 0x1234 0x10"), std::string::npos) << out;
  EXPECT_NE(sim.wait(), -1) << sim.stderr_text();
}

// A watchpoint in Thumb code: a read stops before the load, a write shows
// the old and new values.
TEST_P(GdbTest, WatchpointsInThumbCode) {
  REQUIRE_PROGRAM("gdb-multiarch");
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  const std::string out = gdb(sim.port(),
                              "break *thumb_count\n"
                              "continue\n"
                              "printf \"thumb %d\\n\", ($cpsr >> 5) & 1\n"
                              "delete\n"
                              "rwatch thumb_counter\n"
                              "continue\n"
                              "delete\n"
                              "watch thumb_counter\n"
                              "continue\n"
                              "delete\n"
                              "printf \"thumb_counter %d\\n\", thumb_counter\n"
                              "kill\n");
  EXPECT_NE(out.find("thumb 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Hardware read watchpoint 2: thumb_counter\n\nValue = 0"), std::string::npos) << out;
  EXPECT_NE(out.find("Hardware watchpoint 3: thumb_counter\n\nOld value = 0\nNew value = 1"), std::string::npos) << out;
  EXPECT_NE(out.find("thumb_counter 1\n"), std::string::npos) << out;
  EXPECT_NE(sim.wait(), -1) << sim.stderr_text();
}

// The accesses of Thumb instructions, with encodings from the assembler and
// addresses worked out from the instruction set's addressing forms: r1 =
// 0x100, r2 = 0x200, sp = 0x1000, r0 = 0x300.
struct ThumbAccessCase {
  const char* name;
  std::uint16_t insn;
  std::uint32_t pc;
  std::vector<sim::gdb::MemoryAccess> expected;
};

TEST(ThumbAccesses, EveryLoadAndStoreFormGivesItsAddressSizeAndDirection) {
  const ThumbAccessCase cases[] = {
      {"LdrPcRelative", 0x4a02, 0xee, {{0xf8, 4, false}}},  // (0xee + 4) & ~3, + 8
      {"LdrImmediate", 0x6853, 0, {{0x204, 4, false}}},
      {"StrbImmediate", 0x7153, 0, {{0x205, 1, true}}},
      {"Push", 0xb510, 0, {{0xff8, 8, true}}},
      {"Pop", 0xbd10, 0, {{0x1000, 8, false}}},
      {"StrhImmediate", 0x8051, 0, {{0x202, 2, true}}},
      {"LdrsbRegister", 0x5688, 0, {{0x300, 1, false}}},
      {"LdrhRegister", 0x5a88, 0, {{0x300, 2, false}}},
      {"StrSpRelative", 0x9001, 0, {{0x1004, 4, true}}},
      {"Stmia", 0xc006, 0, {{0x300, 8, true}}},
      {"AddsAccessesNothing", 0x1840, 0, {}},
  };
  const auto reg = [](unsigned n) -> std::uint32_t {
    switch (n) {
      case 0:
        return 0x300;
      case 1:
        return 0x100;
      case 2:
        return 0x200;
      case 13:
        return 0x1000;
      default:
        return 0;
    }
  };
  for (const auto& c : cases) {
    const auto got = sim::gdb::thumb_memory_accesses(c.insn, c.pc, reg);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].address, c.expected[i].address) << c.name;
      EXPECT_EQ(got[i].size, c.expected[i].size) << c.name;
      EXPECT_EQ(got[i].write, c.expected[i].write) << c.name;
    }
  }
}

// ---- The protocol on a socket -----------------------------------------------

class Rsp {
 public:
  static constexpr int kReplyPatienceSeconds = 30;
  explicit Rsp(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // Every read is bounded: a stub that stops answering fails the test.
    const timeval limit{kReplyPatienceSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Rsp() { ::close(fd_); }
  bool connected() const { return connected_; }
  // A peer that has closed the connection makes this fail, not kill the test.
  void raw(const std::string& bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // False once the peer has gone (EPIPE, a reset), never blocking long: a
  // full socket waits at most the patience.
  bool raw_ok(const std::string& bytes) {
    const timeval limit{kReplyPatienceSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // True when the peer has closed: a read sees the end (or a reset) within
  // the patience.
  bool closed_by_peer() {
    char buf[256];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;  // the patience ran out
    }
  }
  void send(const std::string& data) {
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    raw("$" + data + tail);
  }
  // The next packet's data (acknowledged), skipping console messages.
  std::string receive(bool skip_output = true) {
    for (;;) {
      std::string data;
      char c;
      while (read1(c) && c != '$') {
      }
      while (read1(c) && c != '#') data.push_back(c);
      read1(c);
      read1(c);
      raw("+");
      if (skip_output && data.size() > 1 && data[0] == 'O' && data != "OK") continue;
      return data;
    }
  }
  std::string ask(const std::string& data) {
    send(data);
    return receive();
  }

 private:
  bool read1(char& c) { return ::read(fd_, &c, 1) == 1; }
  int fd_;
  bool connected_ = false;
};

TEST_P(GdbTest, UnmappedMemoryIsAnErrorAndCtrlCStopsTheRun) {
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  Rsp rsp(sim.port());
  ASSERT_TRUE(rsp.connected());
  EXPECT_EQ(rsp.ask("?"), "T05");
  EXPECT_EQ(rsp.ask("m0,4"), "18f09fe5") << "ldr pc, [pc, #24] at the reset vector";
  EXPECT_EQ(rsp.ask("m80000000,4"), "E01");
  EXPECT_EQ(rsp.ask("m40002000,4"), "E01") << "just past the RAM";
  EXPECT_EQ(rsp.ask("m40001ffe,4"), "0000") << "the mapped part of a range";
  EXPECT_EQ(rsp.ask("M80000000,4:01020304"), "E01");
  EXPECT_EQ(rsp.ask("M40000100,4:01020304"), "OK");
  EXPECT_EQ(rsp.ask("m40000100,4"), "01020304");
  EXPECT_EQ(rsp.ask("p10"), "d3000000") << "CPSR at reset: Supervisor, IRQ and FIQ masked";
  EXPECT_EQ(rsp.ask("P0=78563412"), "OK");
  EXPECT_EQ(rsp.ask("p0"), "78563412");
  // The program runs until GDB interrupts it.
  rsp.send("c");
  rsp.raw("\x03");
  EXPECT_EQ(rsp.receive(), "T02");
  EXPECT_EQ(rsp.ask("qRcmd," + std::string("74696d65")), "OK");  // monitor time
  rsp.send("k");
  EXPECT_EQ(sim.wait(), 0) << sim.stderr_text();
  EXPECT_EQ(sim.stderr_text().find("error"), std::string::npos) << sim.stderr_text();
}

// A packet that never ends: the stub takes no more than the PacketSize it
// offers, drops the peer with a message, and the run ends.
TEST_P(GdbTest, APacketWithoutItsEndIsBoundedAndDropsThePeer) {
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  Rsp rsp(sim.port());
  ASSERT_TRUE(rsp.connected());
  EXPECT_EQ(rsp.ask("qSupported:swbreak+"), "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+");
  const std::string flood(1 << 16, 'a');
  rsp.raw("$");
  // The stub stops reading at the bound; what is left unread is not its
  // memory. Writes may fail once it has gone.
  for (int i = 0; i < 64 && rsp.raw_ok(flood); ++i) {
  }
  EXPECT_TRUE(rsp.closed_by_peer()) << "the stub still holds the connection";
  EXPECT_NE(sim.wait(), -1) << sim.stderr_text();
  EXPECT_NE(sim.stderr_text().find("GDB sent a packet of more than 16384 bytes (the PacketSize offered): the "
                                   "connection is dropped"),
            std::string::npos)
      << sim.stderr_text();
}

// `monitor net` takes a net as --pins names it, logical pins included.
TEST_P(GdbTest, MonitorNetTakesLogicalPinNames) {
  SimWithGdb sim(dir, core());
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  Rsp rsp(sim.port());
  ASSERT_TRUE(rsp.connected());
  auto hex = [](const std::string& text) {
    std::string h;
    char b[3];
    for (unsigned char c : text) {
      std::snprintf(b, sizeof b, "%02x", c);
      h += b;
    }
    return h;
  };
  auto unhex = [](const std::string& h) {
    std::string text;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
      text.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return text;
  };
  // The monitor's text comes as an O packet before the OK.
  auto monitor = [&](const std::string& command) {
    rsp.send("qRcmd," + hex(command));
    const std::string output = rsp.receive(false);
    EXPECT_EQ(rsp.receive(), "OK") << command;
    return output.empty() ? output : unhex(output.substr(1));
  };
  // Logical pin 5 is P0.29 on this board (the library's gpioPinMap).
  const std::string l5 = monitor("net L5");
  EXPECT_EQ(l5.rfind("P0.29 ", 0), 0u) << l5;
  EXPECT_NE(l5.find("(L5)"), std::string::npos) << l5;
  EXPECT_EQ(monitor("net l5"), l5) << "case-insensitive, as --pins";
  EXPECT_EQ(monitor("net P0.29"), l5);
  EXPECT_NE(monitor("net L24").find("logical pins are L0 to L23"), std::string::npos);
  rsp.send("k");
  EXPECT_EQ(sim.wait(), 0) << sim.stderr_text();
}

// A program that ends its run through semihosting ends the session: GDB
// is told the process exited with the program's status, and so does the
// simulator.
TEST_P(GdbTest, ProgramEndingItsRunEndsTheSessionWithItsStatus) {
  SimWithGdb sim(dir, core() + " --semihosting", std::string(TEST_PROGRAMS_DIR) + "/semihosting_calls.elf");
  ASSERT_NE(sim.port(), 0) << sim.stderr_text();
  Rsp rsp(sim.port());
  ASSERT_TRUE(rsp.connected());
  EXPECT_EQ(rsp.ask("c"), "W00");
  EXPECT_EQ(sim.wait(), 0) << sim.stderr_text();
  EXPECT_NE(sim.stderr_text().find("the program ended its run with status 0"), std::string::npos) << sim.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Engines, GdbTest, ::testing::Values("arm", "unicorn"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
