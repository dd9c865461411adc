#include "arm_fuzz.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "arm/arm7.h"
#include "cpu/cycle_model.h"

namespace sim::arm_fuzz {
namespace {

constexpr std::uint32_t kCodeBase = 0x00000000;
constexpr std::uint32_t kCodeSize = 0x100000;
// Each sequence at a fresh place (its code, then words for PC-relative
// loads), so that the reference's translated code never goes stale; the
// whole translation cache is flushed when the places are used up (a flush
// costs some 20 ms, and removing one range of it left stale chained blocks
// that crashed the engine after some 10^5 sequences).
constexpr std::uint32_t kCodeStart = 0x100;
constexpr std::uint32_t kSlotBytes = 0x800;  // a sequence's place: up to 64 ARM instructions and 1 KB after them
constexpr std::uint32_t kSlots = (kCodeSize - kCodeStart - 0x800) / kSlotBytes;
constexpr std::uint32_t kDataBase = 0x40000000;
constexpr std::uint32_t kDataSize = 0x10000;
constexpr std::uint32_t kDataMiddle = kDataBase + kDataSize / 2;

constexpr std::uint32_t kModes[] = {arm::kModeUsr, arm::kModeFiq, arm::kModeIrq, arm::kModeSvc,
                                    arm::kModeAbt, arm::kModeUnd, arm::kModeSys};
constexpr std::uint32_t kModesWithSpsr[] = {arm::kModeFiq, arm::kModeIrq, arm::kModeSvc, arm::kModeAbt, arm::kModeUnd};
bool has_spsr(std::uint32_t mode) { return mode != arm::kModeUsr && mode != arm::kModeSys; }

// SplitMix64: a small, well-mixed, seedable generator.
struct Random {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(next()); }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  bool coin() { return next() & 1; }
  template <typename T, std::size_t N>
  T pick(const T (&a)[N]) {
    return a[below(N)];
  }
};

// ARM state: r11 the base, r12 the offset (never written but by write-back).
constexpr unsigned kArmBase = 11, kArmOffset = 12;
// Thumb state: r7 the base, r6 the offset.
constexpr unsigned kThumbBase = 7, kThumbOffset = 6;

struct Sequence {
  std::vector<std::uint32_t> code;  // ARM words, or Thumb halfwords
  std::uint32_t start_mode = 0;
};

// ---- The ARM-state generator ----

class ArmGen {
 public:
  ArmGen(Random& r, std::uint32_t mode) : r_(r), mode_(mode) {}

