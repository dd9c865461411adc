// The boot ROM's IAP entry and the flash behind it, driven from the host:
// every command and status code, the prepare rule, programming that only
// clears bits, the times the core is held, the ROM's RAM, and the return to
// an ARM or a Thumb caller.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "board/board.h"
#include "chip/memory_map.h"
#include "peripherals/flash_iap.h"

namespace sim {
namespace {

using namespace iap;

// The blocks share one RAM without overlapping: the source fills 0x40000400 to 0x400013FF, the
// five command words start at 0x40001800 and the three result words at 0x40001900. The stack
// pointer starts at 0x40001E00, below the ROM's variables at 0x40001FE0. Moving one of them means
// checking it against the others, since a copy of 4096 bytes reads the whole source block.
constexpr std::uint32_t kCmdBlock = 0x40001800;
constexpr std::uint32_t kResultBlock = 0x40001900;
constexpr std::uint32_t kSrc = 0x40000400;  // a 4 KB source block
constexpr std::uint32_t kStack = 0x40001E00;
constexpr std::uint32_t kRomVars = 0x40001FE0;
// Written over the result block before each call, so a word the ROM leaves alone can be told from
// one it set to zero.
constexpr std::uint32_t kSentinel = 0xDEADBEEF;
constexpr std::uint32_t kKhz = Clock::kCrystalHz / 1000;  // the core clock after reset
// Upper slack for the time checks: a call must last at least the flash time and less than that
// time plus 20 microseconds.
constexpr Time kRomOverhead = 20 * kMicrosecond;          // beyond the flash times: ROM code
// The flash's own times, from the LPC2000 family datasheets (typical):
// about 400 ms per erase command, about 1 ms per 256 bytes programmed.
constexpr Time kDatasheetErase = 400 * kMillisecond;
constexpr Time kDatasheetProgram256 = 1 * kMillisecond;

// The three result words as read back after the call, and the simulated time from entry to return.
struct IapResult {
  std::uint32_t word[3];
  Time elapsed;
};

// Each test gets a fresh board with erased flash. The log is declared before the board because the
// board is given its address, so it must be constructed first and destroyed last.
struct IapFixture : ::testing::Test {
  std::ostringstream log;
  Board board{BoardOptions{true, &log}};
  std::vector<IapCommand> commands;

  IapFixture() {
    board.iap().on_command([this](const IapCommand& c) { commands.push_back(c); });
    // Every word of the source differs from its neighbours (0x01020304, 0x01020308 and so on), so
    // a copy that lands at the wrong offset shows up as wrong data. No word equals erased flash.
    for (std::uint32_t i = 0; i < 4096; i += 4) board.write32(kSrc + i, 0x01020304u + i);
  }

  // Calls the entry from ARM code in System mode with IRQs masked and
  // returns the result block.
  IapResult iap(std::vector<std::uint32_t> words,
                std::uint32_t cpsr_bits = cpsr::kModeSys | cpsr::kIrqMask | cpsr::kFiqMask) {
    // Parameters a command does not take are passed as zero, which also clears what an earlier
    // call left in the block.
    words.resize(5, 0);
    for (unsigned i = 0; i < 5; ++i) board.write32(kCmdBlock + 4 * i, words[i]);
    for (unsigned i = 0; i < 3; ++i) board.write32(kResultBlock + 4 * i, kSentinel);
    Cpu& cpu = board.cpu();
    cpu.set_cpsr(cpsr_bits);
    cpu.set_reg(0, kCmdBlock);
    cpu.set_reg(1, kResultBlock);
    cpu.set_reg(13, kStack);
    // The link register points at the trap address, so the ROM's return ends the run with a
    // breakpoint. That is how the helper knows the call has finished.
    cpu.set_reg(14, memory_map::kReturnTrap);
    cpu.set_reg(15, kEntry);
    const Time start = board.now();
    // The limit of 10 simulated seconds is far above the longest hold tested, 1.2 seconds, so
    // reaching it means the call never returned. The check must be an EXPECT: a fatal ASSERT
    // cannot be used in a function that returns a value.
    EXPECT_EQ(cpu.run(start + 10 * kSecond), StopReason::Breakpoint) << log.str();
    IapResult r{};
    for (unsigned i = 0; i < 3; ++i) r.word[i] = board.read32(kResultBlock + 4 * i);
    r.elapsed = board.now() - start;
    return r;
  }
  std::uint32_t status(std::vector<std::uint32_t> words) { return iap(std::move(words)).word[0]; }

