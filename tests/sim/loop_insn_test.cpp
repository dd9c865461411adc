// The instructions the run loop carries out itself (cpu/loop_insn.h) give
// what the engine gives: every data-processing form (each opcode, with and
// without S, immediate and shifted-register operands, shifts by register of
// 0, 1, 31, 32, 33 and 255) on operands and flags around the edges, checked
// against Unicorn instruction by instruction; and the count of steps a
// comparison's flags stay put, checked by stepping.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <random>
#include <vector>

#include "cpu/loop_insn.h"

namespace {

using namespace sim;

constexpr std::uint32_t kCodeSize = 0x1000;
constexpr std::uint32_t kFlagBits = 0xF0000000u;
constexpr std::uint32_t kUserMode = 0x10;

class Engine {
 public:
  Engine() {
    uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
    uc_mem_map(uc_, 0, kCodeSize, UC_PROT_ALL);
  }
  ~Engine() { uc_close(uc_); }
  // Runs `w` once from address 0 on `in`; returns r0..r12 and the flags.
  LoopRegs run(std::uint32_t w, const LoopRegs& in) {
    const std::uint32_t code[] = {w, 0xEAFFFFFE};
    uc_mem_write(uc_, 0, code, sizeof code);
    uc_ctl_remove_cache(uc_, std::uint64_t{0}, std::uint64_t{kCodeSize});
    for (int r = 0; r < 13; ++r) uc_reg_write(uc_, UC_ARM_REG_R0 + r, &in.r[r]);
    std::uint32_t cpsr = (in.cpsr & kFlagBits) | kUserMode;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
    uc_emu_start(uc_, 0, 4, 0, 1);
    LoopRegs out;
    for (int r = 0; r < 13; ++r) uc_reg_read(uc_, UC_ARM_REG_R0 + r, &out.r[r]);
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
    out.cpsr = cpsr & kFlagBits;
    return out;
  }