  std::uint32_t one(unsigned index, unsigned length) {
    const std::uint32_t cond = r_.coin() ? 0xE : r_.below(15);
    const std::uint32_t c = cond << 28;
    switch (r_.below(16)) {
      case 0:
      case 1: {  // data processing, immediate
        const unsigned op = r_.below(16);
        const bool test = op >= 8 && op <= 11;
        const std::uint32_t s = test || r_.coin() ? 1 : 0;
        return c | 1u << 25 | op << 21 | s << 20 | operand_rn(op) << 16 | (test ? 0 : dest()) << 12 |
               r_.below(16) << 8 | r_.below(256);
      }
      case 2:
      case 3: {  // data processing, shift by immediate
        const unsigned op = r_.below(16);
        const bool test = op >= 8 && op <= 11;
        const std::uint32_t s = test || r_.coin() ? 1 : 0;
        return c | op << 21 | s << 20 | operand_rn(op) << 16 | (test ? 0 : dest()) << 12 | r_.below(32) << 7 |
               r_.below(4) << 5 | any_rn();
      }
      case 4: {  // data processing, shift by register
        const unsigned op = r_.below(16);
        const bool test = op >= 8 && op <= 11;
        const std::uint32_t s = test || r_.coin() ? 1 : 0;
        return c | op << 21 | s << 20 | (is_move(op) ? 0 : r_.below(15)) << 16 | (test ? 0 : dest()) << 12 |
               r_.below(15) << 8 | r_.below(4) << 5 | 1u << 4 | r_.below(15);
      }
      case 5: {  // MUL, MLA (Rd not Rm)
        const unsigned rd = dest();
        unsigned rm;
        do rm = r_.below(15);
        while (rm == rd);
        const bool accumulate = r_.coin();  // (MUL's Rn field is zero: the reference refuses others)
        return c | (accumulate ? 1u : 0) << 21 | (r_.coin() ? 1u : 0) << 20 | rd << 16 |
               (accumulate ? r_.below(15) : 0) << 12 | r_.below(15) << 8 | 0x90 | rm;
      }
      case 6: {  // UMULL, UMLAL, SMULL, SMLAL (RdHi, RdLo, Rm all different)
        const unsigned hi = dest();
        unsigned lo, rm;
        do lo = dest();
        while (lo == hi);
        do rm = r_.below(15);
        while (rm == hi || rm == lo);
        return c | 0x00800090u | (r_.coin() ? 1u : 0) << 22 | (r_.coin() ? 1u : 0) << 21 | (r_.coin() ? 1u : 0) << 20 |
               hi << 16 | lo << 12 | r_.below(15) << 8 | rm;
      }
      case 7:
      case 8:
        return c | single_transfer();
      case 9:
        return c | halfword_transfer();
      case 10:
        return c | block_transfer();
      case 11: {  // SWP, SWPB at the base
        unsigned rm;
        do rm = r_.below(15);
        while (rm == kArmBase);
        return c | 0x01000090u | (r_.coin() ? 1u : 0) << 22 | kArmBase << 16 | dest() << 12 | rm;
      }
      case 12: {  // MRS
        const bool spsr = has_spsr(mode_) && r_.coin();
        return c | 0x010F0000u | (spsr ? 1u : 0) << 22 | dest() << 12;
      }
      case 13:
        return msr(c);
      default: {  // B, BL forward within the sequence (to its end at most)
        const unsigned target = index + 1 + r_.below(std::min(4u, length - index));
        const std::int32_t offset = static_cast<std::int32_t>(target) - static_cast<std::int32_t>(index) - 2;
        return c | 0x0A000000u | (r_.coin() ? 1u : 0) << 24 | (static_cast<std::uint32_t>(offset) & 0xFFFFFF);
      }
    }
  }

 private:
  // A destination: any register but the base, the offset and the PC.
  unsigned dest() {
    for (;;) {
      const unsigned r = r_.below(15);
      if (r != kArmBase && r != kArmOffset) return r;
    }
  }
  unsigned any_rn() { return r_.below(16); }
  // MOV and MVN have no first operand: the reference takes a non-zero Rn
  // field for an undefined instruction (the core ignores it).
  static bool is_move(unsigned op) { return op == 13 || op == 15; }
  unsigned operand_rn(unsigned op) { return is_move(op) ? 0 : any_rn(); }

  // A base write-back moves it by whole words, and not far.
  std::uint32_t single_transfer() {
    const bool pre = r_.coin(), writeback = !pre || r_.coin(), load = r_.coin(), byte = r_.coin(), up = r_.coin();
    std::uint32_t w = 0x04000000u | (pre ? 1u : 0) << 24 | (up ? 1u : 0) << 23 | (byte ? 1u : 0) << 22 |
                      (pre && writeback ? 1u : 0) << 21 | (load ? 1u : 0) << 20 | kArmBase << 16;
    w |= (load ? dest() : store_source()) << 12;
    if (r_.coin()) {  // the offset register, shifted a little
      // LSL, LSR, ASR (no ROR: it would make it large); LSL alone with a
      // write-back, which keeps the base a word address (LDM and STM at
      // an unaligned base: the chip ignores the low bits, the reference not).
      // A word goes to a word address (see below).
      const unsigned type = writeback || !byte ? 0 : r_.below(3);
      const unsigned amount = type == 0 ? r_.below(3) : r_.below(32);
      return w | 1u << 25 | amount << 7 | type << 5 | kArmOffset;
    }
    const std::uint32_t offset = writeback ? 4 * r_.below(256) : r_.below(4096);
    // A word at an unaligned address: the ARM7TDMI-S loads the aligned word
    // rotated and stores the aligned word, the reference loads and stores
    // the four bytes from there; words are aligned here (the core's rule has
    // tests of its own).
    return w | (byte ? offset : offset & ~3u);
  }
  unsigned store_source() { return r_.below(15); }

