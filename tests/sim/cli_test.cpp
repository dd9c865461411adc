// lpc2103-sim as a user meets it: its error exits, and the VCD it writes.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "common/host_programs.h"
#include "file_text.h"
#include "scratch_dir.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;

using Result = test_files::SimRun;

using test_files::slurp;

class CliTest : public test_files::ScratchDirTest {
 protected:
  Result run(const std::string& args) { return test_files::run_simulator(args, dir); }
  fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// A minimal 32-bit little-endian ARM executable with one load segment.
std::string tiny_elf(std::uint32_t paddr, std::uint8_t elf_class = 1, std::uint16_t machine = 40) {
  std::string b(52 + 32 + 4, '\0');
  auto put16 = [&](std::size_t o, std::uint16_t v) {
    b[o] = char(v);
    b[o + 1] = char(v >> 8);
  };
  auto put32 = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = char(v >> (8 * i));
  };
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = char(elf_class);
  b[5] = 1;
  b[6] = 1;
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
      {(dir / "missing.elf").string(), 1, "cannot open image"},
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
      {good + " --wiring " + (dir / "missing.json").string(), 1, "cannot open wiring file"},
      {good + " --wiring " +
           write_file("bad.json", R"([{"part": "pulse", "pin": "L4", "high": "1ms", "low": "1x"}])").string(),
       1, "bad.json: entry 1: pulse: key 'low': '1x' is not a time"},
      // Numbers of any length: refused as too long, never an abort.
      {good + " --time 9300000s", 2, "time '9300000s' is too long (at most 9223372 s)"},
      {good + " --time " + std::string(6000, '1') + "s", 2, "is too long"},
      {good + " --part pulse:pin=L4,low=1ms,high=" + std::string(6000, '2') + "us", 1,
       "--part pulse: key 'high': time '222"},
      {good + " --wiring " + write_file("big.json", "1e400").string(), 1,
       "big.json: line 1: the number 1e400 is out of range"},
      {good + " --wiring " + write_file("r.json", R"([{"part":"rc","pin":"L9","r":1e309,"c":"10n"}])").string(), 1,
       "r.json: line 1: the number 1e309 is out of range"},
      {good + " --wiring " + write_file("twice.json", R"([{"part":"pulse","pin":"L4","pin":"L5"}])").string(), 1,
       "twice.json: entry 1: pulse: key 'pin': given twice"},
      {good + " --wiring " +
           write_file("count.json", R"([{"part":"pulse","pin":"L4","high":"1ms","low":"1ms",
         "count":123456789012345678901234567890}])")
               .string(),
       1, "key 'count': integer '123456789012345678901234567890' is too large"},
      // The console drives RXD0: an analog source there is refused as a pulse is.
      {good + " --part analog:pin=RXD0,volts=1", 1,
       "--part analog: key 'pin': P0.1 (RXD0) is already driven push-pull by console"},
      {good + " --part uart:rx=TXD0,log=/nonexistent-dir/u.log", 1,
       "lpc2103-sim: --part uart: key 'log': /nonexistent-dir/u.log: cannot create"},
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

// A part's small log on a destination that takes nothing: found with its
// first byte (the program's banner), not when the run of ten seconds ends.
TEST_F(CliTest, AWriteErrorOfASmallPartOutputStopsTheRunAtOnce) {
  const Result r = run(std::string(ASSERTPIN_ELF) + " --time 10s --console none --part uart:rx=TXD0,log=/dev/full");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("/dev/full: cannot write uart log: No space left on device; the run stopped at 0.00"),
            std::string::npos)
      << r.err;
  // The banner's first byte leaves UART0 within milliseconds.
  EXPECT_NE(r.err.find("lpc2103-sim: 0.00"), std::string::npos) << r.err;
}

