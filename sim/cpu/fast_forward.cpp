// Fast-forward: the run loop carries out short loops itself.
//
// The contract (the same as the per-instruction path in Cpu::on_code, which
// this mirrors step for step):
//  - every instruction costs what instruction_cycles() says, the one cycle
//    table, charged before it runs; a taken conditional branch costs its
//    extra cycles at the next instruction; the instruction count goes up by
//    one for each;
//  - due events run at the same instruction boundaries (when the cycle
//    count reaches the next event's cycle);
//  - a peripheral access goes through the same bus path (APB cost, due
//    events, then the model's read or write) at the same cycle;
//  - at every instruction boundary a pending stop, or an interrupt the core
//    would take, hands the instruction back to the engine, which then does
//    exactly what it would have done there.
// A loop qualifies when it is a run of instructions in flash closed by a B
// back to its first one, each instruction of the subset in loop_insn.h
// (code a branch forward within the loop skips aside: an iteration that
// runs it has left), with no breakpoint or return trap inside it, and it is
// of one of two kinds (classify_loop):
//  - a polling loop: no stores, and each iteration computes everything from
//    what it loads (a peripheral register, or memory, which nothing else
//    writes while no event runs), from registers the loop leaves alone and
//    from values the iteration before left (skipped only while they stay);
//    conditional branches out of the loop may come before the closing one
//    (a wait on a pin with a timeout on T0TC);
//  - a counted delay: a RAM counter loaded, decremented and stored until 0.
// The runner carries out one iteration exactly, then skips whole iterations
// at once: as many as end before the next event's cycle, so no event and no
// interrupt can fall into them (an interrupt line changes only by an event
// or a peripheral access, and the skipped iterations access nothing but what
// BusDevice::peek answers without side effects). A skipped iteration costs
// exactly what the one carried out cost (the same instructions, conditions
// and memory-accelerator state), so the clock and the instruction count
// advance by whole iterations. For a polling loop the values its reads
// would have returned come from peek(); for a counted delay the counter
// says how many remain. After a skip the engine goes on at the head with no
// jump: the next iteration (for a polling loop the one that leaves it, or
// the one at the next event; for a counted delay the last) is the engine's,
// reads and all. The registers and flags the loop writes are left as the
// last skipped iteration left them (a run may stop before that iteration
// writes them again).
// Anything the runner cannot do itself (an unaligned or unmapped access, a
// store into memory holding translated code) ends the run before that
// instruction, which the engine then executes.
#include <unicorn/unicorn.h>

#include <bit>
#include <cstring>

#include "chip/conditions.h"
#include "chip/memory_map.h"
#include "cpu/cpu.h"
#include "cpu/unicorn_fast_stores.h"

