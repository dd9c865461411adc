// UART0 model on its own: registers, FIFOs, line timing on the nets and
// interrupts, with the clock stepped tick by tick around each boundary.
#include "peripherals/uart0.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sim/model_fixture.h"

namespace sim {
namespace {

// Register offsets and bits, as the firmware sees them.
constexpr std::uint32_t RBR = 0x00, THR = 0x00, DLL = 0x00, IER = 0x04, DLM = 0x04, IIR = 0x08, FCR = 0x08, LCR = 0x0C,
                        MCR = 0x10, LSR = 0x14, MSR = 0x18, SCR = 0x1C, ACR = 0x20, FDR = 0x28, TER = 0x30;
constexpr std::uint32_t kDlab = 0x80, k8N1 = 0x03, kBreak = 0x40;
constexpr std::uint32_t kLsrRdr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10, kLsrThre = 0x20,
                        kLsrTemt = 0x40, kLsrRxfe = 0x80;
constexpr std::uint32_t kLsrIdle = kLsrThre | kLsrTemt;
// All five values include 0xC0, which IIR shows only while the FIFOs are enabled. Tests in 16450
// mode therefore compare with bare values such as 0x01 or 0x04, or mask with 0x0F.
constexpr std::uint32_t kIirNone = 0xC1, kIirRls = 0xC6, kIirRda = 0xC4, kIirCti = 0xCC, kIirThre = 0xC2;
constexpr std::uint32_t kIerRbr = 1, kIerThre = 2, kIerRls = 4;

constexpr std::uint32_t kCclk = 60'000'000;  // PCLK 15 MHz with the APB divider at 4
// step_ticks() relies on this ratio of 60 MHz to 15 MHz. A test that changes the APB divider has
// to step CCLK cycles itself.
constexpr unsigned kCyclesPerTick = 4;
constexpr unsigned kDiv = 49;  // 19200 baud nominal at 15 MHz
// 784 PCLK ticks per bit, so an 8N1 frame of ten bits lasts 7840. The value fits only a UART set
// to kDiv, which ties stored_at() to that divisor too.
constexpr std::uint64_t kBitTicks = 16 * kDiv;

using Segments = std::vector<std::pair<bool, std::uint64_t>>;  // level, PCLK ticks

// Frame bits of `byte` in the format `lcr`, as (level, sixteenths of a bit).
Segments frame_bits(std::uint32_t lcr, unsigned byte, bool bad_parity = false, bool stop = true) {
  const unsigned wl = 5 + (lcr & 3);
  Segments s{{false, 16}};
  unsigned ones = 0;
  for (unsigned i = 0; i < wl; ++i) {
    const bool b = (byte >> i) & 1;
    // Only the bits that are sent count towards parity; bits of `byte` above the word length are
    // ignored.
    ones += b;
    s.push_back({b, 16});
  }
  if (lcr & 0x08) {
    bool p = false;
    // LCR bits 4 and 5 pick odd, even, forced 1 or forced 0. For 0x41 with its two ones, case 0
    // gives 1, which brings the total to three, and case 1 gives 0.
    switch ((lcr >> 4) & 3) {
      case 0:
        p = !(ones & 1);
        break;
      case 1:
        p = ones & 1;
        break;
      case 2:
        p = true;
        break;
      case 3:
        p = false;
        break;
    }
    // Comparing with != inverts the parity bit when a bad one is wanted and leaves it alone
    // otherwise.
    s.push_back({p != bad_parity, 16});
  }
  // With LCR bit 2 clear there is one stop bit. With it set, five data bits get one and a half (24
  // sixteenths) and longer words get two (32).
  const std::uint64_t stop_len = !(lcr & 4) ? 16 : wl == 5 ? 24 : 32;
  s.push_back({stop, stop_len});
  return s;
}

// A UART peer driving RXD0 (P0.1) at exact PCLK ticks.
struct Peer {
  // The driver goes High at once, so the line idles before the first frame. The callbacks
  // scheduled by send() keep `this`, so a Peer must stay at its address while any of them is
  // pending.
  explicit Peer(testing::ModelFixture& f) : fx(f), drv(f.pins.net(1).add_driver("peer")) {
    fx.pins.net(1).drive(drv, Drive::High);
  }
  // Drives the segments one after the other, from now or after what was
  // queued before; `sixteenth` PCLK ticks per unit.
  void send(const Segments& segs, std::uint64_t sixteenth = kDiv) {
    // Taking the later tick queues frames without a gap: two 8N1 bytes sent at tick 0 start at 0
    // and 7840. After a pause, sending starts now instead of at a tick already past.
    std::uint64_t t = std::max(next_tick, fx.clock.pclk_ticks());
    for (const auto& [level, len] : segs) {
      // A plain copy, because C++17 does not let a lambda capture a structured binding. Captured
      // by value, it gives each callback the level of its own segment.
      const bool l = level;
      fx.scheduler.at(fx.clock.time_of_pclk_tick(t),
                      [this, l] { fx.pins.net(1).drive(drv, l ? Drive::High : Drive::Low); });
      t += len * sixteenth;
    }
    // The line returns to idle after the last segment.
    fx.scheduler.at(fx.clock.time_of_pclk_tick(t), [this] { fx.pins.net(1).drive(drv, Drive::High); });
    next_tick = t;
  }
  void send_bytes(const std::vector<unsigned>& bytes, std::uint32_t lcr = k8N1) {
    for (unsigned b : bytes) send(frame_bits(lcr, b));
  }
  testing::ModelFixture& fx;
  int drv;
  std::uint64_t next_tick = 0;
};

// A test programs the UART with w() and r(), moves time with step_ticks(), and compares the result
// with `sent`, `sent_at`, the nets and the interrupt line. Register accesses take no simulated
// time, so several writes in a row land on the same tick.
class Uart0Test : public ::testing::Test {
 protected:
  Uart0Test() {
    fx.clock.set_cclk_hz(kCclk);
    // Function 1 makes these pins TXD0 and RXD0. Without it the model neither reports transmitted
    // bytes nor receives any, which the tests on pin functions depend on.
    fx.pins.set_function(0, 1);
    fx.pins.set_function(1, 1);
    uart.on_transmit([this](std::uint8_t b) {
      sent.push_back(b);
      sent_at.push_back(fx.clock.pclk_ticks());
    });
  }
  void TearDown() override {
    // Any error the model reports fails the test, even if its own checks pass. A test that
    // provokes errors on purpose sets expect_errors first.
    if (!expect_errors) {
      EXPECT_TRUE(fx.report.errors().empty()) << fx.log.str();
    }
  }