TEST_F(CliTest, PartsFromTheCommandLineAndAWiringFileRunAndReportInTheSummary) {
  const fs::path wiring = write_file(
      "w.json", R"([{"part": "pulse", "pin": "L5", "high": "100us", "low": "100us", "count": 7, "name": "clock"}])");
  const Result r = run(std::string(ASSERTPIN_ELF) + " --time 5ms --console file:" + (dir / "con").string() +
                       " --pins L4,L5 --part pulse:pin=L4,high=150us,low=350us --wiring " + wiring.string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("  pulse on P0.20 (L4): pulses 10\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  clock on P0.29 (L5): pulses 7\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("L4: 21 edges, high 30.0 %"), std::string::npos) << r.err;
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
    const Result r =
        run(std::string(ASSERTPIN_ELF) + " --time 20.1ms --input-text " + input + (with_vcd ? " --vcd " + vcd : ""));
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
  const Result r1 = run(std::string(ASSERTPIN_ELF) + " --time 30ms --console file:" + (dir / "con").string() +
                        " --pins 9,TXD0 --vcd-timescale 1ns --vcd " + a);
  ASSERT_EQ(r1.exit_code, 0) << r1.err;
  EXPECT_NE(r1.err.find("0.030000 s simulated"), std::string::npos) << r1.err;
  EXPECT_NE(r1.err.find("cycles"), std::string::npos);
  EXPECT_NE(r1.err.find("real time"), std::string::npos);
  const Result r2 = run(std::string(ASSERTPIN_ELF) + " --time 30ms --console file:" + (dir / "con").string() +
                        " --pins 9,TXD0 --vcd-timescale 1ns --vcd " + b);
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

// An analog part wired from the command line, read by the program's AD.
TEST_F(CliTest, AnalogPartFromTheCommandLineReachesAD) {
  const std::string elf = std::string(TEST_PROGRAMS_DIR) + "/ad_print.elf";
  const Result r = run(elf + " --time 30ms --strict --part analog:pin=L16,volts=1.65");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("AD0 512\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("analog on P0.22 (L16): volts 1.65 V"), std::string::npos) << r.err;
  const Result bad = run(elf + " --time 30ms --part analog:pin=L16,volts=5");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("must be within 0 and 3.3 V"), std::string::npos) << bad.err;
}

// --flash FILE: the flash persists from one run to the next.
class FlashFileTest : public CliTest {
 protected:
  const std::string counter = std::string(TEST_PROGRAMS_DIR) + "/flash_counter.elf";
  static constexpr std::size_t kFlashBytes = 32 * 1024;
  static constexpr std::size_t kCounterOffset = 0x7000;  // where flash_counter keeps its count
  Result run_counter(const fs::path& flash) {
    return run(counter + " --time 1500ms --strict --flash " + flash.string());
  }
};

TEST_F(FlashFileTest, ProgramCountsItsStartsAcrossRuns) {
  const fs::path flash = dir / "board.flash";
  for (int i = 0; i < 3; ++i) {
    const Result r = run_counter(flash);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("starts before this one: " + std::to_string(i) + "\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out;
    const std::string bytes = slurp(flash);
    ASSERT_EQ(bytes.size(), kFlashBytes);
    EXPECT_EQ(static_cast<unsigned char>(bytes[kCounterOffset]), i + 1);
  }
  // Nothing is left behind beside the file.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().starts_with("board.flash");
  EXPECT_EQ(files, 1u);
}

TEST_F(FlashFileTest, ImageIsLoadedOverTheFilesContents) {
  std::string bytes(kFlashBytes, '\x5A');  // garbage where the program goes
  bytes.replace(kCounterOffset, 4, std::string("\x29\0\0\0", 4));
  bytes.replace(kCounterOffset + 4, 0x1000 - 4, std::string(0x1000 - 4, '\xFF'));
  const fs::path flash = write_file("board.flash", bytes);
  const Result r = run_counter(flash);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("starts before this one: 41\r\n"), std::string::npos) << r.out;
  const std::string after = slurp(flash);
  ASSERT_EQ(after.size(), kFlashBytes);
  EXPECT_EQ(static_cast<unsigned char>(after[kCounterOffset]), 42);
  EXPECT_EQ(after[0x6FFF], '\x5A') << "flash beyond the image keeps the file's contents";
}

TEST_F(FlashFileTest, FileOfAnotherSizeIsRefusedAndKept) {
  const fs::path flash = write_file("board.flash", std::string(100, '\0'));
  const Result r = run_counter(flash);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not a raw flash image of 32768 bytes (it has 100)"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(flash), std::string(100, '\0'));
}

// Like every output, the flash file is created (as a temporary file beside
// it) before the run, so one that cannot be written is refused up front.
TEST_F(FlashFileTest, FileThatCannotBeWrittenBackIsRefusedBeforeTheRun) {
  const fs::path flash = dir / "no-such-folder" / "board.flash";
  const Result r = run_counter(flash);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot create flash image"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << "the run did not start";
}

// --no-fast-forward runs the plain per-instruction path: the same trace,
// console output and cycle and instruction counts as the default run.
TEST_F(CliTest, NoFastForwardGivesTheSameRun) {
  auto counts = [](const std::string& err) {
    const auto at = err.find("simulated, ");
    return at == std::string::npos ? std::string() : err.substr(at, err.find(" real time") - at);
  };
  const std::string common = std::string(ASSERTPIN_ELF) + " --time 40ms --pins 9,TXD0";
  const Result fast = run(common + " --console file:" + (dir / "c1").string() + " --vcd " + (dir / "a.vcd").string());
  const Result plain =
      run(common + " --no-fast-forward --console file:" + (dir / "c2").string() + " --vcd " + (dir / "b.vcd").string());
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

namespace {

// A small but complete image: the vectors (reset branches to 0x20, the
// others spin), `code` from 0x20, an initialised-data segment, and a symbol
// table, laid out as the linker does. Fields can be broken afterwards.
struct ElfBuilder {
  struct Segment {
    std::uint32_t paddr, vaddr, memsz;
    std::vector<std::uint32_t> words;
  };
  std::vector<Segment> segments;
  // Offsets of the built file's fields, for breaking them.
  std::vector<std::size_t> phdr_offsets;
  std::size_t symtab_shdr = 0;

  static constexpr std::uint32_t kBranchTo0x20 = 0xEA000006;
  static constexpr std::uint32_t kBranchSelf = 0xEAFFFFFE;

  explicit ElfBuilder(std::vector<std::uint32_t> code) {
    std::vector<std::uint32_t> flash(8, kBranchSelf);
    flash[0] = kBranchTo0x20;
    flash.insert(flash.end(), code.begin(), code.end());
    const auto size = static_cast<std::uint32_t>(flash.size() * 4);
    segments.push_back({0, 0, size, flash});
    segments.push_back({size, 0x40000200, 8, {0x11111111, 0x22222222}});  // .data, loaded after the code
  }

  std::string build() {
    std::string b;
    auto put = [&b](const void* p, std::size_t n) { b.append(static_cast<const char*>(p), n); };
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_ARM;
    eh.e_version = EV_CURRENT;
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(segments.size());
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = 3;  // null, .symtab, .strtab
    eh.e_shstrndx = SHN_UNDEF;
    std::size_t data_off = sizeof(Elf32_Ehdr) + segments.size() * sizeof(Elf32_Phdr);
    std::vector<std::size_t> seg_off;
    for (const auto& s : segments) {
      seg_off.push_back(data_off);
      data_off += s.words.size() * 4;
    }
    const char strtab[] = "\0main\0";
    const std::size_t symtab_off = data_off, strtab_off = symtab_off + 2 * sizeof(Elf32_Sym);
    eh.e_shoff = static_cast<Elf32_Off>(strtab_off + sizeof strtab);
    put(&eh, sizeof eh);
    phdr_offsets.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const auto& s = segments[i];
      Elf32_Phdr ph{};
      ph.p_type = PT_LOAD;
      ph.p_offset = static_cast<Elf32_Off>(seg_off[i]);
      ph.p_vaddr = s.vaddr;
      ph.p_paddr = s.paddr;
      ph.p_filesz = static_cast<Elf32_Word>(s.words.size() * 4);
      ph.p_memsz = s.memsz;
      ph.p_flags = PF_R | PF_X;
      phdr_offsets.push_back(b.size());
      put(&ph, sizeof ph);
    }
    for (const auto& s : segments) put(s.words.data(), s.words.size() * 4);
    Elf32_Sym syms[2]{};
    syms[1].st_name = 1;
    syms[1].st_value = 0x20;
    syms[1].st_size = 4;
    syms[1].st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
    syms[1].st_shndx = SHN_ABS;
    put(syms, sizeof syms);
    put(strtab, sizeof strtab);
    Elf32_Shdr sh[3]{};
    sh[1].sh_type = SHT_SYMTAB;
    sh[1].sh_offset = static_cast<Elf32_Off>(symtab_off);
    sh[1].sh_size = sizeof syms;
    sh[1].sh_link = 2;
    sh[1].sh_info = 1;
    sh[1].sh_entsize = sizeof(Elf32_Sym);
    sh[2].sh_type = SHT_STRTAB;
    sh[2].sh_offset = static_cast<Elf32_Off>(strtab_off);
    sh[2].sh_size = sizeof strtab;
    symtab_shdr = b.size() + sizeof(Elf32_Shdr);
    put(sh, sizeof sh);
    return b;
  }
};

template <typename T>
void poke(std::string& b, std::size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

constexpr std::uint32_t kMovR0_1 = 0xE3A00001;        // mov r0, #1
constexpr std::uint32_t kMcrP15Control = 0xEE010F10;  // mcr p15, 0, r0, c1, c0, 0 (MMU on, on a core with one)
constexpr std::uint32_t kMrcP15Id = 0xEE100F10;       // mrc p15, 0, r0, c0, c0, 0

// Runs `cmd` in the background, sends `sig` once `started()` says the run
// is under way, and waits for it to end (at most `patience`).
struct Spawned {
  int exit_code = -1;
  bool timed_out = false;
};
Spawned run_and_signal(const std::string& cmd, const std::function<bool()>& started, int sig,
                       std::chrono::seconds patience) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Spawned r;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool signalled = false;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return r;
    }
    if (!signalled && started()) {
      ::kill(pid, sig);
      signalled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.timed_out = true;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return r;
}

// Each row of issue 11's table of inputs that once went wrong: now a clear
// refusal or the documented behaviour, and never a partial output file.
TEST_F(CliTest, HostileInputsAndFailingOutputsEndCleanly) {
  const std::string sim = LPC2103_SIM_PATH;
  const std::string good = ASSERTPIN_ELF;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto image = [&](const std::string& name, const std::function<void(ElfBuilder&, std::string&)>& brk,
                   std::vector<std::uint32_t> code = {ElfBuilder::kBranchSelf}) {
    ElfBuilder e(std::move(code));
    std::string b = e.build();
    brk(e, b);
    return write_file(name, b).string();
  };
  auto intact = [](ElfBuilder&, std::string&) {};
  const fs::path vcd = dir / "t.vcd", same = dir / "same.out";

  struct Case {
    std::string what, args;
    int code;
    std::string message;                // in stderr
    std::vector<fs::path> not_created;  // must not exist afterwards
    int signal = 0;                     // sent once the run is under way
    std::vector<fs::path> kept = {};    // files of the user's that keep their contents
  };
  // The user's files, each with contents of its own.
  const fs::path prog = write_file("prog.elf", slurp(good)), flash = write_file("b.flash", std::string(32768, 'F'));
  const fs::path wiring = write_file("w.json", "[]"), input = write_file("in.txt", "typed\r");
  const fs::path eeprom = write_file("e.bin", std::string(256, 'E'));
  const fs::path read_only = write_file("ro.flash", std::string(32768, 'R'));
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path dangling = dir / "dangling";
  fs::create_symlink(dir / "missing" / "target.vcd", dangling);
  std::map<fs::path, std::string> before;
  for (const auto& f : {prog, flash, wiring, input, eeprom, read_only}) before[f] = slurp(f);
  const std::string uart_log = " --part uart:rx=TXD0,baud=19200,log=";
  const std::string eeprom_part = " --part i2c-eeprom:sda=L8,scl=L9,file=";
  const Case cases[] = {
      // Every file a run reads or writes is claimed once: a clash of a
      // write with anything else is refused before the run, naming both.
      {"--vcd over the image",
       prog.string() + " --time 10ms --vcd " + prog.string(),
       2,
       "the image ('" + prog.string() + "') and the VCD file ('" + prog.string() + "') name the same file",
       {},
       0,
       {prog}},
      {"a part's log over the VCD",
       good + " --time 10ms --vcd " + vcd.string() + uart_log + vcd.string(),
       2,
       "the VCD file ('" + vcd.string() + "') and the file of --part uart (key 'log')",
       {vcd}},
      {"a part's log over the flash image",
       good + " --time 10ms --flash " + flash.string() + uart_log + flash.string(),
       2,
       "name the same file",
       {},
       0,
       {flash}},
      {"two EEPROMs on one image",
       good + " --time 10ms" + eeprom_part + eeprom.string() + eeprom_part + eeprom.string() + ",addr=0x51",
       2,
       "name the same file",
       {},
       0,
       {eeprom}},
      {"an EEPROM image over the VCD",
       good + " --time 10ms --vcd " + vcd.string() + eeprom_part + vcd.string(),
       2,
       "name the same file",
       {vcd}},
      {"--summary-json over the wiring file",
       good + " --time 10ms --wiring " + wiring.string() + " --summary-json " + wiring.string(),
       2,
       "the run would overwrite a file it reads",
       {},
       0,
       {wiring}},
      {"the console file over --input",
       good + " --time 10ms --input " + input.string() + " --console file:" + input.string(),
       2,
       "the input file ('" + input.string() + "') and the console file",
       {},
       0,
       {input}},
      {"a dangling link as an output",
       good + " --time 10ms --vcd " + dangling.string(),
       1,
       "it is a symbolic link to a missing file",
       {dir / "missing"}},
      {"a read-only flash image",
       good + " --time 10ms --flash " + read_only.string(),
       1,
       "the flash image is read-only for you (mode 0444)",
       {},
       0,
       {read_only}},
      // The command line's own messages say the real reason.
      {"--time= with no value", good + " --time= --console none", 2, "option --time needs a value", {}},
      {"--strict=yes", good + " --time 10ms --strict=yes", 2, "option --strict takes no value ('--strict=yes')", {}},
      {"--no-fast-forward=2",
       good + " --time 10ms --no-fast-forward=2",
       2,
       "option --no-fast-forward takes no value",
       {}},
      {"a directory as the image", "/tmp --time 10ms", 1, "the image is a directory, not a regular file", {}},
      {"a directory as --input", good + " --time 10ms --input /tmp", 1, "the input file is a directory", {}},
      {"/dev/zero as the image", "/dev/zero --time 10ms", 1, "the image is a character device", {}},
      {"/dev/zero as --input", good + " --time 10ms --input /dev/zero", 1, "the input file is a character device", {}},
      {"a FIFO with no writer as the image", fifo.string() + " --time 10ms", 1, "the image is a FIFO", {}},
      {"a FIFO with no writer as --input",
       good + " --time 10ms --input " + fifo.string(),
       1,
       "the input file is a FIFO",
       {}},
      {"the code segment moved away from 0",
       image("moved.elf",
             [](ElfBuilder& e, std::string& b) {
               poke<Elf32_Addr>(b, e.phdr_offsets[0] + offsetof(Elf32_Phdr, p_paddr), 0x100);
             }) +
           " --time 10ms",
       1,
       "no code at the reset vector",
       {}},
      {"overlapping load segments",
       image("overlap.elf",
             [](ElfBuilder& e, std::string& b) {
               poke<Elf32_Addr>(b, e.phdr_offsets[1] + offsetof(Elf32_Phdr, p_paddr), 0x10);
             }) +
           " --time 10ms",
       1,
       "load segments 0 and 1 overlap at 0x00000010",
       {}},
      {"p_memsz 0xFFFFFFFF",
       image("memsz.elf",
             [](ElfBuilder& e, std::string& b) {
               poke<Elf32_Word>(b, e.phdr_offsets[1] + offsetof(Elf32_Phdr, p_memsz), 0xFFFFFFFF);
             }) +
           " --time 10ms",
       1,
       "load segment 1: its memory size 0xFFFFFFFF at address 0x40000200 does not fit",
       {}},
      {"a bad section link",
       image("link.elf",
             [](ElfBuilder& e, std::string& b) {
               poke<Elf32_Word>(b, e.symtab_shdr + offsetof(Elf32_Shdr, sh_link), 7);
             }) +
           " --time 10ms",
       1,
       "symbol table (section 1) links to section 7, which is not a string table",
       {}},
      {"a bad section count",
       image("count.elf",
             [](ElfBuilder&, std::string& b) { poke<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shnum), 300); }) +
           " --time 10ms",
       1,
       "section header table (300 entries",
       {}},
      {"mcr p15 in a program, --strict",
       image("mcr.elf", intact, {kMovR0_1, kMcrP15Control, ElfBuilder::kBranchSelf}) + " --strict --time 10ms",
       0,
       "0.010000 s simulated",
       {}},
      {"mrc p15 in a program, --strict",
       image("mrc.elf", intact, {kMrcP15Id, ElfBuilder::kBranchSelf}) + " --strict --time 10ms",
       0,
       "0.010000 s simulated",
       {}},
      {"SIGTERM to a program that wrote the MMU control register",
       image("mmu.elf", intact, {kMovR0_1, kMcrP15Control, ElfBuilder::kBranchSelf}) + " --vcd " + vcd.string(),
       0,
       "run interrupted (SIGTERM)",
       {},
       SIGTERM},
      {"Ctrl-C to a spinning program",
       image("spin.elf", intact) + " --vcd " + vcd.string(),
       0,
       "run interrupted (Ctrl-C)",
       {},
       SIGINT},
      {"--vcd on /dev/full",
       good + " --time 10ms --vcd /dev/full",
       1,
       "/dev/full: cannot write VCD file: No space left on device",
       {}},
      {"--wav on /dev/full and a --vcd",
       good + " --time 10ms --wav P0.9=/dev/full --vcd " + vcd.string(),
       1,
       "/dev/full: cannot write WAV file",
       {vcd}},
      {"--vcd and --wav naming one file",
       good + " --time 10ms --vcd " + same.string() + " --wav P0.9=" + same.string(),
       2,
       "name the same file",
       {same}},
      {"two --wav naming one file",
       good + " --time 10ms --wav P0.9=" + same.string() + " --wav TXD0=" + (dir / "." / "same.out").string(),
       2,
       "name the same file",
       {same}},
      {"/dev/zero as --wiring",
       good + " --time 10ms --wiring /dev/zero",
       1,
       "the wiring file is a character device",
       {}},
      {"/dev/zero as --flash", good + " --time 10ms --flash /dev/zero", 1, "the flash image is a character device", {}},
      {"--flash and --vcd naming one file",
       good + " --time 10ms --flash " + same.string() + " --vcd " + same.string(),
       2,
       "name the same file",
       {same}},
      {"--vcd ''", good + " --time 10ms --vcd ''", 2, "empty file name given for the VCD file", {}},
      {"--console ''",
       good + " --time 10ms --console ''",
       2,
       "--console: '' is not stdio, pty, pty:LINK, file:PATH or none",
       {}},
      {"--console file:", good + " --time 10ms --console file:", 2, "--console file: needs a file name", {}},
      {"--console ptty (mistyped)",
       good + " --time 10ms --console ptty",
       2,
       "--console: 'ptty' is not stdio, pty, pty:LINK, file:PATH or none",
       {dir / "ptty"}},
      {"--input ''", good + " --time 10ms --input ''", 1, "empty file name given for the input file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ": " + c.args);
    fs::remove(vcd);
    Result r;
    if (c.signal) {
      const fs::path out = dir / "stdout", err = dir / "stderr";
      // The VCD's temporary file appears when the run is set up.
      const std::string cmd = sim + " " + c.args + " </dev/null >" + out.string() + " 2>" + err.string();
      // Under way once the VCD's temporary file (".t.vcd.XXXXXX") exists.
      auto started = [&] {
        for (const auto& e : fs::directory_iterator(dir))
          if (e.path().filename().string().rfind(".t.vcd.", 0) == 0) return true;
        return false;
      };
      const Spawned s = run_and_signal(cmd, started, c.signal, std::chrono::seconds(60));
      ASSERT_FALSE(s.timed_out) << "the run did not stop on the signal";
      r = {s.exit_code, slurp(out), slurp(err)};
      EXPECT_TRUE(fs::exists(vcd)) << "an interrupted run keeps its trace";
    } else {
      r = run(c.args);
    }
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const auto& p : c.not_created) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : c.kept) EXPECT_TRUE(slurp(p) == before[p]) << p << " changed";
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string().rfind(".", 0), 0u) << "temporary file left: " << e.path();
  }
}

}  // namespace

