// Board initialisation (init_kalvex) as the fwlib image runs it from reset,
// and what a second call, as after a restart, keeps and resets.
#include <vector>

#include "peripherals/timer.h"
#include "peripherals/uart0.h"
#include "startup_fixture.h"

namespace startup_test {
namespace {

// Directions that init_kalvex keeps: P0.0-P0.3, P0.27, P0.28, P0.31.
constexpr std::uint32_t kKeptDirections = 0x9800000F;
constexpr std::uint32_t kPinsel0UartMask = 0xF;        // P0.0, P0.1
constexpr std::uint32_t kPinsel0Uart = 0x5;            // TXD0, RXD0
constexpr std::uint32_t kPinsel0AdcMask = 0x03F00000;  // P0.10-P0.12 analog
constexpr std::uint32_t kPinsel1AdcMask = 0x003FF000;  // P0.22-P0.26 analog
constexpr std::uint32_t kCpsrIrqMask = 1u << 7;
constexpr std::uint32_t kCpsrFiqMask = 1u << 6;
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kModeSys = 0x1F;

class InitTest : public BoardFixture {
 protected:
  // Runs fwlib from reset into its idle loop after init_kalvex.
  void boot() {
    start(program_path("fwlib"));
    run_for(kBootTime);
    const auto main_sym = board.image().symbol("main");
    ASSERT_TRUE(main_sym.has_value());
    const std::uint32_t pc = board.cpu().reg(15);
    ASSERT_GE(pc, main_sym->value);
    ASSERT_LT(pc, main_sym->value + main_sym->size) << "not in main's idle loop";
  }

  // The second call, entered as after a restart: IRQ masked.
  void init_again() {
    board.call("disableIRQ");
    board.call("init_kalvex");
  }

