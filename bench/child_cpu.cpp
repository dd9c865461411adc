/*
 * Spawns a program, polls with wait4 until it ends or a monotonic deadline passes, and turns the
 * resource usage collected at reaping into seconds; each failure is reported through failed() and
 * yields nullopt.
 */
#include "child_cpu.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "measure.h"

extern char** environ;

namespace bench {
namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Monotonic, so setting the system clock during a run cannot move the deadline.
double monotonic_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

std::optional<double> child_cpu_seconds(const std::vector<std::string>& argv, double limit_s) {
  std::vector<char*> args;
  // The pointers borrow from argv's strings, which outlive the spawn call; the null added below
  // ends the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, hence strerror(spawned) rather than errno, and
  // does no PATH search.
  const int spawned = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    failed("cannot start " + argv[0] + ": " + std::strerror(spawned));
    return std::nullopt;
  }
  // Bounded: looked at every millisecond until the limit, then killed.
  const double give_up = monotonic_now() + limit_s;
  int status = 0;
  rusage usage{};
  for (;;) {
    // With WNOHANG, 0 means still running; usage counts only once the pid comes back.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      failed("waiting for " + argv[0] + ": " + std::strerror(errno));
      return std::nullopt;
    }
    if (monotonic_now() > give_up) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie stays behind.
      wait4(pid, &status, 0, &usage);
      failed(argv[0] + " did not end within " + std::to_string(static_cast<int>(limit_s)) + " s; killed");
      return std::nullopt;
    }
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failed(argv[0] + (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                                        : " ended by signal " + std::to_string(WTERMSIG(status))));
    return std::nullopt;
  }
  // For example, 0.004 s user and 0.001 s system give 0.005.
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace bench
