// The 1-Wire commands on a bare line and against a scripted presence pulse:
// reset and presence timing, write and read slots, byte counts, IRQs masked
// for the whole transaction with console bytes kept in the UART FIFO, and
// the state left behind. The commands against simulated DS18B20s are in
// onewire_device_test.cpp.
#include <cmath>

#include "bus_fixture.h"

namespace fwtest {
namespace {

constexpr int kPin = 5;  // P0.29
constexpr int kNone = -1;
constexpr Time kUs = kMicrosecond;
constexpr Time kTolerance = 2 * kUs;  // T0TC's 1 us steps and the polls
constexpr std::uint32_t kSentinel = 0x5A5A5A5A;

// The Part's timing, in microseconds.
constexpr Time kResetIdle = 10 * kUs;
constexpr Time kResetLow = 500 * kUs;
constexpr Time kResetListen = 500 * kUs;
constexpr Time kWrite1Low = 5 * kUs;
constexpr Time kWrite0Low = 90 * kUs;
constexpr Time kSlot = 100 * kUs;
constexpr Time kByteTime = 8 * kSlot;
constexpr Time kSlotDrift = 200 * kNanosecond;

void expect_near(Time got, Time want, Time tol, const std::string& what) {
  EXPECT_LE(got, want + tol) << what << ": " << got / kNanosecond << " ns";
  EXPECT_GE(got + tol, want) << what << ": " << got / kNanosecond << " ns";
}

class OneWireTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    line = &record(port_pin(kPin));
  }
  sim::Net& net() { return board.net(port_pin(kPin)); }
  // A scripted device: after every reset pulse (a low of 480 us or more),
  // it holds the line low from `from` to `to` after the release.
  void presence(Time from, Time to) {
    const int drv = net().add_driver("scripted presence");
    const int generation = ++generation_;
    conns_.push_back(net().on_edge([this, drv, from, to, generation](Time t, bool level) {
      if (generation != generation_) return;  // replaced by a later script
      if (level && t - last_fall_ >= 480 * kUs) {
        board.scheduler().at(t + from, [this, drv] { net().drive(drv, sim::Drive::OpenDrainLow); });
        board.scheduler().at(t + to, [this, drv] { net().drive(drv, sim::Drive::Released); });
      }
      if (!level) last_fall_ = t;
    }));
  }
  void no_presence() {
    conns_.clear();
    ++generation_;
  }
  std::vector<LowPulse> pulses(const TimedCall& c) const { return low_pulses(*line, c.start, c.end); }
  void expect_released() {
    EXPECT_FALSE(pin_is_output(kPin));
    EXPECT_FALSE(latch_high(kPin));
  }

  EdgeLog* line = nullptr;

 private:
  std::vector<sim::Connection> conns_;
  Time last_fall_ = 0;
  int generation_ = 0;
};

// No device: 10 us released, 500 us low, 500 us listening; 0.
TEST_F(OneWireTest, ResetWithoutADevice) {
  set_latch(kPin, true);
  const TimedCall c = timed_call("ow_reset", {pin_mask(kPin)});
  EXPECT_EQ(c.result, 0u);
  expect_near(c.elapsed(), kResetIdle + kResetLow + kResetListen, 2 * kTolerance, "whole reset");
  const auto p = pulses(c);
  ASSERT_EQ(p.size(), 1u);
  expect_near(p[0].fall - c.start, kResetIdle, kTolerance, "released before the pulse");
  expect_near(p[0].length, kResetLow, kTolerance, "reset pulse");
  expect_near(c.end - (p[0].fall + p[0].length), kResetListen, kTolerance, "listening");
  expect_released();
}

// Presence pulses at various times after the release: the window is open
// from 15 to 75 us, the sample 20 us after the first low (or the window's
// end), and the whole reset lasts the same.
TEST_F(OneWireTest, PresenceWindow) {
  struct Case {
    int from_us, to_us;
    std::uint32_t present;
  };
  for (const Case c : {Case{30, 150, 1}, Case{16, 76, 1}, Case{70, 130, 1}, Case{80, 200, 1}, Case{2, 12, 0},
                       Case{30, 45, 0}, Case{100, 300, 0}}) {
    SCOPED_TRACE(std::to_string(c.from_us) + ".." + std::to_string(c.to_us) + " us");
    no_presence();
    presence(static_cast<Time>(c.from_us) * kUs, static_cast<Time>(c.to_us) * kUs);
    const TimedCall r = timed_call("ow_reset", {pin_mask(kPin)});
    EXPECT_EQ(r.result, c.present);
    expect_near(r.elapsed(), kResetIdle + kResetLow + kResetListen, 2 * kTolerance, "whole reset");
  }
}