 private:
  uc_engine* uc_ = nullptr;
};

bool passes(unsigned cond, std::uint32_t cpsr) {
  const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
  switch (cond) {
    case 0x0:
      return z;
    case 0x1:
      return !z;
    case 0x2:
      return c;
    case 0x3:
      return !c;
    case 0xA:
      return n == v;
    case 0xB:
      return n != v;
    default:
      return true;
  }
}

// Every data-processing form on r1 (Rn), r2 (Rm), r3 (Rs) into r4.
std::vector<std::uint32_t> data_processing_forms() {
  std::vector<std::uint32_t> v;
  for (std::uint32_t op = 0; op < 16; ++op) {
    for (std::uint32_t s = 0; s < 2; ++s) {
      const bool test = op >= 8 && op <= 11;
      if (test && !s) continue;                // the MRS/MSR space
      const bool move = op == 13 || op == 15;  // MOV, MVN: no Rn
      const std::uint32_t base = 0xE0000000u | op << 21 | s << 20 | (move ? 0u : 1u << 16) | (test ? 0u : 4u << 12);
      for (std::uint32_t rot : {0u, 1u, 4u, 15u})
        for (std::uint32_t imm : {0u, 1u, 0x80u, 0xFFu}) v.push_back(base | 1u << 25 | rot << 8 | imm);
      for (std::uint32_t type = 0; type < 4; ++type)
        for (std::uint32_t amount : {0u, 1u, 4u, 31u}) v.push_back(base | amount << 7 | type << 5 | 2u);
      for (std::uint32_t type = 0; type < 4; ++type) v.push_back(base | 3u << 8 | type << 5 | 1u << 4 | 2u);
    }
  }
  // Conditions other than AL, on one form each.
  for (std::uint32_t cond : {0x0u, 0x1u, 0x2u, 0x3u, 0xAu, 0xBu})
    v.push_back(cond << 28 | 0x00514002u);  // SUBS r4, r1, r2
  return v;
}

TEST(LoopInsn, DataProcessingMatchesTheEngine) {
  Engine engine;
  std::mt19937 rng(12345);
  const std::uint32_t edges[] = {0,          1,  2,  0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF,
                                 0xFFFFFFFE, 31, 32, 33,         255,        256};
  auto pick = [&] {
    return rng() % 3 == 0 ? static_cast<std::uint32_t>(rng()) : edges[rng() % (sizeof edges / sizeof edges[0])];
  };
  unsigned checked = 0;
  for (std::uint32_t w : data_processing_forms()) {
    LoopInsn insn;
    ASSERT_TRUE(decode_loop_insn(w, 0, insn)) << std::hex << w;
    for (int trial = 0; trial < 24; ++trial) {
      LoopRegs in;
      for (int r = 0; r < 13; ++r) in.r[r] = pick();
      in.cpsr = static_cast<std::uint32_t>(rng()) & kFlagBits;
      const LoopRegs want = engine.run(w, in);
      LoopRegs got = in;
      got.cpsr &= kFlagBits;
      if (passes(insn.cond, got.cpsr)) execute_data_processing(insn, got);
      for (int r = 0; r < 13; ++r)
        ASSERT_EQ(got.r[r], want.r[r]) << std::hex << "insn " << w << " r" << std::dec << r << std::hex << " rn "
                                       << in.r[1] << " rm " << in.r[2] << " rs " << in.r[3] << " cpsr " << in.cpsr;
      ASSERT_EQ(got.cpsr, want.cpsr) << std::hex << "insn " << w << " rn " << in.r[1] << " rm " << in.r[2] << " rs "
                                     << in.r[3] << " cpsr " << in.cpsr;
      ++checked;
    }
  }
  EXPECT_GT(checked, 4000u);
}

TEST(LoopInsn, PcOperandsAndOtherInstructionsAreLeftToTheEngine) {
  const std::uint32_t not_in_subset[] = {
      0xE08F4002,  // add r4, pc, r2
      0xE081F002,  // add pc, r1, r2
      0xE0040392,  // mul r4, r2, r3
      0xE10F4000,  // mrs r4, cpsr
      0xE129F001,  // msr cpsr_fc, r1
      0xE1D140B0,  // ldrh r4, [r1]
      0xEB000000,  // bl
      0xE8BD4030,  // pop {r4, r5, lr}
      0xEE070F9A,  // mcr p15
      0xE591F000,  // ldr pc, [r1]
      0xE4B14004,  // ldrt r4, [r1], #4
      0xE3114000,  // tst r1, #0 with a destination field that should be zero
      0xE3A14000,  // mov r4, #0 with an Rn field that should be zero
  };
  for (std::uint32_t w : not_in_subset) {
    LoopInsn i;
    EXPECT_FALSE(decode_loop_insn(w, 0, i)) << std::hex << w;
  }
}

// The flags of the comparison (w + i) - k for each step i.
TEST(LoopInsn, StepsBeforeTheFlagsChange) {
  const std::uint32_t points[] = {0, 1, 5, 1000, 0x7FFFFFF0, 0x80000000, 0x8000000F, 0xFFFFFFF0, 0xFFFFFFFF};
  LoopInsn cmp;
  ASSERT_TRUE(decode_loop_insn(0xE1510002, 0, cmp));  // cmp r1, r2
  for (std::uint32_t k : points) {
    for (std::uint32_t w : points) {
      LoopRegs s;
      s.r[1] = w;
      s.r[2] = k;
      execute_data_processing(cmp, s);
      ASSERT_EQ(compare_flags(w, k), s.cpsr) << std::hex << w << " " << k;
    }
  }
  for (std::uint32_t k : points) {
    for (std::uint32_t near : points) {
      for (std::uint32_t delta = 0; delta < 40; delta += 3) {
        const std::uint32_t w = near - 20 + delta;
        const std::uint64_t safe = steps_before_flags_change(w, k);
        const std::uint32_t flags = compare_flags(w, k);
        const std::uint64_t look = std::min<std::uint64_t>(safe, 64);
        // No change within the safe steps (the last few of a long run checked too) ...
        for (std::uint64_t i = 1; i <= look; ++i)
          ASSERT_EQ(compare_flags(w + static_cast<std::uint32_t>(i), k), flags)
              << std::hex << w << " " << k << " " << i;
        for (std::uint64_t i = safe > 64 ? safe - 64 : 1; i <= safe; ++i)
          ASSERT_EQ(compare_flags(w + static_cast<std::uint32_t>(i), k), flags)
              << std::hex << w << " " << k << " " << i;
      }
    }
  }
}

}  // namespace