  std::uint32_t halfword_transfer() {
    const bool pre = r_.coin(), writeback = !pre || r_.coin(), up = r_.coin();
    const unsigned sh = 1 + r_.below(3);  // H, SB, SH
    const bool load = sh != 1 || r_.coin();
    std::uint32_t w = 0x00000090u | (pre ? 1u : 0) << 24 | (up ? 1u : 0) << 23 | (pre && writeback ? 1u : 0) << 21 |
                      (load ? 1u : 0) << 20 | kArmBase << 16 | sh << 5;
    w |= (load ? dest() : store_source()) << 12;
    if (r_.coin()) return w | kArmOffset;  // register offset
    // Halfwords at even addresses (an odd one is not defined), write-back by whole words.
    std::uint32_t offset = writeback ? 4 * r_.below(64) : r_.below(256);
    if (sh != 2) offset &= ~1u;
    return w | 1u << 22 | (offset >> 4) << 8 | (offset & 0xF);
  }

  std::uint32_t block_transfer() {
    const bool load = r_.coin();
    // The User bank's registers (S) from an exception mode, with no
    // write-back (in User and System mode the form is not defined).
    const bool user = has_spsr(mode_) && r_.below(4) == 0;
    const bool writeback = !user && r_.coin();
    std::uint32_t list = 0;
    while (list == 0) {
      list = r_.u32() & 0x7FFF & ~(1u << kArmBase);
      if (load) list &= ~(1u << kArmOffset);
      if (r_.coin()) list &= r_.u32();  // shorter lists too
    }
    return 0x08000000u | (r_.coin() ? 1u : 0) << 24 | (r_.coin() ? 1u : 0) << 23 | (user ? 1u : 0) << 22 |
           (writeback ? 1u : 0) << 21 | (load ? 1u : 0) << 20 | kArmBase << 16 | list;
  }

  std::uint32_t msr(std::uint32_t c) {
    const bool spsr = has_spsr(mode_) && r_.coin();
    switch (r_.below(3)) {
      case 0:  // the flags, from an immediate (in bits 31..24)
        return c | 0x0328F000u | (spsr ? 1u : 0) << 22 | 4u << 8 | r_.below(256);
      case 1:  // the flags, from a register
        return c | 0x0128F000u | (spsr ? 1u : 0) << 22 | r_.below(15);
      default: {
        // The control byte: a mode with an SPSR, masks, ARM state. (User
        // mode cannot change it. A sequence that starts in a mode with an
        // SPSR stays in one, a branch over this or not: the forms that need
        // one are generated from the start mode alone.)
        const std::uint32_t mode = r_.pick(kModesWithSpsr);
        const std::uint32_t value = mode | (r_.coin() ? arm::kIrqMask : 0) | (r_.coin() ? arm::kFiqMask : 0);
        return c | 0x0321F000u | value;
      }
    }
  }

  Random& r_;
  const std::uint32_t mode_;  // the start mode
};

// ---- The Thumb-state generator ----

class ThumbGen {
 public:
  explicit ThumbGen(Random& r) : r_(r) {}

  // Fills `code` with `length` halfwords; `second_half` marks the second
  // halfwords of BL, which no branch may target.
  void fill(std::vector<std::uint32_t>& code, unsigned length) {
    std::vector<bool> second(length + 1, false);
    code.assign(length, 0);
    // BL pairs first, so branches can avoid their second halves.
    for (unsigned i = 0; i + 1 < length; ++i) {
      if (r_.below(12) != 0) continue;
      if (second[i]) continue;
      second[i + 1] = true;
      ++i;
    }
    for (unsigned i = 0; i < length; ++i) {
      if (second[i]) continue;
      if (i + 1 < length && second[i + 1]) {
        const unsigned t = forward_target(i + 1, length, second);
        const std::int32_t offset = static_cast<std::int32_t>(t) - static_cast<std::int32_t>(i) - 2;
        const auto o = static_cast<std::uint32_t>(offset);
        code[i] = 0xF000u | ((o >> 11) & 0x7FF);
        code[i + 1] = 0xF800u | (o & 0x7FF);
        continue;
      }
      code[i] = one(i, length, second);
    }
  }