  void w(std::uint32_t off, std::uint32_t v) {
    // Events due at the current tick run before the access, so a register read right after
    // step_ticks() sees what happens on that very tick.
    fx.scheduler.run_due(fx.clock.now());
    uart.write(off, v);
  }
  std::uint32_t r(std::uint32_t off) {
    fx.scheduler.run_due(fx.clock.now());
    return uart.read(off);
  }
  void set_divisor(unsigned d, std::uint32_t lcr = k8N1) {
    // DLL and DLM share their offsets with THR and IER, so DLAB is set around the two writes and
    // cleared by the last one. If it stayed set, the next THR write would change the divisor
    // instead of sending.
    w(LCR, kDlab | lcr);
    w(DLL, d & 0xFF);
    w(DLM, d >> 8);
    w(LCR, lcr);
  }
  // The console setting of board initialisation: 19200 8N1, FIFOs on.
  void console_setup(std::uint32_t fcr = 0x81, std::uint32_t lcr = k8N1) {
    set_divisor(kDiv, lcr);
    // Tests that set up the UART repeatedly pass reset bits here: 0x87 empties FIFOs that are
    // already on, while the default 0x81 asks for no reset.
    w(FCR, fcr);
  }
  void step_ticks(std::uint64_t n) { fx.step_cycles(n * kCyclesPerTick); }
  // `t` must not lie in the past: the subtraction is unsigned and would wrap to an enormous step.
  void step_to_tick(std::uint64_t t) { step_ticks(t - fx.clock.pclk_ticks()); }
  bool irq() const { return fx.irq.asserted(vic_source::kUart0); }
  // Each LSR read in the loop also clears error flags, so a test has to check those before
  // draining.
  std::string drain() {
    std::string s;
    while (r(LSR) & kLsrRdr) s.push_back(static_cast<char>(r(RBR)));
    return s;
  }

