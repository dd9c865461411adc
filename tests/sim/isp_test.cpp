// The simulated boot loader: the ISP protocol line by line (the Board API),
// and end to end, lpc21isp (through the project's flash script, as
// `make flash PORT=...` runs it) programming `lpc2103-sim --isp LINK
// --flash FILE`, whose flash then runs on its own; the pty link of
// --console pty:LINK.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "board/board.h"
#include "common/host_programs.h"
#include "isp/isp_boot_loader.h"
#include "file_text.h"

namespace {

namespace fs = std::filesystem;
using sim::isp::IspBootLoader;

using test_files::slurp;

int sh(const std::string& cmd) {
  const int status = std::system(host_programs::bounded(cmd).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One UU-encoded line of the ISP protocol, with its CR LF.
std::string uu_line(const std::uint8_t* p, unsigned n) {
  auto ch = [](unsigned v) { return v == 0 ? '`' : static_cast<char>(0x20 + (v & 0x3F)); };
  std::string s(1, ch(n));
  for (unsigned i = 0; i < n; i += 3) {
    const unsigned a = p[i], b = i + 1 < n ? p[i + 1] : 0, c = i + 2 < n ? p[i + 2] : 0;
    s += ch(a >> 2);
    s += ch(((a << 4) | (b >> 4)) & 0x3F);
    s += ch(((b << 2) | (c >> 6)) & 0x3F);
    s += ch(c & 0x3F);
  }
  return s + "\r\n";
}

// ---- The protocol -----------------------------------------------------------

class Isp : public ::testing::Test {
 protected:
  sim::Board board;
  std::string out;
  IspBootLoader loader{board, [this](std::string_view b) { out.append(b); }};

  // Sends `text` and returns what came back.
  std::string say(const std::string& text) {
    out.clear();
    loader.receive(text);
    return out;
  }
  void synchronise() {
    ASSERT_EQ(say("?"), "Synchronized\r\n");
    ASSERT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
    ASSERT_EQ(say("20000\r\n"), "20000\r\nOK\r\n");
    ASSERT_EQ(say("A 0\r\n"), "A 0\r\n0\r\n");  // echo off from here
  }
};

TEST_F(Isp, SynchronisesEchoesAndIdentifiesThePart) {
  EXPECT_EQ(say("xyz"), "") << "nothing before the '?'";
  synchronise();
  EXPECT_EQ(say("J\r\n"), "0\r\n327441\r\n");  // 0x0004FF11
  EXPECT_EQ(say("K\r\n"), "0\r\n2\r\n1\r\n");
  EXPECT_EQ(say("Q\r\n"), "1\r\n") << "INVALID_COMMAND";
  EXPECT_EQ(say("A 1\r\n"), "0\r\n");
  EXPECT_EQ(say("J\r\n"), "J\r\n0\r\n327441\r\n") << "echo on again";
}

// A host that never ends its line: the loader keeps at most one line's
// worth, says so once, drops the rest up to the newline and goes on.
TEST_F(Isp, ALineWithoutItsEndIsDroppedAndMemoryStaysBounded) {
  std::ostringstream log;
  board.reporter().set_output(&log);
  synchronise();
  const std::string chunk(1 << 16, 'J');
  for (int i = 0; i < 160; ++i) EXPECT_EQ(say(chunk), "") << "no answer to a part of a line";  // 10 MB
  EXPECT_EQ(say("\r\n"), "") << "the overlong line is dropped, not taken as a command";
  EXPECT_EQ(say("J\r\n"), "0\r\n327441\r\n") << "the next line is read as ever";
  const std::string text = log.str();
  EXPECT_NE(text.find("ISP: a line of more than 256 bytes without its end"), std::string::npos) << text;
  EXPECT_EQ(text.find("ISP", text.find("ISP") + 1), std::string::npos) << "said once";
  // A line of 256 bytes still passes; one more is too long.
  EXPECT_EQ(say("J" + std::string(255, ' ') + "\r\n"), "0\r\n327441\r\n");
  EXPECT_EQ(say("J" + std::string(256, ' ') + "\r\n"), "");
}

TEST_F(Isp, WrittenRamWaitsForItsChecksumAndABadOneIsSentAgain) {
  synchronise();
  const std::uint8_t hell[4] = {'H', 'e', 'l', 'l'};
  const std::string line = uu_line(hell, 4);
  const std::string sum = std::to_string('H' + 'e' + 'l' + 'l');
  EXPECT_EQ(say("W 1073742336 4\r\n"), "0\r\n");
  EXPECT_EQ(say(line), "");
  EXPECT_EQ(say("999\r\n"), "RESEND\r\n") << "wrong checksum";
  EXPECT_EQ(board.read32(0x40000200), 0u) << "nothing stored before a good checksum";
  EXPECT_EQ(say(line), "");
  EXPECT_EQ(say(sum + "\r\n"), "OK\r\n");
  EXPECT_EQ(board.read_string(0x40000200, 4), "Hell");
  EXPECT_EQ(say("J\r\n"), "0\r\n327441\r\n") << "back to commands";
}

TEST_F(Isp, CommandsCheckTheirConditions) {
  synchronise();
  struct Case {
    const char* command;
    const char* reply;
  } cases[] = {
      {"E 0 0", "15"},  // CMD_LOCKED before unlock
      {"C 0 1073742336 256", "15"},
      {"G 0 A", "15"},
      {"U 12345", "16"},  // INVALID_CODE
      {"U 23130", "0"},
      {"P 3 1", "7"},  // INVALID_SECTOR
      {"P 0 8", "7"},
      {"E 1 1", "9"},  // not prepared
      {"C 0 1073742336 256", "9"},
      {"P 0 1", "0"},
      {"C 0 1073742337 256", "2"},      // SRC_ADDR_ERROR
      {"C 16 1073742336 256", "3"},     // DST_ADDR_ERROR
      {"C 0 1073742336 100", "6"},      // COUNT_ERROR
      {"C 0 1073741824 256", "4"},      // below the boot loader's RAM
      {"C 32768 1073742336 256", "5"},  // past the flash
      {"W 1073742338 4", "13"},         // ADDR_ERROR
      {"W 1073741824 4", "14"},         // the boot loader's own RAM
      {"W 1073742336 3", "6"},
      {"G 0 X", "12"},  // PARAM_ERROR
      {"G 2 A", "13"},
      {"I 0 0", "0"},  // erased flash is blank
      {"M 1073742336 1073742336 8", "0"},
      {"B 38400 1", "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(say(std::string(c.command) + "\r\n"), std::string(c.reply) + "\r\n") << c.command;
}

TEST_F(Isp, ProgramsFlashReadsItBackAndGoes) {
  synchronise();
  // 256 bytes 0..255 into RAM at 0x40000200, in 45-byte UU lines.
  std::vector<std::uint8_t> data(256);
  for (unsigned i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(say("W 1073742336 256\r\n"), "0\r\n");
  unsigned sum = 0;
  for (unsigned off = 0; off < 256; off += 45) {
    const unsigned n = std::min(45u, 256 - off);
    EXPECT_EQ(say(uu_line(data.data() + off, n)), "");
  }
  for (auto b : data) sum += b;
  ASSERT_EQ(say(std::to_string(sum) + "\r\n"), "OK\r\n");
  EXPECT_EQ(board.read32(0x40000204), 0x07060504u);

  ASSERT_EQ(say("U 23130\r\n"), "0\r\n");
  ASSERT_EQ(say("P 1 1\r\n"), "0\r\n");
  ASSERT_EQ(say("E 1 1\r\n"), "0\r\n");
  ASSERT_EQ(say("C 4096 1073742336 256\r\n"), "9\r\n") << "the erase used the preparation up";
  ASSERT_EQ(say("P 1 1\r\n"), "0\r\n");
  ASSERT_EQ(say("C 4096 1073742336 256\r\n"), "0\r\n");
  EXPECT_EQ(board.flash()[4096 + 200], 200);
  EXPECT_EQ(say("I 1 1\r\n"), "8\r\n4096\r\n50462976\r\n") << "first word not blank: 0x03020100";
  EXPECT_EQ(say("M 4096 1073742336 256\r\n"), "0\r\n");
  EXPECT_EQ(say("M 4096 1073742340 8\r\n"), "10\r\n0\r\n");

  // Read back through R: the same UU lines and the checksum.
  std::string expected = "0\r\n";
  for (unsigned off = 0; off < 256; off += 45) expected += uu_line(data.data() + off, std::min(45u, 256 - off));
  expected += std::to_string(sum) + "\r\n";
  EXPECT_EQ(say("R 4096 256\r\n"), expected);
  EXPECT_EQ(say("OK\r\n"), "");

  EXPECT_FALSE(loader.go());
  EXPECT_EQ(say("G 4096 A\r\n"), "0\r\n");
  ASSERT_TRUE(loader.go());
  EXPECT_EQ(loader.go()->address, 4096u);
  EXPECT_FALSE(loader.go()->thumb);
  EXPECT_EQ(say("J\r\n"), "") << "the program has the line";
}

TEST(ValidUserCode, TheVectorsAddUpToZero) {
  std::vector<std::uint8_t> flash(32768, 0xFF);
  EXPECT_FALSE(sim::isp::valid_user_code(flash));
  const std::uint32_t words[8] = {0xE59FF018, 0xE59FF018, 0xE59FF018, 0xE59FF018,
                                  0xE59FF018, 0,          0xE51FFFF0, 0xE59FF018};
  std::memcpy(flash.data(), words, sizeof words);
  const std::uint32_t sum = sim::isp::vector_checksum(flash);
  std::memcpy(flash.data() + 0x14, &sum, 4);
  EXPECT_TRUE(sim::isp::valid_user_code(flash));
  flash[0] ^= 1;
  EXPECT_FALSE(sim::isp::valid_user_code(flash));
}

// ---- End to end ---------------------------------------------------------------

class IspEndToEnd : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lpc2103-isp-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Starts the simulator in the background; waits (a bounded time) for the
  // link to appear.
  std::unique_ptr<host_programs::Child> start(const std::string& args, const fs::path& link) {
    auto sim = std::make_unique<host_programs::Child>(std::string(LPC2103_SIM_PATH) + " " + args + " </dev/null >" +
                                                      (dir / "sim.out").string() + " 2>" + (dir / "sim.err").string());
    sim->wait_until([&] { return fs::is_symlink(link); }, std::chrono::seconds(10));
    return sim;
  }
  // Its exit status; -1 (and a failure) when it did not end in time.
  int finish(host_programs::Child& sim) {
    const auto status = sim.wait_for(host_programs::kChildPatience);
    if (!status) ADD_FAILURE() << "the simulator did not end: " << slurp(dir / "sim.err");
    return status.value_or(-1);
  }
};

TEST_F(IspEndToEnd, Lpc21ispProgramsTheSimulatedChipAndTheFlashRunsAfterwards) {
  REQUIRE_PROGRAM("lpc21isp");
  const fs::path link = dir / "isp", flash = dir / "flash.bin";
  const auto sim = start("--isp " + link.string() + " --flash " + flash.string() + " --time 50ms", link);
  ASSERT_TRUE(fs::is_symlink(link)) << slurp(dir / "sim.err");
  const std::string hex = std::string(ASSERTPIN_ELF).substr(0, std::string(ASSERTPIN_ELF).size() - 4) + ".hex";
  const int flashed =
      sh("timeout 120 cmake -DHEX=" + hex + " -DPORT=" + link.string() +
         " -P " LIBARM7_SOURCE_DIR "/cmake/libarm7_flash.cmake >" + (dir / "flash.log").string() + " 2>&1");
  const std::string log = slurp(dir / "flash.log");
  // (On a failure the simulator, still waiting for its host, is killed as
  // the test ends.)
  ASSERT_EQ(flashed, 0) << log;
  EXPECT_NE(log.find("LPC2103"), std::string::npos) << log;
  EXPECT_NE(log.find("Download Finished"), std::string::npos) << log;
  // A pseudo-terminal has no DTR/RTS: the script leaves reset control off.
  EXPECT_NE(log.find("no reset control"), std::string::npos) << log;
  EXPECT_EQ(log.find("ioctl"), std::string::npos) << log;
  ASSERT_EQ(finish(*sim), 0) << slurp(dir / "sim.err");
  EXPECT_NE(slurp(dir / "sim.err").find("boot loader: go to 0x0"), std::string::npos) << slurp(dir / "sim.err");
  EXPECT_FALSE(fs::exists(link)) << "the link goes with the simulator";

  // The flash file holds the program with its vector checksum filled in.
  const std::string bytes = slurp(flash);
  ASSERT_EQ(bytes.size(), 32768u);
  EXPECT_TRUE(sim::isp::valid_user_code(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));

  // A run of the simulator with only the flash runs the program.
  const fs::path console = dir / "console.txt";
  ASSERT_EQ(sh(std::string(LPC2103_SIM_PATH) + " --strict --flash " + flash.string() +
               " --time 30ms --console file:" + console.string() + " </dev/null >/dev/null 2>&1"),
            0);
  EXPECT_EQ(slurp(console), "\nbeginning of program");
}

TEST_F(IspEndToEnd, FlashWithoutValidUserCodeIsRefusedWithAMessage) {
  std::ofstream(dir / "blank.bin", std::ios::binary) << std::string(32768, '\xFF');
  EXPECT_EQ(sh(std::string(LPC2103_SIM_PATH) + " --flash " + (dir / "blank.bin").string() +
               " --time 1ms >/dev/null 2>" + (dir / "err").string()),
            1);
  EXPECT_NE(slurp(dir / "err").find("holds no valid user code"), std::string::npos) << slurp(dir / "err");
}

TEST_F(IspEndToEnd, ConsolePtyLinkPointsAtThePtyAndGoesAtTheEnd) {
  const fs::path link = dir / "console";
  // A run that goes on until the test has seen the link and ends it (Ctrl-C
  // ends a run with status 0): however fast the engine, the link is there
  // to be seen.
  const auto sim = start(std::string(ASSERTPIN_ELF) + " --console pty:" + link.string() + " --time 1000s", link);
  ASSERT_TRUE(fs::is_symlink(link)) << slurp(dir / "sim.err");
  EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);
  sim->signal(SIGINT);
  EXPECT_EQ(finish(*sim), 0);
  EXPECT_FALSE(fs::exists(link));
  // What is there already is the user's: a file, a link, a dangling link
  // (as one to a pty that has gone) are never replaced.
  auto refused = [&] {
    EXPECT_EQ(sh(std::string(LPC2103_SIM_PATH) + " " ASSERTPIN_ELF " --console pty:" + link.string() +
                 " --time 1ms >/dev/null 2>" + (dir / "err").string()),
              1);
    EXPECT_NE(slurp(dir / "err").find(link.string() + " exists"), std::string::npos) << slurp(dir / "err");
    EXPECT_NE(slurp(dir / "err").find("not replaced"), std::string::npos) << slurp(dir / "err");
  };
  std::ofstream(link) << "keep";
  refused();
  EXPECT_EQ(slurp(link), "keep");
  fs::remove(link);
  std::ofstream(dir / "mine") << "mine";
  fs::create_symlink(dir / "mine", link);
  refused();
  EXPECT_EQ(fs::read_symlink(link), dir / "mine");
  fs::remove(link);
  fs::create_symlink("/dev/pts/gone", link);
  refused();
  EXPECT_EQ(fs::read_symlink(link), "/dev/pts/gone");
}

}  // namespace
