// A user program in a folder of its own, built as README.md shows (the
// four-line CMakeLists.txt and a five-line main.cpp), runs in the
// simulator; one that does not fit is refused by the link with a clear
// message.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_text.h"

namespace {

namespace fs = std::filesystem;

// ${LIBARM7_PATH} is left for CMake to expand, so whoever configures with this text has to supply
// the variable; build() does it with a -D option.
const char* kCMakeLists =
    "cmake_minimum_required(VERSION 3.25)\n"
    "include(${LIBARM7_PATH}/cmake/libarm7_import.cmake)   # sets the toolchain: before project()\n"
    "project(myprog C CXX ASM)\n"
    "libarm7_add_program(myprog main.cpp)                  # more sources may follow\n";

// main() never returns, so a run of this program ends only by the simulator's --time. The 440 is
// the tone in Hz that the first test looks for on P0.9, in the run's summary.
const char* kMain =
    "#include \"kx_hwlib.h\"\n"
    "int main(void) {\n"
    "    init_kalvex();\n"
    "    for (;;) FREQOUT(0, 1000, 440, 0);\n"
    "}\n";

using test_files::slurp;

// Returns the exit status of cmd, or -1 when system() does not report a normal exit, so that a
// command killed by a signal cannot pass for a 0. cmd goes to the shell as it stands; arguments
// with spaces must bring their own quotes.
int sh(const std::string& cmd, const fs::path& log) {
  const int status = std::system((cmd + " >" + log.string() + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test a folder of its own holding the CMakeLists.txt but no main.cpp: a test has to
// write that before it calls build().
class UserProgram : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the test's name keeps
    // apart the tests of one process.
    dir = fs::temp_directory_path() / ("libarm7-user-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind under the same name would bring its old CMake cache and build outputs
    // into this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "CMakeLists.txt") << kCMakeLists;
  }
  void TearDown() override { fs::remove_all(dir); }
  int build(const fs::path& log) {
    // Because of the &&, a failed configure skips the build and its status is the one returned.
    return sh("cmake -S " + dir.string() + " -B " + (dir / "build").string() + " -DLIBARM7_PATH=" LIBARM7_SOURCE_DIR +
                  " && cmake --build " + (dir / "build").string(),
              log);
  }
};

TEST_F(UserProgram, BuildsFromItsOwnFolderAndRunsInTheSimulator) {
  std::ofstream(dir / "main.cpp") << kMain;
  ASSERT_EQ(build(dir / "build.log"), 0) << slurp(dir / "build.log");
  const fs::path out = dir / "build";
  // EXPECT rather than ASSERT, so one missing output does not hide the others; the extension
  // printed tells which it was.
  for (const char* ext : {".elf", ".hex", ".bin", ".map", ".size.txt"})
    EXPECT_TRUE(fs::exists(out / (std::string("myprog") + ext))) << ext;
  // 32768 and 8192 are the 32 KB of flash and 8 KB of RAM in bytes (32 * 1024 and 8 * 1024), the
  // same limits the link enforces in the test below.
  const std::string size = slurp(out / "myprog.size.txt");
  EXPECT_NE(size.find("32768"), std::string::npos) << size;  // used against the budget
  EXPECT_NE(size.find("8192"), std::string::npos) << size;

  const fs::path wav = dir / "tone.wav";
  // The 400 ms set here are also the 0.4 s that the WAV length is checked against below, so the
  // two must change together. Input comes from /dev/null to keep the run off the test's own
  // terminal.
  const int code = sh(std::string(LPC2103_SIM_PATH) + " " + (out / "myprog.elf").string() +
                          " --time 400ms --strict --console file:" + (dir / "console.txt").string() +
                          " --pins P0.9 --wav P0.9=" + wav.string() + " </dev/null",
                      dir / "run.log");
  const std::string run = slurp(dir / "run.log");
  ASSERT_EQ(code, 0) << run;
  // The summary's tone: 621095 / (621095 / 440) = 440.18 Hz, within 0.1 %.
  const auto at = run.find("tone ");
  ASSERT_NE(at, std::string::npos) << run;
  // at + 5 skips the five characters of "tone ", and stod stops at the first character that is not
  // part of the number. The inner division is an integer one on purpose: 621095 / 440 gives 1411,
  // and 621095.0 / 1411 gives 440.18.
  EXPECT_NEAR(std::stod(run.substr(at + 5)), 621095.0 / (621095 / 440), 0.44) << run;

  // The WAV file: a 48 kHz 16-bit mono header and 0.4 s of samples.
  const std::string w = slurp(wav);
  // The checks below index the header up to byte 43, so a shorter file has to stop the test here.
  ASSERT_GE(w.size(), 44u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  // Reads four bytes, lowest first. The cast to uint8_t matters where char is signed: 48000 is
  // stored as 80 BB 00 00, and a sign-extended 0x80 would set all the upper bits of the result.
  auto le32 = [&](std::size_t o) {
    return std::uint32_t(std::uint8_t(w[o])) | std::uint32_t(std::uint8_t(w[o + 1])) << 8 |
           std::uint32_t(std::uint8_t(w[o + 2])) << 16 | std::uint32_t(std::uint8_t(w[o + 3])) << 24;
  };
  EXPECT_EQ(le32(24), 48000u);
  // The length stored at offset 40 must cover everything after the 44-byte header.
  EXPECT_EQ(le32(40), w.size() - 44);
  // Two bytes make a sample, so 0.4 s should give 19200 samples, or 38400 bytes; two samples
  // either way are allowed.
  EXPECT_NEAR(static_cast<double>(le32(40)) / 2, 0.4 * 48000, 2);
}

TEST_F(UserProgram, AProgramThatDoesNotFitIsRefusedWithAClearMessage) {
  // The first program exceeds flash with its constant array alone, 40000 bytes against 32768. The
  // second one's 8000 bytes are below 8192 by themselves and fail only together with the other RAM
  // the program needs. Indexing by T0TC makes the element known only at run time, which keeps the
  // arrays in use.
  struct Case {
    const char* source;
    const char* message;
  } cases[] = {
      {"#include \"kx_hwlib.h\"\nconst char big[40000] = {1};\nint main(void) { for (;;) putchar(big[T0TC & 0xFFFF]); "
       "}\n",
       "does not fit the 32 KB flash"},
      {"#include \"kx_hwlib.h\"\nchar big[8000];\nint main(void) { for (;;) putchar(big[T0TC & 0xFFF]); }\n",
       "does not fit the 8 KB RAM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case starts without a build folder, so the check that no ELF exists cannot be upset by
    // an earlier build.
    fs::remove_all(dir / "build");
    std::ofstream(dir / "main.cpp") << c.source;
    EXPECT_NE(build(dir / "build.log"), 0);
    const std::string log = slurp(dir / "build.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir / "build" / "myprog.elf"));
  }
}

// The folder with the import file copied into it: no path of the library
// in it, the library found from the environment alone.
class CopiedImport : public UserProgram {
 protected:
  // The base class has to go first: it creates the folder, and the CMakeLists.txt it writes is
  // then replaced by the one below.
  void SetUp() override {
    UserProgram::SetUp();
    fs::copy_file(fs::path(LIBARM7_SOURCE_DIR) / "cmake" / "libarm7_import.cmake", dir / "libarm7_import.cmake");
    std::ofstream(dir / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                             "include(libarm7_import.cmake)\n"
                                             "project(myprog C CXX ASM)\n"
                                             "libarm7_add_program(myprog main.cpp)\n";
    // The text is printed once, before the endless loop, so tests can compare the whole console
    // file with that single line.
    std::ofstream(dir / "main.cpp") << "#include \"kx_hwlib.h\"\n"
                                       "int main(void) {\n"
                                       "    init_kalvex();\n"
                                       "    printf(\"hello from myprog\\n\");\n"
                                       "    for (;;) {}\n"
                                       "}\n";
  }
  // cmake with LIBARM7_PATH in the environment only (or not at all).
  int configure(const std::string& libarm7_path, const std::string& options, const fs::path& log) {
    // env -u also removes a LIBARM7_PATH inherited from the environment the tests run in; without
    // it an empty path here would not mean "not set".
    const std::string env = libarm7_path.empty() ? "env -u LIBARM7_PATH" : "env LIBARM7_PATH=" + libarm7_path;
    return sh(env + " cmake -S " + dir.string() + " -B " + (dir / "build").string() + " " + options, log);
  }
  // Needs a build folder that configure() has already set up. For a run or flash target the log
  // also holds what the started tool prints.
  int target(const std::string& name, const fs::path& log) {
    return sh("cmake --build " + (dir / "build").string() + " --target " + name, log);
  }
  // The escaped quotes are for the shell: they keep the option and its spaces together as a single
  // argument to cmake.
  std::string run_args() const {
    return "\"-DLIBARM7_RUN_ARGS=--time 30ms --strict --console file:" + (dir / "console.txt").string() + "\"";
  }
};

TEST_F(CopiedImport, BuildsWithOnlyTheEnvironmentVariableAndRunsThroughItsRunTarget) {
  ASSERT_EQ(configure(LIBARM7_SOURCE_DIR, run_args() + " -DLIBARM7_SIM=" LPC2103_SIM_PATH, dir / "configure.log"), 0)
      << slurp(dir / "configure.log");
  // Only a configure came before, so the .hex checked next shows that the run target builds the
  // program first.
  ASSERT_EQ(target("myprog-run", dir / "run.log"), 0) << slurp(dir / "run.log");
  EXPECT_TRUE(fs::exists(dir / "build" / "myprog.hex"));
  EXPECT_EQ(slurp(dir / "console.txt"), "hello from myprog\n");
  // 30 ms of --time appear as 0.030000 s, which proves that LIBARM7_RUN_ARGS reached the
  // simulator.
  EXPECT_NE(slurp(dir / "run.log").find("0.030000 s simulated"), std::string::npos) << slurp(dir / "run.log");
}

TEST_F(CopiedImport, NoLibraryPathGivesAClearMessage) {
  EXPECT_NE(configure("", "", dir / "configure.log"), 0);
  const std::string log = slurp(dir / "configure.log");
  EXPECT_NE(log.find("LIBARM7_PATH is not set"), std::string::npos) << log;
  EXPECT_NE(log.find("-DLIBARM7_PATH="), std::string::npos) << log;
}

// The run target runs from the program's source folder: a wiring file and
// a console file named relatively in LIBARM7_RUN_ARGS are the folder's.
TEST_F(CopiedImport, RunTargetRunsFromTheProgramsFolder) {
  std::ofstream(dir / "wiring.json")
      << R"([{"part": "pulse", "name": "clock", "pin": "L4", "high": "1ms", "low": "1ms"}])";
  const std::string args =
      "\"-DLIBARM7_RUN_ARGS=--time 30ms --strict --wiring wiring.json --console file:console.txt\"";
  ASSERT_EQ(configure(LIBARM7_SOURCE_DIR, args + " -DLIBARM7_SIM=" LPC2103_SIM_PATH, dir / "configure.log"), 0)
      << slurp(dir / "configure.log");
  ASSERT_EQ(target("myprog-run", dir / "run.log"), 0) << slurp(dir / "run.log");
  EXPECT_EQ(slurp(dir / "console.txt"), "hello from myprog\n");
  // "clock" is the name of the part in wiring.json, so finding it in the output shows that the
  // relative path was resolved.
  EXPECT_NE(slurp(dir / "run.log").find("clock"), std::string::npos) << slurp(dir / "run.log");
}

// LIBARM7_PATH naming the library's libarm7/ subfolder instead of the
// tree's root: the library's own message names the folder meant, whether
// the program includes the import file from the library or a copy of it.
TEST_F(CopiedImport, LibraryPathNamingTheSubfolderSaysWhichFolderIsMeant) {
  const std::string subfolder = std::string(LIBARM7_SOURCE_DIR) + "/libarm7";
  // The expected path is in normal form, without "." or ".." steps, and has to match the message's
  // text exactly.
  const std::string meant = "-DLIBARM7_PATH=" + fs::path(LIBARM7_SOURCE_DIR).lexically_normal().string();
  EXPECT_NE(configure("", "-DLIBARM7_PATH=" + subfolder, dir / "copied.log"), 0);
  // From here the import file is included through LIBARM7_PATH itself, that is from the subfolder.
  // The last check of the loop then demands that such a file exists there, as CMake's own include
  // error must not appear.
  std::ofstream(dir / "CMakeLists.txt") << kCMakeLists;
  EXPECT_NE(configure("", "-DLIBARM7_PATH=" + subfolder, dir / "included.log"), 0);
  for (const char* log_name : {"copied.log", "included.log"}) {
    const std::string log = slurp(dir / log_name);
    EXPECT_NE(log.find("must name the root of the"), std::string::npos) << log_name << ":\n" << log;
    EXPECT_NE(log.find(meant), std::string::npos) << log_name << ":\n" << log;
    EXPECT_EQ(log.find("include could not find"), std::string::npos) << log_name << ":\n" << log;
  }
}

TEST_F(CopiedImport, FlashTargetNamesAMissingPort) {
  // Configuring must succeed with a port that does not exist; only the flash target needs the port
  // and may fail over it.
  ASSERT_EQ(configure(LIBARM7_SOURCE_DIR, "-DLIBARM7_FLASH_PORT=/dev/no-such-port", dir / "configure.log"), 0)
      << slurp(dir / "configure.log");
  EXPECT_NE(target("myprog-flash", dir / "flash.log"), 0);
  const std::string log = slurp(dir / "flash.log");
  EXPECT_NE(log.find("serial port /dev/no-such-port does not exist"), std::string::npos) << log;
}

// make install PREFIX=...: a program builds against the installed library
// and its run target finds the installed simulator.
TEST_F(CopiedImport, InstalledTreeServesAProgramBuiltElsewhere) {
  const fs::path prefix = dir / "prefix";
  // Drops the program's name and then its folder: a simulator at /b/sim/lpc2103-sim gives /b, the
  // build tree to install from.
  const fs::path top_build = fs::path(LPC2103_SIM_PATH).parent_path().parent_path();
  ASSERT_EQ(sh("cmake --install " + top_build.string() + " --prefix " + prefix.string(), dir / "install.log"), 0)
      << slurp(dir / "install.log");
  ASSERT_TRUE(fs::exists(prefix / "bin" / "lpc2103-sim"));
  const fs::path lib = prefix / "share" / "libarm7";
  ASSERT_TRUE(fs::exists(lib / "cmake" / "libarm7_import.cmake"));
  ASSERT_EQ(configure(lib.string(), run_args(), dir / "configure.log"), 0) << slurp(dir / "configure.log");
  // LIBARM7_SIM is not passed this time, so the cache entry shows that the import found the
  // simulator under the prefix by itself.
  EXPECT_NE(slurp(dir / "build" / "CMakeCache.txt").find("LIBARM7_SIM:FILEPATH=" + (prefix / "bin").string()),
            std::string::npos);
  ASSERT_EQ(target("myprog-run", dir / "run.log"), 0) << slurp(dir / "run.log");
  EXPECT_EQ(slurp(dir / "console.txt"), "hello from myprog\n");
}

}  // namespace