  // Declared first because uart and peer keep hold of it: it is constructed before them and
  // destroyed after them.
  testing::ModelFixture fx;
  Uart0 uart{fx.ctx};
  Peer peer{fx};
  std::vector<std::uint8_t> sent;
  std::vector<std::uint64_t> sent_at;
  bool expect_errors = false;
};

// Tick at which a frame starting at `start` is stored by the receiver: the
// middle of its (first) stop bit.
std::uint64_t stored_at(std::uint64_t start, std::uint32_t lcr = k8N1) {
  // Counts the bits before the stop bit. For 8N1 that is 1 + 5 + 3 = 9, so a frame starting at 0
  // is stored at 9 * 784 + 392 = 7448. A second stop bit changes nothing, so LCR bit 2 is not
  // consulted.
  const unsigned bits = 1 + 5 + (lcr & 3) + ((lcr & 8) ? 1 : 0);
  return start + bits * kBitTicks + kBitTicks / 2;
}

// ---- Registers ---------------------------------------------------------

TEST_F(Uart0Test, ResetValues) {
  EXPECT_EQ(r(IER), 0u);
  EXPECT_EQ(r(IIR), 0x01u);  // nothing pending, FIFOs off
  EXPECT_EQ(r(LCR), 0u);
  EXPECT_EQ(r(LSR), kLsrIdle);
  EXPECT_EQ(r(SCR), 0u);
  EXPECT_EQ(r(ACR), 0u);
  EXPECT_EQ(r(FDR), 0x10u);
  EXPECT_EQ(r(TER), 0x80u);
  w(LCR, kDlab);
  EXPECT_EQ(r(DLL), 1u);
  EXPECT_EQ(r(DLM), 0u);
  EXPECT_FALSE(irq());
  EXPECT_TRUE(fx.pins.net(0).level());  // TXD0 idles high
  EXPECT_TRUE(fx.pins.net(0).chip_driving());
}

TEST_F(Uart0Test, DlabSwitchesOffsetsZeroAndFourToTheDivisorLatch) {
  w(LCR, kDlab | k8N1);
  w(DLL, 0x31);
  w(DLM, 0x01);
  EXPECT_EQ(r(DLL), 0x31u);
  EXPECT_EQ(r(DLM), 0x01u);
  EXPECT_EQ(r(LSR), kLsrIdle) << "a DLL write must not transmit";
  w(LCR, k8N1);
  EXPECT_EQ(r(IER), 0u) << "a DLM write must not reach IER";
  w(IER, kIerRbr | kIerRls);
  EXPECT_EQ(r(IER), kIerRbr | kIerRls);
  w(SCR, 0xA5);
  EXPECT_EQ(r(SCR), 0xA5u);
  // DLM is the high byte: 0x01 and 0x31 make 0x131 = 305, which gives 15 MHz / 4880, about 3074
  // baud.
  EXPECT_EQ(uart.divisor(), 0x131);
  EXPECT_DOUBLE_EQ(uart.baud(), 15e6 / (16.0 * 0x131));
  w(LCR, kDlab | k8N1);
  EXPECT_EQ(r(DLL), 0x31u);
  EXPECT_EQ(r(DLM), 0x01u);
  set_divisor(kDiv);
  // 49 is the nearest whole divisor and misses 19200 by about 0.35 percent, so the real rate is
  // checked, not the nominal one.
  EXPECT_NEAR(uart.baud(), 19132.65, 0.01);
}

TEST_F(Uart0Test, UnimplementedRegistersAndModesAreReported) {
  expect_errors = true;
  struct Case {
    bool is_write;
    std::uint32_t offset, value;
    const char* text;
  };
  const Case bad[] = {
      {true, MCR, 0x01, "U0MCR"},
      {false, MSR, 0, "U0MSR"},
      {true, FDR, 0x21, "fractional"},
      {true, TER, 0x00, "transmit disable"},
      {true, ACR, 0x01, "auto-baud"},
      {true, IER, 0x100, "auto-baud interrupts"},
      {true, IER, 0x08, "modem status"},
      {true, LSR, 0x00, "read-only"},
      {false, 0x24, 0, "unimplemented register"},
  };
  for (const Case& c : bad) {
    const std::size_t before = fx.report.errors().size();
    if (c.is_write)
      w(c.offset, c.value);
    else
      r(c.offset);
    // One more error per access shows that it was neither missed nor reported twice, and the
    // ASSERT keeps back() from running on an empty list.
    ASSERT_EQ(fx.report.errors().size(), before + 1) << c.text;
    EXPECT_NE(fx.report.errors().back().find(c.text), std::string::npos) << fx.report.errors().back();
  }
  // Their reset values (and the auto-baud clear bits) are fine.
  testing::ModelFixture quiet;
  // A second model keeps these accesses apart from the errors collected above.
  Uart0 u(quiet.ctx);
  u.write(FDR, 0x10);
  u.write(FDR, 0x30);  // MULVAL alone does nothing while DIVADDVAL is 0
  u.write(TER, 0x80);
  u.write(ACR, 0x000);
  u.write(ACR, 0x300);
  EXPECT_TRUE(quiet.report.errors().empty()) << quiet.log.str();
  EXPECT_EQ(u.read(FDR), 0x30u);
}

// ---- Transmitter -------------------------------------------------------

TEST_F(Uart0Test, ByteTimeAt19200IsAbout0p52ms) {
  console_setup();
  w(THR, 'A');
  const std::uint64_t frame = 10 * kBitTicks;  // 7840 ticks
  // Checking one tick before the expected moment and again on it pins the time exactly. Several
  // tests below use the same pair of steps.
  step_ticks(frame - 1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(r(LSR) & kLsrTemt, 0u);
  step_ticks(1);
  ASSERT_EQ(sent, std::vector<std::uint8_t>{'A'});
  EXPECT_EQ(r(LSR) & kLsrTemt, kLsrTemt);
  EXPECT_EQ(fx.clock.now(), 7840 * kMicrosecond / 15);  // 522.67 us
}

TEST_F(Uart0Test, FrameLengthFollowsFormatAndDivisor) {
  struct Case {
    std::uint32_t lcr;
    unsigned divisor;
    std::uint64_t sixteenths;
  } cases[] = {
      {0x03, 49, 160},          // 8N1
      {0x07, 49, 176},          // 8N2
      {0x04, 10, 6 * 16 + 24},  // 5N1.5
      {0x1A, 49, 160},          // 7E1
      {0x0B, 98, 176},          // 8O1
      {0x0F, 3, 192},           // 8O2
      {0x03, 0, 160},           // divisor 0 counts as 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lcr);
    sent.clear();
    sent_at.clear();
    set_divisor(c.divisor, c.lcr);
    const std::uint64_t start = fx.clock.pclk_ticks();
    w(THR, 0x5A);
    // 5N1.5 at divisor 10 takes 120 sixteenths * 10 = 1200 ticks, and the case with divisor 0
    // takes 160.
    const std::uint64_t ticks = c.sixteenths * (c.divisor ? c.divisor : 1);
    step_ticks(ticks - 1);
    EXPECT_TRUE(sent.empty());
    step_ticks(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent_at[0], start + ticks);
    // Bits above the word length are dropped: with five data bits the mask is 0x1F and 0x5A comes
    // out as 0x1A.
    EXPECT_EQ(sent[0], 0x5A & ((1u << (5 + (c.lcr & 3))) - 1));
  }
}

TEST_F(Uart0Test, TxdWaveformStartDataLsbFirstParityStop) {
  struct Case {
    std::uint32_t lcr;
    unsigned byte;
    std::string bits;  // level at the middle of each bit
  } cases[] = {
      {0x03, 0x41, "0100000101"},   // 8N1
      {0x1A, 0x41, "0100000101"},   // 7E1: two ones, even parity 0
      {0x0B, 0x41, "01000001011"},  // 8O1: parity 1
      {0x2B, 0x40, "00000001011"},  // 8, parity forced 1
      {0x3B, 0xFF, "01111111101"},  // 8, parity forced 0
      {0x07, 0x80,
       "000000001"
       "11"},  // 8N2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    set_divisor(kDiv, c.lcr);
    w(THR, c.byte);
    std::string seen;
    // Half a bit first and whole bits after that put the samples at ticks 392, 1176 and so on. The
    // last step ends half a bit after the frame, where the line must be idle again.
    step_ticks(kBitTicks / 2);
    for (std::size_t i = 0; i < c.bits.size(); ++i) {
      seen.push_back(fx.pins.net(0).level() ? '1' : '0');
      step_ticks(kBitTicks);
    }
    EXPECT_EQ(seen, c.bits);
    EXPECT_TRUE(fx.pins.net(0).level());
  }
}

TEST_F(Uart0Test, TxdEdgesFallOnBitBoundaries) {
  console_setup();
  std::vector<std::pair<Time, bool>> edges;
  const Connection c = fx.pins.net(0).on_edge([&](Time t, bool l) { edges.push_back({t, l}); });
  w(THR, 0x41);  // 0 | 1 0 0 0 0 0 1 0 | 1
  step_ticks(10 * kBitTicks);
  // Pairs of bit number and new level. Equal neighbouring bits give no edge, so the ten bits of
  // this frame make only six.
  const std::vector<std::pair<unsigned, bool>> expected = {{0, false}, {1, true},  {2, false},
                                                           {7, true},  {8, false}, {9, true}};
  ASSERT_EQ(edges.size(), expected.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i].first, fx.clock.time_of_pclk_tick(expected[i].first * kBitTicks)) << i;
    EXPECT_EQ(edges[i].second, expected[i].second) << i;
  }
}

TEST_F(Uart0Test, BreakHoldsTxdLowAndHidesTheFrame) {
  console_setup();
  w(LCR, k8N1 | kBreak);
  EXPECT_FALSE(fx.pins.net(0).level());
  w(THR, 'x');
  step_ticks(10 * kBitTicks);
  EXPECT_FALSE(fx.pins.net(0).level());
  EXPECT_TRUE(sent.empty()) << "a frame sent under break never reached the line";
  w(LCR, k8N1);
  EXPECT_TRUE(fx.pins.net(0).level());
  // Not on the wire either while P0.0 is a GPIO pin.
  fx.pins.set_function(0, 0);
  w(THR, 'y');
  // A whole frame time has to pass before the pin is handed back. Otherwise 'y' would still be in
  // the shift register and 'z' would wait behind it, past the check below.
  step_ticks(10 * kBitTicks);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(fx.pins.net(0).level()) << "pulled up, not driven";
  fx.pins.set_function(0, 1);
  w(THR, 'z');
  step_ticks(10 * kBitTicks);
  EXPECT_EQ(sent, std::vector<std::uint8_t>{'z'});
}

TEST_F(Uart0Test, ThreAndTemtTiming) {
  console_setup();
  w(THR, 'A');
  EXPECT_EQ(r(LSR) & kLsrIdle, kLsrThre) << "A went straight to the shift register";
  w(THR, 'B');
  EXPECT_EQ(r(LSR) & kLsrIdle, 0u);
  const std::uint64_t frame = 10 * kBitTicks;
  step_ticks(frame - 1);
  EXPECT_EQ(r(LSR) & kLsrIdle, 0u);
  step_ticks(1);
  EXPECT_EQ(r(LSR) & kLsrIdle, kLsrThre) << "B moved to the shift register";
  step_ticks(frame - 1);
  EXPECT_EQ(r(LSR) & kLsrIdle, kLsrThre);
  step_ticks(1);
  EXPECT_EQ(r(LSR) & kLsrIdle, kLsrIdle);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{'A', 'B'}));
  EXPECT_EQ(sent_at[1], 2 * frame) << "frames follow back to back";
}

