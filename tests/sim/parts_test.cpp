// The parts framework: net connections and deferred edges, analog levels,
// pin handles, the registry and its value parsing, Board::attach/detach,
// and the pulse part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "board/board.h"
#include "chip/blocks.h"
#include "chip/pins.h"
#include "model_fixture.h"
#include "parts/part.h"
#include "parts/pulse.h"
#include "parts/registry.h"
#include "parts/values.h"
#include "peripherals/uart0.h"
#include "trace/vcd.h"

namespace sim {
namespace {

using Edges = std::vector<std::pair<Time, bool>>;

// Extends ModelFixture rather than holding one, so the base's clock, scheduler, report and pins
// exist before pctx binds to them. A part made here keeps using that context, so it has to be
// destroyed before the fixture; declaring it after the fixture in a test gives that order.
struct PartsFixture : testing::ModelFixture {
  PartContext pctx{clock, scheduler, report, pins};
  std::unique_ptr<Part> make(const std::string& kind, const PartValues& values) {
    const PartConfig cfg = configure_part(PartSpec{kind, values, ""});
    auto p = cfg.kind().make(pctx, cfg);
    // Building a part does not reset it, so the fixture does. The pulse test depends on this: with
    // idle 0 the line is already low when make returns.
    p->reset();
    return p;
  }
};

// ---- Nets ------------------------------------------------------------------

TEST(NetConnectionTest, AListenerEndsWithItsConnectionAndMayOutliveTheNet) {
  testing::ModelFixture fx;
  Net& n = fx.pins.net(5);
  Edges seen;
  // The optional lets the test end the connection's life at a chosen moment instead of at the end
  // of the scope.
  std::optional<Connection> c(n.on_edge([&](Time t, bool l) { seen.emplace_back(t, l); }));
  // The first argument of set_gpio holds the output levels, the second the pins that are outputs.
  // So (0, bit) drives the pin low, (bit, bit) drives it high, and (0, 0) leaves it to the pull-up
  // and the other drivers.
  fx.pins.set_gpio(0, 1u << 5);
  EXPECT_EQ(seen.size(), 1u);
  c.reset();  // disconnected
  // This makes a real rising edge, so a count still at 1 shows that the listener is gone and not
  // that nothing happened.
  fx.pins.set_gpio(1u << 5, 1u << 5);
  EXPECT_EQ(seen.size(), 1u);

  // The net goes first: the connection finds nothing to switch off.
  Connection late;
  {
    // A port of its own is needed because the fixture's port lives until the end of the test.
    // Destroying this one at the closing brace takes net 3 away while the connection is still held
    // outside.
    auto pins = std::make_unique<Port0>(fx.clock, fx.report);
    late = pins->net(3).on_edge([&](Time t, bool l) { seen.emplace_back(t, l); });
    EXPECT_TRUE(late.connected());
  }
  EXPECT_FALSE(late.connected());
}

TEST(NetConnectionTest, AListenerMayDisconnectItselfAndOthersWhileBeingCalled) {
  testing::ModelFixture fx;
  Net& n = fx.pins.net(7);
  int a_calls = 0, b_calls = 0;
  // Both handles are declared before the listeners because the first callback reaches them by
  // reference, and b is assigned only after a's listener is registered.
  Connection a, b;
  a = n.on_edge([&](Time, bool) {
    ++a_calls;
    a.disconnect();
    b.disconnect();
  });
  b = n.on_edge([&](Time, bool) { ++b_calls; });
  // One falling edge starts the round. The first listener removes itself while it runs and also
  // removes the second, which is next in line for this same edge.
  fx.pins.set_gpio(0, 1u << 7);
  fx.pins.set_gpio(1u << 7, 1u << 7);
  // The rising edge that followed found neither listener. The zero for b shows more: a disconnect
  // takes effect within the round being delivered, not just from the next edge on.
  EXPECT_EQ(a_calls, 1);
  EXPECT_EQ(b_calls, 0);
}

TEST(NetConnectionTest, EdgesArriveAfterResolutionSoAListenerMayDriveItsOwnNet) {
  testing::ModelFixture fx;
  Net& n = fx.pins.net(2);
  const int responder = n.add_driver("responder");
  Edges first, second;
  // The first listener answers a rising edge by pulling the net low at once.
  const Connection c1 = n.on_edge([&](Time t, bool l) {
    first.emplace_back(t, l);
    // Driving here resolves the net at once, but the falling edge it causes is held back until all
    // listeners have heard the rise. Without that, the second listener would hear the fall before
    // the rise.
    if (l) n.drive(responder, Drive::OpenDrainLow);
  });
  const Connection c2 = n.on_edge([&](Time t, bool l) {
    second.emplace_back(t, l);
    // This holds on all three calls: on both falls the net is low, and on the rise the responder
    // has already pulled it down. A listener must therefore take the edge from its argument, since
    // level() tells the present state, which may be newer.
    EXPECT_FALSE(n.level()) << "the answer has already resolved when later listeners hear of the first edge";
  });
  fx.pins.set_gpio(0, 1u << 2);  // chip low
  // The chip still holds the net low, so releasing the responder makes no edge. It only ensures
  // that the responder is idle before the chip lets go.
  n.drive(responder, Drive::Released);
  fx.pins.set_gpio(0, 0);  // released: pulled up, then answered low
  // All three edges carry time 0 because the clock is not stepped in this test. The order of the
  // list is what separates the rise from the answering fall.
  const Edges expected = {{0, false}, {0, true}, {0, false}};
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected) << "every listener hears every edge, in order";
  EXPECT_FALSE(n.level());
  EXPECT_EQ(n.edges(), 3u);
}

TEST(NetConnectionTest, ChangeListenersHearDriverChangesThatKeepTheLevel) {
  testing::ModelFixture fx;
  Net& n = fx.pins.net(4);
  int changes = 0, edges = 0;
  const Connection c = n.on_change([&](Time) { ++changes; });
  const Connection e = n.on_edge([&](Time, bool) { ++edges; });
  // The undriven net rests high through its pull-up, so going from pulled up to driven high
  // changes who drives but not the level. That gives one change and no edge.
  fx.pins.set_gpio(1u << 4, 1u << 4);  // chip drives high: level stays high
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(edges, 0);
  EXPECT_EQ(n.chip_drive(), Drive::High);
}

TEST(NetAnalogTest, VoltageAndThreshold) {
  testing::ModelFixture fx;
  Net& n = fx.pins.net(22);
  EXPECT_DOUBLE_EQ(n.volts(), Net::kVdd);  // pulled up
  const int src = n.add_driver("source");
  // The cases run in order on one source. 1.64 V still reads low and the threshold itself reads
  // high, so the comparison includes the threshold. The last case leaves the source at 0.3 V,
  // which the steps after the loop expect to find again.
  struct Case {
    double volts;
    bool level;
  } cases[] = {{0.0, false}, {1.64, false}, {Net::kInputThreshold, true}, {2.5, true}, {0.3, false}};
  for (const Case& c : cases) {
    n.drive_analog(src, c.volts);
    EXPECT_DOUBLE_EQ(n.volts(), c.volts);
    EXPECT_EQ(n.level(), c.level) << c.volts;
  }
  // A digital driver overrides the source; releasing it gives the source back.
  fx.pins.set_gpio(1u << 22, 1u << 22);
  EXPECT_TRUE(n.level());
  EXPECT_DOUBLE_EQ(n.volts(), Net::kVdd);
  // A low output overrides the source as well: the net reads exactly 0 V and not the 0.3 V the
  // source still offers.
  fx.pins.set_gpio(0, 1u << 22);
  EXPECT_DOUBLE_EQ(n.volts(), 0.0);
  fx.pins.set_gpio(0, 0);
  // The source was not driven again in between, so the net must have kept its 0.3 V while the chip
  // overrode it.
  EXPECT_DOUBLE_EQ(n.volts(), 0.3);
  // The digital Released state also ends an analog drive, and the net goes back to the pull-up
  // voltage.
  n.drive(src, Drive::Released);
  EXPECT_DOUBLE_EQ(n.volts(), Net::kVdd);
}

TEST(NetAnalogTest, AnOpenDrainChipPinOnlyPullsLow) {
  testing::ModelFixture fx;
  Net& n = fx.pins.net(3);
  // In this mode an output level of 1 means letting go of the net, so chip_driving() is false even
  // though the pin is an output.
  fx.pins.set_open_drain(3, true);
  const int part = n.add_driver("device");
  fx.pins.set_gpio(1u << 3, 1u << 3);  // output high: released
  EXPECT_FALSE(n.chip_driving());
  // The device pulls low while the chip's output register says high. With the pin in open-drain
  // mode this is ordinary sharing of the line, so the log must not mention a conflict.
  n.drive(part, Drive::OpenDrainLow);
  EXPECT_FALSE(n.level());
  EXPECT_EQ(fx.log.str().find("conflict"), std::string::npos);
  n.drive(part, Drive::Released);
  fx.pins.set_gpio(0, 1u << 3);  // output low
  // The drive is reported as OpenDrainLow and not as plain Low, so a reader of the net can still
  // tell a shared line from a push-pull output.
  EXPECT_EQ(n.chip_drive(), Drive::OpenDrainLow);
  EXPECT_FALSE(n.level());
}

// ---- Pin handles -------------------------------------------------------------

TEST(PinHandleTest, RolesDriveReleaseAndOutliveTheirNet) {
  testing::ModelFixture fx;
  {
    // The inner scope decides when the handles let go. All four sit on one net, and out keeps it
    // low throughout, which is what the later handles observe.
    PinHandle out(fx.pins.net(9), PinRole::PushPull, "t");
    out.low();
    EXPECT_FALSE(fx.pins.net(9).level());
    // A handle's own drive does not count as someone else's: out is the sole driver here, so the
    // answer is false. For od, further down, the same drive by out makes it true.
    EXPECT_FALSE(out.driven_by_others());
    PinHandle od(fx.pins.net(9), PinRole::OpenDrain, "t");
    // Each role limits what its handle may do, and a call outside the role throws logic_error. An
    // open-drain handle can pull low but not drive high, while input and analog handles refuse
    // low().
    EXPECT_THROW(od.high(), std::logic_error);
    PinHandle in(fx.pins.net(9), PinRole::Input, "t");
    EXPECT_THROW(in.low(), std::logic_error);
    EXPECT_TRUE(od.driven_by_others());
    PinHandle a(fx.pins.net(9), PinRole::Analog, "t");
    EXPECT_THROW(a.low(), std::logic_error);
  }
  EXPECT_TRUE(fx.pins.net(9).level()) << "handles release their drive when they go";

  // Declared outside the block so that it survives the port its net belongs to. At the closing
  // brace the handle is still pulling that net low.
  PinHandle orphan;
  {
    Port0 pins(fx.clock, fx.report);
    orphan = PinHandle(pins.net(1), PinRole::PushPull, "t");
    orphan.low();
  }
  EXPECT_THROW(orphan.high(), std::logic_error);
}  // and its destruction touches nothing

// ---- Values and the registry --------------------------------------------------

TEST(PartValuesTest, ParsersAcceptTheirFormsAndNameWhatIsWrong) {
  using namespace values;
  // Times are whole picoseconds, so results can be compared for equality. 2.5ms, for example, has
  // to come out as exactly 2500 microseconds.
  EXPECT_EQ(parse_time("150us"), 150 * kMicrosecond);
  EXPECT_EQ(parse_time("2.5ms"), 2500 * kMicrosecond);
  EXPECT_EQ(parse_time("1s"), kSecond);
  EXPECT_EQ(parse_time("40ns"), 40 * kNanosecond);
  // Zero is accepted without a unit.
  EXPECT_EQ(parse_time("0"), 0u);
  // Exact at any length: leading zeros, and digits past the picosecond
  // rounding half up.
  EXPECT_EQ(parse_time(std::string(5000, '0') + "1ms"), kMillisecond);
  EXPECT_EQ(parse_time("1." + std::string(5000, '0') + "s"), kSecond);
  // Half a picosecond past one second rounds up to 10^12 + 1 ps, while 0.4999 ps in the next line
  // is dropped.
  EXPECT_EQ(parse_time("1.0000000000005s"), kSecond + 1);
  EXPECT_EQ(parse_time("1.0000000000004999s"), kSecond);
  EXPECT_EQ(parse_time("0.0015ns"), 2u);
  // The longest time: half of 2^64 ps, 9223372.036854775807 s.
  EXPECT_EQ(parse_time("9223372.036854775807s"), (Time{1} << 63) - 1);
  EXPECT_DOUBLE_EQ(parse_si("10k"), 10e3);
  EXPECT_DOUBLE_EQ(parse_si("100n"), 100e-9);
  EXPECT_DOUBLE_EQ(parse_si("4.7u"), 4.7e-6);
  EXPECT_DOUBLE_EQ(parse_si("1M"), 1e6);
  EXPECT_DOUBLE_EQ(parse_si("3m"), 3e-3);
  EXPECT_DOUBLE_EQ(parse_si("-0.5"), -0.5);
  // Exponent form is accepted beside the suffixes. A hexadecimal number is not: 0x10 is among the
  // refused forms below, though parse_integer takes 0xA5.
  EXPECT_DOUBLE_EQ(parse_si("1e-07"), 1e-7);
  EXPECT_EQ(parse_integer("0xA5"), 0xA5);
  EXPECT_EQ(parse_integer("-12"), -12);
  EXPECT_TRUE(parse_bool("1"));
  // A pin may be given as a logical pin, by its function or as a port pin. L4 is P0.20, TXD0 is
  // P0.0, and the port form may be in lower case.
  EXPECT_EQ(parse_pin("L4"), 20);
  EXPECT_EQ(parse_pin("TXD0"), 0);
  EXPECT_EQ(parse_pin("p0.31"), 31);
  // Commas separate the keys of a part request, so a comma inside a value is written as the escape
  // \x2c. For the same reason lists use semicolons.
  EXPECT_EQ(parse_text("a\\x2cb\\n"), "a,b\n");
  EXPECT_EQ(split_list("10ms:0;25ms:1"), (std::vector<std::string>{"10ms:0", "25ms:1"}));
  EXPECT_TRUE(split_list("").empty());

  // Each entry pairs a call that must throw with a piece of the expected message. The time
  // 9223372.036854775808s is a single picosecond above the longest accepted one, so it tests the
  // exact limit.
  struct Bad {
    std::function<void()> parse;
    const char* message;
  } bad[] = {
      {[] { parse_time("15x"); }, "'15x' is not a time"},
      {[] { parse_time("ms"); }, "is not a time"},
      {[] { parse_time("1.2.3ms"); }, "is not a time"},
      {[] { parse_time("-1ms"); }, "is not a time"},
      {[] { parse_si("10q"); }, "'10q' is not a number"},
      {[] { parse_si("nan"); }, "is not a number"},
      {[] { parse_si("0x10"); }, "is not a number"},
      {[] { parse_integer("12a"); }, "'12a' is not an integer"},
      {[] { parse_integer("0x"); }, "is not an integer"},
      {[] { parse_integer("99999999999999999999"); }, "too large"},
      {[] { parse_bool("yes"); }, "'yes' is not 0 or 1"},
      {[] { parse_pin("L24"); }, "logical pins are L0 to L23"},
      {[] { parse_pin("P0.32"); }, "unknown pin 'P0.32'"},
      {[] { parse_text("\\q"); }, "unknown escape"},
      {[] { parse_time("9223372.036854775808s"); }, "is too long (at most 9223372 s)"},
      {[] { parse_time("9300000s"); }, "time '9300000s' is too long"},
      {[] { parse_time(std::string(5000, '7') + "us"); }, "is too long"},
      {[] { parse_si(std::string(5000, '9')); }, "is not a number"},
  };
  // A parser that accepts its input reaches ADD_FAILURE. An exception of another type than
  // ValueError is not caught here, so it fails the test too.
  for (const Bad& b : bad) {
    try {
      b.parse();
      ADD_FAILURE() << "accepted: " << b.message;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

TEST(PartRegistryTest, WiringErrorsNameThePartAndTheKey) {
  // The messages are matched as substrings, so an entry can give just the part that matters. Lists
  // of kinds and keys are cut off after their first names, which lets new ones be added behind
  // them.
  struct Case {
    const char* request;
    const char* message;
  } cases[] = {
      {"pulse:pin=L4,high=15x,low=350us", "--part pulse: key 'high': '15x' is not a time"},
      {"pulsar:pin=L4", "--part pulsar: unknown part kind 'pulsar' (kinds: pulse"},
      {"pulse:pin=L4,hgh=1ms,low=1ms", "--part pulse: unknown key 'hgh' (keys: pin, high, low"},
      {"pulse:pin=L4,low=1ms", "--part pulse: key 'high': is required"},
      {"pulse:pin=P0.40,high=1ms,low=1ms", "--part pulse: key 'pin': unknown pin 'P0.40'"},
      {"pulse:pin=L4,high=1ms,low=1ms,high=2ms", "key 'high': given twice"},
      {"pulse:pin=L4,high,low=1ms", "--part pulse: 'high' is not key=value"},
      {":pin=L4", "names no part kind"},
      {"pulse:pin=L4,high=0,low=1ms", "key 'high': must be above 0"},
      {"pulse:pin=L4,high=1ms,low=1ms,count=-1", "key 'count': must be 0"},
      {"pulse:pin=L4,high=1ms,low=1ms,idle=2", "key 'idle': '2' is not 0 or 1"},
  };
  testing::ModelFixture fx;
  PartContext pctx{fx.clock, fx.scheduler, fx.report, fx.pins};
  for (const Case& c : cases) {
    // Parsing, configuring and building are all inside the try, so a case passes whichever of the
    // three steps refuses the request.
    try {
      const PartConfig cfg = configure_part(parse_part_spec(c.request));
      cfg.kind().make(pctx, cfg);
      ADD_FAILURE() << "accepted " << c.request;
    } catch (const WiringError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.request << ": " << e.what();
    }
  }
}

TEST(PartRegistryTest, WiringFileTakesStringsNumbersBooleansAndLists) {
  // The two entries cover each accepted JSON type: strings, a number for count and pin, a boolean
  // for idle and a list for name.
  const auto specs =
      parse_wiring(R"([{"part": "pulse", "pin": "L4", "high": "150us", "low": "350us", "count": 3, "idle": true},
                                      {"part": "pulse", "pin": 9, "high": "1ms", "low": "1ms", "name": ["a", "b"]}])",
                   "w.json");
  ASSERT_EQ(specs.size(), 2u);
  const PartConfig cfg = configure_part(specs[0]);
  EXPECT_EQ(cfg.pin("pin"), 20);
  EXPECT_EQ(cfg.integer("count"), 3);
  EXPECT_TRUE(cfg.flag("idle"));
  // A bare number is a port pin, not a logical one: 9 means P0.9, whereas L9 is P0.7.
  EXPECT_EQ(configure_part(specs[1]).pin("pin"), 9);
  // A JSON list is joined with semicolons, the separator split_list takes apart, so both ways of
  // wiring reach a part in the same form.
  EXPECT_EQ(configure_part(specs[1]).text("name"), "a;b");

  // These errors come from reading the file, before any part is configured. Messages start with
  // the file name given as second argument, and entries are counted from 1.
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"{", "w.json: not valid JSON"},
      {R"({"part": "pulse"})", "w.json: expected a JSON list"},
      {R"([3])", "w.json: entry 1: expected an object"},
      {R"([{"pin": "L4"}])", "w.json: entry 1: needs a \"part\" key"},
      {R"([{"part": "pulse", "pin": null}])", "w.json: entry 1: pulse: key 'pin': a value is"},
      {R"([{"part": "pulse", "pin": {"n": 4}}])", "w.json: entry 1: pulse: key 'pin': a value is"},
      {R"([{"part": "pulse", "pin": ["L4", ["L5"]]}])", "w.json: entry 1: pulse: key 'pin': a value is"},
      {R"([{"part": ["pulse"]}])", "w.json: entry 1: needs a \"part\" key"},
      {R"([{"part": "pulse", "part": "rc"}])", "w.json: entry 1: key 'part' given twice"},
      // Beyond a double's range: refused where it stands, never an abort.
      {"1e400", "w.json: line 1: the number 1e400 is out of range"},
      {"[{\"part\": \"rc\", \"pin\": \"L9\",\n \"r\": 1e309, \"c\": \"10n\"}]",
       "w.json: line 2: the number 1e309 is out of range"},
      {"[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]", "w.json: entry 1: expected an object"},
      {"[[[[[[[[[[[[[[[[[[[[", "w.json: not valid JSON"},
  };
  for (const Case& c : cases) {
    try {
      parse_wiring(c.json, "w.json");
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const WiringError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  try {
    // The file itself is well formed, so the error arises in configure_part. It still names the
    // file and entry, which means the spec has to carry its origin along. The blank between number
    // and unit makes the time invalid.
    configure_part(parse_wiring(R"([{"part": "pulse", "pin": "L4", "low": "1ms", "high": "1 ms"}])", "w.json")[0]);
    ADD_FAILURE();
  } catch (const WiringError& e) {
    EXPECT_NE(std::string(e.what()).find("w.json: entry 1: pulse: key 'high': '1 ms' is not a time"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(load_wiring("/nonexistent/w.json"), WiringError);

  // Values keep the text written, in the order written; a key given twice
  // is refused as on the command line.
  const auto written = parse_wiring(
      R"([{"part": "pulse", "count": 123456789012345678901234567890, "high": 1.50e-3, "pin": "L4", "pin": "L5"}])",
      "w.json");
  ASSERT_EQ(written.size(), 1u);
  // The 30-digit count would lose digits if it passed through a number type, and 1.50e-3 would
  // lose its trailing zero. Comparing the whole list also checks the order and that both pins are
  // kept.
  EXPECT_EQ(
      written[0].values,
      (PartValues{{"count", "123456789012345678901234567890"}, {"high", "1.50e-3"}, {"pin", "L4"}, {"pin", "L5"}}));
  // The reader lets repeated keys and huge integers through as text, as shown just above, so it is
  // configure_part that refuses them here. A repeated part key is different: the reader rejects
  // that itself.
  struct Refused {
    const char* json;
    const char* message;
  } refused[] = {
      {R"([{"part": "pulse", "pin": "L4", "pin": "L5", "high": "1ms", "low": "1ms"}])",
       "w.json: entry 1: pulse: key 'pin': given twice"},
      {R"([{"part": "pulse", "pin": "L4", "high": "1ms", "low": "1ms", "count": 123456789012345678901234567890}])",
       "w.json: entry 1: pulse: key 'count': integer '123456789012345678901234567890' is too large"},
  };
  for (const Refused& r : refused) {
    try {
      configure_part(parse_wiring(r.json, "w.json")[0]);
      ADD_FAILURE() << "accepted " << r.json;
    } catch (const WiringError& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
}

TEST(PartRegistryTest, HelpListsEveryKindAndKey) {
  const std::string help = describe_part_kinds();
  // Walking the registry instead of a fixed list means a newly registered kind is checked without
  // changing this test.
  for (const PartKind* kind : part_kinds()) {
    EXPECT_NE(help.find("  " + kind->name + ": " + kind->help), std::string::npos) << kind->name;
    for (const KeySpec& k : kind->keys)
      EXPECT_NE(help.find(k.name + "="), std::string::npos) << kind->name << " " << k.name;
  }
}

// ---- A part that answers on its own net --------------------------------------

// When another driver has pulled the open-drain line low and lets go, holds
// it low for `hold`, pulling from inside its edge callback, as an
// acknowledging device does.
class Acknowledger final : public Part {
 public:
  // The listener captures this, so the object must stay where it was built. It is registered in
  // the constructor, so the part answers even though the test does not call reset().
  Acknowledger(PartContext& ctx, int net, Time hold)
      : Part(ctx, "ack"), line_(make_pin(net, PinRole::OpenDrain, "pin")), hold_(hold) {
    edge_ = line_.on_edge([this](Time t, bool level) {
      if (!level) {
        // The state is this handle's own drive. When the fall comes from its own pull_low(), the
        // state is OpenDrainLow and the part stays unarmed, so the rise at its own release is not
        // answered again.
        armed_ |= line_.state() == Drive::Released;  // someone else pulled low
        return;
      }
      if (!armed_) return;
      armed_ = false;
      // The call comes from inside the callback for the rise. The resulting fall is delivered
      // afterwards as a separate edge at the same time t.
      line_.pull_low();
      ++answers_;
      // The hold is measured from the time of the edge, so the release falls at exactly t + hold_.
      release_ = at(t + hold_, [this] { line_.release(); });
    });
  }
  std::vector<Figure> figures() const override { return {{"answers", answers_, ""}}; }
  std::int64_t answers_ = 0;

 private:
  PinHandle line_;
  Time hold_;
  bool armed_ = false;
  // Declared after line_ and therefore destroyed before it. The listener is gone by the time the
  // handle drops its drive, so that last release cannot call back into a half-destroyed part.
  Connection edge_;
  Scheduler::EventId release_ = Scheduler::kNoEvent;
};

TEST(PartsTest, APartAnswersOnTheNetItListensTo) {
  PartsFixture fx;
  Net& n = fx.pins.net(6);
  Edges edges;
  // Registered before the part's own listener, so the test records the rise before the part
  // answers it.
  const Connection c = n.on_edge([&](Time t, bool l) { edges.emplace_back(t, l); });
  Acknowledger ack(fx.pctx, 6, 5 * kMicrosecond);
  // This fall arms the part. Without it the later rise would go unanswered.
  fx.pins.set_gpio(0, 1u << 6);  // the chip holds the line low first
  fx.step_time(10 * kMicrosecond);
  const Time released = fx.clock.now();
  fx.pins.set_gpio(0, 0);  // released: pulled up, and answered at once
  // No time has passed since the chip let go, yet the level is already low: the answer was
  // resolved within the set_gpio call.
  EXPECT_FALSE(n.level());
  fx.step_time(10 * kMicrosecond);
  EXPECT_TRUE(n.level()) << "the part let go after its hold time";
  EXPECT_EQ(ack.answers_, 1);
  // The four edges are the chip's fall, the rise when it lets go, the part's fall at that same
  // time, and the rise 5 us later.
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(edges[1], (std::pair<Time, bool>{released, true}));
  EXPECT_EQ(edges[2], (std::pair<Time, bool>{released, false}));
  EXPECT_EQ(edges[3], (std::pair<Time, bool>{released + 5 * kMicrosecond, true}));
  EXPECT_EQ(ack.summary(), "ack on P0.6 (L8): answers 1");
}

// ---- The pulse part -----------------------------------------------------------

TEST(PulsePartTest, EdgesFallExactlyWhereTheKeysPutThem) {
  // In the clock case the pulses start 150 + 350 = 500 us apart, and the third ends at 1150 us
  // with nothing after it. In the idle-high case the pulse is the low phase: low from 100 to 300
  // us, high for 1 ms, low again from 1300 to 1500 us.
  struct Case {
    const char* name;
    PartValues values;
    bool initial;
    std::vector<std::pair<Time, bool>> edges;  // within the first 3 ms, in us (idle 0 pulls the line down first)
    std::uint64_t pulses;
  } cases[] = {
      {"clock",
       {{"pin", "L4"}, {"high", "150us"}, {"low", "350us"}, {"count", "3"}},
       false,
       {{0, false}, {0, true}, {150, false}, {500, true}, {650, false}, {1000, true}, {1150, false}},
       3},
      {"delayed, idle high",
       {{"pin", "L4"}, {"high", "1ms"}, {"low", "200us"}, {"delay", "100us"}, {"idle", "1"}, {"count", "2"}},
       true,
       {{100, false}, {300, true}, {1300, false}, {1500, true}},
       2},
      {"for ever",
       {{"pin", "P0.20"}, {"high", "1ms"}, {"low", "1ms"}},
       false,
       {{0, false}, {0, true}, {1000, false}, {2000, true}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartsFixture fx;
    Edges edges;
    // Connected before the part is made, so that the fall from idling low is recorded too.
    // Dividing by a microsecond turns the times into the units of the table.
    const Connection conn = fx.pins.net(20).on_edge([&](Time t, bool l) { edges.emplace_back(t / kMicrosecond, l); });
    auto p = fx.make("pulse", c.values);
    // Still at the idle level: the first rise is also at time 0, but it waits until the clock is
    // stepped.
    EXPECT_EQ(fx.pins.net(20).level(), c.initial);
    // Stops 1 us short of 3 ms. In the endless case the second pulse would end exactly there, so
    // the count is 1: a pulse is counted when it ends, not when it starts.
    fx.step_time(2999 * kMicrosecond);
    EXPECT_EQ(edges, c.edges);
    EXPECT_EQ(static_cast<PulsePart&>(*p).pulses(), c.pulses);
    EXPECT_TRUE(fx.report.errors().empty()) << fx.log.str();
  }
}

// ---- The board owns its parts ---------------------------------------------------

TEST(BoardPartsTest, AttachAndDetachInAnyOrderAndTeardownWithListenersOnBothSides) {
  // The process id keeps test processes running side by side from writing the same trace file.
  const std::string vcd_path = ::testing::TempDir() + "/parts_teardown_" + std::to_string(::getpid()) + ".vcd";
  std::optional<Connection> outliving;
  {
    Edges before_board;
    std::ostringstream log;
    auto board = std::make_unique<Board>(BoardOptions{true, &log});
    board->load(TEST_PROGRAMS_DIR "/fwlib.elf");
    auto vcd = std::make_unique<VcdWriter>(vcd_path, board->pins(), std::vector<int>{20, 9});
    Part& a = board->attach("pulse", {{"pin", "L4"}, {"high", "10us"}, {"low", "10us"}});
    Part& b = board->attach("pulse", {{"pin", "L0"}, {"high", "10us"}, {"low", "30us"}});
    Part& c = board->attach("pulse", {{"pin", "L5"}, {"high", "10us"}, {"low", "30us"}, {"name", "third"}});
    EXPECT_EQ(a.name(), "pulse");
    EXPECT_EQ(b.name(), "pulse#2");
    EXPECT_EQ(board->part("third"), &c);
    board->run_for(200 * kMicrosecond);
    // The board owns the part, so the reference b must not be used after this. The same goes for a
    // once it is detached below.
    board->detach(b);  // the middle one first
    EXPECT_EQ(board->parts().size(), 2u);
    board->run_for(100 * kMicrosecond);
    board->detach(a);
    Part& d = board->attach("pulse", {{"pin", "L4"}, {"high", "10us"}, {"low", "10us"}});
    EXPECT_EQ(d.name(), "pulse") << "the name is free again";
    board->run_for(100 * kMicrosecond);
    // This listener sits directly on the board's net and is held outside the block, so the
    // connection is still there when the board goes.
    outliving.emplace(board->net(20).on_edge([&](Time t, bool l) { before_board.emplace_back(t, l); }));
    board->run_for(100 * kMicrosecond);
    EXPECT_FALSE(before_board.empty());
    // The board goes while the trace still listens and parts still drive;
    // then the trace goes, after its nets.
    board.reset();
    vcd.reset();
  }
  // Destroying the board ended the connection from the net's side. Dropping the handle afterwards
  // must not reach for the net that is gone.
  EXPECT_FALSE(outliving->connected());
  outliving.reset();
}

TEST(BoardPartsTest, BoardResetRestartsItsPartsAndTheWiringCheckRefusesTwoPushPullDrivers) {
  std::ostringstream log;
  Board board(BoardOptions{true, &log});
  board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
  auto& p = board.attach_as<PulsePart>("pulse", {{"pin", "L4"}, {"high", "10us"}, {"low", "10us"}, {"count", "5"}});
  // Five pulses of 20 us each take 100 us, so the part has long finished and is resting when the
  // board is reset.
  board.run_for(500 * kMicrosecond);
  EXPECT_EQ(p.pulses(), 5u);
  board.reset();
  EXPECT_EQ(p.pulses(), 0u);
  // After the reset the pulses end at 10 and 30 us. A third starts at 40 us and is still high at
  // 45 us, so two are counted.
  board.run_for(45 * kMicrosecond);
  EXPECT_EQ(p.pulses(), 2u) << "counting again from time 0";

  try {
    // The pulse part was attached as L4 and this request says P0.20. The check has to compare the
    // nets, not the text of the pin.
    board.attach(parse_part_spec("pulse:pin=P0.20,high=1ms,low=1ms"));
    ADD_FAILURE() << "two push-pull drivers on P0.20 accepted";
  } catch (const WiringError& e) {
    EXPECT_STREQ(e.what(), "--part pulse: key 'pin': P0.20 (L4) is already driven push-pull by pulse");
  }
  // A refused part leaves nothing behind on the board.
  EXPECT_EQ(board.parts().size(), 1u);
  try {
    // L5 has no driver yet, so the name is the one thing left to refuse.
    board.attach("pulse", {{"pin", "L5"}, {"high", "1ms"}, {"low", "1ms"}, {"name", "pulse"}});
    ADD_FAILURE();
  } catch (const WiringError& e) {
    EXPECT_NE(std::string(e.what()).find("key 'name': 'pulse' is already the name"), std::string::npos) << e.what();
  }
  // attach_as throws logic_error when the kind does not build the requested type. This is a
  // mistake in the calling code, not in the wiring, hence the different exception.
  EXPECT_THROW(board.attach_as<VcdWriter>("pulse", {{"pin", "L5"}, {"high", "1ms"}, {"low", "1ms"}}), std::logic_error);
}

// The wiring check treats an analog source as the stiff driver it is: not
// beside a push-pull output on one net (either order), while several
// sources share a net (it takes their mean).
TEST(BoardPartsTest, AnAnalogSourceAndAPushPullDriverAreRefusedOnOneNet) {
  std::ostringstream log;
  Board board(BoardOptions{false, &log});
  board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
  board.attach("pulse", {{"pin", "L4"}, {"high", "1ms"}, {"low", "1ms"}});
  board.attach("analog", {{"pin", "L9"}, {"volts", "1"}, {"name", "pot"}});
  struct Case {
    std::string option;
    std::string message;
  } cases[] = {
      {"analog:pin=L4,volts=1", "--part analog: key 'pin': P0.20 (L4) is already driven push-pull by pulse"},
      {"pulse:pin=L9,high=1ms,low=1ms",
       "--part pulse: key 'pin': P0.7 (L9) is already driven by the analog source pot"},
  };
  for (const Case& c : cases) {
    try {
      board.attach(parse_part_spec(c.option));
      ADD_FAILURE() << "accepted " << c.option;
    } catch (const WiringError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(board.parts().size(), 2u);
  board.attach("analog", {{"pin", "L9"}, {"volts", "2"}});
  // The two sources of 1 V and 2 V on P0.7 settle at their mean, 1.5 V.
  EXPECT_DOUBLE_EQ(board.net(7).volts(), 1.5);
  // A part gone no longer counts.
  board.detach(*board.part("pulse"));
  board.attach(parse_part_spec("analog:pin=L4,volts=1"));
  EXPECT_EQ(board.parts().size(), 3u);
}

// Thousands of parts of one kind, all on one net: each gets the next free
// name, a name freed or taken by hand is respected, and every part still
// sees the others drive (the counts the net keeps).
TEST(BoardPartsTest, ThousandsOfPartsOnOneNetGetDistinctNames) {
  std::ostringstream log;
  Board board(BoardOptions{false, &log});
  board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
  constexpr int kParts = 3000;
  // Attached first, so it takes index 0 and the automatically named parts start at index 1.
  board.attach("rc", {{"pin", "L9"}, {"r", "10k"}, {"c", "10n"}, {"name", "rc#3"}});
  for (int i = 0; i < kParts; ++i) board.attach("rc", {{"pin", "L9"}, {"r", "10k"}, {"c", "10n"}});
  ASSERT_EQ(board.parts().size(), static_cast<std::size_t>(kParts + 1));
  EXPECT_EQ(board.parts()[1]->name(), "rc");
  EXPECT_EQ(board.parts()[2]->name(), "rc#2");
  EXPECT_EQ(board.parts()[3]->name(), "rc#4") << "rc#3 was taken by hand";
  // The first two automatic names are rc and rc#2. From the third on the number is one ahead
  // because rc#3 is skipped, so part 3000 becomes rc#3001.
  EXPECT_EQ(board.parts().back()->name(), "rc#" + std::to_string(kParts + 1));
  board.detach(*board.part("rc#2"));
  EXPECT_EQ(board.part("rc#2"), nullptr);
  // A name freed by detach can be claimed by hand, even though automatic naming has long moved
  // past it.
  board.attach("rc", {{"pin", "L9"}, {"r", "10k"}, {"c", "10n"}, {"name", "rc#2"}});
  EXPECT_NE(board.part("rc#2"), nullptr);
  // Every rc drives as a source, so each sees others driving.
  std::set<std::string> names;
  // The set drops repeats, so equal sizes mean that no two parts share a name.
  for (const auto& p : board.parts()) names.insert(p->name());
  EXPECT_EQ(names.size(), board.parts().size());
  EXPECT_TRUE(board.net(7).driven());
}

TEST(BoardFactsTest, LogicalPinsMatchTheFirmwaresMap) {
  std::ostringstream log;
  Board board(BoardOptions{true, &log});
  board.load(TEST_PROGRAMS_DIR "/fwlib.elf");
  const std::uint32_t map = board.symbol("gpioPinMap");
  // The firmware's table holds one 32-bit word per logical pin, hence the step of 4 bytes. Each
  // word is a mask with a single bit: the entry for L4 is 1 << 20.
  for (int n = 0; n < chip::kLogicalPinCount; ++n)
    EXPECT_EQ(board.read32(map + 4 * static_cast<std::uint32_t>(n)), 1u << chip::logical_pin(n)) << "L" << n;
  // A label adds the logical pin in brackets if there is one, otherwise the pin's function, and
  // stays bare if it has neither.
  EXPECT_EQ(chip::pin_label(20), "P0.20 (L4)");
  EXPECT_EQ(chip::pin_label(1), "P0.1 (RXD0)");
  EXPECT_EQ(chip::pin_label(2), "P0.2");
}

TEST(BoardFactsTest, BlocksDoNotOverlapAndHaveDistinctInterruptLines) {
  const auto& blocks = chip::kBlocks;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Starting at i + 1 compares each pair once and keeps a block from being compared with itself.
    for (std::size_t j = i + 1; j < blocks.size(); ++j) {
      const auto& a = blocks[i];
      const auto& b = blocks[j];
      // The ranges are half open, so a block may start exactly where another ends.
      EXPECT_TRUE(a.base + a.size <= b.base || b.base + b.size <= a.base) << a.name << " overlaps " << b.name;
      // Several blocks may have no interrupt line, so that marker must not count as a shared line.
      if (a.vic_line != chip::kNoLine) {
        EXPECT_NE(a.vic_line, b.vic_line) << a.name << " and " << b.name;
      }
    }
    // Each block starts at a multiple of its own size, so the offset of a register is simply its
    // address modulo that size.
    EXPECT_EQ(blocks[i].base % blocks[i].size, 0u) << blocks[i].name;
    EXPECT_LT(blocks[i].vic_line, 32) << blocks[i].name;
  }
  EXPECT_EQ(vic_source::kUart0, 6u);  // the line the firmware's handlers are set up for
  EXPECT_EQ(Uart0::kBase, chip::kUart0.base);
}

}  // namespace
}  // namespace sim
