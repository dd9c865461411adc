// lpc2103-sim as a user meets it: its error exits, and the VCD it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
  int exit_code;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CliTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lpc2103-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result run(const std::string& args) {
    const fs::path out = dir / "stdout", err = dir / "stderr";
    const std::string cmd = std::string(LPC2103_SIM_PATH) + " " + args + " </dev/null >" + out.string() + " 2>" + err.string();
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }
  fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// A minimal 32-bit little-endian ARM executable with one load segment.
std::string tiny_elf(std::uint32_t paddr, std::uint8_t elf_class = 1, std::uint16_t machine = 40) {
  std::string b(52 + 32 + 4, '\0');
  auto put16 = [&](std::size_t o, std::uint16_t v) { b[o] = char(v); b[o + 1] = char(v >> 8); };
  auto put32 = [&](std::size_t o, std::uint32_t v) { for (int i = 0; i < 4; ++i) b[o + i] = char(v >> (8 * i)); };
  b[0] = 0x7F; b[1] = 'E'; b[2] = 'L'; b[3] = 'F';
  b[4] = char(elf_class); b[5] = 1; b[6] = 1;
  put16(16, 2);  // executable
  put16(18, machine);
  put32(20, 1);
  put32(24, paddr);
  put32(28, 52);  // program headers
  put16(40, 52);
  put16(42, 32);
  put16(44, 1);
  put32(52 + 0, 1);  // PT_LOAD
  put32(52 + 4, 52 + 32);
  put32(52 + 8, paddr);
  put32(52 + 12, paddr);
  put32(52 + 16, 4);
  put32(52 + 20, 4);
  put32(52 + 32, 0xEAFFFFFE);  // b .
  return b;
}