 private:
  unsigned forward_target(unsigned from, unsigned length, const std::vector<bool>& second) {
    for (;;) {
      const unsigned t = from + 1 + r_.below(std::min(4u, length - from));
      if (!second[t]) return t;
    }
  }
  unsigned low() { return r_.below(6); }  // r0..r5
  unsigned any_low() { return r_.below(8); }

  std::uint32_t one(unsigned i, unsigned length, const std::vector<bool>& second) {
    switch (r_.below(17)) {
      case 0:  // shift by immediate
        return r_.below(3) << 11 | r_.below(32) << 6 | any_low() << 3 | low();
      case 1:  // ADD/SUB register or 3-bit immediate
        return 0x1800u | r_.below(4) << 9 | any_low() << 6 | any_low() << 3 | low();
      case 2: {  // MOV/CMP/ADD/SUB 8-bit immediate
        const unsigned op = r_.below(4);
        return 0x2000u | op << 11 | (op == 1 ? any_low() : low()) << 8 | r_.below(256);
      }
      case 3:
      case 4: {  // ALU
        const unsigned op = r_.below(16);
        const bool test = op == 0x8 || op == 0xA || op == 0xB;
        return 0x4000u | op << 6 | any_low() << 3 | (test ? any_low() : low());
      }
      case 5: {  // high-register ADD, CMP, MOV (one register high at least)
        const unsigned op = r_.below(3);
        for (;;) {
          const unsigned rd = r_.below(16), rs = r_.below(16);
          if (rd < 8 && rs < 8) continue;
          if (op != 1 && (rd == 15 || rd == 13 || rd == kThumbBase || rd == kThumbOffset)) continue;
          return 0x4400u | op << 8 | (rd >= 8 ? 0x80u : 0) | rs << 3 | (rd & 7);
        }
      }
      case 6:  // LDR pc-relative (the code region)
        return 0x4800u | low() << 8 | r_.below(256);
      case 7: {  // register offset: STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH
        const unsigned op = r_.below(8);
        return 0x5000u | op << 9 | kThumbOffset << 6 | kThumbBase << 3 | (op < 3 ? any_low() : low());
      }
      case 8: {  // word or byte, immediate offset
        const bool load = r_.coin();
        return 0x6000u | (r_.coin() ? 1u : 0) << 12 | (load ? 1u : 0) << 11 | r_.below(32) << 6 | kThumbBase << 3 |
               (load ? low() : any_low());
      }
      case 9: {  // halfword, immediate offset
        const bool load = r_.coin();
        return 0x8000u | (load ? 1u : 0) << 11 | r_.below(32) << 6 | kThumbBase << 3 | (load ? low() : any_low());
      }
      case 10: {  // SP-relative
        const bool load = r_.coin();
        return 0x9000u | (load ? 1u : 0) << 11 | (load ? low() : any_low()) << 8 | r_.below(256);
      }
      case 11:  // ADD rd, pc/sp, #imm
        return 0xA000u | (r_.coin() ? 1u : 0) << 11 | low() << 8 | r_.below(256);
      case 12:  // ADD sp, #+-imm
        return 0xB000u | (r_.coin() ? 1u : 0) << 7 | r_.below(128);
      case 13: {  // PUSH, POP (POP without PC)
        if (r_.coin()) {
          std::uint32_t list = 0;
          while (list == 0) list = r_.below(64);
          return 0xBC00u | list;
        }
        return 0xB400u | (r_.coin() ? 0x100u : 0) | (1 + r_.below(255));
      }
      case 14: {  // LDMIA, STMIA with the base not in the list
        const bool load = r_.coin();
        std::uint32_t list = 0;
        while (list == 0) list = r_.below(256) & (load ? 0x3Fu : 0x7Fu);
        return 0xC000u | (load ? 1u : 0) << 11 | kThumbBase << 8 | list;
      }
      case 15: {  // conditional branch forward
        const unsigned t = forward_target(i, length, second);
        const std::int32_t offset = static_cast<std::int32_t>(t) - static_cast<std::int32_t>(i) - 2;
        return 0xD000u | r_.below(14) << 8 | (static_cast<std::uint32_t>(offset) & 0xFF);
      }
      default: {  // B forward
        const unsigned t = forward_target(i, length, second);
        const std::int32_t offset = static_cast<std::int32_t>(t) - static_cast<std::int32_t>(i) - 2;
        return 0xE000u | (static_cast<std::uint32_t>(offset) & 0x7FF);
      }
    }
  }