namespace sim {

namespace {
constexpr std::int32_t kLoopUnknown = -1;
constexpr unsigned kMaxLoopInstructions = 24;
constexpr std::uint32_t kWordBytes = 4;
constexpr unsigned kPc = 15;
constexpr std::uint32_t kFlagMask = 0xF0000000u;
constexpr unsigned kFruitlessRunsBeforeGivingUp = 16;
// A loop given up is tried again after this many arrivals at it, then after
// twice as many each time it stays fruitless, up to the last.
constexpr std::uint32_t kFirstBackoff = 1024;
constexpr std::uint32_t kLastBackoff = 1u << 24;
// A polling skip that jumped goes on one iteration at a time for up to this
// many (skip_poll): mostly the loop leaves within them.
constexpr unsigned kScanAfterJump = 12;

}  // namespace

void Cpu::forget_loops() {
  // A loop may be running now (flash written from within an event): its
  // program is freed at the next run instead.
  stale_.loop = nullptr;
  for (auto& l : loops_) retired_loops_.push_back(std::move(l));
  loops_.clear();
  loop_at_tail_.assign(flash_size_ / kWordBytes, kLoopUnknown);
  loop_at_head_.assign(flash_size_ / kWordBytes, kLoopUnknown);
  loop_heads_.assign((flash_size_ / kWordBytes + 63) / 64, 0);
  own_fast_rebuild();
}

Cpu::Loop* Cpu::find_loop(std::uint32_t tail) {
  if (tail >= flash_size_ || tail % kWordBytes) return nullptr;
  std::int32_t& slot = loop_at_tail_[tail / kWordBytes];
  if (slot >= 0) return loops_[static_cast<std::size_t>(slot)].get();
  if (slot == kNoLoop) return nullptr;
  slot = kNoLoop;
  auto word = [&](std::uint32_t a) {
    std::uint32_t w = 0;
    read_memory(a, &w, kWordBytes);
    return w;
  };
  LoopInsn last;
  if (!decode_loop_insn(word(tail), tail, last) || last.kind != LoopInsn::Kind::Branch) return nullptr;
  const std::uint32_t head = last.target;
  if (head > tail || (tail - head) / kWordBytes + 1 > kMaxLoopInstructions) return nullptr;
  auto loop = std::make_unique<Loop>();
  loop->head = head;
  loop->tail = tail;
  const unsigned span = (tail - head) / kWordBytes + 1;
  loop->insns.resize(span);
  // A conditional branch forward within the loop skips the code up to its
  // target (the compiler's way out of `while (a && b)`): an iteration that
  // goes round takes it, and one that runs that code has left. (Branches
  // from inside skipped code are not looked at.)
  std::vector<bool> outside(span, false);
  for (std::uint32_t a = head; a < tail; a += kWordBytes) {
    LoopInsn i;
    if (outside[(a - head) / kWordBytes] || !decode_loop_insn(word(a), a, i)) continue;
    if (i.kind != LoopInsn::Kind::Branch || i.cond == 0xE || i.target <= a + kWordBytes || i.target > tail) continue;
    for (std::uint32_t b = a + kWordBytes; b < i.target; b += kWordBytes) outside[(b - head) / kWordBytes] = true;
  }
  for (std::uint32_t a = head; a <= tail; a += kWordBytes) {
    LoopInsn& i = loop->insns[(a - head) / kWordBytes];
    if (outside[(a - head) / kWordBytes]) {
      i.kind = LoopInsn::Kind::Outside;
      continue;
    }
    if (!decode_loop_insn(word(a), a, i)) return nullptr;
    if (i.kind != LoopInsn::Kind::Branch || a == tail) continue;
    // Before the way back at the end, a branch is conditional, and goes out
    // of the loop, into code it skips, or forward over such code.
    const bool out = i.target < head || i.target > tail || outside[(i.target - head) / kWordBytes];
    const bool over = i.target > a && i.target <= tail && outside[(a - head) / kWordBytes + 1];
    if (i.cond == 0xE || !(out || over)) return nullptr;
  }
  if (!classify_loop(*loop)) return nullptr;
  if (loop->cls == Loop::Class::Poll) {
    // (The one linear comparison takes what the loop does not write as fixed.)
    loop->linear_ok = loop->carried == 0 && linear_compare(*loop, LoopRegs{}, loop->linear);
    loop->compares_ok = !loop->linear_ok && loop_compares(*loop, loop->compares, loop->carried_loads);
    if (loop->linear_ok) prepare_linear_constants(*loop, loop->linear);
    for (unsigned f = 0; f < 16; ++f)
      if (chip::condition_passes(loop->insns.back().cond, f)) loop->round_flags |= static_cast<std::uint16_t>(1u << f);
    for (LoopCompare& c : loop->compares)
      if (c.linear) prepare_linear_constants(*loop, c.lin);
  }
  slot = static_cast<std::int32_t>(loops_.size());
  loop_at_head_[head / kWordBytes] = slot;
  loop_heads_[head / kWordBytes / 64] |= std::uint64_t{1} << (head / kWordBytes % 64);
  own_fast_refresh(head);
  loops_.push_back(std::move(loop));
  return loops_.back().get();
}

// One iteration as carried out: what it cost, which instructions passed
// their condition, and what it read.
struct Cpu::Iteration {
  static constexpr unsigned kMaxReads = 8;
  std::uint64_t start = 0;  // cycle at the head
  std::uint32_t shape = 0;  // bit n: instruction n passed its condition
  unsigned reads = 0;
  bool readable = true;  // every read can be peeked, or is memory
  bool blocked = false;  // it ended before an access the runner may not make
  // The first `reads` entries of these hold the reads (set before use: an
  // iteration is worked out per loop run, and clearing them would cost more).
  LoopRead read[kMaxReads];
  std::uint32_t value[kMaxReads];
  unsigned size[kMaxReads];
  // Worked out by peek_iteration(): what its reads were peeked as, which is
  // what skip_poll() would peek first (the iteration from the head then).
  bool peeked_ahead = false;
  PeekedRead peeked[kMaxReads];
  FlashTiming flash_before;
};

// Carries out instructions from the boundary at pc (its boundary work done)
// to the next boundary at the loop's head (true), or to where the run must
// end (false): the loop's exit, a pending stop or interrupt, or an access
// the engine must make. Each step is the per-instruction path's.
bool Cpu::loop_iteration(const Loop& loop, LoopRegs& s, std::uint32_t& pc, Iteration& it) {
  it.start = clock_.cycles();
  it.shape = 0;
  it.reads = 0;
  it.readable = true;
  it.blocked = false;
  it.peeked_ahead = false;
  it.flash_before = flash_timing_;
  for (;;) {
    const unsigned index = (pc - loop.head) / kWordBytes;
    const LoopInsn& i = loop.insns[index];
    const bool passes = i.cond == 0xE || condition_passed(i.cond, s.cpsr);
    std::uint32_t address = 0, base_after = 0;
    const bool transfer = passes && (i.kind == LoopInsn::Kind::Load || i.kind == LoopInsn::Kind::Store);
    const unsigned size = i.byte ? 1 : kWordBytes;
    if (transfer) {
      address = transfer_address(i, s, pc);
      if (i.writeback) base_after = transfer_writeback(i, s);
      if (!loop_can_access(address, size, i.kind == LoopInsn::Kind::Store)) {
        it.blocked = true;
        return false;
      }
    }
    clock_.add_cycles(instruction_cycles(pc, &s));
    ++instructions_;
    ++ff_instructions_;
    if (clock_.cycles() >= due_cycle_) service();
    std::uint32_t next = pc + kWordBytes;
    if (passes) {
      it.shape |= 1u << index;
      switch (i.kind) {
        case LoopInsn::Kind::DataProcessing:
          execute_data_processing(i, s);
          break;
        case LoopInsn::Kind::Load: {
          std::uint32_t v = 0;
          LoopRead seen{};
          loop_read(address, size, v, &seen);
          if (!seen.peripheral) seen.offset = address;
          if (it.reads < Iteration::kMaxReads) {
            seen.cycle -= it.start;  // kept relative to the iteration's start
            it.read[it.reads] = seen;
            it.value[it.reads] = v;
            it.size[it.reads] = size;
            ++it.reads;
          } else {
            it.readable = false;
          }
          if (i.writeback) s.r[i.rn] = base_after;
          s.r[i.rd] = v;
          break;
        }
        case LoopInsn::Kind::Store:
          loop_write(address, size, i.byte ? (s.r[i.rd] & 0xFFu) : s.r[i.rd]);
          if (i.writeback) s.r[i.rn] = base_after;
          break;
        case LoopInsn::Kind::Branch:
          next = i.target;
          break;
        case LoopInsn::Kind::Outside:  // (never: the path is checked before each instruction)
          break;
      }
    }
    pc = next;
    // The per-instruction path's work at the next boundary.
    if (branch_pending_) {
      branch_pending_ = false;
      if (pc != branch_fallthrough_) clock_.add_cycles(kBranchTakenExtraCycles);
    }
    if (!on_path(loop, pc)) return false;  // out of the loop
    if (stop_pending_ || ((irq_line_ || fiq_line_) && interrupt_pending(s.cpsr))) return false;
    if (pc == loop.head) return true;
  }
}

namespace {
// One polling iteration on given read values, without time: which way each
// instruction goes and the registers after. True when it goes round again.
bool dry_iteration(const LoopProgram& loop, LoopRegs& s, const std::uint32_t* values, unsigned reads,
                   std::uint32_t& shape) {
  shape = 0;
  unsigned r = 0;
  const unsigned last = static_cast<unsigned>(loop.insns.size()) - 1;
  for (unsigned index = 0; index <= last; ++index) {
    const LoopInsn& i = loop.insns[index];
    if (i.kind == LoopInsn::Kind::Outside) return false;  // out
    if (!(i.cond == 0xE || condition_passed(i.cond, s.cpsr))) continue;
    shape |= 1u << index;
    switch (i.kind) {
      case LoopInsn::Kind::DataProcessing:
        execute_data_processing(i, s);
        break;
      case LoopInsn::Kind::Load:
        if (r >= reads) return false;
        s.r[i.rd] = values[r++];
        break;
      case LoopInsn::Kind::Store:
        return false;  // not a polling loop
      case LoopInsn::Kind::Branch:
        if (index == last) return true;                                  // round again
        if (i.target < loop.head || i.target > loop.tail) return false;  // out
        index = (i.target - loop.head) / kWordBytes - 1;                 // on from the target (skipped code: out)
        break;
      case LoopInsn::Kind::Outside:
        return false;
    }
  }
  return false;
}

std::uint64_t div_up(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }
}  // namespace

// A polling loop's linear comparison for the registers it does not write
// (`s`), when it has one, and whether its iterations go by its flags alone:
// with such a comparison all else is unconditional, so an iteration goes as
// one that went round exactly when its closing branch does, on the
// comparison's flags; when the loop carries nothing over from one iteration
// to the next, nothing more of an iteration needs working out.
[[gnu::always_inline]] inline Cpu::Comparison Cpu::comparison(const Loop& loop, const LoopRegs& s) {
  Comparison cmp;
  cmp.linear = loop.linear_ok;
  if (!cmp.linear) {
    cmp.several = loop.compares_ok;
    for (std::size_t n = 0; cmp.several && n < loop.compares.size(); ++n)
      if (loop.compares[n].linear) linear_constants(loop, loop.compares[n].lin, s, cmp.each_c[n], cmp.each_k[n]);
    return cmp;
  }
  linear_constants(loop, loop.linear, s, cmp.c, cmp.k);
  cmp.by_flags = loop.carried == 0 && !loop.flags_carried;
  return cmp;
}

[[gnu::always_inline]] inline bool Cpu::goes_round(const Loop& loop, const Comparison& cmp,
                                                   const std::uint32_t* values) {
  const LinearCompare& lin = loop.linear;
  std::uint32_t w = cmp.c;
  for (unsigned r = 0, n = lin.loads; r < n; ++r) w += lin.coef[r] * values[r];
  return (loop.round_flags >> (compare_flags(w, cmp.k) >> 28)) & 1u;
}

std::uint64_t Cpu::PollTimes::first_at(unsigned r, std::uint64_t at, std::uint64_t n) const {
  const std::uint64_t first = h + cycle[r];
  return at <= first ? n + 1 : std::max(n + 1, div_up(at - first, period));
}

// The end of the iterations n.. whose comparison `f` (c and k given) stays
// where no flag changes, with read v counting up: w is at least its value
// with v as read in iteration n and each bounded read at 0, and goes up by
// at most coef[v] per count of v plus each bounded read's coefficient times
// its bound. n + 1 when nothing is known beyond iteration n.
std::uint64_t Cpu::counting_end(const PollTimes& t, const LinearCompare& f, std::uint32_t f_c, std::uint32_t f_k,
                                unsigned v, std::uint64_t n, const std::uint32_t* values, const PeekedRead* peeked,
                                std::uint64_t limit) {
  constexpr std::uint64_t kMaxCoefficient = 1u << 16;
  const PeekedRead& p = peeked[v];
  const std::uint64_t a = f.coef[v];
  if (p.step == 0 || a == 0 || a >= kMaxCoefficient) return n + 1;
  std::uint64_t end = limit, extra = 0;
  std::uint32_t w = f_c + f.coef[v] * values[v];
  for (unsigned r = 0; r < t.reads; ++r) {
    if (r == v || f.coef[r] == 0) continue;
    if (peeked[r].until != UINT64_MAX && peeked[r].at_most < kMaxCoefficient && f.coef[r] < kMaxCoefficient) {
      extra += std::uint64_t{f.coef[r]} * peeked[r].at_most;
      continue;
    }
    w += f.coef[r] * values[r];
    if (peeked[r].until != UINT64_MAX) end = std::min(end, t.first_at(r, peeked[r].until, n));
  }
  const std::uint64_t safe =
      f.reversed ? steps_before_reversed_flags_change(w, f_k) : steps_before_flags_change(w, f_k);
  if (extra > safe) return n + 1;
  const std::uint64_t counts = std::min((safe - extra) / a, p.steps);
  // Iterations reading v before its (counts + 1)th step see at most counts more.
  const unsigned __int128 cycle =
      static_cast<unsigned __int128>(p.until) + static_cast<unsigned __int128>(counts) * p.step;
  if (cycle < UINT64_MAX) end = std::min(end, t.first_at(v, static_cast<std::uint64_t>(cycle), n));
  return end;
}

// Polling loop: how many iterations from the head (clock now) go exactly as
// `it` did, up to `limit`; leaves in `s` the registers after the last one.
// Iterations whose reads return what the iteration before read are that
// iteration again; others are worked out from their values (dry_iteration),
// until one would go another way. A loop whose flags come from comparing a
// linear function of its reads (linear_compare) jumps over the iterations
// that provably cannot change them: one read counting up as its model
// promises (T0TC, or T0PC while T0TC holds), the others holding their
// values or staying within their bounds (T0PC below PR while T0TC counts).
// A loop with several comparisons (loop_compares) jumps so when each keeps
// its flags: a linear one as above, any other because its reads hold (the
// pin a wait with a timeout polls).
std::uint64_t Cpu::skip_poll(const Loop& loop, LoopRegs& s, const Iteration& it, const Comparison& cmp,
                             std::uint64_t limit, LastReads* last) {
  if (!it.readable) return 0;
  const std::uint64_t h = clock_.cycles();
  const std::uint64_t period = h - it.start;
  std::uint32_t ref[Iteration::kMaxReads];
  for (unsigned r = 0; r < it.reads; ++r) ref[r] = it.value[r];
  LoopRegs state = s;
  const LinearCompare& lin = loop.linear;
  const bool linear = cmp.linear && lin.loads == it.reads;
  const bool several = cmp.several && loop.compares.front().lin.loads == it.reads;
  std::uint32_t last_values[Iteration::kMaxReads];
  bool last_known = false;
  // A loop that reads a register the iteration before wrote goes as before
  // on the same reads only from a state its iteration leaves as it is
  // (`fixed`): an edge count that stays, a last sample that is the sample
  // again. (Without such a register, the same reads make the same iteration.)
  // (`fixed_after`: the registers after any number of such iterations; what
  // the loop writes but does not carry over may still come from what it
  // carries, which the first of them brings to where it stays.)
  const bool carries = loop.carried_in != 0;
  LoopRegs fixed_after;
  const auto leaves_as_it_is = [&](const LoopRegs& from, const std::uint32_t* values) {
    fixed_after = from;
    std::uint32_t shape = 0;
    if (!dry_iteration(loop, fixed_after, values, it.reads, shape) || shape != it.shape) return false;
    for (unsigned r = 0; r < 15; ++r)
      if ((loop.carried & (1u << r)) && fixed_after.r[r] != from.r[r]) return false;
    return !loop.flags_carried || ((fixed_after.cpsr ^ from.cpsr) & kFlagMask) == 0;
  };
  bool fixed = !carries || leaves_as_it_is(state, ref);
  if (!fixed) return 0;
  const bool by_flags = linear && cmp.by_flags;
  const std::uint32_t lin_c = cmp.c, lin_k = cmp.k;
  std::uint64_t j = 0;
  // Reads of iteration n, in `p` the promises for an iteration at or before
  // it, carried forward or peeked anew (read_ahead); false when a model
  // cannot tell. (Memory is read as it is now, an event may have written it
  // since the iteration read it, and nothing writes it while no event runs.)
  auto reads_at = [&](std::uint64_t n, PeekedRead* p, std::uint32_t* values) {
    for (unsigned r = 0; r < it.reads; ++r) {
      const LoopRead& at = it.read[r];
      if (!read_ahead(at.peripheral, at.offset, it.size[r], h + n * period + at.cycle, p[r])) return false;
      values[r] = p[r].value;
    }
    return true;
  };
  // The promises of the iteration the round below looks at, and of the one
  // the round before looked at (the last one skipped is at or after it).
  PeekedRead known[Iteration::kMaxReads], before[Iteration::kMaxReads];
  for (unsigned r = 0; r < it.reads; ++r) known[r] = it.peeked_ahead ? it.peeked[r] : kNoPromise;
  const PeekedRead* last_from = known;
  PollTimes times{h, period, it.reads, {}};
  for (unsigned r = 0; r < it.reads; ++r) times.cycle[r] = it.read[r].cycle;
  auto first_at = [&](unsigned r, std::uint64_t cycle, std::uint64_t n) { return times.first_at(r, cycle, n); };
  auto counting_end = [&](const LinearCompare& f, std::uint32_t f_c, std::uint32_t f_k, unsigned v, std::uint64_t n,
                          const std::uint32_t* values, const PeekedRead* peeked) {
    return Cpu::counting_end(times, f, f_c, f_k, v, n, values, peeked, limit);
  };
  // The end of the iterations n.. whose reads in `mask` all hold their values.
  auto holding_end = [&](std::uint32_t mask, std::uint64_t n, const PeekedRead* peeked) {
    std::uint64_t end = limit;
    for (unsigned r = 0; r < it.reads; ++r)
      if (((mask >> r) & 1u) && peeked[r].until != UINT64_MAX) end = std::min(end, first_at(r, peeked[r].until, n));
    return end;
  };
  // With several comparisons, each must keep its flags: a linear one as
  // above, with read v counting up (or, when v is not in it, its reads
  // holding), any other with its reads holding.
  auto several_end = [&](unsigned v, std::uint64_t n, const std::uint32_t* values, const PeekedRead* peeked) {
    // What the loop carries over must hold too.
    std::uint64_t end = carries ? holding_end(loop.carried_loads, n, peeked) : limit;
    for (std::size_t c = 0; c < loop.compares.size() && end > n + 1; ++c) {
      const LoopCompare& lc = loop.compares[c];
      const bool counts_in_it = lc.linear && lc.lin.coef[v] != 0;
      end = std::min(end, counts_in_it ? counting_end(lc.lin, cmp.each_c[c], cmp.each_k[c], v, n, values, peeked)
                                       : holding_end(lc.loads, n, peeked));
    }
    return end;
  };
  // A stop requested meanwhile (Ctrl-C from a signal handler) ends the
  // working-out early: skipping fewer iterations is always exact.
  unsigned scan = 0;
  while (j < limit && !stop_pending_) {
    std::uint32_t values[Iteration::kMaxReads];
    if (scan > 0) {
      // Just after a jump, where the flags may soon change: the iterations
      // one by one, on the reads carried forward, which costs less than
      // working out jumps that mostly cannot be made there. Each goes round
      // exactly when its comparison says so (all else in it is fixed).
      --scan;
      if (!last_known) {
        for (unsigned r = 0; r < it.reads; ++r) before[r] = known[r];
        last_from = before;
      }
      if (!reads_at(j, known, values) || !goes_round(loop, cmp, values)) break;
      for (unsigned r = 0; r < it.reads; ++r) last_values[r] = ref[r] = values[r];
      last_known = true;
      last_from = known;
      ++j;
      continue;
    }
    const PeekedRead* peeked = known;
    for (unsigned r = 0; r < it.reads; ++r) before[r] = known[r];
    // (Iteration j is not skipped where the round ends early: the last one
    // skipped is before it.)
    last_from = before;
    if (!reads_at(j, known, values)) break;
    bool same = fixed;
    std::uint64_t steady = limit;  // iterations j.. before a read may see another value
    for (unsigned r = 0; r < it.reads; ++r) {
      same &= values[r] == ref[r];
      if (peeked[r].until != UINT64_MAX) steady = std::min(steady, first_at(r, peeked[r].until, j));
    }
    std::uint64_t to = std::min(steady, limit);
    bool jumped = false;
    if ((linear || several) && to < limit && fixed) {
      std::uint64_t end = j + 1;
      for (unsigned v = 0; v < it.reads; ++v)
        end = std::max(
            end, linear ? counting_end(lin, lin_c, lin_k, v, j, values, peeked) : several_end(v, j, values, peeked));
      // The flags stay as they are over those iterations, so each goes as the
      // last of them does; that one gives the registers after them all.
      if (end > std::max(to, j + 1)) {
        if (by_flags) {
          jumped = goes_round(loop, cmp, values);  // this iteration's flags are theirs
          if (jumped) {
            for (unsigned r = 0; r < it.reads; ++r) ref[r] = values[r];
            last_known = false;  // the reads of the last jumped over are not worked out
          }
        } else {
          // (The promises carried to the last of them apart: the rounds go
          // on from iteration j's should that one go another way.)
          std::uint32_t end_values[Iteration::kMaxReads];
          PeekedRead ahead[Iteration::kMaxReads];
          for (unsigned r = 0; r < it.reads; ++r) ahead[r] = known[r];
          LoopRegs next = state;
          std::uint32_t shape = 0;
          if (reads_at(end - 1, ahead, end_values) && dry_iteration(loop, next, end_values, it.reads, shape) &&
              shape == it.shape) {
            state = next;
            for (unsigned r = 0; r < it.reads; ++r) ref[r] = last_values[r] = end_values[r];
            last_known = true;
            jumped = true;
            if (carries) fixed = leaves_as_it_is(state, ref);
          }
        }
        if (jumped) to = end;
        if (jumped && by_flags) scan = kScanAfterJump;
      }
    }
    if (!jumped && !same) {
      if (by_flags) {
        if (!goes_round(loop, cmp, values)) break;
      } else {
        LoopRegs next = state;
        std::uint32_t shape = 0;
        if (!dry_iteration(loop, next, values, it.reads, shape) || shape != it.shape) break;
        state = next;
      }
      for (unsigned r = 0; r < it.reads; ++r) ref[r] = values[r];
      if (carries) {
        fixed = leaves_as_it_is(state, ref);
        if (!fixed) to = j + 1;  // the next goes from another state: worked out again
      }
    }
    if (!jumped) {
      // Iterations j..to read these.
      for (unsigned r = 0; r < it.reads; ++r) last_values[r] = values[r];
      last_known = true;
      // (A loop that carries values over: after j, or from a state its
      // iterations keep, after them all.)
      if (carries && fixed && (same || to > j + 1)) state = fixed_after;
    }
    last_from = known;  // (iteration j and those up to `to` skipped)
    j = std::max(j + 1, to);
  }
  // Where no iteration reads what the one before wrote, the registers after
  // the last skipped iteration come from its reads and the registers before
  // the skip; the steps above keep them only where a read changed (a run
  // may stop before the next iteration writes them again, and must show
  // them as the chip would). Where one does, they are kept exactly.
  if (last) last->reads = 0;
  if (j > 0 && !carries) {
    PeekedRead last_peeked[Iteration::kMaxReads];
    for (unsigned r = 0; r < it.reads && !last_known; ++r) last_peeked[r] = last_from[r];
    if (!last_known && !reads_at(j - 1, last_peeked, last_values)) return 0;  // (skipping nothing is exact)
    LastReads reads;
    reads.reads = it.reads;
    for (unsigned r = 0; r < it.reads; ++r) reads.value[r] = last_values[r];
    if (last) {
      *last = reads;
    } else {
      state = s;
      registers_after(loop, state, &reads);
    }
  }
  s = state;
  return j;
}

// The registers and flags a loop whose iterations read nothing the one
// before wrote leaves after an iteration that read `last` (none: `s` as it
// is), from those before the skip it ends.
void Cpu::registers_after(const Loop& loop, LoopRegs& s, const LastReads* last) {
  if (!last || last->reads == 0) return;
  std::uint32_t shape = 0;
  dry_iteration(loop, s, last->value, last->reads, shape);
}

// Counted delay: how many iterations from the head can go by before the
// last (which leaves the loop), up to `limit`; updates the counter in
// memory, the register and the flags as those iterations would.
std::uint64_t Cpu::skip_count(Loop& loop, LoopRegs& s, std::uint64_t limit) {
  // (The load is pre-indexed by an immediate, with no write-back: classify_loop.)
  const LoopInsn& ld = loop.insns[0];
  const std::uint32_t address = ld.up ? s.r[ld.rn] + ld.imm_value : s.r[ld.rn] - ld.imm_value;
  // The counter in RAM (a peripheral register is left to the engine), read
  // and written as loop_read() and loop_write() would. The register holding
  // it is loaded again first in each iteration. (Its host word is kept per
  // loop: the memory map only grows, and the first region holding an
  // address keeps it; whether Unicorn's stores may go there can change.)
  if (address != loop.counter_address || !loop.counter_word) {
    loop.counter_address = address;
    loop.counter_word = memory_map::in_ram(address, kWordBytes) ? loop_writable_word(address) : nullptr;
  }
  std::uint8_t* const word = loop.counter_word;
  if (!word || (!own_ && !unicorn_fast_stores::active())) return 0;
  std::uint32_t v = 0;
  static_assert(std::endian::native == std::endian::little, "the counter is read in place: a little-endian host");
  std::memcpy(&v, word, kWordBytes);
  const std::uint64_t remaining = v == 0 ? (std::uint64_t{1} << 32) : v;  // including the last
  const std::uint64_t k = std::min(remaining - 1, limit);
  if (k == 0) return 0;
  const auto left = static_cast<std::uint32_t>(v - k);
  std::memcpy(word, &left, kWordBytes);
  if (own_) own_code_written(address, kWordBytes);
  // The flags as the last skipped iteration set them: SUBS x, x, #1 on
  // left + 1, or CMP x, #0 on left, both a comparison's.
  const std::uint32_t flags = loop.flags_index == loop.sub_index ? compare_flags(left + 1, 1) : compare_flags(left, 0);
  s.cpsr = (s.cpsr & ~kFlagMask) | flags;
  s.r[loop.counter] = left;
  return k;
}

// A polling loop's iteration from the head, worked out without carrying it
// out: its cost and the cycle of each read from the cycle table (a read
// comes after its instruction's cost and the APB's), each peripheral's
// value from peek(), memory's as it is. It starts at cycle `start` with the
// accelerator in state `flash`, left as after it. Fills `it` as
// loop_iteration() would for an iteration that ended at `start` (the clock
// and the models are left alone); false when that cannot be done: a read a
// model cannot tell, an access the runner cannot make, an event due or the
// loop left within it.
bool Cpu::peek_iteration(Loop& loop, const LoopRegs& at_head, const Comparison& cmp, std::uint64_t start,
                         FlashTiming& flash, Iteration& it, bool carry) const {
  const unsigned carried_reads = carry && it.peeked_ahead ? it.reads : 0;
  it.readable = true;
  it.peeked_ahead = false;
  it.flash_before = flash;
  const auto inputs_match = [&](const Loop::Timing& m) {
    for (std::uint32_t rest = loop.address_inputs; rest != 0; rest &= rest - 1) {
      const int r = __builtin_ctz(rest);
      if (m.inputs[r] != at_head.r[r]) return false;
    }
    return true;
  };
  if (loop.fixed_timing) {
    for (const Loop::Timing& m : loop.timing) {
      if (!m.known || !(m.before == flash) || m.apb_divider != clock_.apb_divider() || !inputs_match(m)) continue;
      // The same time and places as before: only the values are new.
      if (start + m.period >= due_cycle_) return false;
      it.reads = m.reads;
      for (unsigned r = 0; r < m.reads; ++r) {
        const Loop::Timing::Read& mr = m.read[r];
        PeekedRead& p = it.peeked[r];
        const bool same_read = r < carried_reads && it.read[r].peripheral == mr.peripheral &&
                               it.read[r].offset == mr.where && it.size[r] == mr.size;
        if (!same_read) p = kNoPromise;
        it.read[r] = LoopRead{mr.peripheral, mr.where, mr.cycle};
        it.size[r] = mr.size;
        if (!read_ahead(mr.peripheral, mr.where, mr.size, start + mr.cycle, p)) return false;
        it.value[r] = p.value;
      }
      it.peeked_ahead = true;
      if (cmp.by_flags && loop.linear.loads == it.reads) {
        if (!goes_round(loop, cmp, it.value)) return false;
        it.shape = (1u << loop.insns.size()) - 1;  // all of it: only the closing branch is conditional
      } else {
        LoopRegs s = at_head;
        if (!dry_iteration(loop, s, it.value, it.reads, it.shape)) return false;
      }
      flash = m.after;
      it.start = start - m.period;  // as if it had ended at `start`
      return true;
    }
  }
  Loop::Timing m;
  LoopRegs s = at_head;
  std::uint64_t cycle = start;
  it.shape = 0;
  it.reads = 0;
  std::uint32_t pc = loop.head;
  do {
    const unsigned index = (pc - loop.head) / kWordBytes;
    const LoopInsn& i = loop.insns[index];
    const InsnTiming& t = flash_table_[pc / kWordBytes];
    const bool passes = i.cond == 0xE || condition_passed(i.cond, s.cpsr);
    const bool conditional_branch = t.cond != 0xE && t.branch;
    cycle += insn_cost(t, pc, passes || conditional_branch, 0, &flash);
    std::uint32_t next = pc + kWordBytes;
    if (passes) {
      it.shape |= 1u << index;
      switch (i.kind) {
        case LoopInsn::Kind::DataProcessing:
          execute_data_processing(i, s);
          break;
        case LoopInsn::Kind::Load: {
          const unsigned size = i.byte ? 1 : kWordBytes;
          const std::uint32_t address = transfer_address(i, s, pc);
          if (it.reads >= Iteration::kMaxReads || i.writeback || !loop_can_access(address, size, false)) return false;
          std::uint32_t v = 0;
          const BusDevice* p = peripheral_at(address);
          PeekedRead& pk = it.peeked[it.reads];
          if (p) {
            if (p->base() < kAhbBase) cycle += apb_access_cycles(clock_.apb_divider());
            it.read[it.reads] = LoopRead{p, address - p->base(), cycle - start};
            if (!peek_read(*p, address - p->base(), size, cycle, pk)) return false;
            v = pk.value;
          } else {
            it.read[it.reads] = LoopRead{nullptr, address, cycle - start};
            if (!memory_value(address, size, v)) return false;
            pk = PeekedRead{v, UINT64_MAX, 0, 0, 0, v};
          }
          m.read[it.reads] = Loop::Timing::Read{p, p ? address - p->base() : address, cycle - start, size};
          it.value[it.reads] = v;
          it.size[it.reads] = size;
          ++it.reads;
          s.r[i.rd] = v;
          break;
        }
        case LoopInsn::Kind::Store:
          return false;  // not a polling loop
        case LoopInsn::Kind::Branch:
          next = i.target;
          break;
        case LoopInsn::Kind::Outside:  // (never: the path is checked before each instruction)
          return false;
      }
    }
    if (conditional_branch && next != pc + kWordBytes) cycle += kBranchTakenExtraCycles;
    pc = next;
    if (!on_path(loop, pc)) return false;  // it would leave the loop
  } while (pc != loop.head);
  if (cycle >= due_cycle_ || cycle == start) return false;
  it.start = start - (cycle - start);  // as if it had ended at `start`
  it.peeked_ahead = true;
  if (loop.fixed_timing) {
    m.known = true;
    m.before = it.flash_before;
    m.after = flash;
    m.apb_divider = clock_.apb_divider();
    for (unsigned r = 0; r < 15; ++r) m.inputs[r] = at_head.r[r];
    m.period = cycle - start;
    m.reads = it.reads;
    loop.timing[loop.next_timing++ % 2] = m;
  }
  return true;
}

// After `k` iterations skipped from the head (their cycles charged), with
// the engine to go on at the head: the counts, and the registers and flags
// the loop writes (`s`: as after the last of them).
[[gnu::always_inline]] inline void Cpu::skipped_at_head(Loop& loop, std::uint64_t k, const LoopRegs& s,
                                                        std::uint32_t entry_cpsr, HeadSkip how, const LastReads* last) {
  instructions_ += k * loop.path_length;
  ff_instructions_ += k * loop.path_length;
  ++ff_runs_;
  loop.fruitless_runs = 0;
  loop.backoff = 0;
  loop.skipped_last = true;
  if (how == HeadSkip::ToLeave) {
    hand_back_at_head(loop, s, entry_cpsr, last);
  } else {
    // The runner goes on from the head with these, and writes what it
    // leaves when it ends.
    LoopRegs after = s;
    registers_after(loop, after, last);
    write_regs(loop.written, after, ((after.cpsr ^ entry_cpsr) & kFlagMask) != 0);
  }
}

// The engine goes on at the head, with no jump: what the iteration it runs
// from there may not write again is written now (what the loop carries over,
// and what an iteration leaving by a branch out of it keeps); the rest is
// kept until a stop or an interrupt inside that iteration shows it.
void Cpu::hand_back_at_head(const Loop& loop, const LoopRegs& s, std::uint32_t entry_cpsr, const LastReads* last) {
  stale_.loop = &loop;
  stale_.regs = s;
  if (last)
    stale_.last = *last;
  else
    stale_.last.reads = 0;  // (the values then unused)
  if (loop.exit_carried) {
    // Needed now: the engine's iteration may leave before it writes them.
    registers_after(loop, stale_.regs, &stale_.last);
    stale_.last.reads = 0;
  }
  const std::uint16_t now = loop.carried | loop.exit_carried;
  const bool flags = loop.flags_carried && ((stale_.regs.cpsr ^ entry_cpsr) & kFlagMask);
  if (now != 0 || flags) write_regs(now, stale_.regs, flags);
}

// The registers and flags of a skip handed back at a loop's head that the
// engine's iteration has not yet written again at the boundary at `addr`.
void Cpu::settle_stale(std::uint32_t addr) {
  const Loop& loop = *stale_.loop;
  stale_.loop = nullptr;
  if (addr < loop.head || addr > loop.tail) return;
  std::uint16_t again = 0;
  std::uint8_t flags_again = 0;
  if (!on_path(loop, addr)) return;  // out of it, into the code it skips
  for (std::uint32_t a = loop.head; a < addr; a += kWordBytes) {
    const LoopInsn& i = loop.insns[(a - loop.head) / kWordBytes];
    if (i.cond != 0xE || i.kind == LoopInsn::Kind::Outside) continue;
    again |= i.writes;
    flags_again |= i.flags_written;
  }
  // Flag n of LoopInsn's masks is CPSR bit 28 + n.
  const std::uint32_t now = cpsr(), kept = std::uint32_t{flags_again} << 28;
  LoopRegs r = stale_.regs;
  registers_after(loop, r, &stale_.last);
  r.cpsr = (now & ~kFlagMask) | (now & kept) | (r.cpsr & kFlagMask & ~kept);
  write_regs(loop.written & ~again, r, r.cpsr != now);
}

// The timing worked out before (peek_iteration) for an iteration of `loop`
// from the accelerator state `flash`, with the registers `s` at the head.
[[gnu::always_inline]] inline const Cpu::Loop::Timing* Cpu::known_timing(const Loop& loop, const FlashTiming& flash,
                                                                         const LoopRegs& s) const {
  for (const Loop::Timing& m : loop.timing) {
    if (!m.known || !(m.before == flash) || m.apb_divider != clock_.apb_divider()) continue;
    bool inputs = true;
    for (std::uint32_t rest = loop.address_inputs; rest != 0 && inputs; rest &= rest - 1) {
      const int r = __builtin_ctz(rest);
      inputs = m.inputs[r] == s.r[r];
    }
    if (inputs) return &m;
  }
  return nullptr;
}

// skip_poll_at_head() for a loop whose iterations go by its one linear
// comparison's flags alone (Comparison::by_flags), with the timings of its
// iterations from the accelerator state now and from the steady state
// after it known: the same skip without working an iteration out
// instruction by instruction. Iteration n of the steady ones, from cycle h,
// makes its reads at h + n * period + the timing's read cycles, and goes
// round exactly when its comparison says so, all else in it being fixed; so
// the skip ends at the first iteration whose reads, carried forward from
// the models' promises (read_ahead), make it leave, or at the next event.
// False (nothing done) when it does not apply.
bool Cpu::skip_by_flags_at_head(Loop& loop, const LoopRegs& s, const Comparison& cmp, std::uint32_t entry_cpsr,
                                HeadSkip& how) {
  if (!cmp.by_flags || !loop.fixed_timing) return false;
  const Loop::Timing* const entry = known_timing(loop, flash_timing_, s);
  if (!entry) return false;
  const bool entry_steady = entry->after == flash_timing_;
  const Loop::Timing* const steady = entry_steady ? entry : known_timing(loop, entry->after, s);
  // The steady iterations must leave the accelerator as they find it.
  if (!steady || !(steady->after == entry->after)) return false;
  const unsigned reads = steady->reads;
  if (reads != loop.linear.loads || entry->reads != reads) return false;
  how = HeadSkip::None;
  // The same places in the same order from either state (the loads are all
  // unconditional, their addresses from the same inputs): only the cycles differ.
  PeekedRead p[Loop::Timing::kMaxReads];
  std::uint32_t values[Loop::Timing::kMaxReads];
  for (unsigned r = 0; r < reads; ++r) p[r] = kNoPromise;
  auto reads_at = [&](std::uint64_t start, const Loop::Timing& m, PeekedRead* promises, std::uint32_t* out) {
    for (unsigned r = 0; r < reads; ++r) {
      const Loop::Timing::Read& at = m.read[r];
      if (!read_ahead(at.peripheral, at.where, at.size, start + at.cycle, promises[r])) return false;
      out[r] = promises[r].value;
    }
    return true;
  };
  // The iteration from the head now, which must go round with no event due in it.
  const std::uint64_t now = clock_.cycles();
  if (now + entry->period >= due_cycle_ || !reads_at(now, *entry, p, values) || !goes_round(loop, cmp, values))
    return true;
  LastReads last;
  last.reads = reads;
  std::uint64_t h = now, k = 0;
  if (!entry_steady) {
    // From the code before, the accelerator is not yet in the loop's steady
    // state: the first iteration is skipped alone (should it be the only
    // one, its reads give the registers), and the steady ones go on after it.
    for (unsigned r = 0; r < reads; ++r) last.value[r] = values[r];
    h = now + entry->period;
    if (h + steady->period >= due_cycle_ || !reads_at(h, *steady, p, values) || !goes_round(loop, cmp, values))
      return true;
    clock_.add_cycles(entry->period);
    flash_timing_ = entry->after;
    k = 1;
  }
  // Steady iteration j goes round (its reads in `values`, their promises in
  // `p`). The next worth a look: past those reading what j read (a read's
  // promise holds), and past a jump over those that provably keep j's flags
  // (counting_end), after which the iterations are looked at one by one for
  // a while (mostly the loop leaves within them).
  const std::uint64_t period = steady->period;
  const std::uint64_t limit = h < due_cycle_ ? (due_cycle_ - 1 - h) / period : 0;
  PollTimes times{h, period, reads, {}};
  for (unsigned r = 0; r < reads; ++r) times.cycle[r] = steady->read[r].cycle;
  std::uint64_t j = 0;
  unsigned scan = 0;
  PeekedRead before[Loop::Timing::kMaxReads];
  std::uint32_t before_values[Loop::Timing::kMaxReads];
  bool before_is_last = true;  // iteration j - 1 read `before_values` (else: worked out from `before`)
  while (j < limit && !stop_pending_) {
    std::uint64_t to = limit;  // iterations j.. before a read may see another value
    for (unsigned r = 0; r < reads; ++r)
      if (p[r].until != UINT64_MAX) to = std::min(to, times.first_at(r, p[r].until, j));
    std::uint64_t next = std::max(j + 1, to);
    if (scan > 0) {
      --scan;
    } else if (next < limit) {
      // The jump with each counting read v, the one promising the longest
      // count first: v's jump ends before its promise does (its count at
      // most `steps`), so one whose promise ends before the jump so far
      // cannot lengthen it.
      std::uint64_t reach[Loop::Timing::kMaxReads];
      for (unsigned v = 0; v < reads; ++v) {
        const PeekedRead& c = p[v];
        const unsigned __int128 end_of_count =
            static_cast<unsigned __int128>(c.until) + static_cast<unsigned __int128>(c.steps) * c.step;
        if (c.step == 0 || loop.linear.coef[v] == 0)
          reach[v] = j + 1;  // (no jump with it)
        else if (end_of_count >= UINT64_MAX)
          reach[v] = limit;
        else
          reach[v] = times.first_at(v, static_cast<std::uint64_t>(end_of_count), j);
      }
      std::uint64_t end = next;
      for (unsigned tries = 0; tries < reads; ++tries) {
        unsigned v = 0;
        for (unsigned r = 1; r < reads; ++r)
          if (reach[r] > reach[v]) v = r;
        if (reach[v] <= end) break;
        reach[v] = 0;
        end = std::max(end, counting_end(times, loop.linear, cmp.c, cmp.k, v, j, values, p, limit));
      }
      if (end > next) {
        next = end;
        scan = kScanAfterJump;
      }
    }
    // Iterations j..next - 1 go round: each reads what j read, or keeps its
    // flags. (The last of them read what j read, or is worked out later.)
    before_is_last = next == j + 1;
    for (unsigned r = 0; r < reads; ++r) {
      if (before_is_last)
        before_values[r] = values[r];
      else
        before[r] = p[r];
    }
    j = next;
    if (j >= limit || !reads_at(h + j * period, *steady, p, values) || !goes_round(loop, cmp, values)) break;
  }
  std::uint64_t more = std::min(j, limit);
  if (more > 0) {
    // The registers come from the reads of the last one skipped, more - 1
    // (at or after the one `before` holds the promises of).
    std::uint32_t last_values[Loop::Timing::kMaxReads];
    if (before_is_last) {
      for (unsigned r = 0; r < reads; ++r) last.value[r] = before_values[r];
    } else if (reads_at(h + (more - 1) * period, *steady, before, last_values)) {
      for (unsigned r = 0; r < reads; ++r) last.value[r] = last_values[r];
    } else {
      more = 0;  // (skipping fewer is exact)
    }
  }
  clock_.add_cycles(more * period);
  k += more;
  if (k == 0) return true;
  how = more == limit ? HeadSkip::ToEvent : HeadSkip::ToLeave;
  skipped_at_head(loop, k, s, entry_cpsr, how, &last);
  return true;
}

// A polling loop entered at its head (the boundary's work done): iterations
// skipped from here, the first of them worked out by peek_iteration(); the
// engine then runs the next. False when nothing could be skipped so.
Cpu::HeadSkip Cpu::skip_poll_at_head(Loop& loop, std::uint32_t entry_cpsr) {
  // A loop whose iterations read what the one before wrote is skipped only
  // from an iteration carried out (skip_poll() needs the state it leaves).
  if (due_cycle_ == UINT64_MAX || loop.carried_in != 0) return HeadSkip::None;
  // First the registers the loop reads and does not write (with none carried
  // in, an iteration writes the others before it reads them): all that its
  // comparison, its read addresses and, where the iterations go by their
  // flags alone, the registers after a skip depend on (those it writes
  // come from the last one's reads, registers_after()).
  LoopRegs s;
  read_regs(static_cast<std::uint16_t>(loop.regs & ~loop.written), s);
  s.cpsr = entry_cpsr;
  const Comparison cmp = comparison(loop, s);
  HeadSkip by_flags = HeadSkip::None;
  if (skip_by_flags_at_head(loop, s, cmp, entry_cpsr, by_flags)) return by_flags;
  read_regs(static_cast<std::uint16_t>(loop.regs & loop.written), s);  // (what the engine holds, for the rest)
  Iteration it;
  FlashTiming after = flash_timing_;
  if (!peek_iteration(loop, s, cmp, clock_.cycles(), after, it)) return HeadSkip::None;
  LastReads first_reads, last;
  std::uint64_t k = 0;
  if (!(after == flash_timing_)) {
    // Entered from the code before, the accelerator is not yet in the
    // loop's steady state: this first iteration, which goes round, is
    // skipped alone, and the next is worked out from the state it leaves,
    // which it must leave as it is.
    const std::uint64_t first = clock_.cycles() - it.start;
    first_reads.reads = it.reads;  // should it be the only one skipped
    for (unsigned r = 0; r < it.reads; ++r) first_reads.value[r] = it.value[r];
    FlashTiming steady = after;
    if (!peek_iteration(loop, s, cmp, clock_.cycles() + first, steady, it, true) || !(steady == after))
      return HeadSkip::None;
    clock_.add_cycles(first);
    flash_timing_ = after;
    k = 1;
  }
  const std::uint64_t now = clock_.cycles();
  const std::uint64_t period = now - it.start;
  const std::uint64_t limit = now < due_cycle_ ? (due_cycle_ - 1 - now) / period : 0;
  const std::uint64_t more = limit > 0 ? skip_poll(loop, s, it, cmp, limit, &last) : 0;
  clock_.add_cycles(more * period);
  k += more;
  if (k == 0) return HeadSkip::None;
  const HeadSkip how = more == limit ? HeadSkip::ToEvent : HeadSkip::ToLeave;
  skipped_at_head(loop, k, s, entry_cpsr, how, more > 0 ? &last : &first_reads);
  return how;
}

// One iteration's cost from the head, from the cycle table and the
// accelerator state in `flash` (left as after it), with the closing branch
// taken; false when a cost would depend on run time (a condition other than
// the closing branch's, a multiply, a literal load).
bool Cpu::iteration_cost(const Loop& loop, FlashTiming& flash, std::uint64_t& cycles) const {
  cycles = 0;
  for (std::uint32_t a = loop.head; a <= loop.tail; a += kWordBytes) {
    const InsnTiming& t = flash_table_[a / kWordBytes];
    if (t.coprocessor || t.mul_rs != 0xFF || t.literal_load) return false;
    if (t.cond == 0xE || t.simple)
      cycles += t.cycles;
    else if (t.branch && a == loop.tail)
      cycles += kConditionFailedCycles + kBranchTakenExtraCycles;
    else
      return false;
    cycles += flash.fetch(a);
  }
  return true;
}

// A counted delay entered at its head (the boundary's work done): the
// iterations but the last skipped at once, their cost from the cycle table
// when the accelerator is in its steady state, so the runner carries out
// none; the engine then runs the last. False when that cannot be done.
Cpu::HeadSkip Cpu::skip_count_at_head(Loop& loop, std::uint32_t entry_cpsr) {
  if (due_cycle_ == UINT64_MAX) return HeadSkip::None;
  // The first iteration from the accelerator's state now (entered from the
  // code before, it may differ), the others from the state it leaves, which
  // they must leave as it is.
  Loop::Cost& cost = loop.cost;
  if (!cost.known || !(cost.before == flash_timing_)) {
    FlashTiming after_first = flash_timing_;
    std::uint64_t first = 0, period = 0;
    if (!iteration_cost(loop, after_first, first) || first == 0) return HeadSkip::None;
    FlashTiming steady = after_first;
    if (!iteration_cost(loop, steady, period) || !(steady == after_first) || period == 0) return HeadSkip::None;
    cost = Loop::Cost{true, flash_timing_, after_first, first, period};
  }
  const std::uint64_t first = cost.first, period = cost.period;
  const std::uint64_t now = clock_.cycles();
  const std::uint64_t limit = now + first < due_cycle_ ? 1 + (due_cycle_ - 1 - now - first) / period : 0;
  if (limit == 0) return HeadSkip::None;
  LoopRegs s;
  read_regs(static_cast<std::uint16_t>(loop.regs & ~(1u << loop.counter)), s);  // (the counter: skip_count sets it)
  s.cpsr = entry_cpsr;
  const std::uint64_t k = skip_count(loop, s, limit);
  if (k == 0) return HeadSkip::None;
  clock_.add_cycles(first + (k - 1) * period);
  flash_timing_ = cost.after_first;
  const HeadSkip how = k == limit ? HeadSkip::ToEvent : HeadSkip::ToLeave;
  skipped_at_head(loop, k, s, entry_cpsr, how, nullptr);
  return how;
}

// A loop given up: false while it is set aside; true for one more try when
// its time is up (a fruitless one sets it aside again, for twice as long).
bool Cpu::try_again(Loop& loop) {
  if (loop.set_aside == 0) {
    loop.backoff = loop.backoff == 0 ? kFirstBackoff : std::min(2 * loop.backoff, kLastBackoff);
    loop.set_aside = loop.backoff;
    return false;
  }
  if (--loop.set_aside > 0) return false;
  loop.fruitless_runs = kFruitlessRunsBeforeGivingUp - 1;
  return true;
}

bool Cpu::enter_loop(std::uint32_t head) {
  // Only a loop whose last run skipped is tried as it is entered: one that
  // often ends in its first iteration is left to the engine.
  const Loop& loop = *loops_[static_cast<std::size_t>(loop_at_head_[head / kWordBytes])];
  return loop.skipped_last && run_loop(loop.tail, head);
}

bool Cpu::run_loop(std::uint32_t tail, std::uint32_t head) {
  stale_.loop = nullptr;  // the engine's iteration after a skip ended here
  retired_loops_.clear();
  Loop* found = find_loop(tail);
  if (!found || found->head != head) return false;
  Loop& loop = *found;
  if (loop.fruitless_runs >= kFruitlessRunsBeforeGivingUp && !try_again(loop)) return false;
  for (std::uint32_t stop_at : {breakpoint_, return_trap_})
    if (stop_at >= head && stop_at <= tail) return false;
  std::uint32_t entry_cpsr = cpsr();
  if (entry_cpsr & cpsr::kThumb) return false;  // loops are decoded as ARM code
  loop.skipped_last = false;
  // Iterations skipped from here with none carried out. When the next leaves
  // the loop, the engine goes on at the head; when the next event is due in
  // it, the runner carries it out and skips more after it.
  const HeadSkip head_skip =
      loop.cls == Loop::Class::Count ? skip_count_at_head(loop, entry_cpsr) : skip_poll_at_head(loop, entry_cpsr);
  if (head_skip == HeadSkip::ToLeave) return false;
  if (head_skip == HeadSkip::ToEvent) entry_cpsr = cpsr();  // as the skipped iterations left it

  LoopRegs s;
  read_regs(loop.regs, s);
  s.cpsr = entry_cpsr;

  std::uint32_t pc = head;
  const std::uint64_t before = instructions_;
  Iteration it;
  unsigned fruitless = 0;
  bool skipped = head_skip == HeadSkip::ToEvent, gave_up = false;
  // At the head after a whole iteration, its boundary work done (the
  // runner may end there), or where loop_iteration() stopped.
  bool at_head = false;
  LastReads last;  // of the last skip, when it gives the registers so
  while ((at_head = loop_iteration(loop, s, pc, it))) {
    // Back at the head, with an iteration just carried out.
    const std::uint64_t period = clock_.cycles() - it.start;
    std::uint64_t k = 0, limit = 0;
    last.reads = 0;
    if (period > 0 && due_cycle_ != UINT64_MAX && flash_timing_ == it.flash_before) {
      limit = clock_.cycles() < due_cycle_ ? (due_cycle_ - 1 - clock_.cycles()) / period : 0;
      if (limit > 0)
        k = loop.cls == Loop::Class::Poll ? skip_poll(loop, s, it, comparison(loop, s), limit, &last)
                                          : skip_count(loop, s, limit);
    }
    if (k > 0) {
      clock_.add_cycles(k * period);
      instructions_ += k * loop.path_length;
      ff_instructions_ += k * loop.path_length;
      skipped = true;
      // Short of the next event, the next iteration goes another way (it
      // leaves the loop): the engine runs it, from the head. At the event,
      // the next is carried out here, and more skipped after it.
      if (k < limit) break;
      registers_after(loop, s, &last);  // the runner goes on with them
      last.reads = 0;
      fruitless = 0;
      continue;
    }
    if (++fruitless >= 2) {
      gave_up = true;  // nothing to skip here: the engine is faster at carrying it out
      break;
    }
  }
  loop.skipped_last = skipped;
  // A run that skipped nothing is fruitless when it gave up, stopped at an
  // access the runner may not make (a store into RAM while the engine's
  // fast store path is off: it ends there every time), ended in code the
  // loop skips (a loop whose iterations mostly run it), or ran a loop that
  // carries values over (one that seldom goes round the same way twice):
  // retried at every back branch, such a loop costs more than it saves.
  // (Other loops mostly end so when their wait was short, and are kept.)
  const bool into_skipped = !at_head && pc >= loop.head && pc <= loop.tail && !on_path(loop, pc);
  const bool blocked = !at_head && it.blocked;
  const bool carries = loop.carried_in != 0;
  if (skipped) {
    loop.fruitless_runs = 0;
    loop.backoff = 0;
  } else if (gave_up || blocked || into_skipped || carries) {
    ++loop.fruitless_runs;
  }
  if (instructions_ == before) return false;
  if (head_skip != HeadSkip::ToEvent) ++ff_runs_;  // a skip from the head counted this run already
  // Nothing the runner does changes the mode or the masks.
  const bool flags_changed = ((s.cpsr ^ entry_cpsr) & kFlagMask) != 0;
  if (at_head) {
    // Back at the head, where this boundary's work is done: the engine goes
    // on with the head instruction, with no jump. The registers and flags
    // are as the last iteration left them: the one the engine runs from
    // there defines most of them again, but a run may stop before it does.
    hand_back_at_head(loop, s, entry_cpsr, &last);
    return false;
  }
  write_regs(loop.written, s, flags_changed);
  last_pc_ = pc;
  set_reg(kPc, pc);  // the engine goes on from here
  return true;
}

}  // namespace sim