TEST_F(CliTest, BadInputGivesAClearMessageAndNonZeroExitAndWritesNothing) {
  const std::string vcd = (dir / "t.vcd").string();
  const std::string good = ASSERTPIN_ELF;
  struct Case {
    std::string args;
    int code;
    std::string message;
  } cases[] = {
      {"--bogus " + good, 2, "unknown option '--bogus'"},
      {"", 2, "no image given"},
      {good + " --time", 2, "option --time needs a value"},
      {good + " --time 5", 2, "malformed duration '5'"},
      {good + " --time 2.5sec", 2, "malformed duration"},
      {good + " --time abc", 2, "malformed duration"},
      {good + " --pins 9,P0.40", 2, "unknown pin 'P0.40'"},
      {good + " --input-text '\\q'", 2, "--input-text"},
      {good + " --wav P0.9", 2, "--wav needs NET=FILE"},
      {(dir / "missing.elf").string(), 1, "cannot open file"},
      {write_file("text.elf", "hello, not an image\n").string(), 1, "not an ELF file"},
      {write_file("elf64.elf", tiny_elf(0, 2)).string(), 1, "not a 32-bit ELF"},
      {write_file("x86.elf", tiny_elf(0, 1, 3)).string(), 1, "not an ARM ELF"},
      {write_file("outside.elf", tiny_elf(0x20000000)).string(), 1, "lies outside flash"},
      // An output that cannot be created: the trace made before it goes again.
      {good + " --wav P0.9=/nonexistent-dir/x.wav", 1, "cannot create WAV file"},
      // Wiring mistakes name the part and the key.
      {good + " --part pulse:pin=L4,high=15x,low=1ms", 1, "--part pulse: key 'high': '15x' is not a time"},
      {good + " --part pulsar:pin=L4", 1, "--part pulsar: unknown part kind 'pulsar'"},
      {good + " --part pulse:pin=L4,high=1ms,low=1ms,colour=red", 1, "--part pulse: unknown key 'colour'"},
      {good + " --part pulse:pin=L4,high=1ms", 1, "--part pulse: key 'low': is required"},
      {good + " --part pulse:pin=L24,high=1ms,low=1ms", 1, "key 'pin': unknown pin 'L24'"},
      {good + " --part pulse:pin=L4,high=1ms,low=1ms --part pulse:pin=P0.20,high=2ms,low=2ms", 1,
       "--part pulse: key 'pin': P0.20 (L4) is already driven push-pull by pulse"},
      {good + " --wiring " + (dir / "missing.json").string(), 1, "cannot read wiring file"},
      {good + " --wiring " + write_file("bad.json", R"([{"part": "pulse", "pin": "L4", "high": "1ms", "low": "1x"}])").string(), 1,
       "bad.json: entry 1: pulse: key 'low': '1x' is not a time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = run("--vcd " + vcd + " --time 1ms " + c.args);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(vcd)) << "a failed run must not leave a trace file";
  }
}

TEST_F(CliTest, PartsFromTheCommandLineAndAWiringFileRunAndReportInTheSummary) {
  const fs::path wiring = write_file("w.json", R"([{"part": "pulse", "pin": "L5", "high": "100us", "low": "100us", "count": 7, "name": "clock"}])");
  const Result r = run(std::string(ASSERTPIN_ELF) + " --time 5ms --console " + (dir / "con").string() +
                       " --pins L4,L5 --part pulse:pin=L4,high=150us,low=350us --wiring " + wiring.string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("  pulse on P0.20 (L4): pulses 10\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  clock on P0.29 (L5): pulses 7\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("P0.20: 21 edges, high 30.0 %"), std::string::npos) << r.err;
  const Result help = run("--help");
  EXPECT_NE(help.out.find("  pulse: a pulse or clock source on one pin"), std::string::npos);
}

// A new user's first run with console input, as in the report of a
// use-after-free at exit: the console, the traces and the analysers are torn
// down in whatever order main leaves them, with and without a VCD. Clean
// under AddressSanitizer (a sanitized build runs this same test).
TEST_F(CliTest, ConsoleInputRunEndsCleanlyWithAndWithoutVcd) {
  const std::string input(200, 'A');
  for (const bool with_vcd : {false, true}) {
    SCOPED_TRACE(with_vcd ? "with --vcd" : "without --vcd");
    const std::string vcd = (dir / "t.vcd").string();
    const Result r = run(std::string(ASSERTPIN_ELF) + " --time 20.1ms --input-text " + input + (with_vcd ? " --vcd " + vcd : ""));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("0.020100 s simulated"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  console on P0.1 (RXD0), P0.0 (TXD0): bytes received "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(vcd), with_vcd);
  }
}

TEST_F(CliTest, ARunReportsItsSummaryAndWritesADeterministicVcd) {
  const std::string a = (dir / "a.vcd").string(), b = (dir / "b.vcd").string();
  const Result r1 = run(std::string(ASSERTPIN_ELF) + " --time 30ms --console " + (dir / "con").string() + " --pins 9,TXD0 --vcd " + a);
  ASSERT_EQ(r1.exit_code, 0) << r1.err;
  EXPECT_NE(r1.err.find("0.030000 s simulated"), std::string::npos) << r1.err;
  EXPECT_NE(r1.err.find("cycles"), std::string::npos);
  EXPECT_NE(r1.err.find("real time"), std::string::npos);
  const Result r2 = run(std::string(ASSERTPIN_ELF) + " --time 30ms --console " + (dir / "con").string() + " --pins 9,TXD0 --vcd " + b);
  ASSERT_EQ(r2.exit_code, 0) << r2.err;
  const std::string vcd = slurp(a);
  EXPECT_EQ(vcd, slurp(b)) << "the same image and inputs give the same trace";

  // Read it back: header, names, initial values, then time-ordered changes.
  EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 ! P0.9 $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 \" TXD0 $end"), std::string::npos);
  const auto dump = vcd.find("$dumpvars");
  ASSERT_NE(dump, std::string::npos);
  std::istringstream body(vcd.substr(vcd.find("$end", dump) + 4));
  std::string line;
  std::uint64_t t = 0, last = 0;
  std::map<char, int> changes;
  while (std::getline(body, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      t = std::stoull(line.substr(1));
      EXPECT_GE(t, last);
      last = t;
    } else {
      ASSERT_EQ(line.size(), 2u) << line;
      EXPECT_TRUE(line[0] == '0' || line[0] == '1');
      ++changes[line[1]];
    }
  }
  EXPECT_GT(changes['!'], 1000) << "P0.9 carries the tone";
  // The trace ends at the run's end: the first instruction boundary at or after 30 ms.
  EXPECT_GE(last, 30'000'000u);
  EXPECT_LT(last, 30'001'000u);
}

// --no-fast-forward runs the plain per-instruction path: the same trace,
// console output and cycle and instruction counts as the default run.
TEST_F(CliTest, NoFastForwardGivesTheSameRun) {
  auto counts = [](const std::string& err) {
    const auto at = err.find("simulated, ");
    return at == std::string::npos ? std::string() : err.substr(at, err.find(" real time") - at);
  };
  const std::string common = std::string(ASSERTPIN_ELF) + " --time 40ms --pins 9,TXD0";
  const Result fast = run(common + " --console " + (dir / "c1").string() + " --vcd " + (dir / "a.vcd").string());
  const Result plain = run(common + " --no-fast-forward --console " + (dir / "c2").string() + " --vcd " + (dir / "b.vcd").string());
  ASSERT_EQ(fast.exit_code, 0) << fast.err;
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const std::string c = counts(fast.err);
  ASSERT_FALSE(c.empty()) << fast.err;
  // The speed figure after the counts differs; the counts do not.
  EXPECT_EQ(c.substr(0, c.find(" instructions")), counts(plain.err).substr(0, counts(plain.err).find(" instructions")));
  EXPECT_EQ(slurp(dir / "a.vcd"), slurp(dir / "b.vcd"));
  EXPECT_EQ(slurp(dir / "c1"), slurp(dir / "c2"));
  EXPECT_FALSE(slurp(dir / "c1").empty());
}

}  // namespace