namespace {

// A polling loop that waits on a counter read as two registers (FREQOUT's
// pacing on T0TC * 15 + T0PC): with either load taken as the varying one
// and the other's value given, the comparison is found as v + c against k
// where only the additive form allows it.
LoopProgram decoded_loop(const std::vector<std::uint32_t>& words) {
  LoopProgram loop;
  loop.head = 0x100;
  for (std::uint32_t n = 0; n < words.size(); ++n) {
    LoopInsn i;
    EXPECT_TRUE(decode_loop_insn(words[n], loop.head + 4 * n, i)) << n;
    loop.insns.push_back(i);
  }
  loop.tail = loop.head + 4 * static_cast<std::uint32_t>(words.size() - 1);
  return loop;
}

TEST(LoopInsn, LinearCompareOfTheLoads) {
  // FREQOUT's pacing: T0TC * 15 + T0PC - deadline, against 0.
  LoopProgram pacing = decoded_loop({0xE5903008,    // ldr r3, [r0, #8]
                                     0xE5902010,    // ldr r2, [r0, #16]
                                     0xE0633203,    // rsb r3, r3, r3, lsl #4
                                     0xE0833002,    // add r3, r3, r2
                                     0xE0433007,    // sub r3, r3, r7
                                     0xE3530000,    // cmp r3, #0
                                     0xBAFFFFF8});  // blt (back to the first)
  ASSERT_TRUE(classify_loop(pacing));
  LoopRegs s;
  s.r[7] = 1000;
  LinearCompare lin;
  ASSERT_TRUE(linear_compare(pacing, s, lin));
  EXPECT_EQ(lin.loads, 2u);
  EXPECT_EQ(lin.coef[0], 15u);
  EXPECT_EQ(lin.coef[1], 1u);
  EXPECT_EQ(lin.c, 0u - 1000u);
  EXPECT_EQ(lin.k, 0u);
  // The constants again for other registers, from the analysis made on none.
  LinearCompare structure;
  ASSERT_TRUE(linear_compare(pacing, LoopRegs{}, structure));
  std::uint32_t c = 0, k = 0;
  linear_constants(pacing, structure, s, c, k);
  EXPECT_EQ(c, lin.c);
  EXPECT_EQ(k, lin.k);

  // A register loaded outside the loop (r1) shifted and subtracted: SUBS
  // against a constant, w = (load << 2) - r1.
  s.r[1] = 12;
  LoopProgram subs = decoded_loop({0xE5902000,    // ldr r2, [r0]
                                   0xE1A02102,    // lsl r2, r2, #2
                                   0xE0422001,    // sub r2, r2, r1
                                   0xE2522005,    // subs r2, r2, #5
                                   0x3AFFFFFA});  // bcc (back to the first)
  ASSERT_TRUE(classify_loop(subs));
  ASSERT_TRUE(linear_compare(subs, s, lin));
  EXPECT_EQ(lin.coef[0], 4u);
  EXPECT_EQ(lin.c, 0u - 12u);
  EXPECT_EQ(lin.k, 5u);
  linear_constants(subs, lin, s, c, k);
  EXPECT_EQ(c, lin.c);
  EXPECT_EQ(k, lin.k);

  // Not linear in the load, or the flags not from one comparison with a
  // constant: no such comparison.
  const std::vector<std::vector<std::uint32_t>> others = {
      {0xE5902000, 0xE2022001, 0xE3520000, 0x0AFFFFFB},  // and r2, r2, #1; cmp r2, #0; beq
      {0xE5902000, 0xE3120001, 0x0AFFFFFC},              // tst r2, #1; beq
      {0xE5902000, 0xE1A020A2, 0xE3520000, 0x0AFFFFFB},  // lsr r2, r2, #1; cmp; beq
      {0xE5902000, 0xE5903004, 0xE1520003, 0x1AFFFFFB},  // cmp r2, r3 (two loads); bne
  };
  for (const auto& words : others) {
    LoopProgram loop = decoded_loop(words);
    ASSERT_TRUE(classify_loop(loop));
    EXPECT_FALSE(linear_compare(loop, s, lin)) << std::hex << words[1];
  }
}

// The constants straight from the registers (prepare_linear_constants) are
// the ones the instructions give, for registers drawn at random; where an
// instruction before the comparison is no sum or left shift of them, they
// are worked out from the instructions as before.
TEST(LoopInsn, LinearConstantsFromTheRegistersAreTheInstructionsOnes) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    bool affine;
  };
  const Case cases[] = {
      {"pacing",
       {0xE5903008, 0xE5902010, 0xE0633203, 0xE0833002, 0xE0433007, 0xE3530000, 0xBAFFFFF8},  // 15 * TC + PC - r7
       true},
      {"shifted sum",
       {0xE5902000, 0xE0822181, 0xE0422004, 0xE2522005, 0x3AFFFFFA},  // (load + r1 << 3) - r4 against 5
       true},
      {"reversed", {0xE5902000, 0xE0822001, 0xE1540002, 0x8AFFFFFB}, true},  // cmp r4, load + r1
      {"masked register",
       {0xE5902000, 0xE20710FF, 0xE0422001, 0xE3520000, 0xBAFFFFFA},  // and r1, r7, #255; load - r1 against 0
       false},
  };
  std::mt19937 random(2103);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopProgram loop = decoded_loop(c.words);
    ASSERT_TRUE(classify_loop(loop));
    std::vector<LoopCompare> compares;
    std::uint8_t carried = 0;
    LinearCompare lin;
    if (!linear_compare(loop, LoopRegs{}, lin)) {
      ASSERT_TRUE(loop_compares(loop, compares, carried));
      ASSERT_TRUE(compares[0].linear);
      lin = compares[0].lin;
    }
    LinearCompare prepared = lin;
    prepare_linear_constants(loop, prepared);
    EXPECT_EQ(prepared.affine, c.affine);
    for (int n = 0; n < 200; ++n) {
      LoopRegs s;
      for (unsigned r = 0; r < 15; ++r) s.r[r] = n < 4 ? 0xFFFFFFFFu * (n & 1) : static_cast<std::uint32_t>(random());
      std::uint32_t c_given = 0, k_given = 0, c_run = 0, k_run = 0;
      linear_constants(loop, prepared, s, c_given, k_given);
      linear_constants(loop, lin, s, c_run, k_run);
      ASSERT_EQ(c_given, c_run) << n;
      ASSERT_EQ(k_given, k_run) << n;
    }
  }
}

