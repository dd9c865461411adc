// Quiet blocks: hot blocks of register arithmetic run by the engine without
// the per-instruction hook, charged as a whole.
//
// The engine calls on_block() at the entry of every translated block. For
// an ordinary (hooked) block it counts entries; a block entered often that
// qualifies as quiet (quiet_block.h) is wanted, and the run loop, between
// two runs of the engine, translates the wanted blocks again without the
// per-instruction hook: it removes that hook and every translation (one
// made with the hook would no longer call it), asks the engine to translate
// each quiet block, checks that the engine's block is the one decoded, and
// puts the hook back, so every other block is translated with it again as
// it is reached. Those rebuilds come at most at
// doubling instruction counts.
//
// At the entry of a quiet block, on_block() does the per-instruction path's
// work of the block's first boundary (a taken branch's cost, a stop, the
// traps, an interrupt, a loop to fast-forward) and then:
//  - when the block's whole cost (its instructions from the cycle table,
//    their flash fetches and literal reads through the memory accelerator,
//    in order) ends before the next event's cycle, the block runs as the
//    engine translated it, and its cost is charged at the next hook. No
//    event falls due inside it, nothing in it reaches a peripheral or
//    changes the interrupt masks, and so it ends exactly as instruction by
//    instruction;
//  - otherwise the run loop carries it out itself, instruction by
//    instruction as on_code() would (the loop runner's instruction subset),
//    and hands over to the engine at the boundary where a stop, an
//    interrupt or a trap calls for it, or at the closing branch; the engine
//    translates a hooked block from there.
// If the engine instead runs a hooked translation of a quiet block's
// address (one made for another processor mode, or after the engine
// flushed its cache), on_code() for the block's first instruction follows
// at once and the charge is dropped: that block is charged instruction by
// instruction.
#include <unicorn/unicorn.h>

#include "cpu/cpu.h"

