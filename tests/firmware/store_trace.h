// Every store the program makes, in order, with the value stored and the
// simulated time: worked out before each instruction from its encoding and
// the registers, as a debugger's watchpoint does, on the per-instruction
// path (fast-forward is off while a trace is attached). Tests use it for the
// order of register writes, which the registers' final values do not show.
#pragma once
#include <cstdint>
#include <ios>
#include <ostream>
#include <vector>

#include "board/board.h"
#include "gdb/arm_access.h"

namespace fwtest {

struct Store {
  std::uint32_t address;
  std::uint32_t value;
  sim::Time t;
};

// A register write without its time, for comparing sequences; printed in
// hexadecimal.
struct RegWrite {
  std::uint32_t address;
  std::uint32_t value;
  bool operator==(const RegWrite&) const = default;
};
inline void PrintTo(const RegWrite& w, std::ostream* os) {
  *os << std::hex << "0x" << w.address << " := 0x" << w.value << std::dec;
}
using RegWrites = std::vector<RegWrite>;

class StoreTrace {
 public:
  static constexpr std::uint32_t kPeripheralBase = 0xE0000000;

  explicit StoreTrace(sim::Board& board) : board_(board), fast_forward_before_(board.cpu().fast_forward()) {
    board_.cpu().set_fast_forward(false);
    board_.cpu().set_debug_hook([this](std::uint32_t pc) {
      observe(pc);
      return false;
    });
  }
  ~StoreTrace() {
    board_.cpu().set_debug_hook(nullptr);
    board_.cpu().set_fast_forward(fast_forward_before_);
  }
  StoreTrace(const StoreTrace&) = delete;
  StoreTrace& operator=(const StoreTrace&) = delete;

  // The stores that ran, to addresses in [from, to].
  std::vector<Store> stores(std::uint32_t from = 0, std::uint32_t to = 0xFFFFFFFF) {
    settle();
    std::vector<Store> out;
    for (const Store& s : done_)
      if (s.address >= from && s.address <= to) out.push_back(s);
    return out;
  }
  std::vector<Store> peripheral_stores() { return stores(kPeripheralBase); }
  RegWrites register_writes() {
    RegWrites out;
    for (const Store& s : peripheral_stores()) out.push_back({s.address, s.value});
    return out;
  }
  void clear() {
    settle();
    done_.clear();
  }

 private:
  // The hook may be called more than once for an instruction that has not
  // run yet (an interrupt taken there, a boot-ROM routine performed): the
  // stores of an instruction count only once the core has moved past it.
  void observe(std::uint32_t pc) {
    settle();
    sim::Cpu& cpu = board_.cpu();
    pending_at_ = cpu.instructions();
    pending_.clear();
    std::uint32_t insn = 0;
    if (!cpu.read_memory(pc & ~3u, &insn, 4)) return;
    const auto reg = [&](unsigned n) { return cpu.reg(n); };
    for (const sim::gdb::MemoryAccess& a : sim::gdb::arm_memory_accesses(insn, pc, cpu.cpsr(), reg)) {
      if (!a.write) continue;
      const sim::Time now = board_.now();
      if ((insn & 0x0E000000) == 0x08000000) {  // STM: registers ascending at ascending addresses
        std::uint32_t at = a.address;
        for (unsigned r = 0; r < 16; ++r)
          if (insn & (1u << r)) {
            pending_.push_back({at, cpu.reg(r), now});
            at += 4;
          }
      } else if ((insn & 0x0FB00FF0) == 0x01000090) {  // SWP: Rm is stored
        pending_.push_back({a.address, cpu.reg(insn & 0xF), now});
      } else {  // STR, STRB, STRH: Rd, cut to the access size
        const std::uint32_t rd = cpu.reg((insn >> 12) & 0xF);
        const std::uint32_t mask = a.size == 4 ? 0xFFFFFFFFu : (1u << (8 * a.size)) - 1;
        pending_.push_back({a.address, rd & mask, now});
      }
    }
  }
  void settle() {
    if (board_.cpu().instructions() != pending_at_) {
      done_.insert(done_.end(), pending_.begin(), pending_.end());
      pending_.clear();
      pending_at_ = board_.cpu().instructions();
    }
  }

  sim::Board& board_;
  bool fast_forward_before_;
  std::vector<Store> done_;
  std::vector<Store> pending_;
  std::uint64_t pending_at_ = 0;
};

}  // namespace fwtest
