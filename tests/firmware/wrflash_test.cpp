// WriteFlash on the chip: the sector tables, the erase-once rule, every
// refusal and its stage code, the PLL and the IRQ mask around the write, the
// order of its register writes and its two delays, the busy signal on P0.15
// and the data in flash afterwards. The boot ROM's
// commands are observed as the simulated ROM performs them.
#include <cstring>
#include <map>

#include "firmware_fixture.h"
#include "peripherals/flash_iap.h"
#include "peripherals/syscon.h"
#include "store_trace.h"

namespace fwtest {
namespace {

using namespace sim::iap;

constexpr std::uint32_t kBlock = kScratchRam;  // the RAM block written
constexpr std::uint32_t kFree = 0x6000;        // sectors 6 and 7 hold no code of the image
constexpr std::uint32_t kCrystalHz = 20'000'000;
constexpr std::uint32_t kPllHz = 60'000'000;
constexpr std::uint32_t kBusyPin = 15;  // P0.15
// An erase command takes about 400 ms (the LPC2000 family datasheets).
constexpr Time kDatasheetErase = 400 * kMillisecond;
constexpr std::uint32_t kIO0DIR = 0x08;
constexpr std::uint32_t kStagePrepareErase = 0xAA;
constexpr std::uint32_t kStageErase = 0xBB;
constexpr std::uint32_t kStagePrepareCopy = 0xCC;
constexpr std::uint32_t kNoSector = 0xFF;
constexpr std::uint32_t kIrqMask = 0x80;

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

class WriteFlashTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    ASSERT_LE(sym("_etext") + (sym("_edata") - sym("_data")), kFree) << "the image reaches the sectors the tests write";
    board.iap().on_command([this](const sim::IapCommand& c) { rom.push_back(c); });
  }

  // Fills the RAM block with a pattern distinct for `seed`.
  void fill_block(std::uint32_t n, std::uint32_t seed) {
    for (std::uint32_t i = 0; i < n; i += 4) board.write32(kBlock + i, seed * 0x01000193u + i);
  }
  bool flash_holds_block(std::uint32_t addr, std::uint32_t n, std::uint32_t seed) {
    for (std::uint32_t i = 0; i < n; i += 4)
      if (board.read32(addr + i) != seed * 0x01000193u + i) return false;
    return true;
  }
  bool erased(std::uint32_t addr, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; i += 4)
      if (board.read32(addr + i) != 0xFFFFFFFF) return false;
    return true;
  }
  std::int32_t write_flash(std::uint32_t addr, std::uint32_t size, int cpu_type = 2103) {
    return static_cast<std::int32_t>(call("WriteFlash", {addr, kBlock, size, u(cpu_type)}));
  }
  std::vector<std::uint32_t> rom_codes() const {
    std::vector<std::uint32_t> v;
    for (const auto& c : rom) v.push_back(c.cmd);
    return v;
  }
  std::uint32_t results(unsigned i) { return board.read32(sym("results") + 4 * i); }
  void set_results(unsigned i, std::uint32_t v) { board.write32(sym("results") + 4 * i, v); }
  void set_sector_erased(std::uint8_t s) { board.write8(sym("sector_erased"), s); }
  void expect_clock_restored() {
    EXPECT_TRUE(board.syscon().pll_connected());
    EXPECT_EQ(board.clock().cclk_hz(), kPllHz);
  }

  std::vector<sim::IapCommand> rom;
};

// ---- which sector -------------------------------------------------------

struct SectorCase {
  const char* name;
  int cpu_type;
  std::uint32_t addr;
  std::uint32_t sector;
};
class WriteFlashSector : public WriteFlashTest, public ::testing::WithParamInterface<SectorCase> {};