namespace {

// Every option is in the help, each that takes a value with its default;
// --version names the program; --opt=value is the same as --opt value.
TEST_F(CliTest, HelpListsEveryOptionWithItsDefaultAndOptionsTakeEitherForm) {
  const Result help = run("--help");
  ASSERT_EQ(help.exit_code, 0);
  const std::set<std::string> flags = {
      "--help", "--version", "--strict", "--stop-on-fault", "--no-fast-forward", "--allow-faults", "--semihosting"};
  std::set<std::string> seen;
  std::istringstream lines(help.out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("--");
    if (line.rfind("  ", 0) != 0 || at == std::string::npos || at > 5) continue;
    const std::string name = line.substr(at, line.find(' ', at) - at);
    seen.insert(name);
    if (!flags.count(name)) {
      EXPECT_NE(line.find("(default: "), std::string::npos) << line;
    }
  }
  std::istringstream options(
      "--time --vcd --vcd-timescale --pins --wav --console --input --input-text --baud --part --wiring --flash "
      "--summary-json --progress --strict --stop-on-fault --no-fast-forward --version --help --expect-text "
      "--fail-text --allow-faults --scenario --junit --semihosting");
  for (std::string opt; options >> opt;) EXPECT_TRUE(seen.count(opt)) << opt << " missing from the help";
  EXPECT_NE(help.out.find("--console stdio|pty|pty:LINK|file:PATH|none (default: stdio)"), std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("--vcd-timescale auto|1ns|10ns|100ns|1us (default: auto)"), std::string::npos);

  const Result version = run("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("lpc2103-sim ", 0), 0u) << version.out;

  const Result r = run(std::string(ASSERTPIN_ELF) + " --time=5ms --console=file:" + (dir / "con").string() +
                       " --pins=TXD0 --vcd=" + (dir / "t.vcd").string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("0.005000 s simulated"), std::string::npos) << r.err;
  EXPECT_NE(slurp(dir / "t.vcd").find("$var wire 1 ! TXD0 $end"), std::string::npos);
}

// The changes of a VCD as (time in ns, change) pairs.
std::vector<std::pair<std::uint64_t, std::string>> vcd_changes(const std::string& vcd, std::uint64_t ns_per_tick) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  std::istringstream body(vcd.substr(vcd.find("$end", vcd.find("$dumpvars")) + 4));
  std::string line;
  std::uint64_t t = 0;
  while (std::getline(body, line)) {
    if (line.empty()) continue;
    if (line[0] == '#')
      t = std::stoull(line.substr(1)) * ns_per_tick;
    else
      out.emplace_back(t, line);
  }
  return out;
}

// A coarser timescale writes the same changes, each at its time rounded
// down to the unit.
TEST_F(CliTest, VcdTimescaleRoundsEachChangeDown) {
  const std::string common =
      std::string(ASSERTPIN_ELF) + " --time 20ms --pins 9,TXD0 --console file:" + (dir / "con").string();
  ASSERT_EQ(run(common + " --vcd " + (dir / "ns.vcd").string() + " --vcd-timescale 1ns").exit_code, 0);
  const std::string fine = slurp(dir / "ns.vcd");
  const auto reference = vcd_changes(fine, 1);
  ASSERT_GT(reference.size(), 100u);
  for (const auto& [unit, ns] : {std::pair<std::string, std::uint64_t>{"10ns", 10}, {"100ns", 100}, {"1us", 1000}}) {
    SCOPED_TRACE(unit);
    const fs::path p = dir / (unit + ".vcd");
    const Result r = run(common + " --vcd " + p.string() + " --vcd-timescale " + unit);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string coarse = slurp(p);
    EXPECT_NE(coarse.find("$timescale " + unit + " $end"), std::string::npos);
    auto expected = reference;
    for (auto& c : expected) c.first = c.first / ns * ns;
    EXPECT_EQ(vcd_changes(coarse, ns), expected);
    EXPECT_LT(coarse.size(), fine.size());
  }
}

// The coarsest unit at which no two changes at different times share a
// time stamp: the rule of --vcd-timescale auto, applied to a 1 ns trace.
std::uint64_t coarsest_distinct_unit(const std::vector<std::pair<std::uint64_t, std::string>>& changes) {
  for (const std::uint64_t unit : {1000u, 100u, 10u}) {
    bool distinct = true;
    for (std::size_t i = 1; i < changes.size() && distinct; ++i)
      distinct = changes[i].first == changes[i - 1].first || changes[i].first / unit != changes[i - 1].first / unit;
    if (distinct) return unit;
  }
  return 1;
}

struct AutoTimescaleCase {
  const char* name;
  std::string args;
  const char* unit;  // from the changes' spacing, worked out by hand
  std::uint64_t ns;
};

class VcdAutoTimescale : public CliTest, public ::testing::WithParamInterface<AutoTimescaleCase> {};

// By default a trace takes the coarsest unit that keeps every change at a
// time stamp of its own: 1 us for a console line (52 us bits), finer for
// faster edges. The changes are those of the 1 ns trace, rounded to it.
TEST_P(VcdAutoTimescale, TakesTheCoarsestUnitThatKeepsEveryChangeApart) {
  const std::string common = std::string(ASSERTPIN_ELF) + " --time 12ms --console file:" + (dir / "con").string() +
                             " " + GetParam().args + " --vcd ";
  ASSERT_EQ(run(common + (dir / "ns.vcd").string() + " --vcd-timescale 1ns").exit_code, 0);
  const Result r = run(common + (dir / "auto.vcd").string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto reference = vcd_changes(slurp(dir / "ns.vcd"), 1);
  ASSERT_GT(reference.size(), 10u);
  EXPECT_EQ(coarsest_distinct_unit(reference), GetParam().ns) << "the hand-worked unit";
  const std::string vcd = slurp(dir / "auto.vcd");
  EXPECT_NE(vcd.find(std::string("$timescale ") + GetParam().unit + " $end"), std::string::npos) << vcd.substr(0, 200);
  auto expected = reference;
  for (auto& c : expected) c.first = c.first / GetParam().ns * GetParam().ns;
  EXPECT_EQ(vcd_changes(vcd, GetParam().ns), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, VcdAutoTimescale,
    ::testing::Values(
        // The banner at 19200 baud: bit edges 52 us apart.
        AutoTimescaleCase{"ConsoleLine", "--pins TXD0", "1us", 1000},
        // Edges at 150 ns steps: 0, 150, 300 ns fall into 100 ns stamps 0, 1, 3.
        AutoTimescaleCase{"Pulses150ns", "--pins L4 --part pulse:pin=L4,high=150ns,low=150ns", "100ns", 100},
        // 50 ns high, 70 ns low: 50 and 120 ns share the 100 ns stamp 1.
        AutoTimescaleCase{"Pulses50ns", "--pins L4 --part pulse:pin=L4,high=50ns,low=70ns", "10ns", 10},
        // 5 ns high, 7 ns low: 12 and 17 ns share the 10 ns stamp 1.
        AutoTimescaleCase{"Pulses5ns", "--pins L4 --part pulse:pin=L4,high=5ns,low=7ns,count=100", "1ns", 1}),
    [](const ::testing::TestParamInfo<AutoTimescaleCase>& info) { return std::string(info.param.name); });

// A logical pin traced by that name: the VCD's wire is called as --pins
// gave it, so a decoder finds it by the name the user knows.
TEST_F(CliTest, VcdNamesATracedLogicalPinAsGiven) {
  const fs::path vcd = dir / "t.vcd";
  const Result r = run(std::string(ASSERTPIN_ELF) + " --time 2ms --console file:" + (dir / "con").string() +
                       " --pins L3,TXD0,P0.9 --vcd " + vcd.string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = slurp(vcd);
  EXPECT_NE(text.find("$var wire 1 ! L3 $end"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("$var wire 1 \" TXD0 $end"), std::string::npos);
  EXPECT_NE(text.find("$var wire 1 # P0.9 $end"), std::string::npos);
}

// --summary-json: the exit summary for scripts, with the nets, the parts
// and the faults.
TEST_F(CliTest, SummaryJsonHoldsTimesCountsNetsPartsAndFaults) {
  const fs::path json_path = dir / "summary.json";
  const Result r = run(std::string(ASSERTPIN_ELF) + " --time 30ms --console file:" + (dir / "con").string() +
                       " --pins 9,L4 --part pulse:pin=L4,high=150us,low=350us --summary-json " + json_path.string());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto j = nlohmann::json::parse(slurp(json_path));
  EXPECT_EQ(j["end"], "time limit");
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_NEAR(j["simulated_seconds"].get<double>(), 0.030, 1e-6);
  EXPECT_GT(j["cycles"].get<std::uint64_t>(), 0u);
  EXPECT_GT(j["instructions"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(j["faults"]["count"], 0);
  std::map<std::string, nlohmann::json> parts;
  for (const auto& p : j["parts"]) parts[p["kind"].get<std::string>()] = p;
  ASSERT_TRUE(parts.count("pulse")) << j.dump();
  EXPECT_EQ(parts["pulse"]["figures"]["pulses"], 60);
  EXPECT_NE(parts["pulse"]["summary"].get<std::string>().find("pulses 60"), std::string::npos);
  std::map<std::string, nlohmann::json> nets;
  for (const auto& n : j["nets"]) nets[n["name"].get<std::string>()] = n;
  ASSERT_TRUE(nets.count("L4")) << j.dump() << " (the name --pins gave)";
  EXPECT_EQ(nets["L4"]["edges"], 121);
  EXPECT_NEAR(nets["L4"]["high_share"].get<double>(), 0.30, 0.01);

  // A program that meets an undefined (coprocessor) instruction.
  ElfBuilder e({kMovR0_1, kMcrP15Control, ElfBuilder::kBranchSelf});
  const fs::path image = write_file("mcr.elf", e.build());
  const Result f = run(image.string() + " --time 1ms --summary-json " + json_path.string());
  ASSERT_EQ(f.exit_code, 0) << f.err;
  const auto jf = nlohmann::json::parse(slurp(json_path));
  EXPECT_EQ(jf["faults"]["count"], 1);
  ASSERT_EQ(jf["faults"]["list"].size(), 1u);
  EXPECT_EQ(jf["faults"]["list"][0]["kind"], "undefined instruction");
  EXPECT_EQ(jf["faults"]["list"][0]["address"], 0x24);
  EXPECT_EQ(jf["faults"]["list"][0]["lr"], 0x28);
}

// A console on a terminal's standard input and output: raw during the run
// (no line editing, no echo, CR kept; Ctrl-C still signals), and the mode
// as it was afterwards, whether the run ends on one Ctrl-C (with its
// summary) or at once on a second signal.
TEST_F(CliTest, AStdioConsoleOnATerminalIsRawDuringTheRunAndRestoredAfter) {
  for (int signals : {1, 2}) {
    SCOPED_TRACE(std::to_string(signals) + " Ctrl-C");
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    const std::string err = (dir / "stderr").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(master);
      ::dup2(slave, STDIN_FILENO);
      ::dup2(slave, STDOUT_FILENO);
      ::close(slave);
      const std::string cmd = std::string("exec ") + LPC2103_SIM_PATH + " " + ASSERTPIN_ELF + " --pins 9 2>" + err;
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Under way once the banner arrives.
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "no console output";
    char buf[256];
    (void)!::read(master, buf, sizeof buf);
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_FALSE(during.c_iflag & ICRNL);
    EXPECT_TRUE(during.c_lflag & ISIG);
    if (signals == 1) {
      ::kill(pid, SIGINT);
    } else {
      // Two signals that the run sees one after the other (two of one
      // kind could merge into one while pending): the second ends it.
      ::kill(pid, SIGSTOP);
      ::kill(pid, SIGINT);
      ::kill(pid, SIGTERM);
      ::kill(pid, SIGCONT);
    }
    const auto ended = host_programs::wait_for_status(pid, host_programs::kChildPatience);
    ASSERT_TRUE(ended) << "the run did not end after the signal";
    const int status = *ended;
    EXPECT_TRUE(WIFEXITED(status));
    if (signals == 1)
      EXPECT_EQ(WEXITSTATUS(status), 0);
    else
      EXPECT_TRUE(WEXITSTATUS(status) == 128 + SIGINT || WEXITSTATUS(status) == 128 + SIGTERM) << WEXITSTATUS(status);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    if (signals == 1) {
      EXPECT_NE(slurp(err).find("run interrupted (Ctrl-C)"), std::string::npos) << slurp(err);
    }
    ::close(master);
    ::close(slave);
  }
}

}  // namespace

namespace {

// An image that a run reads and writes back (the flash, an EEPROM's file)
// is locked for the run: a second run at the same time refuses it, saying
// why, and the image keeps what the first run gives it.
TEST_F(CliTest, APersistentImageIsLockedForTheRun) {
  const fs::path flash = write_file("b.flash", std::string(32768, '\xFF'));
  const fs::path eeprom = write_file("e.bin", std::string(256, '\xFF'));
  const std::string args = std::string(ASSERTPIN_ELF) + " --time 10ms --console none";
  for (const auto& [image, option] : {std::pair{flash, " --flash " + flash.string()},
                                      std::pair{eeprom, " --part i2c-eeprom:sda=L8,scl=L9,file=" + eeprom.string()}}) {
    SCOPED_TRACE(option);
    // Another run holds it: the lock a run takes.
    const int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Result refused = run(args + option);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("is in use by another run of the simulator"), std::string::npos) << refused.err;
    ::close(fd);
    const Result after = run(args + option);
    EXPECT_EQ(after.exit_code, 0) << after.err;
  }
}

// An image the user may not write is refused before the run, as an editor
// refuses it: for an unprivileged user a file of root's, mode 0644.
TEST_F(CliTest, AnImageTheUserCannotWriteIsRefused) {
  if (::geteuid() != 0 || std::system("command -v runuser >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs root and runuser to run as another user";
  const fs::path flash = write_file("b.flash", std::string(32768, 'F'));
  fs::permissions(dir, fs::perms::all);  // the other user may look in the folder
  const std::string cmd = "runuser -u nobody -- " + std::string(LPC2103_SIM_PATH) + " " + ASSERTPIN_ELF +
                          " --time 10ms --console none --flash " + flash.string() + " </dev/null >/dev/null 2>" +
                          (dir / "err").string();
  EXPECT_EQ(test_files::exit_status_of(std::system(cmd.c_str())), 1);
  EXPECT_NE(slurp(dir / "err").find("the flash image is read-only for you (mode 0644)"), std::string::npos)
      << slurp(dir / "err");
  EXPECT_EQ(slurp(flash), std::string(32768, 'F'));
}

// Over the user's file size limit (ulimit -f) a trace meets a write error
// (SIGXFSZ is ignored): the run stops with the message, and neither the
// trace nor its temporary file is left.
TEST_F(CliTest, AFileSizeLimitIsAWriteErrorThatKeepsNothing) {
  const fs::path vcd = dir / "t.vcd", err = dir / "err";
  const std::string cmd = "ulimit -f 100; exec " + std::string(LPC2103_SIM_PATH) + " " + ASSERTPIN_ELF +
                          " --time 20s --console none --pins 9 --vcd " + vcd.string() + " </dev/null >/dev/null 2>" +
                          err.string();
  EXPECT_EQ(test_files::exit_status_of(std::system(cmd.c_str())), 1) << slurp(err);
  EXPECT_NE(slurp(err).find("t.vcd: cannot write VCD file: File too large"), std::string::npos) << slurp(err);
  EXPECT_FALSE(fs::exists(vcd));
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind(".", 0), 0u) << "temporary file left: " << e.path();
}

// Unicorn reserves 1 GiB for its translator in uc_open and, denied it, would
// print its own line and exit; the simulator finds that out first and says
// so with its prefix, before any output is made.
TEST_F(CliTest, AnAddressSpaceLimitBelowTheTranslatorsBufferIsAClearError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under the limit";
#endif
  constexpr long kLimitKiB = 900000;  // below 1 GiB, above what the rest of the simulator maps
  const fs::path vcd = dir / "t.vcd", out = dir / "out", err = dir / "err";
  const auto run = [&](const std::string& core_option) {
    const std::string cmd = "ulimit -v " + std::to_string(kLimitKiB) + "; exec " + std::string(LPC2103_SIM_PATH) + " " +
                            ASSERTPIN_ELF + core_option + " --time 1ms --vcd " + vcd.string() + " </dev/null >" +
                            out.string() + " 2>" + err.string();
    return test_files::exit_status_of(std::system(host_programs::bounded(cmd).c_str()));
  };
  const int status = run(" --core unicorn");
  const std::string e = slurp(err);
  EXPECT_EQ(status, 1) << e;
  EXPECT_EQ(e.rfind("lpc2103-sim: ", 0), 0u) << e;
  EXPECT_NE(e.find("address space that Unicorn's translator needs"), std::string::npos) << e;
  EXPECT_EQ(e.find("Could not allocate"), std::string::npos) << e;
  EXPECT_EQ(slurp(out), "");
  EXPECT_FALSE(fs::exists(vcd));
  // Our own engine, the default, needs no such buffer: the same run works under the limit.
  for (const char* core_option : {"", " --core arm"}) {
    fs::remove(vcd);
    EXPECT_EQ(run(core_option), 0) << "'" << core_option << "': " << slurp(err);
    EXPECT_TRUE(fs::exists(vcd)) << "'" << core_option << "'";
  }
}

}  // namespace