  Random& r_;
};

// ---- The state both engines start from ----

struct State {
  std::uint32_t r[16];
  std::uint32_t cpsr;
  // Per mode of kModes: r8..r14 and the SPSR.
  std::uint32_t hi[7][7];
  std::uint32_t spsr[7];
};

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// Our core's bus: the two windows.
class WindowBus : public arm::Bus {
 public:
  WindowBus(std::uint8_t* code, std::uint8_t* data) : code_(code), data_(data) {}
  bool read(std::uint32_t addr, unsigned size, std::uint32_t& value) override {
    const std::uint8_t* p = at(addr, size);
    if (!p) return false;
    value = 0;
    std::memcpy(&value, p, size);
    return true;
  }
  bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override {
    std::uint8_t* p = at(addr, size);
    if (!p || addr - kDataBase >= kDataSize) return false;
    std::memcpy(p, &value, size);
    return true;
  }

 private:
  std::uint8_t* at(std::uint32_t addr, unsigned size) {
    if (addr - kCodeBase < kCodeSize && addr - kCodeBase + size <= kCodeSize) return code_ + (addr - kCodeBase);
    if (addr - kDataBase < kDataSize && addr - kDataBase + size <= kDataSize) return data_ + (addr - kDataBase);
    return nullptr;
  }
  std::uint8_t* code_;
  std::uint8_t* data_;
};

constexpr int kHiIds[7] = {UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                           UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
constexpr int kLowIds[8] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                            UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7};

void uc_set_state(uc_engine* uc, const State& s) {
  for (unsigned m = 0; m < 7; ++m) {
    std::uint32_t c = kModes[m] | arm::kIrqMask | arm::kFiqMask;
    uc_reg_write(uc, UC_ARM_REG_CPSR, &c);
    for (unsigned i = 0; i < 7; ++i) uc_reg_write(uc, kHiIds[i], &s.hi[m][i]);
    if (has_spsr(kModes[m])) uc_reg_write(uc, UC_ARM_REG_SPSR, &s.spsr[m]);
  }
  uc_reg_write(uc, UC_ARM_REG_CPSR, &s.cpsr);
  for (unsigned i = 0; i < 8; ++i) uc_reg_write(uc, kLowIds[i], &s.r[i]);
}

State uc_get_state(uc_engine* uc) {
  State s{};
  std::uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  for (unsigned i = 0; i < 8; ++i) uc_reg_read(uc, kLowIds[i], &s.r[i]);
  uc_reg_read(uc, UC_ARM_REG_PC, &s.r[15]);
  for (unsigned m = 0; m < 7; ++m) {
    std::uint32_t c = kModes[m] | arm::kIrqMask | arm::kFiqMask;
    uc_reg_write(uc, UC_ARM_REG_CPSR, &c);
    for (unsigned i = 0; i < 7; ++i) uc_reg_read(uc, kHiIds[i], &s.hi[m][i]);
    if (has_spsr(kModes[m])) uc_reg_read(uc, UC_ARM_REG_SPSR, &s.spsr[m]);
  }
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
  s.cpsr = cpsr;
  return s;
}

void core_set_state(arm::Arm7& core, const State& s) {
  for (unsigned m = 0; m < 7; ++m) {
    for (unsigned i = 0; i < 7; ++i) core.set_banked(kModes[m], 8 + i, s.hi[m][i]);
    if (has_spsr(kModes[m])) {
      core.set_cpsr(kModes[m]);
      core.set_spsr(s.spsr[m]);
    }
  }
  core.set_cpsr(s.cpsr);
  for (unsigned i = 0; i < 8; ++i) core.set_reg(i, s.r[i]);
}

State core_get_state(const arm::Arm7& core) {
  State s{};
  for (unsigned i = 0; i < 8; ++i) s.r[i] = core.reg(i);
  s.r[15] = core.reg(15);
  for (unsigned m = 0; m < 7; ++m) {
    for (unsigned i = 0; i < 7; ++i) s.hi[m][i] = core.banked(kModes[m], 8 + i);
    if (has_spsr(kModes[m])) s.spsr[m] = core.banked_spsr(kModes[m]);
  }
  s.cpsr = core.cpsr();
  return s;
}

// What differs between two end states (empty: nothing).
std::string differences(const State& ours, const State& ref) {
  std::string d;
  auto diff = [&](const std::string& what, std::uint32_t a, std::uint32_t b) {
    if (a != b) d += "  " + what + ": ours " + hex(a) + ", reference " + hex(b) + "\n";
  };
  for (unsigned i = 0; i < 8; ++i) diff("r" + std::to_string(i), ours.r[i], ref.r[i]);
  diff("pc", ours.r[15], ref.r[15]);
  diff("cpsr", ours.cpsr & arm::kImplemented, ref.cpsr & arm::kImplemented);
  static const char* kNames[7] = {"usr", "fiq", "irq", "svc", "abt", "und", "sys"};
  for (unsigned m = 0; m < 6; ++m) {  // (System's bank is User's)
    for (unsigned i = 0; i < 7; ++i)
      diff(std::string("r") + std::to_string(8 + i) + "_" + kNames[m], ours.hi[m][i], ref.hi[m][i]);
    if (has_spsr(kModes[m]))
      diff(std::string("spsr_") + kNames[m], ours.spsr[m] & arm::kImplemented, ref.spsr[m] & arm::kImplemented);
  }
  return d;
}

}  // namespace