TEST(LoopInsn, ComparisonsOfALoopWithAWayOut) {
  // PULSIN's wait: out on a timeout of T0TC - start against the limit, round
  // again while the pin (IO0PIN AND mask) is not at the level.
  LoopProgram wait = decoded_loop({0xE5953008,    // ldr r3, [r5, #8]
                                   0xE0433000,    // sub r3, r3, r0
                                   0xE153000E,    // cmp r3, lr
                                   0x8A000020,    // bhi (out of the loop)
                                   0xE59C3000,    // ldr r3, [ip]
                                   0xE0033002,    // and r3, r3, r2
                                   0xE1510003,    // cmp r1, r3
                                   0x1AFFFFF7});  // bne (back to the first)
  ASSERT_TRUE(classify_loop(wait));
  EXPECT_TRUE(wait.fixed_timing);  // the branch out costs the same whenever the loop goes round
  LinearCompare lin;
  EXPECT_FALSE(linear_compare(wait, LoopRegs{}, lin));
  std::vector<LoopCompare> compares;
  std::uint8_t carried = 0;
  ASSERT_TRUE(loop_compares(wait, compares, carried));
  ASSERT_EQ(compares.size(), 2u);
  EXPECT_TRUE(compares[0].linear);
  EXPECT_EQ(compares[0].loads, 0b01u);
  EXPECT_EQ(compares[0].lin.coef[0], 1u);
  EXPECT_EQ(compares[0].lin.coef[1], 0u);
  EXPECT_EQ(compares[0].lin.loads, 2u);
  EXPECT_FALSE(compares[1].linear);  // AND: the pin's flags hold while it reads the same
  EXPECT_EQ(compares[1].loads, 0b10u);
  LoopRegs s;
  s.r[0] = 500;
  s.r[14] = 1000000;
  std::uint32_t c = 0, k = 0;
  linear_constants(wait, compares[0].lin, s, c, k);
  EXPECT_EQ(c, 0u - 500u);
  EXPECT_EQ(k, 1000000u);

  // RCTIME's wait, as the compiler lays out `while (T0TC - start < limit &&
  // pin at level)`: a branch forward over the code for the timeout (which
  // find_loop marks as outside the loop), out when the pin changes, and an
  // unconditional way back.
  LoopProgram rctime = decoded_loop({0xE5913008,    // ldr r3, [r1, #8]
                                     0xE0433002,    // sub r3, r3, r2
                                     0xE1530000,    // cmp r3, r0
                                     0x3A000002,    // bcc (over the next three)
                                     0xE1A00000,    // (skipped)
                                     0xE1A00000,    // (skipped)
                                     0xE1A00000,    // (skipped)
                                     0xE59E3000,    // ldr r3, [lr]
                                     0xE003300C,    // and r3, r3, ip
                                     0xE1540003,    // cmp r4, r3
                                     0x1AFFFFF8,    // bne (into the skipped code: out)
                                     0xEAFFFFF3});  // b (back to the first)
  for (unsigned n = 4; n <= 6; ++n) rctime.insns[n].kind = LoopInsn::Kind::Outside;
  ASSERT_TRUE(classify_loop(rctime));
  EXPECT_EQ(rctime.cls, LoopProgram::Class::Poll);
  EXPECT_EQ(rctime.path_length, 9u);
  EXPECT_TRUE(rctime.fixed_timing);
  EXPECT_EQ(rctime.exit_carried, 0u);  // r3, the only register it writes, comes first
  ASSERT_TRUE(loop_compares(rctime, compares, carried));
  ASSERT_EQ(compares.size(), 2u);
  EXPECT_TRUE(compares[0].linear);
  EXPECT_EQ(compares[0].lin.compare, 2u);
  EXPECT_FALSE(compares[1].linear);
  EXPECT_EQ(compares[1].loads, 0b10u);

  // A value computed from the flags by an instruction that always runs, or
  // a conditional load: the comparisons cannot be told apart so.
  const std::vector<std::vector<std::uint32_t>> others = {
      {0xE5902000, 0xE3520005, 0xE2A23000, 0xE3530009, 0x1AFFFFFA},  // cmp; adc r3, r2, #0; cmp; bne
      {0xE5902000, 0xE3520005, 0x15903004, 0xE3530009, 0x1AFFFFFA},  // cmp; ldrne r3, [r0, #4]; cmp; bne
  };
  for (const auto& words : others) {
    LoopProgram loop = decoded_loop(words);
    EXPECT_FALSE(loop_compares(loop, compares, carried)) << std::hex << words[2];
  }
}

