// The SPI commands on bare nets: clock pulses, chip-select edges, the data
// line at every rising clock edge, bit order and clock resting level from
// SPImode, what SPIIN and SPIBI store, and the state left behind. The same
// commands against simulated devices are in spi_device_test.cpp.
#include "bus_fixture.h"

namespace fwtest {
namespace {

constexpr int kCs = 10;    // P0.13
constexpr int kClk = 11;   // P0.19
constexpr int kMosi = 12;  // P0.18
constexpr int kMiso = 13;  // P0.17
constexpr int kNone = -1;
constexpr std::uint32_t kSentinel = 0x5A5A5A5A;

class SpiTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    cs_log = &record(port_pin(kCs));
    clk_log = &record(port_pin(kClk));
    mosi_log = &record(port_pin(kMosi));
    miso_log = &record(port_pin(kMiso));
  }
  void set_mode(int m) { board.write8(sym("SPImode"), static_cast<std::uint8_t>(m)); }
  SpiTrace trace(const TimedCall& c) const { return trace_spi(cs_log, *clk_log, mosi_log, miso_log, c.start, c.end); }
  // The clock's levels between the chip select's fall and rise.
  std::vector<bool> clock_while_selected(const TimedCall& c) const {
    const auto cs = cs_log->between(c.start, c.end);
    EXPECT_EQ(cs.size(), 2u);
    if (cs.size() != 2) return {};
    std::vector<bool> levels;
    for (const Edge& e : clk_log->between(cs[0].t, cs[1].t)) levels.push_back(e.level);
    return levels;
  }
  // After a transfer: select, clock and data out are outputs, the chip
  // select high, the clock at its resting level; the input an input.
  void expect_state_after(int mode, bool data_high, bool with_out = true) {
    EXPECT_TRUE(pin_is_output(kCs));
    EXPECT_TRUE(latch_high(kCs));
    EXPECT_TRUE(pin_is_output(kClk));
    EXPECT_EQ(latch_high(kClk), (mode & 2) != 0);
    if (with_out) {
      EXPECT_TRUE(pin_is_output(kMosi));
      EXPECT_EQ(latch_high(kMosi), data_high);
    }
    EXPECT_FALSE(pin_is_output(kMiso));
  }

  EdgeLog* cs_log = nullptr;
  EdgeLog* clk_log = nullptr;
  EdgeLog* mosi_log = nullptr;
  EdgeLog* miso_log = nullptr;
};

TEST_F(SpiTest, ModeStartsLsbFirstClockLow) { EXPECT_EQ(read_u8("SPImode"), 1); }

// SPIshiftOut of 0x01: high for the first pulse and low for the seven after
// it LSB first; low for seven and high for the last MSB first.
TEST_F(SpiTest, ShiftOutFollowsTheBitOrder) {
  call("SPIOUT", {u(kCs), u(kMosi), u(kClk), 0, kListAddr});  // the pins become outputs
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    set_mode(mode);
    const TimedCall c = timed_call("SPIshiftOut", {pin_mask(kClk), pin_mask(kMosi), 0x101});
    const SpiTrace t = trace(c);
    EXPECT_EQ(t.rising, 8u);
    EXPECT_EQ(t.falling, 8u);
    std::vector<bool> expected(8, false);
    expected[mode == 1 ? 0 : 7] = true;
    EXPECT_EQ(t.mosi_at_rise, expected) << "bit 8 is never sent";
  }
}