Result run(const Options& o) {
  Result res;
  static std::uint8_t code[kCodeSize], data_ours[kDataSize], data_ref[kDataSize];
  Random rnd{o.seed};
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc) != UC_ERR_OK || uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T) != UC_ERR_OK ||
      uc_mem_map_ptr(uc, kCodeBase, kCodeSize, UC_PROT_READ | UC_PROT_EXEC, code) != UC_ERR_OK ||
      uc_mem_map_ptr(uc, kDataBase, kDataSize, UC_PROT_ALL, data_ref) != UC_ERR_OK) {
    res.mismatches = 1;
    res.first_mismatch = "the reference engine could not be set up";
    return res;
  }
  WindowBus bus(code, data_ours);
  arm::Arm7 core(bus);
  const unsigned insn_bytes = o.thumb ? 2 : 4;
  for (std::uint64_t n = 0; n < o.sequences; ++n) {
    // The start state.
    State s{};
    const std::uint32_t mode = rnd.pick(kModes);
    for (auto& v : s.r) v = rnd.u32();
    for (auto& bank : s.hi)
      for (auto& v : bank) v = rnd.u32();
    for (unsigned m = 0; m < 7; ++m)
      s.spsr[m] = (rnd.u32() & 0xF00000C0u) | rnd.pick(kModes) | (rnd.coin() ? arm::kThumb : 0);
    s.cpsr = (rnd.u32() & 0xF0000000u) | arm::kIrqMask | arm::kFiqMask | mode | (o.thumb ? arm::kThumb : 0);
    const std::uint32_t base = kDataMiddle + 4 * (rnd.below(64) - 32);
    const std::uint32_t offset = 4 * rnd.below(16);
    for (auto& bank : s.hi) {
      if (o.thumb) {
        bank[13 - 8] = kDataMiddle + 4 * (rnd.below(64) - 32);  // the stack, for SP-relative forms
      } else {
        bank[kArmBase - 8] = base;
        bank[kArmOffset - 8] = offset;
      }
    }
    if (o.thumb) {
      s.r[kThumbBase] = base;
      s.r[kThumbOffset] = offset;
    }
    // The bank of the start mode holds r8..r14 as the core sees them.
    // The sequence.
    Sequence seq;
    seq.start_mode = mode;
    if (o.thumb) {
      ThumbGen(rnd).fill(seq.code, o.length);
    } else {
      ArmGen g(rnd, mode);
      for (unsigned i = 0; i < o.length; ++i) seq.code.push_back(g.one(i, o.length));
    }
    const std::uint32_t slot = static_cast<std::uint32_t>(n % kSlots);
    if (slot == 0) {
      std::memset(code, 0, sizeof code);
      uc_ctl_flush_tlb(uc);  // (the whole translation cache, despite the name)
    }
    const std::uint32_t start = kCodeStart + slot * kSlotBytes;
    for (unsigned i = 0; i < o.length; ++i) std::memcpy(code + start + i * insn_bytes, &seq.code[i], insn_bytes);
    for (std::uint32_t i = 0; i < 64; ++i) {  // some words for PC-relative loads to find
      const std::uint32_t w = rnd.u32();
      std::memcpy(code + start + o.length * insn_bytes + 4 * i, &w, 4);
    }
    for (std::uint32_t i = 0; i < kDataSize; i += 8) {
      const std::uint64_t w = rnd.next();
      std::memcpy(data_ours + i, &w, 8);
    }
    std::memcpy(data_ref, data_ours, kDataSize);
    const std::uint32_t end = start + o.length * insn_bytes;

    // The reference.
    uc_set_state(uc, s);
    const uc_err err = uc_emu_start(uc, start | (o.thumb ? 1u : 0), end, 0, 0);
    const State ref = uc_get_state(uc);

    // Ours.
    core_set_state(core, s);
    core.set_reg(15, start);
    std::string trouble;
    unsigned steps = 0;
    while (core.reg(15) != end && steps <= o.length) {
      const std::uint32_t at = core.reg(15);
      std::uint32_t insn = 0;
      bus.read(at, insn_bytes, insn);
      const std::uint32_t cpsr_before = core.cpsr();
      // The one table's cost of this instruction (ARM state).
      unsigned expected = 0;
      if (!o.thumb) {
        const InsnTiming t = decode_timing(insn);
        if (!condition_passed(t.cond, cpsr_before))
          expected = kConditionFailedCycles;
        else if (t.branch)
          expected = kConditionFailedCycles + kBranchTakenExtraCycles;
        else if (t.mul_rs != 0xFF)
          expected = 1 + multiply_cycles(core.reg(t.mul_rs), t.mul_signed) + t.mul_extra;
        else
          expected = t.cycles;
      }
      const arm::Step st = core.step();
      ++steps;
      ++res.instructions;
      if (st.exception != arm::Exception::None) {
        trouble += "  ours: " + std::string(arm::to_string(st.exception)) + " at " + hex(at) + "\n";
        break;
      }
      if (!o.thumb && st.cycles != expected) {
        trouble += "  cycles of " + hex(insn) + " at " + hex(at) + ": ours " + std::to_string(st.cycles) +
                   ", the table " + std::to_string(expected) + "\n";
      }
    }
    const State ours = core_get_state(core);
    if (err != UC_ERR_OK) trouble += std::string("  reference: ") + uc_strerror(err) + "\n";
    trouble += differences(ours, ref);
    if (std::memcmp(data_ours, data_ref, kDataSize) != 0) {
      for (std::uint32_t i = 0; i < kDataSize; i += 4) {
        std::uint32_t a, b;
        std::memcpy(&a, data_ours + i, 4);
        std::memcpy(&b, data_ref + i, 4);
        if (a != b) {
          trouble += "  memory at " + hex(kDataBase + i) + ": ours " + hex(a) + ", reference " + hex(b) + "\n";
          break;
        }
      }
    }
    ++res.sequences;
    if (!trouble.empty()) {
      if (res.mismatches++ == 0) {
        std::string text = "sequence " + std::to_string(n) + " (" + (o.thumb ? "Thumb" : "ARM") + ", start CPSR " +
                           hex(s.cpsr) + "):\n";
        for (unsigned i = 0; i < o.length; ++i)
          text += "  " + hex(start + i * insn_bytes) + ": " + hex(seq.code[i]) + "\n";
        text += "start r0-r7:";
        for (unsigned i = 0; i < 8; ++i) text += " " + hex(s.r[i]);
        text += "\n";
        res.first_mismatch = text + trouble;
      }
    }
  }
  uc_close(uc);
  return res;
}

}  // namespace sim::arm_fuzz