TEST(LoopInsn, ALoopCarryingASampleOver) {
  // COUNT's window: the last sample carried over (r3, read before it is
  // loaded again), an edge count (r0) bumped when the sample changes, and
  // the window's end as CMP limit, elapsed.
  LoopProgram count = decoded_loop({0xE1A02003,    // mov r2, r3
                                    0xE59E3000,    // ldr r3, [lr]       IO0PIN
                                    0xE003300C,    // and r3, r3, ip
                                    0xE1520003,    // cmp r2, r3
                                    0xE5942008,    // ldr r2, [r4, #8]   T0TC
                                    0xE0422001,    // sub r2, r2, r1
                                    0x12800001,    // addne r0, r0, #1
                                    0xE1550002,    // cmp r5, r2
                                    0x8AFFFFF6});  // bhi (back to the first)
  ASSERT_TRUE(classify_loop(count));
  EXPECT_EQ(count.cls, LoopProgram::Class::Poll);
  EXPECT_EQ(count.carried, (1u << 0) | (1u << 3));
  std::vector<LoopCompare> compares;
  std::uint8_t carried = 0;
  ASSERT_TRUE(loop_compares(count, compares, carried));
  EXPECT_EQ(carried, 0b01u);  // the sample and the count come from the pin alone
  ASSERT_EQ(compares.size(), 2u);
  EXPECT_FALSE(compares[0].linear);
  EXPECT_EQ(compares[0].loads, 0b01u);
  EXPECT_TRUE(compares[1].linear);
  EXPECT_TRUE(compares[1].lin.reversed);
  EXPECT_EQ(compares[1].lin.coef[1], 1u);
  LoopRegs s;
  s.r[1] = 700;    // start
  s.r[5] = 40000;  // the window
  std::uint32_t c = 0, k = 0;
  linear_constants(count, compares[1].lin, s, c, k);
  EXPECT_EQ(c, 0u - 700u);
  EXPECT_EQ(k, 40000u);
  // A read address from what the loop carries over: not a polling loop.
  LoopProgram moving = decoded_loop({0xE5932000,    // ldr r2, [r3]
                                     0xE2833004,    // add r3, r3, #4
                                     0xE3520000,    // cmp r2, #0
                                     0x0AFFFFFB});  // beq
  EXPECT_FALSE(classify_loop(moving));
}