TEST_P(WriteFlashSector, PreparesTheSectorOfTheAddress) {
  const SectorCase& c = GetParam();
  // With the sector marked as erased nothing is erased, and a copy of no
  // bytes is refused, so whatever the sector the flash stays as it is.
  set_sector_erased(static_cast<std::uint8_t>(c.sector));
  write_flash(c.addr, 0, c.cpu_type);
  ASSERT_FALSE(rom.empty());
  EXPECT_EQ(rom[0].cmd, kPrepare);
  EXPECT_EQ(rom[0].par[0], c.sector);
  EXPECT_EQ(rom[0].par[1], c.sector);
  EXPECT_EQ(read_u8("sector_erased"), c.sector);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, WriteFlashSector,
    ::testing::Values(SectorCase{"Lpc2103At5000", 2103, 0x5000, 5}, SectorCase{"Lpc2103At7FFF", 2103, 0x7FFF, 7},
                      SectorCase{"Lpc2103At0", 2103, 0x0000, 0}, SectorCase{"Lpc2103At12345", 2103, 0x12345, 0x12},
                      SectorCase{"Lpc2103At1FFFFF", 2103, 0x1FFFFF, 0xFF}, SectorCase{"Lpc2106At5000", 2106, 0x5000, 2},
                      SectorCase{"Lpc2106AtE000", 2106, 0xE000, 7}, SectorCase{"Lpc2106At1FFFF", 2106, 0x1FFFF, 15},
                      SectorCase{"Lpc2138At7FFF", 2138, 0x7FFF, 7}, SectorCase{"Lpc2138At8000", 2138, 0x8000, 8},
                      SectorCase{"Lpc2138At77FFF", 2138, 0x77FFF, 21}, SectorCase{"Lpc2138At78000", 2138, 0x78000, 22},
                      SectorCase{"Lpc2138At7C000", 2138, 0x7C000, 26}, SectorCase{"Lpc2138At7FFFF", 2138, 0x7FFFF, 29}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteFlashTest, UnknownChipTypeTouchesNothing) {
  const std::uint32_t before = board.cpu().cpsr();
  const TimedCall r = timed_call("WriteFlash", {kFree, kBlock, 256, 2104});
  EXPECT_EQ(static_cast<std::int32_t>(r.result), -1);
  EXPECT_TRUE(rom.empty());
  EXPECT_LT(r.elapsed(), 5 * kMicrosecond) << "no delays, no PLL change";
  EXPECT_EQ(board.cpu().cpsr() & kIrqMask, before & kIrqMask);
  EXPECT_EQ(read_u8("sector_erased"), kNoSector);
  expect_clock_restored();
}

// ---- erase once, then write --------------------------------------------

TEST_F(WriteFlashTest, ConsecutiveWritesIntoOneSectorEraseItOnce) {
  fill_block(256, 1);
  EXPECT_EQ(write_flash(kFree, 256), 0);
  EXPECT_EQ(rom_codes(), (std::vector<std::uint32_t>{kPrepare, kErase, kPrepare, kCopyRamToFlash}));
  EXPECT_EQ(rom[1].par[0], 6u);
  EXPECT_EQ(rom[1].par[2], 20000u) << "the crystal clock in kHz";
  EXPECT_EQ(rom[3].par[0], kFree);
  EXPECT_EQ(rom[3].par[1], kBlock);
  EXPECT_EQ(rom[3].par[2], 256u);
  EXPECT_EQ(rom[3].par[3], 20000u);
  EXPECT_EQ(read_u8("sector_erased"), 6u);

  rom.clear();
  fill_block(256, 2);
  EXPECT_EQ(write_flash(kFree + 0x100, 256), 0);
  EXPECT_EQ(rom_codes(), (std::vector<std::uint32_t>{kPrepare, kCopyRamToFlash}));
  EXPECT_TRUE(flash_holds_block(kFree, 256, 1));
  EXPECT_TRUE(flash_holds_block(kFree + 0x100, 256, 2));
  EXPECT_TRUE(erased(kFree + 0x200, 0x1000 - 0x200));
}

TEST_F(WriteFlashTest, GoingBackToASectorErasesItAgain) {
  fill_block(256, 1);
  ASSERT_EQ(write_flash(kFree, 256), 0);
  ASSERT_EQ(write_flash(kFree + 0x1000, 256), 0);
  rom.clear();
  fill_block(256, 3);
  ASSERT_EQ(write_flash(kFree + 0x100, 256), 0);
  EXPECT_EQ(rom_codes(), (std::vector<std::uint32_t>{kPrepare, kErase, kPrepare, kCopyRamToFlash}));
  EXPECT_TRUE(erased(kFree, 256)) << "the earlier block went with the erase";
  EXPECT_TRUE(flash_holds_block(kFree + 0x100, 256, 3));
  EXPECT_TRUE(flash_holds_block(kFree + 0x1000, 256, 1));
}

TEST_F(WriteFlashTest, LargerBlocksReadBack) {
  fill_block(1024, 7);
  ASSERT_EQ(write_flash(kFree + 0x1400, 1024), 0);
  EXPECT_TRUE(flash_holds_block(kFree + 0x1400, 1024, 7));
  EXPECT_EQ(call("WriteFlash", {kFree + 0x1800, kBlock, 512, 2103}), 0u);
  EXPECT_TRUE(flash_holds_block(kFree + 0x1800, 512, 7));
}

// ---- refusals -----------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::uint32_t addr, size;
  std::uint32_t sector_erased_before;
  std::uint32_t refuse_cmd, refuse_status;  // injected refusal (0: none)
  std::uint32_t status;
  std::uint32_t stage;  // results[3] afterwards (kKept: as before)
  std::uint32_t sector_erased_after;
  std::vector<std::uint32_t> commands;
};
constexpr std::uint32_t kKept = 0x12345678;