  std::uint32_t r(std::uint32_t addr) const { return board.read32(addr); }
};

TEST_F(InitTest, EveryRegisterHoldsItsInitialisedValue) {
  boot();
  struct Case {
    const char* name;
    std::uint32_t addr;
    std::uint32_t mask;
    std::uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"VICIntEnable", reg::VICIntEnable, ~0u, 1u << kVicSrcUart0},
      {"VICIntSelect", reg::VICIntSelect, ~0u, 0},
      {"VICVectCntl0", reg::VICVectCntl0, ~0u, 0x26},
      {"VICVectCntl1", reg::VICVectCntl1, ~0u, 0x2D},
      {"VICVectAddr0", reg::VICVectAddr0, ~0u, sym("uart0ISR")},
      {"VICVectAddr1", reg::VICVectAddr1, ~0u, sym("RTC_ISR")},
      {"VICDefVectAddr", reg::VICDefVectAddr, ~0u, sym("UNDEF_Routine")},
      {"PLLCFG", reg::PLLCFG, ~0u, 0x22},
      {"PLLCON", reg::PLLCON, ~0u, 3},
      {"PLLSTAT.PLOCK", reg::PLLSTAT, kPllstatPlock, kPllstatPlock},
      {"MAMTIM", reg::MAMTIM, ~0u, 3},
      {"MAMCR", reg::MAMCR, ~0u, 2},
      {"APBDIV", reg::APBDIV, ~0u, 0},
      {"MEMMAP", reg::MEMMAP, ~0u, 1},
      {"PINSEL0 UART0", reg::PINSEL0, kPinsel0UartMask, kPinsel0Uart},
      {"PINSEL0 ADC", reg::PINSEL0, kPinsel0AdcMask, kPinsel0AdcMask},
      {"PINSEL1 ADC", reg::PINSEL1, kPinsel1AdcMask, kPinsel1AdcMask},
      {"U0LCR", reg::U0LCR, ~0u, 3},
      {"U0IER", reg::U0IER, ~0u, 1},
      {"U0IIR FIFOs on", reg::U0IIR, kU0IirFifosOn, kU0IirFifosOn},
      {"T0PR", reg::T0PR, ~0u, 14},
      {"T1PR", reg::T1PR, ~0u, 14999},
      {"T0TCR", reg::T0TCR, ~0u, 1},
      {"T1TCR", reg::T1TCR, ~0u, 1},
      {"PREINT", reg::PREINT, ~0u, 456},
      {"PREFRAC", reg::PREFRAC, ~0u, 25024},
      {"CCR", reg::CCR, ~0u, 0x11},
      {"AMR", reg::AMR, ~0u, 0x58},
      {"CIIR", reg::CIIR, ~0u, 0},
      {"AD0STAT", reg::AD0STAT, ~0u, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(r(c.addr) & c.mask, c.expected) << c.name;

  // The divisor latch, opened from the outside and closed again.
  board.write32(reg::U0LCR, r(reg::U0LCR) | kU0LcrDlab);
  EXPECT_EQ(r(reg::U0DLL), 49u);
  EXPECT_EQ(r(reg::U0DLM), 0u);
  board.write32(reg::U0LCR, r(reg::U0LCR) & ~kU0LcrDlab);
  EXPECT_EQ(board.uart0().divisor(), 49);
  EXPECT_TRUE(board.uart0().receiver_ready());

  const std::uint32_t cpsr = board.cpu().cpsr();
  EXPECT_EQ(cpsr & kCpsrIrqMask, 0u) << "IRQ unmasked";
  EXPECT_NE(cpsr & kCpsrFiqMask, 0u) << "FIQ stays masked";
  EXPECT_EQ(cpsr & kModeMask, kModeSys);

  EXPECT_EQ(board.clock().cclk_hz(), 60'000'000u);
  EXPECT_EQ(board.clock().pclk_hz(), 15'000'000u);
}

TEST_F(InitTest, CountersTickMicrosecondsAndMilliseconds) {
  boot();
  const std::uint32_t t0 = r(reg::T0TC);
  const std::uint32_t t1 = r(reg::T1TC);
  run_for(10 * kMillisecond);
  const std::uint32_t dt0 = r(reg::T0TC) - t0;
  const std::uint32_t dt1 = r(reg::T1TC) - t1;
  // One tick of phase either way, from where in a prescale cycle each read fell.
  EXPECT_NEAR(dt0, 10000, 1);
  EXPECT_NEAR(dt1, 10, 1);
}

TEST_F(InitTest, SecondCallKeepsOtherPinSelectFields) {
  boot();
  // Other fields set, the UART and analog fields taken away: the second call
  // gives those back and keeps the rest.
  constexpr std::uint32_t kPinsel0Other = 0x200000F0;  // P0.2, P0.3 func 1; P0.14 func 2
  constexpr std::uint32_t kPinsel1Other = 0xC0000001;  // P0.16 func 1; P0.31 func 3
  board.write32(reg::PINSEL0, kPinsel0Other);
  board.write32(reg::PINSEL1, kPinsel1Other);
  init_again();
  EXPECT_EQ(r(reg::PINSEL0), kPinsel0Other | kPinsel0Uart | kPinsel0AdcMask);
  EXPECT_EQ(r(reg::PINSEL1), kPinsel1Other | kPinsel1AdcMask);
}

TEST_F(InitTest, SecondCallMakesLogicalPinsInputsAndKeepsTheOthers) {
  boot();
  const std::uint32_t cases[] = {0xFFFFFFFF, 0x08000005, 0x67FFFFF0 /* logical pins and P0.14 only */};
  for (const std::uint32_t dir : cases) {
    SCOPED_TRACE(::testing::Message() << "IO0DIR before 0x" << std::hex << dir);
    board.write32(reg::IO0DIR, dir);
    board.write32(reg::IO0CLR, dir);  // outputs driving low
    init_again();
    EXPECT_EQ(r(reg::IO0DIR), dir & kKeptDirections);
    for (int pin = 4; pin <= 30; ++pin) {
      if (kKeptDirections & (1u << pin)) continue;
      EXPECT_FALSE(board.net(pin).chip_driving()) << "P0." << pin;
    }
  }
}

TEST_F(InitTest, SecondCallEmptiesTheRingRestartsT1AndLeavesT0Running) {
  boot();
  console->queue_input("abc");
  ASSERT_TRUE(board.run_until([&] { return var("uart0_rx_insert_idx") == 3; }, 20 * kMillisecond));
  EXPECT_EQ(var("uart0_rx_extract_idx"), 0u);
  run_for(5 * kMillisecond);  // T1TC well away from 0
  ASSERT_GE(r(reg::T1TC), 5u);

  const std::uint32_t t0_before = r(reg::T0TC);
  const Time time_before = board.now();
  init_again();
  const std::uint32_t t0_after = r(reg::T0TC);
  const double elapsed_us = sim::to_seconds(board.now() - time_before) * 1e6;

  EXPECT_EQ(var("uart0_rx_insert_idx"), 0u);
  EXPECT_EQ(var("uart0_rx_extract_idx"), 0u);
  EXPECT_EQ(board.call("uart0Getch"), static_cast<std::uint32_t>(-1)) << "ring empty";
  EXPECT_LE(r(reg::T1TC), 1u) << "T1TC restarted from 0";
  // T0TC went on from its value: not reset, and counting through the call
  // (more slowly while the PLL relocks and PCLK runs from the crystal).
  EXPECT_GT(t0_before, 5000u);
  EXPECT_GT(t0_after, t0_before);
  EXPECT_LE(t0_after - t0_before, elapsed_us + 1.0);
}

}  // namespace
}  // namespace startup_test
