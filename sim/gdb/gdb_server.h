// A GDB remote stub for the simulated board: `lpc2103-sim prog.elf --gdb
// PORT` waits for `gdb-multiarch prog.elf -ex 'target remote 127.0.0.1:PORT'` and
// lets it run the program.
//
// What GDB gets:
//  - registers r0-r15 and CPSR (with its flags and the processor mode as
//    fields), and the banked SP, LR and SPSR of every mode (read-only), in a
//    target description;
//  - memory read and write over the whole map; an address that is not
//    mapped is an error for GDB (E01), never a fault of the program. A read
//    of a peripheral register acts as a read by the core would (a read with a
//    side effect, such as U0RBR or VICVectAddr, has it) but costs no cycles;
//    writes to flash change the image as a flash programmer would;
//  - breakpoints (software and hardware alike, any number), watchpoints on
//    writes, reads and both (any number, any length): the program stops
//    before the instruction that would make the access, as a hardware
//    watchpoint does, in ARM and Thumb state;
//  - single step (one instruction, simulated time advancing by its cycles;
//    an interrupt taken first ends the step at its vector), continue, and
//    interrupt with Ctrl-C;
//  - faults stop at the faulting instruction before the handler runs and are
//    reported as signals: undefined instruction SIGILL, prefetch and data
//    abort SIGSEGV, a stray IRQ (one no vector slot claims) SIGEMT.
//    Continuing with the signal (GDB's default) enters the handler as the
//    chip would have; continuing without it runs the instruction again;
//  - `monitor` commands: reset, time, nets, net PIN, help.
// Simulated time stands still while GDB holds the program. The stub listens
// on the loopback interface only: it gives full control of the board.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "board/board.h"

namespace sim::gdb {

class RspConnection;

class GdbServer {
 public:
  struct Config {
    std::uint16_t port = 0;                                   // 0: any free port (port() tells which)
    Time end = kTimeNever;                                    // the run ends here (GDB sees the program exit)
    std::function<void()> poll;                               // between run slices (the console)
    std::function<void()> after_reset;                        // after `monitor reset` (the console)
    std::ostream* notices = nullptr;                          // "waiting for GDB..." (stderr when null)
    const volatile std::sig_atomic_t* interrupted = nullptr;  // the simulator's own Ctrl-C
  };
  enum class Outcome {
    Detached,      // GDB detached: the program runs on without it
    Killed,        // GDB killed the program
    Ended,         // the run reached its end time, or the program ended it (semihosting)
    Interrupted,   // the simulator itself was interrupted
    Disconnected,  // the connection dropped
    Error,         // the simulation stopped on an error (error())
  };

  // Listens on 127.0.0.1:port. std::runtime_error when it cannot.
  GdbServer(Board& board, Config config);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits for GDB to connect, then serves it until the session ends.
  Outcome serve();
  const std::string& error() const { return error_; }
  // Wall time the program ran while GDB had it (not the waits for GDB).
  double running_seconds() const { return running_seconds_; }

 private:
  double running_seconds_ = 0;
  enum class Stop { None, Step, Breakpoint, Watch, Interrupt, Fault };
  struct Watch {
    std::uint32_t length;
    int type;  // 2 write, 3 read, 4 access
  };

  std::string handle(const std::string& packet, bool& resume, bool& done);
  void resume(bool step, int signal);
  bool debug_hook(std::uint32_t addr);
  void update_fast_forward();
  std::string stop_reply() const;
  std::string read_registers();
  std::string read_register(unsigned n);
  bool write_register(unsigned n, std::uint32_t v);
  std::string read_memory(std::uint32_t addr, std::uint32_t len);
  bool write_memory(std::uint32_t addr, const std::vector<std::uint8_t>& bytes);
  std::string monitor(const std::string& command);
  std::string xfer_features(const std::string& annex, std::uint32_t offset, std::uint32_t length);
  void console_message(const std::string& text);

  Board& board_;
  Config config_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<RspConnection> conn_;
  Outcome outcome_ = Outcome::Detached;
  std::string error_;

  std::map<std::uint32_t, unsigned> breakpoints_;  // address -> kinds (1 software, 2 hardware)
  std::multimap<std::uint32_t, Watch> watchpoints_;
  bool stepping_ = false;
  std::uint64_t resume_instructions_ = 0;
  std::uint64_t resume_exceptions_ = 0;

  Stop stop_ = Stop::Breakpoint;  // at the start: held before the first instruction
  int stop_signal_ = 5;
  std::uint32_t watch_address_ = 0;
  int watch_type_ = 0;
  bool swbreak_ = false;  // GDB understands the swbreak/hwbreak stop reasons
  bool hwbreak_ = false;
  bool fast_forward_before_ = true;  // restored when the session ends
};

}  // namespace sim::gdb