TEST_F(Uart0Test, TransmitFifoDepth) {
  struct Case {
    std::uint32_t fcr;
    unsigned written, sent;
  } cases[] = {{0x01, 18, 17}, {0x00, 3, 2}};  // FIFO + shift register; 16450 mode: THR + shift register
  for (const Case& c : cases) {
    sent.clear();
    console_setup(c.fcr);
    // No time passes between these writes. With FIFOs on, the first character goes to the shift
    // register, the next sixteen fill the FIFO and the 18th is lost, so the last one sent is 'q'.
    // In 16450 mode it is 'b'.
    for (unsigned i = 0; i < c.written; ++i) w(THR, 'a' + i);
    // Twenty frame times exceed the 17 needed at most, so the transmitter is idle before the next
    // case changes the FIFO mode.
    step_ticks(20 * 10 * kBitTicks);
    EXPECT_EQ(sent.size(), c.sent);
    EXPECT_EQ(sent.back(), 'a' + c.sent - 1);
  }
  EXPECT_NE(fx.log.str().find("transmit FIFO is full"), std::string::npos);
}

TEST_F(Uart0Test, ThreInterrupt) {
  console_setup(0x07);  // FIFOs on and reset
  w(IER, kIerThre);
  EXPECT_TRUE(irq()) << "enabling it with THR empty raises it";
  EXPECT_EQ(r(IIR), kIirThre);
  EXPECT_FALSE(irq()) << "the IIR read that shows it clears it";
  EXPECT_EQ(r(IIR), kIirNone);
  w(THR, 'A');
  w(THR, 'B');
  EXPECT_FALSE(irq()) << "B waits in the FIFO";
  step_ticks(10 * kBitTicks - 1);
  EXPECT_FALSE(irq());
  step_ticks(1);
  EXPECT_TRUE(irq()) << "the FIFO emptied";
  // B is still in the shift register, so C stays in the FIFO and the interrupt does not come
  // straight back.
  w(THR, 'C');
  EXPECT_FALSE(irq()) << "a THR write clears it";
  w(IER, 0);
  EXPECT_FALSE(irq());
}

