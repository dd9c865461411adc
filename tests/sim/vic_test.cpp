// The interrupt controller on its own: status registers, enables, soft
// interrupts, FIQ selection, vectored priority and the VICVectAddr
// read/write protocol, and the output callback.
#include "peripherals/vic.h"

#include <gtest/gtest.h>

#include <vector>

#include "model_fixture.h"

namespace sim {
namespace {

// Offsets from the start of the controller's registers, as Vic::read() and Vic::write() take them.
constexpr std::uint32_t kIRQStatus = 0x000;
constexpr std::uint32_t kFIQStatus = 0x004;
constexpr std::uint32_t kRawIntr = 0x008;
constexpr std::uint32_t kIntSelect = 0x00C;
constexpr std::uint32_t kIntEnable = 0x010;
constexpr std::uint32_t kIntEnClr = 0x014;
constexpr std::uint32_t kSoftInt = 0x018;
constexpr std::uint32_t kSoftIntClear = 0x01C;
constexpr std::uint32_t kProtection = 0x020;
constexpr std::uint32_t kVectAddr = 0x030;
constexpr std::uint32_t kDefVectAddr = 0x034;
// Each slot has one 32-bit word in either bank, so slot 15 has its address at 0x13C and its
// control word at 0x23C.
constexpr std::uint32_t vect_addr(unsigned slot) { return 0x100 + 4 * slot; }
constexpr std::uint32_t vect_cntl(unsigned slot) { return 0x200 + 4 * slot; }
// The enable bit lies just above the five bits of the source number: 0x26 is an enabled slot for
// source 6.
constexpr std::uint32_t kSlotEnable = 0x20;
// Differs from every handler() value, which run from 0x1000 for slot 0 to 0x10F0 for slot 15, so
// the address read back tells which level was chosen.
constexpr std::uint32_t kDefault = 0xDEF0;
constexpr std::uint32_t handler(unsigned slot) { return 0x1000 + 0x10 * slot; }

// ModelFixture must be declared before vic, whose initialiser uses its context. The constructor
// connects the callback and sets the default vector, so tests start from there and not from bare
// power-on values.
struct VicTest : ::testing::Test {
  testing::ModelFixture f;
  Vic vic{f.ctx};
  // The (irq, fiq) pairs in the order the callback delivered them, one entry for each call.
  std::vector<std::pair<bool, bool>> outputs;