// Write slots, least significant bit first, 100 us each: a 1 low for 5 us,
// a 0 for 90 us; bit 8 is never sent.
TEST_F(OneWireTest, WriteSlots) {
  struct Case {
    int data;
    std::vector<bool> bits;
  };
  for (const Case& c : {Case{0xA5, {1, 0, 1, 0, 0, 1, 0, 1}}, Case{0x1FF, {1, 1, 1, 1, 1, 1, 1, 1}},
                        Case{0x00, {0, 0, 0, 0, 0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.data);
    const TimedCall r = timed_call("ow_sendbyte", {pin_mask(kPin), u(c.data)});
    const auto p = pulses(r);
    ASSERT_EQ(p.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
      expect_near(p[i].length, c.bits[i] ? kWrite1Low : kWrite0Low, kTolerance, "slot " + std::to_string(i));
      if (i > 0) expect_near(p[i].fall - p[i - 1].fall, kSlot, kTolerance, "slot length " + std::to_string(i));
    }
    expect_near(r.elapsed(), kByteTime, 2 * kTolerance, "byte");
    expect_released();
  }
}

// OWIN and OWOUT: the reset, the command bytes that are 0 or more, the read
// slots (a low pulse of 1 to 2 us each); with nobody on the
// bus every byte reads 0xFF.
TEST_F(OneWireTest, TransactionShapes) {
  struct Case {
    const char* what;
    const char* fn;
    std::vector<std::uint32_t> args;
    unsigned write_slots, read_slots;
    std::size_t stored;
  };
  const std::vector<Case> cases = {
      {"OWIN two commands, count 0",
       "OWIN",
       {u(kPin), 0x12, 0x34, u(kNone), u(kNone), u(kNone), u(kNone), 0, kBufAddr},
       16,
       8,
       1},
      {"OWIN no command, two bytes",
       "OWIN",
       {u(kPin), u(kNone), u(kNone), u(kNone), u(kNone), u(kNone), u(kNone), 2, kBufAddr},
       0,
       16,
       2},
      {"OWIN six commands", "OWIN", {u(kPin), 1, 2, 3, 4, 5, 6, 1, kBufAddr}, 48, 8, 1},
      {"OWOUT count 0", "OWOUT", {u(kPin), 0, kListAddr}, 0, 0, 0},
      {"OWOUT two bytes", "OWOUT", {u(kPin), 2, kListAddr}, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(kListAddr, {0xCC, 0x44});
    write_bytes(kBufAddr, std::vector<std::uint8_t>(4, kUntouched));
    write_u32("pb_val", kSentinel);
    const TimedCall r = timed_call(c.fn, c.args);
    const auto p = pulses(r);
    ASSERT_EQ(p.size(), 1 + c.write_slots + c.read_slots);
    expect_near(p[0].length, kResetLow, kTolerance, "reset pulse");
    for (std::size_t i = 1; i <= c.write_slots; ++i) EXPECT_GE(p[i].length, kWrite1Low - kTolerance) << i;
    // A read slot holds the line low for the 1 us a slave needs at least,
    // and releases it well before the 15 us in which a slave answers.
    for (std::size_t i = 1 + c.write_slots; i < p.size(); ++i) {
      EXPECT_GE(p[i].length, 1 * kUs) << "read slot " << i;
      EXPECT_LT(p[i].length, 3 * kUs) << "read slot " << i;
    }
    // Each slot starts at a fresh T0TC reading after the last one's wait:
    // a fraction of a microsecond later than the slot length each time.
    const unsigned slots = c.write_slots + c.read_slots;
    const Time expected = kResetIdle + kResetLow + kResetListen + slots * kSlot;
    expect_near(r.elapsed(), expected, 3 * kTolerance + slots * kSlotDrift, "transaction");
    const auto buf = read_bytes(kBufAddr, 4);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(buf[i], i < c.stored ? 0xFF : kUntouched) << i;
    if (std::string(c.fn) == "OWOUT") {
      EXPECT_EQ(r.result, 0u) << "no presence";
      EXPECT_EQ(read_u32("pb_val"), c.write_slots ? 0x44u : kSentinel);
    }
    expect_released();
  }
}

// IRQs are masked from just before the reset until the last slot has ended:
// console bytes arriving meanwhile wait in the UART's receive FIFO (up to
// its 16 bytes) and reach the ring, all of them, once the mask is restored.
TEST_F(OneWireTest, IrqsMaskedForTheTransactionAndConsoleBytesKept) {
  struct Case {
    const char* fn;
    std::vector<std::uint32_t> args;
    unsigned console_bytes;
  };
  const std::vector<Case> cases = {
      {"OWIN", {u(kPin), 0xCC, 0xBE, u(kNone), u(kNone), u(kNone), u(kNone), 9, kBufAddr}, 12},
      {"OWOUT", {u(kPin), 8, kListAddr}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    write_bytes(kListAddr, std::vector<std::uint8_t>(8, 0x55));
    const int before = read_int("uart0_rx_insert_idx");
    const Time first = board.now() + 200 * kUs;
    for (unsigned i = 0; i < c.console_bytes; ++i)
      send_console_byte(static_cast<std::uint8_t>('a' + i), first + i * 10 * kConsoleBitTime);
    const TimedCall r = timed_call(c.fn, c.args);
    ASSERT_GT(r.end, first + c.console_bytes * 10 * kConsoleBitTime) << "every byte arrives during the call";
    const auto irqs = irqs_between(r.start, r.end);
    ASSERT_EQ(irqs.size(), 1u);
    EXPECT_EQ(board.image().symbol_at(irqs[0].address), "restoreIRQ");
    EXPECT_GE(irqs[0].time, r.end - 10 * kUs);
    EXPECT_FALSE(board.cpu().cpsr() & sim::cpsr::kIrqMask) << "unmasked again";
    board.run_for(10 * kConsoleBitTime);
    ASSERT_EQ(read_int("uart0_rx_insert_idx"), before + static_cast<int>(c.console_bytes));
    for (unsigned i = 0; i < c.console_bytes; ++i)
      EXPECT_EQ(board.read8(sym("uart0_rx_buffer") + static_cast<std::uint32_t>(before) + i), 'a' + i) << i;
    EXPECT_TRUE(no_faults());
  }
}

// The lower routines leave the mask as it is.
TEST_F(OneWireTest, LowerRoutinesDoNotMask) {
  for (const char* fn : {"ow_reset", "ow_sendbyte"}) {
    SCOPED_TRACE(fn);
    const RawCall r = call_raw(fn, {pin_mask(kPin), 0x33});
    EXPECT_FALSE(r.cpsr & sim::cpsr::kIrqMask);
  }
}

}  // namespace
}  // namespace fwtest