TEST_F(Uart0Test, PclkChangeTakesEffectForTheRemainingTicks) {
  console_setup();
  w(THR, 'A');
  step_ticks(3000);
  fx.clock.set_apb_divider(2);  // PCLK 30 MHz: two CCLK cycles a tick
  // Of 7840 ticks 3000 are done; the other 4840 take 9680 cycles at two per tick, and this stops
  // one tick short. step_ticks() would count four cycles per tick.
  fx.step_cycles(2 * (10 * kBitTicks - 3000) - 2);
  EXPECT_TRUE(sent.empty());
  fx.step_cycles(2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent_at[0], 10 * kBitTicks);
}

TEST_F(Uart0Test, DivisorChangeTakesEffectFromTheNextBit) {
  console_setup();
  w(THR, 'A');
  step_ticks(100);  // inside the start bit
  set_divisor(2 * kDiv);
  // The start bit keeps its 784 ticks and the other nine bits take 1568 each. That is 14896 in
  // all, of which 100 have passed.
  step_ticks(kBitTicks + 9 * 2 * kBitTicks - 100 - 1);
  EXPECT_TRUE(sent.empty());
  step_ticks(1);
  EXPECT_EQ(sent.size(), 1u);
}

// ---- Receiver ----------------------------------------------------------