  VicTest() {
    f.ctx.irq = &vic;
    vic.on_output_change([this](bool irq, bool fiq) { outputs.emplace_back(irq, fiq); });
    vic.write(kDefVectAddr, kDefault);
  }
  // Sets up a slot only. The source still has to be enabled in kIntEnable before it can raise a
  // request.
  void slot(unsigned n, unsigned source) {
    vic.write(vect_addr(n), handler(n));
    vic.write(vect_cntl(n), kSlotEnable | source);
  }
  // Makes each test also a check that none of its register accesses was reported as an error.
  void TearDown() override { EXPECT_TRUE(f.report.errors().empty()) << f.log.str(); }
};

TEST_F(VicTest, PowerOnValues) {
  // Takes back the value that the fixture's constructor wrote.
  vic.write(kDefVectAddr, 0);
  vic.reset();
  for (std::uint32_t off : {kIRQStatus, kFIQStatus, kRawIntr, kIntSelect, kIntEnable, kSoftInt, kProtection,
                            kDefVectAddr, vect_addr(0), vect_addr(15), vect_cntl(0), vect_cntl(15)})
    EXPECT_EQ(vic.read(off), 0u) << std::hex << off;
  EXPECT_FALSE(vic.irq_asserted());
  EXPECT_FALSE(vic.fiq_asserted());
}

TEST_F(VicTest, StatusRegistersCombineLinesSoftEnableAndSelect) {
  vic.set_source(vic_source::kUart0, true);   // bit 6
  vic.set_source(vic_source::kTimer0, true);  // bit 4
  vic.write(kSoftInt, 1u << vic_source::kRtc);
  // Timer0 is asserted but not enabled, and Timer1 is enabled but not asserted, so neither may
  // reach a status register other than the raw one.
  vic.write(kIntEnable, (1u << vic_source::kUart0) | (1u << vic_source::kRtc) | (1u << vic_source::kTimer1));
  vic.write(kIntSelect, 1u << vic_source::kRtc);
  // The raw value is 0x2000 for the RTC, 0x40 for UART0 and 0x10 for Timer0. Of these the enable
  // register lets UART0 and the RTC through, and the select register sends the RTC to FIQ, leaving
  // 0x40 for IRQ.
  EXPECT_EQ(vic.read(kRawIntr), 0x2050u);
  EXPECT_EQ(vic.read(kIRQStatus), 0x0040u);
  EXPECT_EQ(vic.read(kFIQStatus), 0x2000u);
  EXPECT_TRUE(vic.irq_asserted());
  EXPECT_TRUE(vic.fiq_asserted());
}

TEST_F(VicTest, IntEnableSetsOnlyOnesAndIntEnClrClearsOnlyOnes) {
  vic.write(kIntEnable, 0x41);
  // The second write has no 1 in bits 0 and 6, yet they stay set: 0x41 and 0x2000 together read as
  // 0x2041.
  vic.write(kIntEnable, 0x2000);
  EXPECT_EQ(vic.read(kIntEnable), 0x2041u);
  vic.write(kIntEnClr, 0x2000);
  EXPECT_EQ(vic.read(kIntEnable), 0x41u);
  vic.write(kIntEnClr, 0xFFFFFFFF);
  EXPECT_EQ(vic.read(kIntEnable), 0u);
}

TEST_F(VicTest, SoftIntRaisesAndSoftIntClearDrops) {
  vic.write(kIntEnable, 1u << vic_source::kSoftware);
  vic.write(kSoftInt, 1u << vic_source::kSoftware);
  // This source is not enabled. It stays set to the end, so the request going away below shows
  // that the enable register masks soft interrupts as well.
  vic.write(kSoftInt, 1u << vic_source::kPll);
  EXPECT_EQ(vic.read(kSoftInt), (1u << vic_source::kSoftware) | (1u << vic_source::kPll));
  EXPECT_TRUE(vic.irq_asserted());
  vic.write(kSoftIntClear, 1u << vic_source::kSoftware);
  EXPECT_EQ(vic.read(kSoftInt), 1u << vic_source::kPll);
  EXPECT_FALSE(vic.irq_asserted());
  // A soft int and the line of the same source are OR-ed: clearing one
  // leaves the other.
  vic.write(kSoftInt, 1u << vic_source::kSoftware);
  vic.set_source(vic_source::kSoftware, true);
  vic.write(kSoftIntClear, 1u << vic_source::kSoftware);
  EXPECT_TRUE(vic.irq_asserted());
}

TEST_F(VicTest, FiqSelectedSourceDrivesFiqOnlyAndHasNoVector) {
  slot(0, vic_source::kTimer0);
  vic.write(kIntEnable, 1u << vic_source::kTimer0);
  vic.write(kIntSelect, 1u << vic_source::kTimer0);
  vic.set_source(vic_source::kTimer0, true);
  EXPECT_TRUE(vic.fiq_asserted());
  EXPECT_FALSE(vic.irq_asserted());
  // The source has slot 0, but as FIQ it takes no part in the vector choice: the read gives the
  // default address and puts no level in service.
  EXPECT_EQ(vic.read(kVectAddr), kDefault);
  EXPECT_EQ(vic.in_service(), 0u);
  // The line is still asserted, so clearing the select bit alone moves the request from FIQ to
  // IRQ.
  vic.write(kIntSelect, 0);
  EXPECT_FALSE(vic.fiq_asserted());
  EXPECT_TRUE(vic.irq_asserted());
}

// Which address VICVectAddr gives for a set of pending sources.
struct PriorityCase {
  const char* name;
  std::uint32_t pending;  // source lines asserted
  // Sources let through by kIntEnable; a line in pending that is missing here must not influence
  // the address.
  std::uint32_t enabled;
  std::uint32_t expected;
};

TEST_F(VicTest, VectAddrGivesTheMostUrgentPendingEnabledSlot) {
  // Slot 1: UART0, slot 3: Timer0, slot 5: RTC (enable bit off), slot 7: Timer1.
  slot(1, vic_source::kUart0);
  slot(3, vic_source::kTimer0);
  slot(5, vic_source::kRtc);
  // Writes the source number again without kSlotEnable, which turns the slot off while it still
  // names the RTC.
  vic.write(vect_cntl(5), vic_source::kRtc);
  slot(7, vic_source::kTimer1);
  const std::uint32_t uart = 1u << vic_source::kUart0, t0 = 1u << vic_source::kTimer0, t1 = 1u << vic_source::kTimer1,
                      rtc = 1u << vic_source::kRtc, eint = 1u << vic_source::kEint0;
  const PriorityCase cases[] = {
      {"lower slot wins", t0 | t1, t0 | t1, handler(3)},
      {"slot 1 over slot 3", uart | t0, uart | t0 | t1, handler(1)},
      {"disabled source skipped", uart | t1, t1, handler(7)},
      {"vectored before non-vectored", eint | t1, eint | t1, handler(7)},
      {"no slot: default", eint, eint, kDefault},
      {"slot enable bit off: default", rtc, rtc, kDefault},
      {"nothing enabled pending: default", uart | t0, 0, kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything is disabled before the lines change, and all 32 lines are then driven high or
    // low, so nothing of the previous case is left.
    vic.write(kIntEnClr, 0xFFFFFFFF);
    for (unsigned s = 0; s < 32; ++s) vic.set_source(s, c.pending & (1u << s));
    vic.write(kIntEnable, c.enabled);
    // With the slot's enable bit off there is still a request, only without an address of its own;
    // the source then counts as non-vectored.
    EXPECT_EQ(vic.irq_asserted(), (c.pending & c.enabled) != 0);
    EXPECT_EQ(vic.read(kVectAddr), c.expected);
    // Ends the service that the vector read may have begun. Left open, its level would mask
    // requests in the next case.
    vic.write(kVectAddr, 0);
    EXPECT_EQ(vic.in_service(), 0u);
  }
}

TEST_F(VicTest, NonNestingHandlerProtocol) {
  // Board set-up: UART0 in slot 0, default vector for the rest.
  slot(0, vic_source::kUart0);
  vic.write(kIntEnable, 1u << vic_source::kUart0);
  vic.set_source(vic_source::kUart0, true);
  ASSERT_TRUE(vic.irq_asserted());

  // Entry: the vector read marks slot 0 in service; its own request is
  // masked while the handler runs.
  EXPECT_EQ(vic.read(kVectAddr), handler(0));
  // in_service() is a bit map: bit n stands for slot n, and bit 16 for the default level shared by
  // all sources without a slot.
  EXPECT_EQ(vic.in_service(), 1u << 0);
  EXPECT_FALSE(vic.irq_asserted());
  // The status registers still show the pending source.
  EXPECT_EQ(vic.read(kIRQStatus), 1u << vic_source::kUart0);

  // Handler leaves the source pending: the write ends the service and the
  // request reaches the core again.
  vic.write(kVectAddr, 0);
  EXPECT_EQ(vic.in_service(), 0u);
  EXPECT_TRUE(vic.irq_asserted());

  // Second time the handler clears its source before the write.
  EXPECT_EQ(vic.read(kVectAddr), handler(0));
  vic.set_source(vic_source::kUart0, false);
  vic.write(kVectAddr, 0);
  EXPECT_FALSE(vic.irq_asserted());
  // A write with nothing in service changes nothing.
  vic.write(kVectAddr, 0);
  EXPECT_EQ(vic.in_service(), 0u);
}

TEST_F(VicTest, InServiceLevelMasksItselfAndLowerButNotHigher) {
  slot(0, vic_source::kUart0);
  slot(2, vic_source::kTimer0);
  slot(5, vic_source::kTimer1);
  // External interrupt 0 is enabled without a slot, so it competes at the default level, below all
  // slots.
  vic.write(kIntEnable, (1u << vic_source::kUart0) | (1u << vic_source::kTimer0) | (1u << vic_source::kTimer1) |
                            (1u << vic_source::kEint0));
  vic.set_source(vic_source::kTimer0, true);
  EXPECT_EQ(vic.read(kVectAddr), handler(2));

  // Lower slot and non-vectored requests wait.
  vic.set_source(vic_source::kTimer1, true);
  vic.set_source(vic_source::kEint0, true);
  EXPECT_FALSE(vic.irq_asserted());
  EXPECT_EQ(vic.read(kVectAddr), kDefault);  // nothing unmasked: no new level
  EXPECT_EQ(vic.in_service(), 1u << 2);

  // A higher slot nests.
  vic.set_source(vic_source::kUart0, true);
  EXPECT_TRUE(vic.irq_asserted());
  EXPECT_EQ(vic.read(kVectAddr), handler(0));
  EXPECT_EQ(vic.in_service(), (1u << 0) | (1u << 2));
  // The handler's source is cleared before the write that ends its service; otherwise slot 0 would
  // request again at once.
  vic.set_source(vic_source::kUart0, false);
  // With two levels in service, the write ends the more urgent one, which is the one entered last.
  vic.write(kVectAddr, 0);  // ends slot 0, slot 2 still in service
  EXPECT_EQ(vic.in_service(), 1u << 2);
  EXPECT_FALSE(vic.irq_asserted());

  vic.set_source(vic_source::kTimer0, false);
  vic.write(kVectAddr, 0);  // ends slot 2: slot 5 and the default come through
  EXPECT_TRUE(vic.irq_asserted());
  EXPECT_EQ(vic.read(kVectAddr), handler(5));
  vic.set_source(vic_source::kTimer1, false);
  vic.write(kVectAddr, 0);
  // kEint0 has been asserted all along and is served only now, after slots 2 and 5 have finished.
  EXPECT_EQ(vic.read(kVectAddr), kDefault);
  EXPECT_EQ(vic.in_service(), 1u << 16);
}

TEST_F(VicTest, DefaultInServiceMasksOtherNonVectoredButNotSlots) {
  slot(0, vic_source::kUart0);
  vic.write(kIntEnable, (1u << vic_source::kUart0) | (1u << vic_source::kEint0) | (1u << vic_source::kEint1));
  vic.set_source(vic_source::kEint0, true);
  EXPECT_EQ(vic.read(kVectAddr), kDefault);
  EXPECT_EQ(vic.in_service(), 1u << 16);
  // Both external interrupts share the one default level, so the second has to wait for the first,
  // while slot 0 ranks above it and can interrupt.
  vic.set_source(vic_source::kEint1, true);
  EXPECT_FALSE(vic.irq_asserted());
  vic.set_source(vic_source::kUart0, true);
  EXPECT_TRUE(vic.irq_asserted());
  EXPECT_EQ(vic.read(kVectAddr), handler(0));
}

TEST_F(VicTest, OutputCallbackOnEveryChangeOnly) {
  // These two writes, like the one in the constructor, change no output as no line is asserted
  // yet, so they add no entry.
  vic.write(kIntEnable, (1u << vic_source::kUart0) | (1u << vic_source::kTimer0));
  vic.write(kIntSelect, 1u << vic_source::kTimer0);
  vic.set_source(vic_source::kUart0, true);
  vic.set_source(vic_source::kUart0, true);  // no change
  vic.set_source(vic_source::kTimer0, true);
  vic.write(kIntEnClr, 1u << vic_source::kUart0);
  vic.set_source(vic_source::kTimer0, false);
  // The entries come from UART0 rising, Timer0 rising as FIQ, UART0 being disabled and Timer0
  // falling. Comparing the whole list also catches an extra call for the repeated set_source().
  const std::vector<std::pair<bool, bool>> expected = {{true, false}, {true, true}, {false, true}, {false, false}};
  EXPECT_EQ(outputs, expected);
}

TEST_F(VicTest, BoardSetUpReadsBack) {
  vic.write(kIntEnable, 0x1234);
  vic.write(kIntEnClr, 0xFFFFFFFF);
  vic.write(kIntSelect, 0);
  vic.write(kDefVectAddr, 0x2A0);
  vic.write(kIntEnable, 0x40);
  // 0x26 enables slot 0 for source 6, UART0, the same source that 0x40 enabled above. The 0x2D for
  // slot 1 names source 13, the RTC, which is left disabled.
  vic.write(vect_cntl(0), 0x26);
  vic.write(vect_addr(0), 0x300);
  vic.write(vect_addr(1), 0x340);
  vic.write(vect_cntl(1), 0x2D);
  EXPECT_EQ(vic.read(kIntEnable), 0x40u);
  EXPECT_EQ(vic.read(kIntSelect), 0u);
  EXPECT_EQ(vic.read(vect_cntl(0)), 0x26u);
  EXPECT_EQ(vic.read(vect_cntl(1)), 0x2Du);
  EXPECT_EQ(vic.read(vect_addr(1)), 0x340u);
  EXPECT_EQ(vic.read(kDefVectAddr), 0x2A0u);
  // RTC pending but not enabled: nothing reaches the core.
  vic.set_source(vic_source::kRtc, true);
  EXPECT_FALSE(vic.irq_asserted());
  vic.set_source(vic_source::kUart0, true);
  EXPECT_EQ(vic.read(kVectAddr), 0x300u);
}

TEST_F(VicTest, FieldWidthsAndResetKeepsSourceLines) {
  vic.write(vect_cntl(3), 0xFFFFFFFF);
  // Six bits are kept, the five of the source number and the enable bit above them.
  EXPECT_EQ(vic.read(vect_cntl(3)), 0x3Fu);
  vic.write(kProtection, 0xFFFFFFFF);
  EXPECT_EQ(vic.read(kProtection), 1u);
  vic.set_source(vic_source::kUart0, true);
  vic.write(kIntEnable, 1u << vic_source::kUart0);
  // Read for its side effect: UART0 has no slot, so the default level goes into service and
  // reset() has something to clear.
  vic.read(kVectAddr);
  vic.reset();
  EXPECT_EQ(vic.read(kRawIntr), 1u << vic_source::kUart0);
  EXPECT_EQ(vic.read(kIntEnable), 0u);
  EXPECT_EQ(vic.in_service(), 0u);
  // The line is still up after the reset, but its enable bit is gone, so no request may come
  // through.
  EXPECT_FALSE(vic.irq_asserted());
}

// Accesses the chip does not allow are reported (errors in strict mode).
TEST(VicReports, WrongDirectionAndUnknownOffsets) {
  struct Case {
    bool write;
    std::uint32_t offset;
  };
  // Reads of the two clear registers, writes to the three status registers, and one read and one
  // write at offsets that belong to none of the registers named above.
  const Case cases[] = {{false, kIntEnClr}, {false, kSoftIntClear}, {true, kIRQStatus}, {true, kFIQStatus},
                        {true, kRawIntr},   {false, 0x024},         {true, 0x300}};
  for (const auto& c : cases) {
    // A new fixture for each case starts the error count at zero, so exactly one error can be
    // asked for.
    testing::ModelFixture f;
    Vic vic{f.ctx};
    if (c.write)
      vic.write(c.offset, 1);
    else
      vic.read(c.offset);
    EXPECT_EQ(f.report.errors().size(), 1u) << std::hex << c.offset;
  }
}

}  // namespace
}  // namespace sim
