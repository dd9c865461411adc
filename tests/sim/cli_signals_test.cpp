// Signals, pipes and exits of lpc2103-sim as the Unix tools people know
// them: `timeout` (which signals the process and its process group), a
// second Ctrl-C, a console piped into `head`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "session/signals.h"
#include "scratch_dir.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;
using test_files::slurp;

class CliSignals : public test_files::ScratchDirTest {
 protected:
  // A shell command line, bounded: `timeout -k` kills what is still there
  // long after the signal.
  int sh(const std::string& cmd) { return test_files::exit_status_of(std::system(cmd.c_str())); }
  void expect_no_temporary_files() {
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string().rfind(".", 0), 0u) << "temporary file left: " << e.path();
  }
  std::string random_image(std::size_t n) {
    std::string bytes(n, '\0');
    std::uint32_t x = 0x12345678;  // xorshift: any bytes but the erased ones
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<char>(x);
    }
    return bytes;
  }
};

constexpr std::size_t kFlashBytes = 32 * 1024;  // the LPC2103's flash

// `timeout -s INT` signals the run twice within a moment: one request, so
// each run prints its summary, ends with status 0 and writes the flash
// back. The boot loader waiting for lpc21isp is the case that lost images.
TEST_F(CliSignals, TimeoutsSignalIsOneRequestAndTheFlashImageIsKept) {
  const fs::path flash = dir / "f.bin", link = dir / "isp";
  const std::string image = random_image(kFlashBytes);
  std::ofstream(flash, std::ios::binary) << image;
  constexpr int kRuns = 20;
  for (int n = 0; n < kRuns; ++n) {
    SCOPED_TRACE("run " + std::to_string(n + 1));
    const fs::path err = dir / "stderr";
    const int status = sh("timeout -k 20 --preserve-status -s INT 0.2 " + std::string(LPC2103_SIM_PATH) + " --isp " +
                          link.string() + " --flash " + flash.string() + " </dev/null >/dev/null 2>" + err.string());
    EXPECT_EQ(status, 0) << slurp(err);
    EXPECT_NE(slurp(err).find("run interrupted (Ctrl-C)"), std::string::npos) << slurp(err);
    EXPECT_NE(slurp(err).find(" s simulated"), std::string::npos) << slurp(err);
    EXPECT_TRUE(slurp(flash) == image) << "the flash image changed or went";
    expect_no_temporary_files();
  }
}

TEST_F(CliSignals, TimeoutStopsARunningProgramWithItsSummaryAndOutputs) {
  const fs::path flash = dir / "f.bin", json = dir / "s.json", err = dir / "stderr";
  const int status = sh("timeout -k 20 --preserve-status -s TERM 0.5 " + std::string(LPC2103_SIM_PATH) + " " +
                        ASSERTPIN_ELF + " --console none --flash " + flash.string() + " --summary-json " +
                        json.string() + " </dev/null >/dev/null 2>" + err.string());
  EXPECT_EQ(status, 0) << slurp(err);
  EXPECT_NE(slurp(err).find("run interrupted (SIGTERM)"), std::string::npos) << slurp(err);
  EXPECT_EQ(fs::file_size(flash), kFlashBytes);
  const auto j = nlohmann::json::parse(slurp(json));
  EXPECT_EQ(j["end"], "interrupted");
  EXPECT_EQ(j["exit_status"], 0);
  expect_no_temporary_files();
}

// `lpc2103-sim prog.elf | head -c 10`: the run ends when head has gone, as
// a Unix tool ends on SIGPIPE (status 128 + 13), with its summary and its
// outputs. The program prints for ever (10,000 lines at 19200 baud take
// minutes), so a write meets the closed pipe whenever head goes.
TEST_F(CliSignals, AConsoleReaderThatGoesAwayEndsTheRunKeepingTheOutputs) {
  const fs::path flash = dir / "f.bin", json = dir / "s.json", err = dir / "stderr", out = dir / "head";
  const int status = sh("bash -c 'set -o pipefail; timeout -k 10 60 " + std::string(LPC2103_SIM_PATH) + " " +
                        TEST_PROGRAMS_DIR + "/print_lines.elf --flash " + flash.string() + " --summary-json " +
                        json.string() + " </dev/null 2>" + err.string() + " | head -c 10 >" + out.string() + "'");
  EXPECT_EQ(status, 128 + SIGPIPE) << slurp(err);
  EXPECT_EQ(slurp(out), "line 0 of ");
  EXPECT_NE(slurp(err).find("the console's reader went away"), std::string::npos) << slurp(err);
  EXPECT_NE(slurp(err).find(" s simulated"), std::string::npos) << slurp(err);
  EXPECT_EQ(fs::file_size(flash), kFlashBytes);
  const auto j = nlohmann::json::parse(slurp(json));
  EXPECT_EQ(j["end"], "console closed");
  EXPECT_EQ(j["exit_status"], 128 + SIGPIPE);
  expect_no_temporary_files();
}

// assertPin prints its banner and then nothing more: the run still ends
// when head has gone (the pipe's write end shows the reader's going),
// instead of running until the 60 s bound.
TEST_F(CliSignals, AReaderThatGoesAwayEndsARunThatPrintsNothingMore) {
  const fs::path err = dir / "stderr", out = dir / "head";
  const int status = sh("bash -c 'set -o pipefail; timeout -k 10 60 " + std::string(LPC2103_SIM_PATH) + " " +
                        ASSERTPIN_ELF + " </dev/null 2>" + err.string() + " | head -c 10 >" + out.string() + "'");
  EXPECT_EQ(status, 128 + SIGPIPE) << slurp(err);
  EXPECT_EQ(slurp(out).size(), 10u);
  EXPECT_NE(slurp(err).find("the console's reader went away"), std::string::npos) << slurp(err);
  expect_no_temporary_files();
}

// In a child process: the handlers, a temporary file armed, and signals
// raised by the child itself. Returns the child's exit status (-1: it did
// not end within 10 s, or by a signal).
int in_child(const fs::path& temp, void (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    sim::signals::install();
    static const std::vector<std::string> temps = {temp.string()};
    sim::signals::arm(nullptr, &temps);
    body();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

constexpr int kSurvived = 42;

TEST_F(CliSignals, ARepeatWithinASecondIsTheSameRequestALaterOneEndsAtOnce) {
  const fs::path temp = dir / ".out.XXXXXX";
  std::ofstream(temp) << "partial";
  // Twice at once: one request, the process lives on.
  EXPECT_EQ(in_child(temp,
                     [] {
                       ::raise(SIGINT);
                       ::raise(SIGINT);
                       if (*sim::signals::requested() == SIGINT) ::_exit(kSurvived);
                     }),
            kSurvived);
  EXPECT_TRUE(fs::exists(temp));
  // Again after the window: at once, 128 + SIGINT, the temporary file gone.
  EXPECT_EQ(in_child(temp,
                     [] {
                       ::raise(SIGINT);
                       std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                       ::raise(SIGINT);
                       ::_exit(kSurvived);
                     }),
            128 + SIGINT);
  EXPECT_FALSE(fs::exists(temp));
  // Another signal is another request: at once.
  std::ofstream(temp) << "partial";
  EXPECT_EQ(in_child(temp,
                     [] {
                       ::raise(SIGINT);
                       ::raise(SIGTERM);
                       ::_exit(kSurvived);
                     }),
            128 + SIGTERM);
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