TEST_F(Uart0Test, ReceivesEachFormatAtItsOwnRate) {
  const std::pair<std::uint32_t, unsigned> cases[] = {{0x03, 0xA5}, {0x00, 0x15}, {0x04, 0x0A}, {0x1A, 0x33},
                                                      {0x0B, 0xC3}, {0x2B, 0x01}, {0x3F, 0xFE}};
  for (const auto& [lcr, byte] : cases) {
    SCOPED_TRACE(lcr);
    console_setup(0x87, lcr);  // FIFOs on and reset
    peer.send(frame_bits(lcr, byte));
    // Fourteen bit times exceed the longest frame here, twelve bits for 0x3F, so the next case
    // begins on an idle line.
    step_ticks(14 * kBitTicks);
    EXPECT_EQ(r(LSR), kLsrRdr | kLsrIdle);
    EXPECT_EQ(r(RBR), byte);
    EXPECT_EQ(r(LSR), kLsrIdle);
  }
}

TEST_F(Uart0Test, CharacterIsStoredAtTheMiddleOfTheStopBit) {
  console_setup();
  peer.send_bytes({'A'});
  // The setup takes no simulated time, so the peer's start bit falls on tick 0.
  step_to_tick(stored_at(0) - 1);
  EXPECT_EQ(r(LSR) & kLsrRdr, 0u);
  step_ticks(1);
  EXPECT_EQ(r(LSR) & kLsrRdr, kLsrRdr);
  EXPECT_EQ(r(RBR), 'A');
}

TEST_F(Uart0Test, ShortGlitchIsNoStartBit) {
  console_setup();
  // 7 * 49 = 343 ticks, against 392 for half a bit: the line is high again before the middle of
  // what would be the start bit.
  peer.send({{false, 7}});  // low for less than half a bit
  step_ticks(3 * 10 * kBitTicks);
  EXPECT_EQ(r(LSR), kLsrIdle);
  peer.send_bytes({'k'});
  step_ticks(10 * kBitTicks);
  EXPECT_EQ(drain(), "k");
}

TEST_F(Uart0Test, RxdIsIgnoredUnlessP01IsRxd0) {
  console_setup();
  fx.pins.set_function(1, 0);
  EXPECT_FALSE(uart.receiver_ready());
  peer.send_bytes({'A'});
  // The 'A' frame has to be over before the pin is switched back, or a low data bit in it could be
  // taken for a start bit.
  step_ticks(12 * kBitTicks);
  EXPECT_EQ(r(LSR) & kLsrRdr, 0u);
  fx.pins.set_function(1, 1);
  EXPECT_TRUE(uart.receiver_ready());
  peer.send_bytes({'B'});
  step_ticks(12 * kBitTicks);
  EXPECT_EQ(drain(), "B");
}

TEST_F(Uart0Test, ReceiveTriggerLevels) {
  const std::pair<std::uint32_t, unsigned> cases[] = {{0x07, 1}, {0x47, 4}, {0x87, 8}, {0xC7, 14}};
  for (const auto& [fcr, level] : cases) {
    SCOPED_TRACE(level);
    console_setup(fcr);
    w(IER, kIerRbr);
    // The same choice of start tick as in Peer::send(). It is read before queuing, because send()
    // moves next_tick on.
    const std::uint64_t start = std::max(fx.clock.pclk_ticks(), peer.next_tick);
    // For level 1 this is empty and 'y' alone reaches the trigger.
    std::vector<unsigned> bytes(level - 1, 'x');
    peer.send_bytes(bytes);
    peer.send_bytes({'y'});
    // For trigger 4 the fourth frame starts 3 * 7840 ticks after `start` and is stored 7448 ticks
    // later.
    step_to_tick(stored_at(start + (level - 1) * 10 * kBitTicks) - 1);
    EXPECT_FALSE(irq());
    EXPECT_EQ(r(IIR), kIirNone);
    step_ticks(1);
    EXPECT_TRUE(irq());
    EXPECT_EQ(r(IIR), kIirRda);
    r(RBR);
    EXPECT_EQ(r(IIR), kIirNone) << "below the trigger again";
    EXPECT_FALSE(irq());
    // The characters still in the FIFO are dropped by the next console_setup(): through its reset
    // bits, or for FCR 0x00 because switching the FIFOs off clears them.
    w(IER, 0);
    step_ticks(kBitTicks);
  }
  // 16450 mode: one character is enough, and IIR shows no FIFO bits.
  console_setup(0x00);
  w(IER, kIerRbr);
  peer.send_bytes({'z'});
  step_ticks(11 * kBitTicks);
  EXPECT_EQ(r(IIR), 0x04u);
}