// SPIOUT: the chip select drops, the bytes go out, it rises again.
TEST_F(SpiTest, SpioutCases) {
  struct Case {
    const char* what;
    int mode;
    int cs;
    std::vector<std::uint8_t> list;
    std::vector<bool> clock_while_selected;  // empty: not looked at
    unsigned rising;
    std::vector<std::uint8_t> sent;
    bool lsb;
  };
  const std::vector<Case> cases = {
      {"mode 0", 0, kCs, {0x12, 0x34}, {}, 16, {0x12, 0x34}, false},
      {"mode 1", 1, kCs, {0x12, 0x34}, {}, 16, {0x12, 0x34}, true},
      {"no chip select", 0, kNone, {0xA5}, {}, 8, {0xA5}, false},
      {"count 0, clock low", 0, kCs, {}, {}, 0, {}, false},
      // Clock resting high: after the select, low, high, low before the
      // first bit, and high again at the end.
      // (the clock also rises once before the select, from the low the test
      // leaves it at).
      {"count 0, clock high", 2, kCs, {}, {false, true, false, true}, 3, {}, false},
      {"mode 3", 3, kCs, {0x81}, {}, 11, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_mode(c.mode);
    set_latch(kClk, false);
    write_bytes(kListAddr, c.list);
    write_u32("pb_val", kSentinel);
    const TimedCall r =
        timed_call("SPIOUT", {u(c.cs), u(kMosi), u(kClk), u(static_cast<int>(c.list.size())), kListAddr});
    const SpiTrace t = trace(r);
    if (c.cs == kNone) {
      EXPECT_TRUE(t.cs_edges.empty());
    } else {
      ASSERT_EQ(t.cs_edges.size(), 2u);
      EXPECT_FALSE(t.cs_edges[0].level);
      EXPECT_TRUE(t.cs_edges[1].level);
      if (!c.clock_while_selected.empty()) {
        EXPECT_EQ(clock_while_selected(r), c.clock_while_selected);
      }
      // Every clock pulse while selected.
      for (const Edge& e : clk_log->between(r.start, r.end))
        if (e.level && (c.mode & 2) == 0) {
          EXPECT_TRUE(e.t > t.cs_edges[0].t && e.t < t.cs_edges[1].t);
        }
    }
    EXPECT_EQ(t.rising, c.rising);
    if (c.mode == 3) {
      // The clock rises before the select; then the set-up pulse clocks the
      // data line high, then the byte, then the clock rises once more.
      ASSERT_EQ(t.mosi_at_rise.size(), 11u);
      EXPECT_TRUE(t.mosi_at_rise[1]);
      EXPECT_EQ(bytes_of(t.mosi_at_rise, true, 2), std::vector<std::uint8_t>{0x81});
    } else {
      EXPECT_EQ(bytes_of(t.mosi_at_rise, c.lsb), c.sent);
    }
    if (!c.list.empty()) {
      EXPECT_EQ(read_u32("pb_val"), c.list.back()) << "the last byte sent";
    }
    if (c.cs != kNone) expect_state_after(c.mode, c.list.empty() ? true : latch_high(kMosi));
  }
}

// SPIIN: the command bytes that are 0 or more, then the bytes read.
TEST_F(SpiTest, SpiinCases) {
  struct Case {
    const char* what;
    int outpin;
    int out1, out2, out3;
    int count;
    unsigned rising;
    std::vector<std::uint8_t> commands;
  };
  const std::vector<Case> cases = {
      {"two commands, two bytes", kMosi, 0x03, 0x10, kNone, 2, 32, {0x03, 0x10}},
      {"no data line", kNone, 0x05, kNone, kNone, 1, 16, {}},
      {"count 0 reads one byte", kMosi, kNone, kNone, kNone, 0, 8, {}},
      {"third command only", kMosi, kNone, kNone, 0x42, 1, 16, {0x42}},
  };
  set_mode(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(kBufAddr, std::vector<std::uint8_t>(4, kUntouched));
    const std::size_t mosi_edges = mosi_log->edges().size();
    const TimedCall r = timed_call(
        "SPIIN", {u(kCs), u(kMiso), u(kClk), u(c.outpin), u(c.out1), u(c.out2), u(c.out3), u(c.count), kBufAddr});
    const SpiTrace t = trace(r);
    EXPECT_EQ(t.rising, c.rising);
    ASSERT_EQ(t.cs_edges.size(), 2u);
    const std::size_t stored = std::max(c.count, 1);
    // Nobody drives the input: it reads high through the pull-up.
    const auto buf = read_bytes(kBufAddr, 4);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(buf[i], i < stored ? 0xFF : kUntouched) << i;
    if (c.outpin == kNone) {
      EXPECT_EQ(mosi_log->edges().size(), mosi_edges) << "no data line";
    } else {
      const auto sent = bytes_of(t.mosi_at_rise, false);
      EXPECT_EQ(std::vector<std::uint8_t>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(c.commands.size())),
                c.commands);
    }
    // The data line keeps the last bit sent (high when nothing was sent).
    const bool last_high = c.commands.empty() || (c.commands.back() & 1);
    expect_state_after(0, last_high, c.outpin != kNone);
  }
}

