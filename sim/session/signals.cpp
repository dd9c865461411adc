#include "session/signals.h"

#include <time.h>
#include <unistd.h>

#include <atomic>

#include "cpu/cpu.h"
#include "session/exit_status.h"
#include "session/terminal.h"

namespace sim::signals {

namespace {

// What the handler may touch: plain flags and pointers fixed before the
// run starts (unlink and _exit are async-signal-safe).
volatile std::sig_atomic_t g_signal = 0;
std::atomic<Cpu*> g_cpu{nullptr};
std::atomic<const char* const*> g_temp_paths{nullptr};
std::atomic<std::size_t> g_temp_count{0};
std::vector<const char*> g_temp_ptrs;
const std::vector<std::string>* g_armed = nullptr;

// A repeat of the same signal within this window is the same request:
// `timeout` sends its signal to the process and to its process group, and
// a user may press Ctrl-C twice in a row.
constexpr long long kRepeatWindowNs = 1000000000LL;
long long g_first_ns = 0;

long long monotonic_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);  // async-signal-safe
  constexpr long long kNsPerSecond = 1000000000LL;
  return static_cast<long long>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
}

void on_signal(int sig) {
  const long long now = monotonic_ns();
  if (g_signal == sig && now - g_first_ns < kRepeatWindowNs) return;
  if (g_signal != 0) {
    const char* const* paths = g_temp_paths.load();
    const std::size_t n = g_temp_count.load();
    for (std::size_t i = 0; paths && i < n; ++i) ::unlink(paths[i]);
    RawTerminal::restore_from_signal();
    ::_exit(kSignalExitBase + sig);
  }
  g_first_ns = now;
  g_signal = sig;
  if (Cpu* cpu = g_cpu.load()) cpu->request_stop();
}

}  // namespace

void install() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);  // one handler at a time
  sigaddset(&sa.sa_mask, SIGTERM);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A reader that goes away is an error of the write (EPIPE), which the
  // run handles, instead of a death without summary or outputs.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file grown past the user's limit (ulimit -f) is an output's
  // write error (EFBIG), with a message, not a death that leaves a
  // temporary file.
  std::signal(SIGXFSZ, SIG_IGN);
}

const volatile std::sig_atomic_t* requested() { return &g_signal; }

void arm(Cpu* cpu, const std::vector<std::string>* temporary_paths) {
  // Rebuilt only when the set changes, so that the handler never sees the
  // list empty in between.
  if (temporary_paths != g_armed) {
    g_temp_count = 0;
    g_temp_paths = nullptr;
    g_temp_ptrs.clear();
    if (temporary_paths)
      for (const std::string& p : *temporary_paths) g_temp_ptrs.push_back(p.c_str());
    g_temp_paths = g_temp_ptrs.data();
    g_temp_count = g_temp_ptrs.size();
    g_armed = temporary_paths;
  }
  g_cpu = cpu;
  if (cpu && g_signal != 0) cpu->request_stop();
}

void disarm() {
  g_cpu = nullptr;
  g_temp_count = 0;
  g_temp_paths = nullptr;
  g_armed = nullptr;
}

}  // namespace sim::signals
