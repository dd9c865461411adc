/*
 * Serves the SWIs by which a simulated program asks its host for output, the time or an end to the
 * run. handle() recognises such a call from the instruction itself, then call() takes the
 * operation from r0 and its parameter from r1. A call that ends the run goes through end(), which
 * records an exit, or fail(), which records an error text; either makes ended() true, and the CPU
 * is asked to stop. After that, calls are counted but not performed until reset(), so the first
 * outcome stands.
 */
#include "semihosting/semihosting.h"

#include <cstdio>
#include <iostream>

namespace sim {

namespace sh = semihosting;

namespace {

constexpr std::uint32_t kArmSwiField = 0x00FFFFFF;  // the comment field of an ARM SWI
constexpr std::uint32_t kThumbSwiField = 0x00FF;    // of a Thumb SWI
constexpr std::uint32_t kArmInsnBytes = 4;
constexpr std::uint32_t kThumbInsnBytes = 2;
constexpr std::uint32_t kFailed = 0xFFFFFFFF;  // -1: a call's failure result
constexpr unsigned kResult = 0;                // r0: the operation, then the result
constexpr unsigned kParam = 1;                 // r1: the parameter
constexpr int kLowByte = 0xFF;

struct CallName {
  std::uint32_t op;
  const char* name;
};
// Also lists operations that call() does not perform, so that the error for one can give its name.
constexpr CallName kCallNames[] = {
    {0x01, "SYS_OPEN"},
    {0x02, "SYS_CLOSE"},
    {sh::kSysWritec, "SYS_WRITEC"},
    {sh::kSysWrite0, "SYS_WRITE0"},
    {sh::kSysWrite, "SYS_WRITE"},
    {0x06, "SYS_READ"},
    {0x07, "SYS_READC"},
    {0x08, "SYS_ISERROR"},
    {0x09, "SYS_ISTTY"},
    {0x0A, "SYS_SEEK"},
    {0x0C, "SYS_FLEN"},
    {0x0D, "SYS_TMPNAM"},
    {0x0E, "SYS_REMOVE"},
    {0x0F, "SYS_RENAME"},
    {sh::kSysClock, "SYS_CLOCK"},
    {sh::kSysTime, "SYS_TIME"},
    {0x12, "SYS_SYSTEM"},
    {sh::kSysErrno, "SYS_ERRNO"},
    {0x15, "SYS_GET_CMDLINE"},
    {0x16, "SYS_HEAPINFO"},
    {sh::kSysExit, "SYS_EXIT"},
    {sh::kSysExitExtended, "SYS_EXIT_EXTENDED"},
    {sh::kSysElapsed, "SYS_ELAPSED"},
    {sh::kSysTickfreq, "SYS_TICKFREQ"},
};

std::string hex(std::uint32_t v, int digits) {
  // The prefix, at most eight digits and the NUL take 11 bytes.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

}  // namespace

const char* semihosting_call_name(std::uint32_t op) {
  for (const CallName& c : kCallNames)
    if (c.op == op) return c.name;
  // Not null, because call() builds a std::string from the result.
  return "";
}

int semihosting_exit_status(std::int32_t code) {
  // Going through unsigned, -1 gives 255. 256 has a low byte of 0 and becomes 1, so that a failure
  // does not read as success.
  const int low = static_cast<int>(static_cast<std::uint32_t>(code) & kLowByte);
  return code != 0 && low == 0 ? 1 : low;
}

Semihosting::Semihosting(Cpu& cpu, const Clock& clock, Sink sink) : cpu_(cpu), clock_(clock), sink_(std::move(sink)) {}

void Semihosting::reset() {
  exit_.reset();
  error_.clear();
  errno_ = 0;
  calls_ = 0;
}

bool Semihosting::handle() {
  // PC is past the SWI; its comment field says whether the call is ours.
  const bool thumb = (cpu_.cpsr() & cpsr::kThumb) != 0;
  // An ARM SWI at 0x1F0 leaves PC at 0x1F4, a Thumb one at 0x1F2.
  const std::uint32_t at = cpu_.reg(15) - (thumb ? kThumbInsnBytes : kArmInsnBytes);
  if (thumb) {
    std::uint16_t insn = 0;
    // An instruction that cannot be read counts as not ours; false goes back before calls_ or a
    // register has changed.
    if (!cpu_.read_memory(at, &insn, sizeof insn) || (insn & kThumbSwiField) != sh::kThumbSwi) return false;
  } else {
    std::uint32_t insn = 0;
    if (!cpu_.read_memory(at, &insn, sizeof insn) || (insn & kArmSwiField) != sh::kArmSwi) return false;
  }
  ++calls_;
  if (ended()) {
    // The run is over; the program only runs on if its host carries on regardless.
    cpu_.request_stop();
    return true;
  }
  if (!call(cpu_.reg(kResult), cpu_.reg(kParam), at)) cpu_.request_stop();
  return true;
}

// Performs one call; false when the run ends with it.
bool Semihosting::call(std::uint32_t op, std::uint32_t param, std::uint32_t at) {
  auto result = [this](std::uint32_t v) { cpu_.set_reg(kResult, v); };
  switch (op) {
    case sh::kSysExit:
      end(param, 0, false);
      return false;
    case sh::kSysExitExtended: {
      std::uint32_t block[2];
      if (!read_words(param, block, 2)) {
        fail(at, "SYS_EXIT_EXTENDED's parameter block at " + hex(param, 8) + " is outside memory");
        return false;
      }
      end(block[0], block[1], true);
      return false;
    }
    case sh::kSysWritec: {
      char c = 0;
      if (!cpu_.read_memory(param, &c, 1)) {
        fail(at, "SYS_WRITEC's character at " + hex(param, 8) + " is outside memory");
        return false;
      }
      write(sh::kHandleStdout, std::string_view(&c, 1));
      return true;
    }
    // An unreadable byte ends the text just as a NUL does: what was gathered is still written, no
    // error is set and r0 keeps its value.
    case sh::kSysWrite0: {
      std::string text;
      char c = 0;
      while (text.size() < sh::kMaxString && cpu_.read_memory(param + text.size(), &c, 1) && c != '\0') text += c;
      write(sh::kHandleStdout, text);
      return true;
    }
    case sh::kSysWrite: {
      std::uint32_t block[3];
      if (!read_words(param, block, 3)) {
        fail(at, "SYS_WRITE's parameter block at " + hex(param, 8) + " is outside memory");
        return false;
      }
      const int handle = static_cast<int>(block[0]);
      const std::uint32_t addr = block[1], length = block[2];
      // Another handle does not end the run: the program gets the whole length back as unwritten
      // and can ask for the reason with SYS_ERRNO.
      if (handle != sh::kHandleStdout && handle != sh::kHandleStderr) {
        errno_ = sh::kEbadf;
        result(length);
        return true;
      }
      // No mapped range is longer than kMaxString: a longer buffer cannot be read.
      std::string bytes(length <= sh::kMaxString ? length : 0, '\0');
      // The length is tested first, so nothing is read into the empty string made for an oversized
      // one. A zero length succeeds with any address, as no memory is read.
      if (length > sh::kMaxString || (length != 0 && !cpu_.read_memory(addr, bytes.data(), length))) {
        errno_ = sh::kEfault;
        result(length);
        return true;
      }
      write(handle, bytes);
      result(0);
      return true;
    }
    case sh::kSysClock:
      // Whole units only: 1.239 s gives 123. The cast keeps the low 32 bits, so the count wraps
      // after about 497 days.
      result(static_cast<std::uint32_t>(clock_.now() / sh::kClockUnit));
      return true;
    case sh::kSysTime:
      result(static_cast<std::uint32_t>(clock_.now() / kSecond));
      return true;
    case sh::kSysElapsed: {
      const std::uint64_t ticks = clock_.now() / sh::kTick;
      // At 5 s the count is 5000000000, stored as 0x2A05F200 and then 1.
      const std::uint32_t words[2] = {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
      if (!cpu_.write_memory(param, words, sizeof words)) {
        errno_ = sh::kEfault;
        result(kFailed);
        return true;
      }
      result(0);
      return true;
    }
    case sh::kSysTickfreq:
      result(sh::kTicksPerSecond);
      return true;
    case sh::kSysErrno:
      // Neither reading the number nor a later successful call clears it; only reset() does.
      result(errno_);
      return true;
    default: {
      const std::string name = semihosting_call_name(op);
      fail(at, "unsupported semihosting call " + hex(op, 2) + (name.empty() ? "" : " (" + name + ")"));
      return false;
    }
  }
}

void Semihosting::write(int handle, std::string_view bytes) {
  if (sink_) {
    sink_(handle, bytes);
    return;
  }
  std::ostream& out = handle == sh::kHandleStderr ? std::cerr : std::cout;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed on each write, so the text is out even if the process ends abruptly.
  out.flush();
}

bool Semihosting::read_words(std::uint32_t addr, std::uint32_t* out, unsigned n) const {
  return cpu_.read_memory(addr, out, n * sizeof(std::uint32_t));
}

// The text is never empty, which is how ended() and status() see the failure.
void Semihosting::fail(std::uint32_t at, const std::string& what) { error_ = what + " at " + hex(at, 8); }

void Semihosting::end(std::uint32_t reason, std::uint32_t subcode, bool extended) {
  Exit e;
  e.reason = reason;
  e.subcode = subcode;
  e.extended = extended;
  e.time = clock_.now();
  // The subcode counts only for an application exit; with another reason even subcode 0 gives
  // status 1.
  if (reason != sh::kApplicationExit)
    e.status = 1;
  else
    e.status = extended ? semihosting_exit_status(static_cast<std::int32_t>(subcode)) : 0;
  exit_ = e;
}

}  // namespace sim