// Clock resting high: the input high for the first sampled bit only stores
// 0x80 most significant bit first, 0x01 least significant first.
TEST_F(SpiTest, SpiinClockHighFirstSampledBit) {
  sim::Net& miso = board.net(port_pin(kMiso));
  const int drv = miso.add_driver("test");
  bool selected = false;
  auto cs_conn = board.net(port_pin(kCs)).on_edge([&](Time, bool level) { selected = !level; });
  auto clk_conn = board.net(port_pin(kClk)).on_edge([&](Time, bool level) {
    if (selected && !level) miso.drive(drv, sim::Drive::Low);  // after the first sample
  });
  for (const auto& [mode, expected] : {std::pair{2, 0x80}, std::pair{3, 0x01}}) {
    SCOPED_TRACE(mode);
    set_mode(mode);
    miso.drive(drv, sim::Drive::High);
    call("SPIIN", {u(kCs), u(kMiso), u(kClk), u(kMosi), u(kNone), u(kNone), u(kNone), 1, kBufAddr});
    EXPECT_EQ(board.read8(kBufAddr), expected);
    expect_state_after(mode, true);
  }
}

// SPIBI: out1, out2, then out3 for every further byte; each bit step puts a
// bit out and takes one in (here the input mirrors the output).
TEST_F(SpiTest, SpibiCases) {
  sim::Net& miso = board.net(port_pin(kMiso));
  const int drv = miso.add_driver("test mirror");
  auto mirror = board.net(port_pin(kMosi)).on_edge([&](Time, bool level) {
    miso.drive(drv, level ? sim::Drive::High : sim::Drive::Low);
  });
  miso.drive(drv, board.net(port_pin(kMosi)).level() ? sim::Drive::High : sim::Drive::Low);
  struct Case {
    const char* what;
    int mode;
    int out1, out2, out3;
    int count;
    std::vector<std::uint8_t> sent;
  };
  const std::vector<Case> cases = {
      {"count 4", 0, 0x11, 0x22, 0x33, 4, {0x11, 0x22, 0x33, 0x33}},
      {"count 0 exchanges one byte", 0, 0x5A, 0x22, 0x33, 0, {0x5A}},
      {"-1 sends 0xFF", 0, -1, 0x00, 0x00, 2, {0xFF, 0x00}},
      {"lsb first", 1, 0x01, 0x80, 0x00, 2, {0x01, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_mode(c.mode);
    write_bytes(kBufAddr, std::vector<std::uint8_t>(6, kUntouched));
    const TimedCall r = timed_call(
        "SPIBI", {u(kCs), u(kMiso), u(kClk), u(kMosi), u(c.out1), u(c.out2), u(c.out3), u(c.count), kBufAddr});
    const SpiTrace t = trace(r);
    EXPECT_EQ(t.rising, 8 * c.sent.size());
    EXPECT_EQ(bytes_of(t.mosi_at_rise, c.mode & 1), c.sent);
    auto stored = read_bytes(kBufAddr, 6);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(c.sent.size())),
              c.sent);
    EXPECT_EQ(stored[c.sent.size()], kUntouched);
    expect_state_after(c.mode, latch_high(kMosi));
  }
}

// No SPI command masks IRQs: a console byte arriving during a long
// transfer is taken while it runs (the receive trigger set to one byte, so
// that the interrupt comes as soon as the byte is in).
TEST_F(SpiTest, IrqsStayEnabled) {
  board.uart0().write(kU0FCR, kFcrFifoTrigger1);
  const int before = read_int("uart0_rx_insert_idx");
  send_console_byte(0x42, board.now() + 50 * kMicrosecond);
  const TimedCall r = timed_call("SPIOUT", {u(kCs), u(kMosi), u(kClk), 254, kListAddr});
  ASSERT_GT(r.elapsed(), 50 * kMicrosecond + kConsoleBitTime * 12) << "the transfer outlasts the byte";
  const auto irqs = irqs_between(r.start, r.end);
  ASSERT_FALSE(irqs.empty());
  EXPECT_NE(board.image().symbol_at(irqs[0].address), "restoreIRQ");
  EXPECT_EQ(read_int("uart0_rx_insert_idx"), before + 1);
}

}  // namespace
}  // namespace fwtest