class WriteFlashRefusal : public WriteFlashTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WriteFlashRefusal, LeavesThroughItsExit) {
  const RefusalCase& c = GetParam();
  set_results(3, kKept);
  set_sector_erased(static_cast<std::uint8_t>(c.sector_erased_before));
  if (c.refuse_cmd) board.iap().refuse_next(c.refuse_cmd, c.refuse_status);
  fill_block(256, 1);
  const std::uint32_t cpsr_before = board.cpu().cpsr();
  EXPECT_EQ(write_flash(c.addr, c.size), static_cast<std::int32_t>(c.status));
  EXPECT_EQ(results(0), c.status);
  EXPECT_EQ(results(3), c.stage);
  EXPECT_EQ(read_u8("sector_erased"), c.sector_erased_after);
  EXPECT_EQ(rom_codes(), c.commands);
  EXPECT_EQ(board.cpu().cpsr() & kIrqMask, cpsr_before & kIrqMask) << "IRQ mask restored";
  expect_clock_restored();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, WriteFlashRefusal,
    ::testing::Values(
        // Sector 8 does not exist on the LPC2103.
        RefusalCase{"PrepareBeforeErase",
                    0x8000,
                    256,
                    kNoSector,
                    0,
                    0,
                    kInvalidSector,
                    kStagePrepareErase,
                    kNoSector,
                    {kPrepare}},
        RefusalCase{"Erase", kFree, 256, kNoSector, kErase, kBusy, kBusy, kStageErase, kNoSector, {kPrepare, kErase}},
        RefusalCase{"PrepareBeforeCopy", 0x8000, 256, 8, 0, 0, kInvalidSector, kStagePrepareCopy, 8, {kPrepare}},
        RefusalCase{"CopyCount",
                    kFree,
                    100,
                    kNoSector,
                    0,
                    0,
                    kCountError,
                    kKept,
                    6,
                    {kPrepare, kErase, kPrepare, kCopyRamToFlash}},
        RefusalCase{
            "CopyDestination", kFree + 0x80, 256, 6, 0, 0, kDstAddrError, kKept, 6, {kPrepare, kCopyRamToFlash}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- around the write ---------------------------------------------------

TEST_F(WriteFlashTest, PllOffAndIrqsMaskedForTheWriteThenBothRestored) {
  fill_block(256, 1);
  ASSERT_EQ(board.cpu().cpsr() & kIrqMask, 0u) << "IRQs enabled after init";
  // Console bytes arrive at the start of the write (before the PLL goes
  // off and with it the baud rate): their interrupt waits for the end.
  const Time start = board.now();
  for (unsigned i = 0; i < 3; ++i)
    send_console_byte(static_cast<std::uint8_t>('a' + i), start + kMillisecond + i * 10 * kConsoleBitTime);
  const TimedCall r = timed_call("WriteFlash", {kFree, kBlock, 256, 2103});
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(rom.size(), 4u);
  for (const auto& c : rom) {
    EXPECT_EQ(c.cclk_hz, kCrystalHz) << "command " << c.cmd;
    EXPECT_TRUE(c.irq_masked) << "command " << c.cmd;
  }
  EXPECT_TRUE(irqs_between(start, rom.back().end).empty());
  EXPECT_EQ(board.cpu().cpsr() & kIrqMask, 0u);
  expect_clock_restored();
  // The console's bytes were not lost: the handler takes them afterwards.
  board.run_for(20 * kMillisecond);
  EXPECT_FALSE(irqs_between(rom.back().end, board.now()).empty());
  EXPECT_EQ(read_int("uart0_rx_insert_idx"), 3);

  // Called with IRQs masked, it returns with them masked.
  call("disableIRQ");
  EXPECT_EQ(write_flash(kFree + 0x100, 256), 0);
  EXPECT_NE(board.cpu().cpsr() & kIrqMask, 0u);
  expect_clock_restored();
}

// The register writes in order: the PLL switched off with one feed, the
// busy signal around each of the four ROM calls, then the PLL enabled, fed,
// connected and fed again. Before the first and after the last of them, a
// volatile counter runs from 0 to 1000000, both times at the PLL's 60 MHz,
// so the two delays take the same time.
TEST_F(WriteFlashTest, RegisterWritesAndDelaysInOrder) {
  constexpr std::uint32_t kPLLCON = 0xE01FC080, kPLLFEED = 0xE01FC08C;
  constexpr std::uint32_t kIO0SETAddr = 0xE0028004, kIO0CLRAddr = 0xE002800C;
  constexpr std::uint32_t kBusy = 1u << kBusyPin;
  constexpr std::uint32_t kDelayCount = 1'000'000;
  RegWrites want = {{kPLLCON, 0}, {kPLLFEED, 0xAA}, {kPLLFEED, 0x55}};
  for (int i = 0; i < 4; ++i) want.insert(want.end(), {{kIO0SETAddr, kBusy}, {kIO0CLRAddr, kBusy}});
  want.insert(want.end(),
              {{kPLLCON, 1}, {kPLLFEED, 0xAA}, {kPLLFEED, 0x55}, {kPLLCON, 3}, {kPLLFEED, 0xAA}, {kPLLFEED, 0x55}});

  fill_block(256, 1);
  StoreTrace trace(board);
  const TimedCall r = timed_call("WriteFlash", {kFree, kBlock, 256, 2103});
  ASSERT_EQ(r.result, 0u);
  ASSERT_EQ(trace.register_writes(), want);
  const std::vector<Store> regs = trace.peripheral_stores();
  EXPECT_EQ(rom.size(), 4u);

  // The RAM word stored to most often in an interval: the delay's counter.
  struct Counter {
    std::size_t stores = 0;
    std::uint32_t first = 0, last = 0;
  };
  auto counter_between = [&](sim::Time from, sim::Time to) {
    std::map<std::uint32_t, Counter> words;
    for (const Store& s : trace.stores(kRamBase, kRamEnd - 1)) {
      if (s.t < from || s.t > to) continue;
      Counter& c = words[s.address];
      if (c.stores++ == 0) c.first = s.value;
      c.last = s.value;
    }
    Counter most;
    for (const auto& [addr, c] : words)
      if (c.stores > most.stores) most = c;
    return most;
  };
  const sim::Time pll_off = regs.front().t, pll_on = regs.back().t;
  for (const Counter& c : {counter_between(r.start, pll_off), counter_between(pll_on, r.end)}) {
    EXPECT_EQ(c.stores, kDelayCount + 1) << "k = 0, then one store per increment";
    EXPECT_EQ(c.first, 0u);
    EXPECT_EQ(c.last, kDelayCount);
  }
  const sim::Time before = pll_off - r.start, after = r.end - pll_on;
  EXPECT_GT(before, 10 * kMillisecond);
  EXPECT_NEAR(static_cast<double>(before), static_cast<double>(after), static_cast<double>(10 * kMicrosecond))
      << "both delays run at the same clock";
}

TEST_F(WriteFlashTest, BusySignalOnP0_15FramesEveryRomCall) {
  board.gpio().write(kIO0DIR, board.gpio().dir() | (1u << kBusyPin));
  EdgeLog& busy = record(kBusyPin);
  fill_block(256, 1);
  ASSERT_EQ(write_flash(kFree, 256), 0);
  ASSERT_EQ(rom.size(), 4u);
  const auto& e = busy.edges();
  ASSERT_EQ(e.size(), 2 * rom.size());
  for (std::size_t i = 0; i < rom.size(); ++i) {
    const Edge& rise = e[2 * i];
    const Edge& fall = e[2 * i + 1];
    EXPECT_TRUE(rise.level && !fall.level);
    EXPECT_LE(rise.t, rom[i].start);
    EXPECT_GE(fall.t, rom[i].end);
    EXPECT_LT(rom[i].start - rise.t, 5 * kMicrosecond) << "set immediately before the call";
    EXPECT_LT(fall.t - rom[i].end, 5 * kMicrosecond) << "cleared immediately after it";
  }
  EXPECT_GE(e[3].t - e[2].t, kDatasheetErase);
  EXPECT_NE(board.gpio().dir() & (1u << kBusyPin), 0u) << "direction left alone";
}

TEST_F(WriteFlashTest, BusySignalNeedsThePinAsAnOutput) {
  EdgeLog& busy = record(kBusyPin);
  fill_block(256, 1);
  ASSERT_EQ(write_flash(kFree, 256), 0);
  EXPECT_TRUE(busy.edges().empty());
  EXPECT_EQ(board.gpio().dir() & (1u << kBusyPin), 0u);
}

TEST_F(WriteFlashTest, ErasingItsOwnSectorIsSurvivedAndReported) {
  const std::uint32_t own = sym("WriteFlash") & ~0xFFFu;
  fill_block(256, 1);
  EXPECT_THROW(call("WriteFlash", {own, kBlock, 256, 2103}, kSecond), sim::CallError);
  EXPECT_NE(log.str().find("which holds the calling code"), std::string::npos) << log.str();
  EXPECT_TRUE(erased(own + 0x100, 0xF00));
  // The program runs on into erased flash; the simulator keeps running.
  EXPECT_NE(board.run_for(10 * kMillisecond), sim::StopReason::Error) << board.cpu().error();
}

TEST_F(WriteFlashTest, StopPllAndStartPll) {
  call("stop_pll");
  EXPECT_FALSE(board.syscon().pll_connected());
  EXPECT_EQ(board.clock().cclk_hz(), kCrystalHz);
  call("start_pll");
  expect_clock_restored();
}

// Each pass writes the direction again, then sets or clears the three pins:
// set first when mb_accum is odd.
TEST_F(WriteFlashTest, WiggleStartsFromTheParityOfMbAccum) {
  constexpr std::uint32_t kIO0DIRAddr = 0xE0028008, kIO0SETAddr = 0xE0028004, kIO0CLRAddr = 0xE002800C;
  constexpr std::uint32_t kPins = 0x1A000;
  for (const int accum : {1, 0, -1, 2, 0x7FFFFFFF}) {
    boot(kFwlibElf);
    write_u32("mb_accum", u(accum));
    const std::uint32_t dir = board.gpio().dir() | kPins;
    StoreTrace trace(board);
    EXPECT_THROW(call("wiggle", {}, 5 * kMicrosecond), sim::CallError);
    const std::vector<Store> w = trace.peripheral_stores();
    ASSERT_GE(w.size(), 6u) << accum;
    const bool odd = (accum & 1) != 0;
    for (std::size_t i = 0; i < 6; ++i) {
      const bool set = ((i / 2) % 2 == 0) == odd;
      const std::uint32_t want = i % 2 == 0 ? kIO0DIRAddr : set ? kIO0SETAddr : kIO0CLRAddr;
      EXPECT_EQ(w[i].address, want) << "mb_accum " << accum << ", write " << i;
      EXPECT_EQ(w[i].value, i % 2 == 0 ? dir : kPins) << "mb_accum " << accum << ", write " << i;
    }
  }
}

TEST_F(WriteFlashTest, WiggleTogglesThreePinsForEver) {
  write_u32("mb_accum", 1);
  EdgeLog& p13 = record(13);
  EdgeLog& p15 = record(15);
  EdgeLog& p16 = record(16);
  EXPECT_THROW(call("wiggle", {}, 50 * kMicrosecond), sim::CallError) << "never returns";
  ASSERT_GE(p15.edges().size(), 10u);
  // The direction write drives the (low) latch, then an odd mb_accum sets it.
  EXPECT_FALSE(p15.edges()[0].level);
  EXPECT_TRUE(p15.edges()[1].level);
  EXPECT_LT(p15.edges()[1].t - p15.edges()[0].t, kMicrosecond);
  ASSERT_EQ(p13.edges().size(), p15.edges().size());
  ASSERT_EQ(p16.edges().size(), p15.edges().size());
  for (std::size_t i = 0; i < p15.edges().size(); ++i) {
    EXPECT_EQ(p13.edges()[i].t, p15.edges()[i].t);
    EXPECT_EQ(p16.edges()[i].t, p15.edges()[i].t);
  }
}

}  // namespace
}  // namespace fwtest