TEST_F(Uart0Test, CharacterTimeoutAfterFourCharacterTimes) {
  console_setup(0x81);  // trigger 8
  w(IER, kIerRbr);
  // Four frames of 7840 make 31360 ticks, counted from the moment the last character is stored,
  // not from the end of its stop bit.
  const std::uint64_t timeout = 4 * 10 * kBitTicks;
  peer.send_bytes({'a'});
  const std::uint64_t stored = stored_at(0);
  step_to_tick(stored + timeout - 1);
  EXPECT_EQ(r(IIR), kIirNone);
  EXPECT_FALSE(irq());
  step_ticks(1);
  EXPECT_EQ(r(IIR), kIirCti);
  EXPECT_TRUE(irq());
  EXPECT_EQ(r(RBR), 'a');
  EXPECT_EQ(r(IIR), kIirNone) << "the read clears it; the FIFO is empty";
  step_ticks(2 * timeout);
  EXPECT_EQ(r(IIR), kIirNone) << "no time-out without data";

  // Two characters: the count restarts at the last one and at each read.
  const std::uint64_t start = fx.clock.pclk_ticks();
  peer.send_bytes({'b', 'c', 'd'});
  // Half the time-out has run when the read comes. The read has to restart the count, or the
  // interrupt would follow it after 15680 ticks instead of 31360.
  step_to_tick(stored_at(start + 2 * 10 * kBitTicks) + timeout / 2);
  EXPECT_EQ(r(RBR), 'b');
  const std::uint64_t read_at = fx.clock.pclk_ticks();
  step_to_tick(read_at + timeout - 1);
  EXPECT_EQ(r(IIR), kIirNone);
  step_ticks(1);
  EXPECT_EQ(r(IIR), kIirCti);
  // The time-out identification stays until the FIFO is read.
  step_ticks(timeout);
  EXPECT_EQ(r(IIR), kIirCti);
  EXPECT_EQ(drain(), "cd");
  EXPECT_FALSE(irq());
}

TEST_F(Uart0Test, InterruptPriorities) {
  console_setup(0x07, 0x1B);  // 8E1, trigger 1
  // THR is empty, so its interrupt is raised right here and waits beneath the two that the bad
  // character brings.
  w(IER, kIerRbr | kIerThre | kIerRls);
  peer.send(frame_bits(0x1B, 'p', /*bad_parity=*/true));
  step_ticks(12 * kBitTicks);
  // Line status, then received data, then THR empty.
  EXPECT_EQ(r(IIR), kIirRls);
  EXPECT_EQ(r(IIR), kIirRls) << "an IIR read does not clear line status";
  // This read clears line status and so uncovers received data; reading RBR then uncovers THR
  // empty, which the IIR read that shows it clears.
  EXPECT_EQ(r(LSR), kLsrRdr | kLsrPe | kLsrIdle | kLsrRxfe);
  EXPECT_EQ(r(IIR), kIirRda);
  EXPECT_EQ(r(RBR), 'p') << "the character is kept despite its error";
  EXPECT_EQ(r(IIR), kIirThre);
  EXPECT_EQ(r(IIR), kIirNone);
  EXPECT_FALSE(irq());

  // Time-out ranks above THR empty.
  console_setup(0x47);  // trigger 4
  // The earlier THR empty interrupt was used up by an IIR read. Taking the enable away and giving
  // it back raises it anew.
  w(IER, 0);
  w(IER, kIerRbr | kIerThre);
  peer.send_bytes({'q'});
  // 'q' is stored after 9.5 bit times and the time-out follows 40 later, at 49.5, while trigger 4
  // is never reached.
  step_ticks(60 * kBitTicks);
  EXPECT_EQ(r(IIR), kIirCti);
  r(RBR);
  EXPECT_EQ(r(IIR), kIirThre);
}

TEST_F(Uart0Test, OverrunKeepsTheFifoAndLosesTheNewCharacter) {
  const std::pair<std::uint32_t, unsigned> cases[] = {{0x07, 16}, {0x00, 1}};
  for (const auto& [fcr, depth] : cases) {
    SCOPED_TRACE(depth);
    console_setup(fcr);
    w(IER, kIerRls);
    std::vector<unsigned> bytes;
    // One character more than fits: with depth 16, 'A' to 'P' stay and 'Q' is lost.
    for (unsigned i = 0; i <= depth; ++i) bytes.push_back('A' + i);
    const std::uint64_t start = std::max(fx.clock.pclk_ticks(), peer.next_tick);
    peer.send_bytes(bytes);
    step_to_tick(stored_at(start + depth * 10 * kBitTicks) - 1);
    EXPECT_FALSE(irq());
    step_ticks(1);
    EXPECT_TRUE(irq());
    EXPECT_EQ(r(IIR) & 0x0F, kIirRls & 0x0F);
    EXPECT_EQ(r(LSR), kLsrRdr | kLsrOe | kLsrIdle);
    EXPECT_EQ(r(LSR), kLsrRdr | kLsrIdle) << "the read clears OE";
    EXPECT_FALSE(irq());
    std::string expected;
    for (unsigned i = 0; i < depth; ++i) expected.push_back(static_cast<char>('A' + i));
    EXPECT_EQ(drain(), expected);
  }
}

