// Tests that run a program of the host (gdb-multiarch, lpc21isp,
// sigrok-cli, ...) or a simulator in the background: one way to require the
// program, and child processes whose every wait is bounded.
//
// A missing program fails the test at once, naming the Debian package that
// brings it; it is never a silent skip and never a wait on something that
// cannot come.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace host_programs {

// The programs the tests run, with the Debian package of each
// (scripts/install-deps.sh installs them all).
struct Program {
  std::string_view name;
  std::string_view package;
};
inline constexpr Program kPrograms[] = {
    {"gdb-multiarch", "gdb-multiarch"},
    {"lpc21isp", "lpc21isp"},
    {"sigrok-cli", "sigrok-cli"},
    {"arm-none-eabi-strip", "binutils-arm-none-eabi"},
    {"arm-none-eabi-g++", "gcc-arm-none-eabi"},
    {"cmake", "cmake"},
    {"timeout", "coreutils"},
};

inline std::string_view package_of(std::string_view name) {
  for (const auto& p : kPrograms)
    if (p.name == name) return p.package;
  return {};
}

// True when `name` is an executable file in one of PATH's folders.
inline bool on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    if (::access(file.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// Empty when `name` can be run; otherwise what to install.
inline std::string missing(std::string_view name) {
  if (on_path(name)) return {};
  const std::string_view package = package_of(name);
  std::string message = std::string(name) + " is not installed";
  if (!package.empty())
    message += ": apt-get install " + std::string(package) + " (bash scripts/install-deps.sh installs it)";
  return message;
}

// Fails the calling test (or its SetUp, which then skips the body) at once
// when the program is missing.
#define REQUIRE_PROGRAM(name)                                                    \
  do {                                                                           \
    const std::string host_programs_missing_ = ::host_programs::missing(name);   \
    if (!host_programs_missing_.empty()) GTEST_FAIL() << host_programs_missing_; \
  } while (false)

// Exit status as a shell gives it: the code, or 128 + the signal.
inline int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The raw status of process `pid` (as waitpid gives it) once it ends,
// waiting at most `limit`; nullopt, with the process killed and reaped,
// when it did not end in time.
inline std::optional<int> wait_for_status(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);  // SIGKILL cannot be caught: this returns promptly
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A shell command running in the background. Every wait is bounded: a
// child that does not end in time is killed, and the test is told so. The
// destructor kills a child still running and reaps it.
class Child {
 public:
  explicit Child(const std::string& command) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill(); }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // True while the process has not ended (and records its status when it has).
  bool running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = exit_code_of(status);
      return false;
    }
    return true;
  }

  // The exit status once the process ends, waiting at most `limit`; nullopt
  // (with the process killed) when it did not end in time.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill();
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  // Polls `ready` until it holds, the process ends or `limit` passes.
  template <typename Ready>
  bool wait_until(Ready ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (!running() || std::chrono::steady_clock::now() >= deadline) return ready();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void signal(int sig) {
    if (running()) ::kill(pid_, sig);
  }

  // SIGKILL cannot be caught, so the reap after it returns promptly.
  void kill() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = exit_code_of(status);
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// How long a test waits for a child that ends by itself (a run with --time,
// a session that has been told to end). Far beyond any normal run, even
// under the sanitizers on a loaded machine, and far below ctest's limit.
inline constexpr std::chrono::seconds kChildPatience{120};

// `command` (a shell command line) run under coreutils' timeout, for
// std::system() and popen(): a child that does not end within
// kChildPatience is stopped (exit status 124), never waited on for ever.
inline std::string bounded(const std::string& command) {
  std::string quoted = "'";
  for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return "timeout -k 10 " + std::to_string(kChildPatience.count()) + " /bin/sh -c " + quoted;
}

}  // namespace host_programs
