// CPSR access and IRQ masking: __get_cpsr, __set_cpsr, disableIRQ,
// restoreIRQ, enableIRQ, run on the core in System mode.
#include "firmware_fixture.h"

namespace fwtest {
namespace {

using namespace sim::cpsr;

constexpr std::uint32_t kFlagsField = 0xFF000000;    // bits 31:24
constexpr std::uint32_t kControlField = 0x000000FF;  // bits 7:0
constexpr std::uint32_t kNZCV = 0xF0000000;

// System mode with a mix of flags, FIQ always masked as the system keeps it.
constexpr std::uint32_t kSys = kModeSys | kFiqMask;
const std::uint32_t kStartStates[] = {
    kSys,                          // IRQs enabled, no flags
    kSys | kIrqMask,               // IRQs masked
    kSys | 0x90000000,             // N and V
    kSys | kIrqMask | 0x60000000,  // Z and C, masked
    kSys | kIrqMask | kNZCV,
};

class CpsrTest : public FirmwareTest {};

TEST_F(CpsrTest, IdleMainRunsInSystemModeWithIrqEnabledAndFiqMasked) {
  const std::uint32_t cpsr = board.cpu().cpsr();
  EXPECT_EQ(cpsr & kModeMask, kModeSys);
  EXPECT_FALSE(cpsr & kIrqMask);
  EXPECT_TRUE(cpsr & kFiqMask);
  EXPECT_FALSE(cpsr & kThumb);
}

TEST_F(CpsrTest, GetCpsrReturnsTheWholeRegister) {
  for (std::uint32_t state : kStartStates) {
    board.cpu().set_cpsr(state);
    const RawCall r = call_raw("__get_cpsr");
    EXPECT_EQ(r.result, state) << std::hex << state;
    EXPECT_EQ(r.cpsr, state) << "nothing changes";
  }
}

TEST_F(CpsrTest, SetCpsrWritesOnlyTheFlagAndControlFields) {
  struct Case {
    std::uint32_t before, val;
  };
  const Case cases[] = {
      {kSys, kSys | kIrqMask | kNZCV},         // set flags and I
      {kSys | kIrqMask | kNZCV, kSys},         // clear them
      {kSys, kSys | 0x0FFFFF00 | 0x40000000},  // bits 23:8 are ignored, Z set
      {kSys | kIrqMask, kModeSys | kIrqMask},  // F cleared through the control field
      {kSys | 0xA0000000, kSys | kIrqMask | 0x50000000},
  };
  for (const Case& c : cases) {
    board.cpu().set_cpsr(c.before);
    const RawCall r = call_raw("__set_cpsr", {c.val});
    // Bits 27:24 do not exist on the ARMv4T core; only NZCV are compared.
    const std::uint32_t expect = (c.val & (kNZCV | kControlField)) | (c.before & ~(kFlagsField | kControlField));
    EXPECT_EQ(r.cpsr & ~(kFlagsField & ~kNZCV), expect) << std::hex << c.before << " <- " << c.val;
  }
}

// The three masking operations: result and the one bit each may change.
TEST_F(CpsrTest, MaskingOperationsChangeOnlyTheIBit) {
  struct Op {
    const char* name;
    std::vector<std::uint32_t> args;
    // New I bit given the old CPSR.
    bool (*irq_masked_after)(std::uint32_t old);
  };
  const Op ops[] = {
      {"disableIRQ", {}, [](std::uint32_t) { return true; }},
      {"enableIRQ", {}, [](std::uint32_t) { return false; }},
      {"restoreIRQ", {0}, [](std::uint32_t) { return false; }},
      {"restoreIRQ", {kIrqMask}, [](std::uint32_t) { return true; }},
      // Only the saved word's I bit counts, not its mode, flags or F.
      {"restoreIRQ", {~kIrqMask}, [](std::uint32_t) { return false; }},
      {"restoreIRQ", {kIrqMask | kModeUsr}, [](std::uint32_t) { return true; }},
  };
  for (const Op& op : ops) {
    for (std::uint32_t state : kStartStates) {
      board.cpu().set_cpsr(state);
      const RawCall r = call_raw(op.name, op.args);
      SCOPED_TRACE(std::string(op.name) + " from " + std::to_string(state));
      EXPECT_EQ(r.result, state) << "returns the CPSR as it was";
      EXPECT_EQ(r.cpsr & ~kIrqMask, state & ~kIrqMask) << "no other bit changes";
      EXPECT_EQ(static_cast<bool>(r.cpsr & kIrqMask), op.irq_masked_after(state));
    }
  }
}

TEST_F(CpsrTest, RestoreOfDisableKeepsMaskedIrqsMasked) {
  board.cpu().set_cpsr(kSys | kIrqMask | 0x30000000);
  const std::uint32_t saved = call_raw("disableIRQ").result;
  const RawCall r = call_raw("restoreIRQ", {saved});
  EXPECT_EQ(r.cpsr, kSys | kIrqMask | 0x30000000);
}

TEST_F(CpsrTest, BracketsNest) {
  board.cpu().set_cpsr(kSys);
  const std::uint32_t outer = call_raw("disableIRQ").result;
  const std::uint32_t inner = call_raw("disableIRQ").result;
  EXPECT_TRUE(board.cpu().cpsr() & kIrqMask);
  call_raw("restoreIRQ", {inner});
  EXPECT_TRUE(board.cpu().cpsr() & kIrqMask) << "the inner bracket leaves the outer one masked";
  call_raw("restoreIRQ", {outer});
  EXPECT_EQ(board.cpu().cpsr(), kSys) << "the outer bracket unmasks again";
}

// Through the board's ordinary call, as a test or tool would mask IRQs for
// the program: the control bits stay as the function left them.
TEST_F(CpsrTest, MaskingThroughBoardCallsPersistsForTheProgram) {
  const std::uint32_t before = board.cpu().cpsr();
  ASSERT_FALSE(before & kIrqMask);
  EXPECT_EQ(call("disableIRQ"), before);
  EXPECT_EQ(board.cpu().cpsr(), before | kIrqMask);
  EXPECT_EQ(call("enableIRQ"), before | kIrqMask);
  EXPECT_EQ(board.cpu().cpsr(), before);
  EXPECT_EQ(call("__get_cpsr"), before);
}

}  // namespace
}  // namespace fwtest