TEST_F(Uart0Test, ErrorsShowWhenTheirCharacterReachesTheTop) {
  console_setup(0x07, 0x1B);  // 8E1
  peer.send(frame_bits(0x1B, 'a'));
  peer.send(frame_bits(0x1B, 'b', /*bad_parity=*/true));
  // Two 8E1 frames take 22 bit times, so both characters are in the FIFO by now.
  step_ticks(25 * kBitTicks);
  EXPECT_EQ(r(LSR), kLsrRdr | kLsrIdle | kLsrRxfe) << "'a' is on top; an error waits below";
  EXPECT_EQ(r(RBR), 'a');
  // With 'b' on top its parity error shows. This same read clears it, and RXFE with it, since no
  // other error waits in the FIFO.
  EXPECT_EQ(r(LSR), kLsrRdr | kLsrPe | kLsrIdle | kLsrRxfe);
  EXPECT_EQ(r(LSR), kLsrRdr | kLsrIdle);
  EXPECT_EQ(r(RBR), 'b');
  EXPECT_EQ(r(LSR), kLsrIdle);
}

TEST_F(Uart0Test, FramingErrorStoresTheByteAndResynchronises) {
  console_setup(0x07);
  // 0x41 with a 0 stop bit, then the line idles high.
  peer.send(frame_bits(k8N1, 0x41, false, /*stop=*/false));
  // Leaves room for the bad frame and for the false one that follows it.
  step_ticks(25 * kBitTicks);
  EXPECT_EQ(r(LSR), kLsrRdr | kLsrFe | kLsrIdle | kLsrRxfe);
  EXPECT_EQ(r(RBR), 0x41u);
  // The bad stop bit was taken for a start bit; the idle line after it
  // reads as 0xFF with a good stop bit.
  EXPECT_EQ(r(LSR), kLsrRdr | kLsrIdle);
  EXPECT_EQ(r(RBR), 0xFFu);
  EXPECT_EQ(r(LSR), kLsrIdle);
}

TEST_F(Uart0Test, BreakGivesOneZeroCharacterThenWaitsForTheLineToRise) {
  console_setup(0x07);
  peer.send({{false, 16 * 30}});  // three frame times low
  // Five bit times of high line follow the break, so the receiver has seen the line rise before
  // 'Z' arrives.
  step_ticks(35 * kBitTicks);
  EXPECT_EQ(r(LSR), kLsrRdr | kLsrBi | kLsrFe | kLsrIdle | kLsrRxfe);
  EXPECT_EQ(r(RBR), 0u);
  EXPECT_EQ(r(LSR), kLsrIdle) << "one character per break";
  peer.send_bytes({'Z'});
  step_ticks(11 * kBitTicks);
  EXPECT_EQ(drain(), "Z");
}

TEST_F(Uart0Test, FifoResetAndEnableTransitionClearTheFifos) {
  console_setup(0x07);
  peer.send_bytes({'1', '2'});
  step_ticks(21 * kBitTicks);
  w(FCR, 0x03);  // RX FIFO reset
  EXPECT_EQ(r(LSR), kLsrIdle);
  peer.send_bytes({'3'});
  step_ticks(11 * kBitTicks);
  // No reset bit is set in this write, so the change of mode alone has to remove '3'.
  w(FCR, 0x00);  // FIFOs off: cleared too
  EXPECT_EQ(r(LSR), kLsrIdle);
  EXPECT_EQ(r(IIR), 0x01u);
}

TEST_F(Uart0Test, ResetMidFrameStopsEverything) {
  console_setup();
  w(THR, 'A');
  w(THR, 'B');
  // 'A' is now partly shifted out and 'B' waits in THR or the FIFO; the reset has to drop both.
  step_ticks(1000);
  uart.reset();
  EXPECT_TRUE(fx.pins.net(0).level());
  EXPECT_EQ(r(LSR), kLsrIdle);
  // Long enough for both frames, so an event that survived the reset would show up in `sent`.
  step_ticks(40 * kBitTicks);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace sim