namespace sim {

namespace {
constexpr std::int32_t kBlockUnknown = -1;
constexpr std::int32_t kBlockNotQuiet = -2;
constexpr std::int32_t kBlockCandidate = -3;
constexpr std::int32_t kBlockWanted = -4;
constexpr std::uint16_t kHotEntries = 64;               // entries before a candidate is wanted
constexpr std::uint64_t kFirstRebuildBudget = 200'000;  // instructions before the first rebuild, doubling after
constexpr std::uint32_t kWordBytes = 4;
constexpr unsigned kPc = 15;
constexpr std::uint32_t kFlagMask = 0xF0000000u;

}  // namespace

void Cpu::on_block(std::uint32_t addr, std::uint32_t size) {
  if (quiet_charge_.block) commit_quiet_charge();
  // The engine's iteration after a skip has left the loop (it went round by
  // the code hook, where the loop runner forgets it).
  if (stale_.loop && !on_path(*stale_.loop, addr)) stale_.loop = nullptr;
  if (addr >= flash_size_ || addr % kWordBytes) return;
  const std::int32_t state = block_at_[addr / kWordBytes];
  if (state >= 0) {
    quiet_block_entry(addr, *quiet_[static_cast<std::size_t>(state)]);
    return;
  }
  if (state != kBlockNotQuiet && quiet_blocks_on_) note_block(addr, size);
}

void Cpu::note_block(std::uint32_t addr, std::uint32_t size) {
  std::int32_t& state = block_at_[addr / kWordBytes];
  if (state == kBlockUnknown) {
    state = kBlockNotQuiet;
    const unsigned count = size / kWordBytes;
    // Blocks at the reset vector stay hooked: arrivals there are counted per instruction.
    if (count == 0 || size % kWordBytes || addr == vector::kReset || size > flash_size_ - addr) return;
    std::vector<std::uint32_t> words(count);
    if (uc_mem_read(uc_, addr, words.data(), size) != UC_ERR_OK) return;
    QuietBlock b;
    if (make_quiet_block(words.data(), addr, count, flash_size_, b)) state = kBlockCandidate;
  }
  if (state == kBlockCandidate && ++block_hits_[addr / kWordBytes] >= kHotEntries) {
    state = kBlockWanted;
    wanted_.push_back(Wanted{addr, size});
  }
  if (!wanted_.empty() && instructions_ >= next_rebuild_instructions_) {
    quiet_rebuild_ = true;
    stop_before(addr);  // run() rebuilds and goes on from here
  }
}

void Cpu::quiet_block_entry(std::uint32_t addr, QuietBlock& b) {
  if (!quiet_blocks_on_) {
    quiet_stale_ = true;  // run() drops the quiet blocks and goes on from here
    stop_before(addr);
    return;
  }
  // The first instruction's boundary, as on_code() does it.
  const std::uint32_t from = last_pc_;
  const bool resuming = resume_at_breakpoint_;
  if (boundary_work(addr)) return;

  // The whole block's cost, through a copy of the accelerator's state.
  QuietBlock::Cost& cost = b.cost;
  if (!cost.known || !(cost.before == flash_timing_)) {
    FlashTiming flash = flash_timing_;
    cost.cycles = b.static_cycles + flash.fetch_run(addr, b.count);
    for (std::uint32_t literal : b.literals) cost.cycles += flash.data_read(literal);
    cost = QuietBlock::Cost{true, flash_timing_, flash, cost.cycles};
  }
  const auto inside = [&](std::uint32_t a) { return a > addr && a <= b.last(); };
  if (clock_.cycles() + cost.cycles < due_cycle_ && !inside(return_trap_) && !inside(breakpoint_)) {
    quiet_charge_ = QuietCharge{&b, cost.cycles, cost.after, from, resuming};
    return;
  }
  run_quiet_block_exactly(b);
}

// The engine does not bring its PC up to date for a block hook, and a PC
// written there together with a stop is not honoured: run() sets it once
// the engine has stopped (from the code hook it is right already).
void Cpu::stop_before(std::uint32_t addr) {
  if (stale_.loop) settle_stale(addr);
  if (own_) {
    own_stopped_ = true;  // our engine's loop returns before the instruction (it is at addr)
    return;
  }
  stopped_at_ = addr;
  uc_emu_stop(uc_);
}

void Cpu::commit_quiet_charge() {
  const QuietBlock& b = *quiet_charge_.block;
  quiet_charge_.block = nullptr;
  clock_.add_cycles(quiet_charge_.cycles);
  instructions_ += b.count;
  quiet_instructions_ += b.count;
  flash_timing_ = quiet_charge_.flash_after;
  last_pc_ = b.last();
  if (b.closing_conditional_branch) {
    branch_pending_ = true;
    branch_fallthrough_ = b.last() + kWordBytes;
  }
}

void Cpu::run_quiet_block_exactly(const QuietBlock& b) {
  LoopRegs s;
  read_regs(b.regs, s);
  const std::uint32_t entry_cpsr = cpsr();
  s.cpsr = entry_cpsr;
  std::uint32_t pc = b.start;
  for (unsigned n = 0; n < b.interpretable; ++n, pc += kWordBytes) {
    if (n > 0 && (stop_pending_ || ((irq_line_ || fiq_line_) && interrupt_pending(s.cpsr)) || pc == return_trap_ ||
                  pc == breakpoint_))
      break;  // the engine does this boundary's work
    clock_.add_cycles(instruction_cycles(pc, &s));
    ++instructions_;
    ++quiet_instructions_;
    if (clock_.cycles() >= due_cycle_) service();
    const LoopInsn& i = b.insns[n];
    if (i.cond != 0xE && !condition_passed(i.cond, s.cpsr)) continue;
    if (i.kind == LoopInsn::Kind::DataProcessing) {
      execute_data_processing(i, s);
    } else {  // a literal load
      std::uint32_t v = 0;
      loop_read(transfer_address(i, s, pc), i.byte ? 1 : kWordBytes, v);
      s.r[i.rd] = v;
    }
  }
  write_regs(b.written, s);
  if ((s.cpsr ^ entry_cpsr) & kFlagMask) set_cpsr((entry_cpsr & ~kFlagMask) | (s.cpsr & kFlagMask));
  last_pc_ = pc - kWordBytes;
  set_reg(kPc, pc);  // the engine goes on from here, with a hooked translation
}

void Cpu::drop_quiet_blocks() {
  quiet_charge_.block = nullptr;
  const bool had = !quiet_.empty();
  quiet_.clear();
  wanted_.clear();
  block_at_.assign(flash_size_ / kWordBytes, kBlockUnknown);
  block_hits_.assign(flash_size_ / kWordBytes, 0);
  next_rebuild_instructions_ = instructions_ + kFirstRebuildBudget;
  rebuild_budget_ = kFirstRebuildBudget;
  // Translations without the hook must not outlive their blocks.
  if (had && !emulating_) remove_translations();
}

// Every translated block of the mapped memory goes. (The engine's own flush
// would clear its whole code buffer, a gigabyte, each time.)
void Cpu::remove_translations() {
  for (const Region& r : regions_) uc_ctl_remove_cache(uc_, std::uint64_t{r.base}, std::uint64_t{r.base} + r.size);
}

void Cpu::rebuild_quiet_blocks() {
  if (quiet_stale_) {
    quiet_stale_ = false;
    quiet_rebuild_ = false;
    drop_quiet_blocks();
    return;
  }
  quiet_rebuild_ = false;
  rebuild_budget_ *= 2;
  next_rebuild_instructions_ = instructions_ + rebuild_budget_;
  // Translations follow the current state; quiet blocks are ARM code.
  if (!quiet_blocks_on_ || (cpsr() & cpsr::kThumb) || wanted_.empty()) return;
  for (const Wanted& w : wanted_) {
    std::vector<std::uint32_t> words(w.size / kWordBytes);
    auto b = std::make_unique<QuietBlock>();
    if (uc_mem_read(uc_, w.start, words.data(), w.size) == UC_ERR_OK &&
        make_quiet_block(words.data(), w.start, static_cast<unsigned>(words.size()), flash_size_, *b)) {
      block_at_[w.start / kWordBytes] = static_cast<std::int32_t>(quiet_.size());
      quiet_.push_back(std::move(b));
    } else {
      block_at_[w.start / kWordBytes] = kBlockNotQuiet;
    }
  }
  wanted_.clear();

  uc_hook_del(uc_, code_hook_);
  remove_translations();  // made with the hook just removed
  std::vector<std::uint32_t> refused;
  for (const auto& b : quiet_) {
    uc_tb tb{};
    if (uc_ctl_request_cache(uc_, std::uint64_t{b->start}, &tb) != UC_ERR_OK || tb.pc != b->start ||
        tb.icount != b->count || tb.size != b->count * kWordBytes)
      refused.push_back(b->start);
  }
  // A block the engine translated otherwise than decoded is not quiet: its
  // hook-free translation goes, and it is translated with the hook again.
  for (std::uint32_t start : refused) {
    uc_ctl_remove_cache(uc_, std::uint64_t{start}, std::uint64_t{start} + kWordBytes);
    block_at_[start / kWordBytes] = kBlockNotQuiet;
  }
  add_code_hook();
}

}  // namespace sim
