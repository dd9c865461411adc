// ARM semihosting: host services a program asks for by SWI, so that a
// program of its own can print through the simulator and end the run with
// a status (a unit-test program in CI).
//
// A call is `SWI 0x123456` in ARM state or `SWI 0xAB` in Thumb state, with
// the operation in r0 and its parameter (a value, or the address of a
// block of words) in r1; the result goes to r0. Any other SWI is the
// program's own and goes to its vector.
//
// Operations:
//  - SYS_EXIT (0x18): r1 is the reason; ADP_Stopped_ApplicationExit
//    (0x20026) ends the run with status 0, any other reason with status 1.
//  - SYS_EXIT_EXTENDED (0x20): r1 points to {reason, subcode}; with
//    ADP_Stopped_ApplicationExit the subcode is the status, else it is 1.
//  - SYS_WRITEC (0x03): the byte at r1; SYS_WRITE0 (0x04): the string at
//    r1 (up to its NUL). Both to the simulator's standard output.
//  - SYS_WRITE (0x05): r1 points to {handle, buffer, length}; handle 1 is
//    standard output, 2 standard error. r0 = the bytes not written.
//  - SYS_CLOCK (0x10): centiseconds of simulated time since power-on.
//  - SYS_TIME (0x11): seconds of simulated time since power-on (the epoch
//    is the power-on: a run's results do not depend on the wall clock).
//  - SYS_ELAPSED (0x30): r1 points to two words that get the 64-bit tick
//    count (low word first), one tick a nanosecond of simulated time;
//    SYS_TICKFREQ (0x31) returns that rate, 1000000000.
//  - SYS_ERRNO (0x13): the error number the last failed call set
//    (EBADF for a write to another handle, EFAULT for a bad buffer).
// Not implemented: file operations (SYS_OPEN, SYS_READ, ...), SYS_SYSTEM,
// SYS_GET_CMDLINE, SYS_HEAPINFO and the rest. Such a call is reported by
// its number and ends the run as failed, as does a parameter block the
// program cannot have meant (outside mapped memory).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/time.h"
#include "cpu/cpu.h"

namespace sim {

namespace semihosting {
inline constexpr std::uint32_t kArmSwi = 0x123456;  // the ARM-state SWI comment field
inline constexpr std::uint32_t kThumbSwi = 0xAB;    // the Thumb-state one
inline constexpr std::uint32_t kSysWritec = 0x03;
inline constexpr std::uint32_t kSysWrite0 = 0x04;
inline constexpr std::uint32_t kSysWrite = 0x05;
inline constexpr std::uint32_t kSysClock = 0x10;
inline constexpr std::uint32_t kSysTime = 0x11;
inline constexpr std::uint32_t kSysErrno = 0x13;
inline constexpr std::uint32_t kSysExit = 0x18;
inline constexpr std::uint32_t kSysExitExtended = 0x20;
inline constexpr std::uint32_t kSysElapsed = 0x30;
inline constexpr std::uint32_t kSysTickfreq = 0x31;
inline constexpr std::uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
inline constexpr int kHandleStdout = 1;
inline constexpr int kHandleStderr = 2;
inline constexpr std::uint32_t kEbadf = 9;
inline constexpr std::uint32_t kEfault = 14;
inline constexpr Time kTick = kNanosecond;                         // SYS_ELAPSED's tick
inline constexpr std::uint32_t kTicksPerSecond = kSecond / kTick;  // SYS_TICKFREQ
inline constexpr Time kClockUnit = 10 * kMillisecond;              // SYS_CLOCK's centisecond
inline constexpr std::size_t kMaxString = 64 * 1024;               // SYS_WRITE0 stops there, SYS_WRITE's limit
}  // namespace semihosting

class Semihosting {
 public:
  // Where the program's text goes: handle 1 (standard output) or 2.
  using Sink = std::function<void(int handle, std::string_view bytes)>;

  // How the run ended, when the program ended it.
  struct Exit {
    int status = 0;  // 0 success; never 0 for a failure
    std::uint32_t reason = 0;
    std::uint32_t subcode = 0;  // SYS_EXIT_EXTENDED's code (0 for SYS_EXIT)
    bool extended = false;
    Time time = 0;
  };

  // With no sink, text goes to the process's standard output and error.
  Semihosting(Cpu& cpu, const Clock& clock, Sink sink = {});
  Semihosting(const Semihosting&) = delete;
  Semihosting& operator=(const Semihosting&) = delete;

  // The SWI callback (Cpu::on_swi): true when the SWI was a semihosting
  // call and was performed.
  bool handle();

  // The program's exit, once it made one.
  const std::optional<Exit>& exit() const { return exit_; }
  // A call that ended the run as failed ("unsupported semihosting call
  // 0x01 (SYS_OPEN) at 0x000001F0"), or "".
  const std::string& error() const { return error_; }
  // True once the program can not go on: it exited or a call failed.
  bool ended() const { return exit_.has_value() || !error_.empty(); }
  // The process status the run ends with: the program's status, or 1
  // after a failed call.
  int status() const { return exit_ ? exit_->status : error_.empty() ? 0 : 1; }
  std::uint64_t calls() const { return calls_; }

  // Power-on: no exit, no error, errno 0.
  void reset();

 private:
  bool call(std::uint32_t op, std::uint32_t param, std::uint32_t at);
  void write(int handle, std::string_view bytes);
  bool read_words(std::uint32_t addr, std::uint32_t* out, unsigned n) const;
  void fail(std::uint32_t at, const std::string& what);
  void end(std::uint32_t reason, std::uint32_t subcode, bool extended);

  Cpu& cpu_;
  const Clock& clock_;
  Sink sink_;
  std::optional<Exit> exit_;
  std::string error_;
  std::uint32_t errno_ = 0;
  std::uint64_t calls_ = 0;
};

// "SYS_EXIT_EXTENDED" for a known operation number, else "".
const char* semihosting_call_name(std::uint32_t op);
// The process status for a program's exit code: the code itself for 0 to
// 255; otherwise its low byte, except that a nonzero code never becomes 0.
int semihosting_exit_status(std::int32_t code);

}  // namespace sim