TEST(LoopInsn, StepsBeforeTheFlagsOfAReversedComparisonChange) {
  // Never more steps than the flags, worked out one step at a time, stay
  // the same for, near each place they can change.
  const std::uint32_t ks[] = {0u, 1u, 5u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (std::uint32_t k : ks) {
    for (std::uint32_t base : {0u, 0x7FFFFFF0u, 0xFFFFFFF0u, k - 8u, k + 0x7FFFFFF8u}) {
      for (std::uint32_t d = 0; d < 24; ++d) {
        const std::uint32_t w = base + d;
        const std::uint32_t flags = compare_flags(k, w);
        std::uint64_t same = 0;
        while (same < 40 && compare_flags(k, w + static_cast<std::uint32_t>(same) + 1) == flags) ++same;
        if (same < 40) {
          EXPECT_LE(steps_before_reversed_flags_change(w, k), same) << std::hex << "w " << w << " k " << k;
        }
      }
    }
  }
  // A window of 40000 us, 100 us into it: up to the window's end.
  EXPECT_EQ(steps_before_reversed_flags_change(100, 40000), 39899u);
  EXPECT_EQ(steps_before_reversed_flags_change(39999, 40000), 0u);
}

TEST(LoopInsn, APollingLoopReadsAtFixedAddresses) {
  // The second read's address is what the first read: not a polling loop
  // the runner can skip (its reads would move).
  LoopProgram chase = decoded_loop({0xE5901000,    // ldr r1, [r0]
                                    0xE5912000,    // ldr r2, [r1]
                                    0xE3520000,    // cmp r2, #0
                                    0x0AFFFFFB});  // beq
  EXPECT_FALSE(classify_loop(chase));
  // A base from a literal load is fixed.
  LoopProgram literal = decoded_loop({0xE59F1010,    // ldr r1, [pc, #16]
                                      0xE5912000,    // ldr r2, [r1]
                                      0xE3520000,    // cmp r2, #0
                                      0x0AFFFFFB});  // beq
  EXPECT_TRUE(classify_loop(literal));
  EXPECT_EQ(literal.address_inputs, 0u);
  EXPECT_TRUE(literal.fixed_timing);
  // The registers the addresses come from, through arithmetic: r5 here.
  LoopProgram computed = decoded_loop({0xE2851008,    // add r1, r5, #8
                                       0xE5912000,    // ldr r2, [r1]
                                       0xE3520000,    // cmp r2, #0
                                       0x0AFFFFFB});  // beq
  ASSERT_TRUE(classify_loop(computed));
  EXPECT_EQ(computed.address_inputs, 1u << 5);
  EXPECT_TRUE(computed.fixed_timing);
  // A conditional instruction inside: an iteration's time may vary.
  LoopProgram conditional = decoded_loop({0xE5902000,    // ldr r2, [r0]
                                          0xE3520000,    // cmp r2, #0
                                          0x12822001,    // addne r2, r2, #1
                                          0x0AFFFFFC});  // beq
  ASSERT_TRUE(classify_loop(conditional));
  EXPECT_EQ(conditional.address_inputs, 1u << 0);
  EXPECT_FALSE(conditional.fixed_timing);
}

}  // namespace