  // Reads the flash array directly, bypassing the core and the ROM, so it takes no simulated time.
  // The offset is not range checked and must leave four bytes before the end of the flash.
  std::uint32_t flash32(std::uint32_t a) {
    std::uint32_t v;
    std::memcpy(&v, board.flash().data() + a, 4);
    return v;
  }
  // Puts bytes straight into the array without a prepare and without the AND that programming
  // applies, so it can also set bits that are 0.
  void set_flash(std::uint32_t a, std::vector<std::uint8_t> bytes) {
    std::memcpy(board.flash().data() + a, bytes.data(), bytes.size());
  }
  bool logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }
};

// ---- every command and status code --------------------------------------

struct StatusCase {
  // Also becomes the test's name through the lambda at the end of the table, so it must be unique
  // there and hold only letters, digits and underscores.
  const char* name;
  std::vector<std::uint32_t> prepare;  // a prepare command run first (empty: none)
  std::vector<std::uint32_t> command;
  std::uint32_t status;
  int words;  // result words written (status included)
  // Compared only when words is at least 2; with one word written, the second result word must
  // still be the sentinel.
  std::uint32_t result1 = 0;
};

class IapStatus : public IapFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(IapStatus, GivesTheChipsStatus) {
  const StatusCase& c = GetParam();
  // The setup has to succeed by itself, otherwise a later "not prepared" status could come from
  // the failed prepare rather than from the command under test.
  if (!c.prepare.empty()) {
    ASSERT_EQ(status(c.prepare), kCmdSuccess);
  }
  const IapResult r = iap(c.command);
  EXPECT_EQ(r.word[0], c.status);
  if (c.words >= 2)
    EXPECT_EQ(r.word[1], c.result1);
  else
    EXPECT_EQ(r.word[1], kSentinel) << "only the status is written";
  // With fewer than three words expected, the third must be untouched as well, which catches a
  // command that writes more results than it should.
  if (c.words < 3) {
    EXPECT_EQ(r.word[2], kSentinel);
  }
}

// Sectors are 4 KB, so 6 and 7 cover 0x6000 to 0x7FFF, the last 8 KB of the 32 KB flash.
const std::vector<std::uint32_t> kPrepare67 = {kPrepare, 6, 7};

// Most refused copies run with sectors 6 and 7 prepared, so the bad argument alone explains the
// status. The ranges sit on the edges: 0x7F00 plus 512 ends at 0x8100, past the flash end at
// 0x8000, though it starts inside; 0x6F00 plus 4096 ends at 0x7F00 and so needs both sectors.
// Erasing 7 to 8 gives the invalid sector status although 8 is also unprepared. CompareDiffers
// expects offset 0 because erased flash differs from the source in the first word.
INSTANTIATE_TEST_SUITE_P(
    Commands, IapStatus,
    ::testing::Values(
        StatusCase{"PrepareAll", {}, {kPrepare, 0, 7}, kCmdSuccess, 1},
        StatusCase{"PrepareOne", {}, {kPrepare, 5, 5}, kCmdSuccess, 1},
        StatusCase{"PrepareReversed", {}, {kPrepare, 3, 2}, kInvalidSector, 1},
        StatusCase{"PreparePastLastSector", {}, {kPrepare, 0, 8}, kInvalidSector, 1},
        StatusCase{"EraseUnprepared", {}, {kErase, 6, 6, kKhz}, kSectorNotPrepared, 1},
        StatusCase{"ErasePartlyPrepared", {kPrepare, 6, 6}, {kErase, 6, 7, kKhz}, kSectorNotPrepared, 1},
        StatusCase{"EraseInvalidSector", kPrepare67, {kErase, 7, 8, kKhz}, kInvalidSector, 1},
        StatusCase{"Erase", kPrepare67, {kErase, 6, 7, kKhz}, kCmdSuccess, 1},
        StatusCase{"Copy", kPrepare67, {kCopyRamToFlash, 0x6000, kSrc, 256, kKhz}, kCmdSuccess, 1},
        StatusCase{
            "CopySourceNotWordAligned", kPrepare67, {kCopyRamToFlash, 0x6000, kSrc + 2, 256, kKhz}, kSrcAddrError, 1},
        StatusCase{"CopyDestinationOff256", kPrepare67, {kCopyRamToFlash, 0x6080, kSrc, 256, kKhz}, kDstAddrError, 1},
        StatusCase{"CopyCount128", kPrepare67, {kCopyRamToFlash, 0x6000, kSrc, 128, kKhz}, kCountError, 1},
        StatusCase{"CopyCount2048", kPrepare67, {kCopyRamToFlash, 0x6000, kSrc, 2048, kKhz}, kCountError, 1},
        StatusCase{"CopySourceInFlash", kPrepare67, {kCopyRamToFlash, 0x6000, 0x1000, 256, kKhz}, kSrcAddrNotMapped, 1},
        StatusCase{
            "CopySourcePastRam", kPrepare67, {kCopyRamToFlash, 0x6000, 0x40001F80, 256, kKhz}, kSrcAddrNotMapped, 1},
        StatusCase{
            "CopyDestinationPastFlash", kPrepare67, {kCopyRamToFlash, 0x8000, kSrc, 256, kKhz}, kDstAddrNotMapped, 1},
        StatusCase{"CopyRunsPastFlash", kPrepare67, {kCopyRamToFlash, 0x7F00, kSrc, 512, kKhz}, kDstAddrNotMapped, 1},
        StatusCase{"CopyUnprepared", {}, {kCopyRamToFlash, 0x6000, kSrc, 256, kKhz}, kSectorNotPrepared, 1},
        StatusCase{"CopyAcrossIntoUnprepared",
                   {kPrepare, 6, 6},
                   {kCopyRamToFlash, 0x6F00, kSrc, 4096, kKhz},
                   kSectorNotPrepared,
                   1},
        StatusCase{"CopyAcrossPrepared", kPrepare67, {kCopyRamToFlash, 0x6F00, kSrc, 4096, kKhz}, kCmdSuccess, 1},
        StatusCase{"BlankCheckErased", {}, {kBlankCheck, 0, 7}, kCmdSuccess, 1},
        StatusCase{"BlankCheckInvalidSector", {}, {kBlankCheck, 9, 9}, kInvalidSector, 1},
        StatusCase{"ReadPartId", {}, {kReadPartId}, kCmdSuccess, 2, kPartId},
        StatusCase{"ReadBootCodeVersion", {}, {kReadBootCodeVersion}, kCmdSuccess, 2, kBootCodeVersion},
        StatusCase{"CompareEqual", {}, {kCompare, 0x1000, 0x2000, 64}, kCmdSuccess, 1},
        StatusCase{"CompareDestinationNotWordAligned", {}, {kCompare, 0x1001, kSrc, 64}, kDstAddrError, 1},
        StatusCase{"CompareSourceNotWordAligned", {}, {kCompare, 0x1000, kSrc + 1, 64}, kSrcAddrError, 1},
        StatusCase{"CompareCountNotWords", {}, {kCompare, 0x1000, kSrc, 6}, kCountError, 1},
        StatusCase{"CompareDestinationNotMapped", {}, {kCompare, 0x9000, kSrc, 64}, kDstAddrNotMapped, 1},
        StatusCase{"CompareSourceNotMapped", {}, {kCompare, 0x1000, 0x50000000, 64}, kSrcAddrNotMapped, 1},
        StatusCase{"CompareDiffers", {}, {kCompare, 0x1000, kSrc, 64}, kCompareError, 2, 0},
        StatusCase{"UnknownCommand57", {}, {57}, kInvalidCommand, 1},
        StatusCase{"UnknownCommand49", {}, {49}, kInvalidCommand, 1},
        StatusCase{"UnknownCommand0", {}, {0}, kInvalidCommand, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the flash behind the commands ----------------------------------------

TEST_F(IapFixture, EraseAndCopyEachNeedTheirOwnPrepare) {
  ASSERT_EQ(status({kPrepare, 7, 7}), kCmdSuccess);
  ASSERT_EQ(status({kErase, 7, 7, kKhz}), kCmdSuccess);
  EXPECT_EQ(board.iap().prepared(), 0u) << "a successful erase uses up the prepare";
  EXPECT_EQ(status({kCopyRamToFlash, 0x7000, kSrc, 256, kKhz}), kSectorNotPrepared);
  ASSERT_EQ(status({kPrepare, 7, 7}), kCmdSuccess);
  ASSERT_EQ(status({kCopyRamToFlash, 0x7000, kSrc, 256, kKhz}), kCmdSuccess);
  // The target page is a different one, but it lies in the same sector, and the copy before it has
  // already used up that sector's prepare.
  EXPECT_EQ(status({kCopyRamToFlash, 0x7100, kSrc, 256, kKhz}), kSectorNotPrepared);
}

TEST_F(IapFixture, RefusedCommandKeepsThePrepare) {
  ASSERT_EQ(status({kPrepare, 6, 7}), kCmdSuccess);
  ASSERT_EQ(status({kCopyRamToFlash, 0x6000, kSrc, 100, kKhz}), kCountError);
  // The mask has one bit per sector: 0xC0 is bits 6 and 7. The count of 100 was refused before
  // anything was written, so both stay set.
  EXPECT_EQ(board.iap().prepared(), 0xC0u);
  ASSERT_EQ(status({kCopyRamToFlash, 0x6000, kSrc, 256, kKhz}), kCmdSuccess);
  EXPECT_EQ(board.iap().prepared(), 0x80u) << "only the sector the copy wrote is protected again";
}

TEST_F(IapFixture, CopyWritesTheBlockAndNothingElse) {
  ASSERT_EQ(status({kPrepare, 6, 6}), kCmdSuccess);
  ASSERT_EQ(status({kCopyRamToFlash, 0x6100, kSrc, 512, kKhz}), kCmdSuccess);
  // The copy covers 0x6100 to 0x62FF. This word and the one at 0x6300 are its direct neighbours
  // and must still read as erased.
  EXPECT_EQ(flash32(0x60FC), 0xFFFFFFFFu);
  for (std::uint32_t i = 0; i < 512; i += 4) ASSERT_EQ(flash32(0x6100 + i), 0x01020304u + i) << i;
  EXPECT_EQ(flash32(0x6300), 0xFFFFFFFFu);
  EXPECT_EQ(status({kCompare, 0x6100, kSrc, 512}), kCmdSuccess);
  // Four bytes more than were copied: the word at offset 512 is erased flash on one side and
  // 0x01020504 in RAM on the other, so the compare must stop exactly there.
  const IapResult r = iap({kCompare, 0x6100, kSrc, 516});
  EXPECT_EQ(r.word[0], kCompareError);
  EXPECT_EQ(r.word[1], 512u) << "offset of the first word that differs";
}

TEST_F(IapFixture, ProgrammingOnlyClearsBits) {
  // The fourth byte is already 0x00 while the new data wants 0x0F there. Without an erase those
  // bits cannot return to 1, so the byte stays 0x00 and the simulator logs it. The other three
  // bytes match the new data.
  set_flash(0x6000, {0xF0, 0x0F, 0xFF, 0x00});
  board.write32(kSrc, 0x0FFF0FF0);  // bytes F0 0F FF 0F
  ASSERT_EQ(status({kPrepare, 6, 6}), kCmdSuccess);
  ASSERT_EQ(status({kCopyRamToFlash, 0x6000, kSrc, 256, kKhz}), kCmdSuccess);
  EXPECT_EQ(flash32(0x6000), 0x00FF0FF0u) << "the AND of old and new data";
  EXPECT_TRUE(logged("programming only clears bits")) << log.str();
}

TEST_F(IapFixture, EraseLeavesTheSectorsBlankAndOnlyThem) {
  // Eight bytes across the border of sectors 5 and 6: 1 to 4 end sector 5, and 5 to 8 begin sector
  // 6. The erase must remove the second half and leave the first.
  set_flash(0x5FFC, {1, 2, 3, 4, 5, 6, 7, 8});
  set_flash(0x7FFC, {9, 9, 9, 9});
  const IapResult before = iap({kBlankCheck, 6, 7});
  EXPECT_EQ(before.word[0], kSectorNotBlank);
  // The offset counts from the start of the flash, not from the first sector checked. The bytes 5,
  // 6, 7, 8 read as 0x08070605 because the word is little-endian.
  EXPECT_EQ(before.word[1], 0x6000u) << "offset of the first non-blank word";
  EXPECT_EQ(before.word[2], 0x08070605u) << "and its contents";
  ASSERT_EQ(status({kPrepare, 6, 7}), kCmdSuccess);
  ASSERT_EQ(status({kErase, 6, 7, kKhz}), kCmdSuccess);
  EXPECT_EQ(status({kBlankCheck, 6, 7}), kCmdSuccess);
  EXPECT_EQ(flash32(0x5FFC), 0x04030201u);
  const IapResult s5 = iap({kBlankCheck, 5, 5});
  EXPECT_EQ(s5.word[0], kSectorNotBlank);
  EXPECT_EQ(s5.word[1], 0x5FFCu);
}

TEST_F(IapFixture, WrittenFlashIsWhatTheCoreFetches) {
  // mov r0, #42 ; b . written at 0x6000 through the ROM, then run.
  board.write32(kSrc, 0xE3A0002A);
  // The branch to itself keeps the core in place after the move, so it does not run on into the
  // copied pattern words.
  board.write32(kSrc + 4, 0xEAFFFFFE);
  ASSERT_EQ(status({kPrepare, 6, 6}), kCmdSuccess);
  ASSERT_EQ(status({kCopyRamToFlash, 0x6000, kSrc, 256, kKhz}), kCmdSuccess);
  // Cleared first, so that 42 can only come from the instruction fetched out of the flash.
  board.cpu().set_reg(0, 0);
  board.cpu().set_reg(15, 0x6000);
  board.run_for(10 * kMicrosecond);
  EXPECT_EQ(board.cpu().reg(0), 42u);
}

// ---- time ---------------------------------------------------------------

struct HoldCase {
  const char* name;
  std::vector<std::uint32_t> command;
  // The lower bound on the call's length; zero for a command that needs no flash time.
  Time hold;
};
class IapHold : public IapFixture, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(IapHold, HoldsTheCoreForTheFlashTime) {
  const HoldCase& c = GetParam();
  ASSERT_EQ(status({kPrepare, 6, 7}), kCmdSuccess);
  // Taken after the prepare call, so the comparison covers just the command under test, from entry
  // to return.
  const std::uint64_t instructions = board.cpu().instructions();
  const IapResult r = iap(c.command);
  ASSERT_EQ(r.word[0], kCmdSuccess);
  EXPECT_GE(r.elapsed, c.hold);
  EXPECT_LT(r.elapsed, c.hold + kRomOverhead);
  EXPECT_EQ(board.cpu().instructions(), instructions) << "the core runs nothing meanwhile";
}

// The erase covers two sectors yet is expected to take one 400 ms period, because the time is per
// command. Programming scales with size: 1024 bytes are four pages of 256, so 4 ms, and 4096 bytes
// are sixteen, so 16 ms.
INSTANTIATE_TEST_SUITE_P(
    Times, IapHold,
    ::testing::Values(HoldCase{"Erase", {kErase, 6, 7, kKhz}, kDatasheetErase},
                      HoldCase{"Copy256", {kCopyRamToFlash, 0x6000, kSrc, 256, kKhz}, kDatasheetProgram256},
                      HoldCase{"Copy1024", {kCopyRamToFlash, 0x6000, kSrc, 1024, kKhz}, 4 * kDatasheetProgram256},
                      HoldCase{"Copy4096", {kCopyRamToFlash, 0x6000, kSrc, 4096, kKhz}, 16 * kDatasheetProgram256},
                      HoldCase{"PartId", {kReadPartId}, 0},
                      // Every word of the flash read at kCyclesPerWord cycles of 50 ns.
                      HoldCase{"BlankCheck", {kBlankCheck, 0, 7}, 8192 * kCyclesPerWord * 50 * kNanosecond}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IapFixture, EventsRunAtTheirTimeWhileTheCoreIsHeld) {
  ASSERT_EQ(status({kPrepare, 6, 6}), kCmdSuccess);
  const Time start = board.now();
  Time seen = 0;
  // The event falls a quarter of the way into the 400 ms erase. If events waited until the hold
  // ended, the recorded time would be about 400 ms; if the event never ran, it would stay 0.
  // Either fails the checks below.
  board.scheduler().at(start + 100 * kMillisecond, [&] { seen = board.now(); });
  ASSERT_EQ(status({kErase, 6, 6, kKhz}), kCmdSuccess);
  EXPECT_GE(seen, start + 100 * kMillisecond);
  EXPECT_LT(seen, start + 100 * kMillisecond + kMicrosecond);
}

TEST_F(IapFixture, WrongClockIsReportedAndStretchesTheHold) {
  ASSERT_EQ(status({kPrepare, 6, 6}), kCmdSuccess);
  // Told 60 MHz while the core runs from the 20 MHz crystal: the ROM counts
  // three times the cycles it needs.
  const IapResult r = iap({kErase, 6, 6, 3 * kKhz});
  EXPECT_EQ(r.word[0], kCmdSuccess);
  EXPECT_GE(r.elapsed, 3 * kDatasheetErase);
  EXPECT_LT(r.elapsed, 3 * kDatasheetErase + kRomOverhead);
  EXPECT_TRUE(logged("told a core clock of 60000 kHz, but the core runs at 20000 kHz")) << log.str();
}

TEST_F(IapFixture, IrqsEnabledDuringAnEraseAreReported) {
  ASSERT_EQ(status({kPrepare, 6, 6}), kCmdSuccess);
  // Passing the mode bits alone leaves both interrupt masks clear. The erase still succeeds; the
  // condition is only logged.
  EXPECT_EQ(iap({kErase, 6, 6, kKhz}, cpsr::kModeSys).word[0], kCmdSuccess);
  EXPECT_TRUE(logged("erase with IRQs enabled")) << log.str();
}

// ---- the ROM's RAM and the return ---------------------------------------

TEST_F(IapFixture, RomUsesTheTop32BytesOfRam) {
  // The pattern fills 0x40001FE0 to 0x40001FFF, so a change there can only come from the call.
  for (std::uint32_t a = kRomVars; a < kRomVars + kRomRamBytes; a += 4) board.write32(a, 0x55555555);
  board.write32(kRomVars - 4, 0x55555555);
  ASSERT_EQ(status({kReadPartId}), kCmdSuccess);
  EXPECT_EQ(board.read32(kRomVars), kReadPartId) << "overwritten by the ROM";
  EXPECT_EQ(board.read32(kRomVars - 4), 0x55555555u) << "below them RAM is the program's";
  EXPECT_FALSE(logged("top 32 bytes"));
}

TEST_F(IapFixture, BlockInTheRomsRamIsReported) {
  // The block is set up by hand because the fixture's helper always uses its own command block.
  // Its five words take 20 of the ROM's 32 bytes.
  for (unsigned i = 0; i < 5; ++i) board.write32(kRomVars + 4 * i, i == 0 ? kReadPartId : 0);
  Cpu& cpu = board.cpu();
  cpu.set_cpsr(cpsr::kModeSys | cpsr::kIrqMask);
  cpu.set_reg(0, kRomVars);
  cpu.set_reg(1, kResultBlock);
  cpu.set_reg(13, kStack);
  cpu.set_reg(14, memory_map::kReturnTrap);
  cpu.set_reg(15, kEntry);
  EXPECT_EQ(cpu.run(board.now() + kSecond), StopReason::Breakpoint);
  EXPECT_TRUE(logged("command or result block in the top 32 bytes of RAM")) << log.str();
}

TEST_F(IapFixture, ReturnsToAnArmCallerWithItsRegisters) {
  Cpu& cpu = board.cpu();
  // The helper sets only r0, r1 and r13 to r15, so these values reach the ROM unchanged and any
  // difference afterwards is the ROM's doing.
  for (unsigned r = 4; r <= 12; ++r) cpu.set_reg(r, 0x1000 + r);
  ASSERT_EQ(status({kReadPartId}), kCmdSuccess);
  EXPECT_EQ(cpu.reg(15), memory_map::kReturnTrap);
  EXPECT_EQ(cpu.cpsr() & cpsr::kThumb, 0u);
  EXPECT_EQ(cpu.reg(13), kStack);
  for (unsigned r = 4; r <= 12; ++r) EXPECT_EQ(cpu.reg(r), 0x1000 + r);
  // The callback must fire exactly once for one call.
  EXPECT_EQ(commands.size(), 1u);
}

TEST_F(IapFixture, ReturnsToAThumbCallerInThumbState) {
  // ARM at 0x0F8 switches to Thumb at 0x100, which calls the entry through
  // a `bx r2` veneer at 0x106 with `bl`, so LR = 0x104 | 1; 0x104 loops.
  board.load_flash_words(0x0F8, {0xE28F3001,    // add r3, pc, #1
                                 0xE12FFF13,    // bx r3
                                 0xF801F000,    // bl 0x106
                                 0x4710E7FE});  // 0x104: b . ; 0x106: bx r2
  // One word is enough, as this command takes no parameters.
  board.write32(kCmdBlock, kReadPartId);
  Cpu& cpu = board.cpu();
  cpu.set_cpsr(cpsr::kModeSys | cpsr::kIrqMask);
  cpu.set_reg(0, kCmdBlock);
  cpu.set_reg(1, kResultBlock);
  cpu.set_reg(2, kEntry);
  cpu.set_reg(13, kStack);
  cpu.set_reg(15, 0x0F8);
  // Nothing here returns to the trap, so the run lasts the full 100 microseconds, with the caller
  // looping at 0x104 once the ROM has returned.
  cpu.run(board.now() + 100 * kMicrosecond);
  EXPECT_EQ(board.read32(kResultBlock + 4), kPartId);
  EXPECT_EQ(cpu.reg(15), 0x104u);
  // Bit 0 of the link register, set by the Thumb call, is what must bring the core back in Thumb
  // state.
  EXPECT_NE(cpu.cpsr() & cpsr::kThumb, 0u);
}

TEST_F(IapFixture, ResetForgetsThePrepare) {
  // Preparing all eight sectors sets the whole mask, so a reset that cleared only part of it would
  // be noticed.
  ASSERT_EQ(status({kPrepare, 0, 7}), kCmdSuccess);
  board.reset();
  EXPECT_EQ(board.iap().prepared(), 0u);
}

}  // namespace
}  // namespace sim
