// The parts rc, shift-register and shift-source on their own: driven from
// a test driver on their nets, with the clock stepped across each boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "model_fixture.h"
#include "parts/rc.h"
#include "parts/registry.h"
#include "parts/shift_register.h"
#include "parts/shift_source.h"

namespace sim {
namespace {

// The context refers to members of fx, so fx has to stay declared before it.
struct PinPartsFixture : ::testing::Test {
  testing::ModelFixture fx;
  PartContext pctx{fx.clock, fx.scheduler, fx.report, fx.pins};

  template <class T>
  std::unique_ptr<T> make(const std::string& request) {
    // Takes the same text as the --part option, so these tests also pass through the request
    // parser and the key checks.
    const PartConfig cfg = configure_part(parse_part_spec(request));
    std::unique_ptr<Part> p = cfg.kind().make(pctx, cfg);
    p->reset();
    return std::unique_ptr<T>(dynamic_cast<T*>(p.release()));
  }
  // A driver standing in for the chip or another device.
  int driver(int net) { return fx.pins.net(net).add_driver("test"); }
  void drive(int net, int d, Drive level) { fx.pins.net(net).drive(d, level); }
};

// ---- rc ----------------------------------------------------------------------

constexpr int kRcNet = 9;

TEST_F(PinPartsFixture, RcChargesThenReadsHighForRcLnV0OverVth) {
  auto rc = make<RcPart>("rc:pin=P0.9,r=100k,c=10n");
  Net& net = fx.pins.net(kRcNet);
  EXPECT_FALSE(net.level()) << "an empty capacitor holds the pin low";
  EXPECT_DOUBLE_EQ(net.volts(), 0.0);

  const int d = driver(kRcNet);
  drive(kRcNet, d, Drive::High);
  fx.step_time(kMillisecond);  // 1000 charging time constants (100 ohms || 100k, 10 nF)
  // The part's resistor still loads the pin while it is driven high, so the two form a divider:
  // 100k over 100.1k, or about 0.999 of the supply. The discharge starts from this value.
  const double full = Net::kVdd * 100e3 / (100e3 + RcPart::kOutputResistance);
  EXPECT_NEAR(rc->volts_at(fx.clock.now()), full, 1e-9);

  drive(kRcNet, d, Drive::Released);
  const Time released = fx.clock.now();
  const double tau = 100e3 * 10e-9;
  // Solving full * exp(-t / tau) = threshold gives t = tau * ln(full / threshold), with tau = 1 ms
  // here. Rounding up to the next picosecond makes sure the curve has really reached the threshold
  // at the event.
  const Time cross = released + static_cast<Time>(std::ceil(tau * std::log(full / Net::kInputThreshold) * 1e12));
  EXPECT_EQ(cross - released, static_cast<Time>(std::ceil(rc->high_time_from_full_charge() * 1e12)));
  // Shortly before the crossing: still high, and the next event is the
  // crossing itself, to the picosecond; after it: low.
  fx.step_time(cross - released - 200 * kNanosecond);
  EXPECT_TRUE(net.level());
  EXPECT_NEAR(net.volts(), Net::kInputThreshold, 0.15) << "refreshed as it discharges";
  EXPECT_EQ(fx.scheduler.next_time(), cross);
  fx.step_time(200 * kNanosecond);
  EXPECT_FALSE(net.level());
  EXPECT_LT(net.volts(), Net::kInputThreshold);
  // Half a time constant later the voltage on the net follows the curve.
  fx.step_time(static_cast<Time>(tau / 2 * 1e12));
  fx.step_time(static_cast<Time>(tau / 8 * 1e12));
  const double expect = full * std::exp(-to_seconds(fx.clock.now() - released) / tau);
  // The net holds the voltage of the last refresh, so it may lag the curve and gets a wide
  // tolerance. volts_at computes the value for the given moment and has to match almost exactly.
  EXPECT_NEAR(net.volts(), expect, 0.08);
  EXPECT_NEAR(rc->volts_at(fx.clock.now()), expect, 1e-9);

  const auto figs = rc->figures();
  EXPECT_EQ(std::get<std::int64_t>(figs[0].value), 1) << "charges";
  EXPECT_EQ(std::get<std::int64_t>(figs[1].value), 1) << "releases";
  EXPECT_EQ(std::get<std::int64_t>(figs[2].value), 1) << "crossings";
}

// A short charge leaves the capacitor part-charged; driving low empties it
// through the output resistance at once.
TEST_F(PinPartsFixture, RcPartialChargeAndDischargeThroughThePin) {
  auto rc = make<RcPart>("rc:pin=9,r=1M,c=1u");
  const int d = driver(kRcNet);
  drive(kRcNet, d, Drive::High);
  // While the pin drives, the capacitor sees both resistances in parallel: 1M and 100 ohms give
  // just under 100 ohms, which with 1 uF is about 100 us.
  const double tau_charge = 1e6 * 100.0 / (1e6 + 100.0) * 1e-6;  // about 100 us
  fx.step_time(static_cast<Time>(tau_charge * 1e12));
  const double v = rc->volts_at(fx.clock.now());
  // The elapsed time is read from the clock rather than assumed, so the comparison still holds if
  // the step does not end exactly at the requested time.
  const double dt = to_seconds(fx.clock.now());  // charging since time 0
  EXPECT_NEAR(v, Net::kVdd * 1e6 / (1e6 + 100.0) * (1 - std::exp(-dt / tau_charge)), 1e-9);
  // One time constant of charging reaches 1 - 1/e, about 63 % of the supply.
  EXPECT_NEAR(v, Net::kVdd * (1 - std::exp(-1.0)), 0.01);
  drive(kRcNet, d, Drive::Low);
  // Five time constants leave exp(-5), about 0.7 % of the voltage, which is under the 1 % limit
  // checked next.
  fx.step_time(5 * static_cast<Time>(tau_charge * 1e12));
  EXPECT_LT(rc->volts_at(fx.clock.now()), v * 0.01);
  drive(kRcNet, d, Drive::Released);
  EXPECT_FALSE(fx.pins.net(kRcNet).level());
}

// ---- shift-register ---------------------------------------------------------

constexpr int kClockNet = 5, kDataNet = 4;

TEST_F(PinPartsFixture, ShiftRegisterShiftsOnTheRisingEdge) {
  auto reg = make<ShiftRegisterPart>("shift-register:clock=P0.5,data=P0.4,bits=12");
  const int clk = driver(kClockNet), dat = driver(kDataNet);
  // The undriven clock net rests high, so it is pulled low first. Otherwise driving it high in the
  // loop would make no rising edge for the first bit.
  drive(kClockNet, clk, Drive::Low);
  // There are 14 bits for a register of 12 stages, so the first two must be pushed out of the
  // outputs while taken() keeps all of them.
  const std::vector<bool> bits = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1};
  for (bool b : bits) {
    drive(kDataNet, dat, b ? Drive::High : Drive::Low);
    fx.step_time(100 * kNanosecond);
    drive(kClockNet, clk, Drive::High);
    // Data changing while the clock is high is not taken.
    drive(kDataNet, dat, b ? Drive::Low : Drive::High);
    fx.step_time(100 * kNanosecond);
    drive(kClockNet, clk, Drive::Low);
    fx.step_time(100 * kNanosecond);
  }
  EXPECT_EQ(reg->taken(), bits);
  std::uint32_t expect = 0;
  // The newest bit enters at the bottom and the mask drops what leaves the 12 stages. The last 12
  // bits, 110010111101, give 0xCBD.
  for (bool b : bits) expect = (expect << 1 | b) & 0xFFF;
  EXPECT_EQ(reg->outputs(), expect);
  EXPECT_EQ(reg->setup_violations(), 0u);
  EXPECT_EQ(reg->summary().find("shift-register on"), 0u) << reg->summary();
  EXPECT_NE(reg->summary().find("bits taken 14"), std::string::npos) << reg->summary();
  EXPECT_NE(reg->summary().find("outputs 0x"), std::string::npos) << reg->summary();
}

// Data must be steady 20 ns before the rising edge: 19 ns is a violation
// (reported; an error in strict mode), 20 ns is not.
TEST_F(PinPartsFixture, ShiftRegisterCountsSetupViolations) {
  // With strict mode off, a violation is logged and counted without becoming an error, so the test
  // can go on to the later cases.
  fx.report.set_strict(false);
  fx.clock.set_cclk_hz(1'000'000'000);  // 1 ns steps
  auto reg = make<ShiftRegisterPart>("shift-register:clock=P0.5,data=P0.4");
  const int clk = driver(kClockNet), dat = driver(kDataNet);
  drive(kClockNet, clk, Drive::Low);
  struct Case {
    Time setup;
    std::uint64_t violations;
  };
  // The same register is used for all three cases, so the expected counts add up: 20 ns leaves 0,
  // 19 ns makes it 1, and 1 ns makes it 2.
  for (const Case c : {Case{20 * kNanosecond, 0}, Case{19 * kNanosecond, 1}, Case{1 * kNanosecond, 2}}) {
    // Inverts the present level so that the data really changes each time. The setup time is
    // measured from this change.
    drive(kDataNet, dat, fx.pins.net(kDataNet).level() ? Drive::Low : Drive::High);
    fx.step_time(c.setup);
    drive(kClockNet, clk, Drive::High);
    fx.step_time(50 * kNanosecond);
    drive(kClockNet, clk, Drive::Low);
    fx.step_time(50 * kNanosecond);
    EXPECT_EQ(reg->setup_violations(), c.violations) << c.setup;
  }
  EXPECT_NE(fx.log.str().find("setup time 20 ns"), std::string::npos) << fx.log.str();
  EXPECT_EQ(reg->taken().size(), 3u) << "the levels are taken all the same";
}

// ---- shift-source -------------------------------------------------------------

TEST_F(PinPartsFixture, ShiftSourcePresentsEachBitAfterItsEdge) {
  // The first bit is on the line after reset, before any clock, unless first=edge holds it back
  // until the first edge. After the last word the line stays low: 0x6 in 3 bits reads 1, 1, 0 and
  // then 0.
  struct Case {
    const char* request;
    std::vector<bool> seen;  // data after reset, then after each clock pulse
  };
  const Case cases[] = {
      {"shift-source:clock=5,data=4,words=0xA5,order=msb", {1, 0, 1, 0, 0, 1, 0, 1, 0, 0}},
      {"shift-source:clock=5,data=4,words=0x3C,order=lsb", {0, 0, 1, 1, 1, 1, 0, 0, 0}},
      {"shift-source:clock=5,data=4,words=0x3;0x1,bits=2,first=edge", {0, 1, 1, 0, 1, 0}},
      {"shift-source:clock=5,data=4,words=0x6,bits=3,edge=falling", {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Each case gets a model of its own, so no driver or part from the previous case is left on
    // the nets.
    testing::ModelFixture local;
    PartContext ctx{local.clock, local.scheduler, local.report, local.pins};
    // The clock rests low before the part comes (its fall would count).
    const int clk = local.pins.net(kClockNet).add_driver("test");
    local.pins.net(kClockNet).drive(clk, Drive::Low);
    const PartConfig cfg = configure_part(parse_part_spec(c.request));
    auto src = cfg.kind().make(ctx, cfg);
    src->reset();
    std::vector<bool> seen{local.pins.net(kDataNet).level()};
    for (std::size_t i = 1; i < c.seen.size(); ++i) {
      // One full pulse has a rise and a fall, so the source advances by one bit per round
      // whichever edge it works on. The level is read after both.
      local.pins.net(kClockNet).drive(clk, Drive::High);
      local.step_time(50 * kNanosecond);
      local.pins.net(kClockNet).drive(clk, Drive::Low);
      local.step_time(50 * kNanosecond);
      seen.push_back(local.pins.net(kDataNet).level());
    }
    EXPECT_EQ(seen, c.seen);
  }
}

// ---- wiring errors -------------------------------------------------------------

TEST_F(PinPartsFixture, WiringErrorsNameThePartAndTheKey) {
  // Most limits are tested just outside their range, such as 7 and 33 for the register's 8 to 32
  // bits. 0x1FF is reported in decimal as 511 and needs 9 bits, one more than the default word
  // width of 8.
  struct Case {
    const char* request;
    const char* message;
  } cases[] = {
      {"rc:pin=L9,r=0,c=1n", "--part rc: key 'r': must be above 0"},
      {"rc:pin=L9,r=10k,c=-1n", "--part rc: key 'c': must be above 0"},
      {"rc:pin=L9,r=10x,c=1n", "--part rc: key 'r': '10x'"},
      {"rc:pin=L9,c=1n", "--part rc: key 'r': is required"},
      {"shift-register:clock=L7,data=L6,bits=7", "--part shift-register: key 'bits': must be 8 to 32"},
      {"shift-register:clock=L7,data=L6,bits=33", "key 'bits': must be 8 to 32"},
      {"shift-register:clock=L7", "key 'data': is required"},
      {"shift-source:clock=L7,data=L6,words=0x1FF", "--part shift-source: key 'words': 511 does not fit in 8 bits"},
      {"shift-source:clock=L7,data=L6,words=1;-1", "key 'words': -1 does not fit"},
      {"shift-source:clock=L7,data=L6,words=", "key 'words': needs at least one word"},
      {"shift-source:clock=L7,data=L6,words=1,bits=0", "key 'bits': must be 1 to 32"},
      {"shift-source:clock=L7,data=L6,words=1,order=middle", "key 'order': 'middle' is not one of msb, lsb"},
      {"shift-source:clock=L7,data=L6,words=1,edge=both", "key 'edge': 'both' is not one of rising, falling"},
  };
  for (const Case& c : cases) {
    try {
      const PartConfig cfg = configure_part(parse_part_spec(c.request));
      cfg.kind().make(pctx, cfg);
      ADD_FAILURE() << "accepted " << c.request;
    } catch (const WiringError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.request << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace sim
