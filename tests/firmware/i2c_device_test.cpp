// The I2C commands against simulated devices on one bus: a 24C02-like
// EEPROM (page writes, acknowledge polling, sequential reads, contents kept
// across a program restart and across runs through file=) and an LM75-like
// thermometer read through the repeated start of I2CIN; every edge case of
// I2CIN's command bytes; the devices' clock timing checks against
// I2Cdelay; each transaction also decoded by sigrok-cli's i2c decoder.
#include <array>
#include <filesystem>
#include <fstream>

#include "bus_fixture.h"
#include "parts/i2c_eeprom.h"
#include "parts/i2c_sensor.h"
#include "sigrok.h"

namespace fwtest {
namespace {

constexpr int kSda = 8;  // P0.6
constexpr int kScl = 9;  // P0.7
constexpr int kAbsent = -1;
constexpr std::uint8_t kEepromWrite = 0xA0;  // 0x50 << 1
constexpr std::uint8_t kEepromRead = 0xA1;
constexpr std::uint8_t kSensorWrite = 0x90;  // 0x48 << 1
constexpr std::uint8_t kSensorRead = 0x91;
// The smallest I2Cdelay whose bus timing (clock, start, repeated start,
// stop, bus free time) meets each speed class at 60 MHz, with the default
// 4.7 kOhm pull-up and 50 pF (measured below; docs/parts.md gives them).
constexpr int kDelayFor400kHz = 3;
constexpr int kDelayFor100kHz = 19;
constexpr Time kWriteCycle = 5 * kMillisecond;

std::string temp_file(const std::string& tag) {
  return ::testing::TempDir() + "i2c_eeprom_" + std::to_string(::getpid()) + "_" + tag + ".bin";
}

class I2cDeviceTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    sda_log = &record(port_pin(kSda));
    scl_log = &record(port_pin(kScl));
    set_delay(kDelayFor400kHz);
  }
  void set_delay(int n) { board.write8(sym("I2Cdelay"), static_cast<std::uint8_t>(n)); }
  sim::I2cEepromPart& eeprom(const sim::PartValues& extra = {}) {
    sim::PartValues v{{"sda", "L8"}, {"scl", "L9"}};
    v.insert(v.end(), extra.begin(), extra.end());
    return board.attach_as<sim::I2cEepromPart>("i2c-eeprom", v);
  }
  sim::I2cSensorPart& sensor(const std::string& temp) {
    return board.attach_as<sim::I2cSensorPart>("i2c-sensor", {{"sda", "L8"}, {"scl", "L9"}, {"temp", temp}});
  }
  // I2COUT of `bytes` to the device at `wire_addr`.
  TimedCall out(std::uint8_t wire_addr, const std::vector<std::uint8_t>& bytes) {
    write_bytes(kListAddr, bytes);
    return timed_call("I2COUT", {u(kSda), u(kScl), wire_addr, u(static_cast<int>(bytes.size())), kListAddr});
  }
  // I2CIN into the buffer (cleared to kUntouched first); returns the call.
  TimedCall in(std::uint8_t wire_addr, std::array<int, 5> opt, int count) {
    write_bytes(kBufAddr, std::vector<std::uint8_t>(16, kUntouched));
    return timed_call("I2CIN", {u(kSda), u(kScl), wire_addr, u(opt[0]), u(opt[1]), u(opt[2]), u(opt[3]), u(opt[4]),
                                u(count), kBufAddr});
  }
  std::vector<std::uint8_t> buf(std::size_t n) { return read_bytes(kBufAddr, n); }
  // Polls with I2COUT of no byte until the device acknowledges its address.
  unsigned poll_until_acknowledged(Time limit = 20 * kMillisecond) {
    unsigned polls = 0;
    const Time end = board.now() + limit;
    while (out(kEepromWrite, {}).result == 0) {
      ++polls;
      if (board.now() > end) {
        ADD_FAILURE() << "never acknowledged";
        break;
      }
    }
    return polls;
  }
  std::vector<I2cEvent> events(const TimedCall& c) const { return decode_i2c(*sda_log, *scl_log, c.start, c.end); }
  void expect_clean() { EXPECT_TRUE(board.reporter().errors().empty()) << log.str(); }

  EdgeLog* sda_log = nullptr;
  EdgeLog* scl_log = nullptr;
};

// A page written and read back: the wire carries exactly the bytes and
// acknowledges the commands make; the write cycle ends 5 ms after the stop.
TEST_F(I2cDeviceTest, PageWriteAcknowledgePollingAndReadBack) {
  sim::I2cEepromPart& ee = eeprom();
  const std::vector<std::uint8_t> page = {0x10, 'S', 'e', 't', 't', 'i', 'n', 'g', '!'};
  const TimedCall w = out(kEepromWrite, page);
  EXPECT_EQ(w.result, 1u);
  std::vector<I2cEvent> wire{i2c_start_event(), i2c_byte(kEepromWrite, true)};
  for (std::uint8_t b : page) wire.push_back(i2c_byte(b, true));
  wire.push_back(i2c_stop_event());
  EXPECT_EQ(events(w), wire) << to_string(events(w));

  // Acknowledge polling: no acknowledge until the write cycle is over.
  const Time stop = sda_log->edges().back().t;
  EXPECT_TRUE(ee.busy());
  const unsigned polls = poll_until_acknowledged();
  EXPECT_GT(polls, 10u);
  EXPECT_GE(board.now(), stop + kWriteCycle);
  EXPECT_LT(board.now(), stop + kWriteCycle + 200 * kMicrosecond);
  EXPECT_EQ(ee.figures()[3].value, sim::Figure::Value(std::int64_t{polls})) << "addresses refused";

  const TimedCall r = in(kEepromWrite, {0x10, kAbsent, kAbsent, kAbsent, kAbsent}, 8);
  EXPECT_EQ(buf(9), (std::vector<std::uint8_t>{'S', 'e', 't', 't', 'i', 'n', 'g', '!', kUntouched}));
  wire = {i2c_start_event(), i2c_byte(kEepromWrite, true), i2c_byte(0x10, true), i2c_start_event(),
          i2c_byte(kEepromRead, true)};
  for (int i = 0; i < 8; ++i) wire.push_back(i2c_byte(page[1 + i], i < 7));
  wire.push_back(i2c_stop_event());
  EXPECT_EQ(events(r), wire) << to_string(events(r));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ee.memory()[0x10 + i], page[1 + i]);
  EXPECT_EQ(ee.memory()[0x0F], 0xFF) << "a blank device";
  expect_clean();
}

// A write wraps within its 8-byte page; a sequential read wraps from the
// last byte to the first; a current-address read goes on from the pointer.
TEST_F(I2cDeviceTest, PageWrapAndSequentialReadWrap) {
  sim::I2cEepromPart& ee = eeprom();
  ASSERT_EQ(out(kEepromWrite, {0x0E, 1, 2, 3, 4}).result, 1u);  // 0x0E, 0x0F, then 0x08, 0x09
  poll_until_acknowledged();
  EXPECT_EQ(ee.memory()[0x0E], 1);
  EXPECT_EQ(ee.memory()[0x0F], 2);
  EXPECT_EQ(ee.memory()[0x08], 3);
  EXPECT_EQ(ee.memory()[0x09], 4);
  EXPECT_EQ(ee.memory()[0x10], 0xFF) << "the next page is untouched";

  ASSERT_EQ(out(kEepromWrite, {0xFE, 0xAA, 0xBB}).result, 1u);
  poll_until_acknowledged();
  in(kEepromWrite, {0xFE, kAbsent, kAbsent, kAbsent, kAbsent}, 3);
  EXPECT_EQ(buf(3), (std::vector<std::uint8_t>{0xAA, 0xBB, 0xFF}));  // 0xFE, 0xFF, 0x00
  // Current-address read (no command byte): from 0x01 on.
  in(kEepromRead, {kAbsent, 3, 3, 3, 3}, 1);
  EXPECT_EQ(buf(1)[0], ee.memory()[0x01]);
  EXPECT_EQ(ee.pointer(), 0x02);
  expect_clean();
}

// Every I2CIN edge case: the bytes and acknowledges on the wire, and what
// it stores.
TEST_F(I2cDeviceTest, I2cinCommandBytes) {
  sim::I2cEepromPart& ee = eeprom();
  std::vector<std::uint8_t> pattern;
  for (int i = 0; i < 8; ++i) pattern.push_back(static_cast<std::uint8_t>(0x40 + i));
  for (std::uint8_t page : {0x00, 0xF8}) {
    std::vector<std::uint8_t> w{page};
    w.insert(w.end(), pattern.begin(), pattern.end());
    ASSERT_EQ(out(kEepromWrite, w).result, 1u);
    poll_until_acknowledged();
  }
  auto S = i2c_start_event;
  auto P = i2c_stop_event;
  auto B = i2c_byte;
  struct Case {
    const char* what;
    std::uint8_t addr;
    std::array<int, 5> opt;
    int count;
    std::vector<I2cEvent> wire;
    std::vector<std::uint8_t> stored;
  };
  const std::vector<Case> cases = {
      {"one command byte, two bytes read",
       kEepromWrite,
       {0, kAbsent, kAbsent, kAbsent, kAbsent},
       2,
       {S(), B(0xA0, true), B(0x00, true), S(), B(0xA1, true), B(0x40, true), B(0x41, false), P()},
       {0x40, 0x41}},
      // -1 in opt2 does not end the command bytes: 0x05 and 0x07 go out (the
      // EEPROM takes 0x07 as a data byte, dropped by the repeated start).
      {"a gap of -1",
       kEepromWrite,
       {5, kAbsent, 7, kAbsent, kAbsent},
       1,
       {S(), B(0xA0, true), B(0x05, true), B(0x07, true), S(), B(0xA1, true), B(0x46, false), P()},
       {0x46}},
      {"no command byte, no repeated start",
       kEepromRead,
       {kAbsent, 3, 3, 3, 3},
       1,
       {S(), B(0xA1, true), B(0x47, false), P()},
       {0x47}},
      {"-2 is sent as 0xFE",
       kEepromWrite,
       {-2, kAbsent, kAbsent, kAbsent, kAbsent},
       1,
       {S(), B(0xA0, true), B(0xFE, true), S(), B(0xA1, true), B(0x46, false), P()},
       {0x46}},
      {"count 0 reads one byte",
       kEepromWrite,
       {0xF8, kAbsent, kAbsent, kAbsent, kAbsent},
       0,
       {S(), B(0xA0, true), B(0xF8, true), S(), B(0xA1, true), B(0x40, false), P()},
       {0x40}},
      {"absent address", 0xA6, {0, kAbsent, kAbsent, kAbsent, kAbsent}, 2, {S(), B(0xA6, false), P()}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TimedCall r = in(c.addr, c.opt, c.count);
    const auto wire = events(r);
    EXPECT_EQ(wire, c.wire) << to_string(wire);
    std::vector<std::uint8_t> expected = c.stored;
    expected.push_back(kUntouched);
    EXPECT_EQ(buf(expected.size()), expected);
  }
  EXPECT_EQ(ee.memory()[0x05], 0x45) << "the byte after the gap was not written";
  expect_clean();
}

// While the write cycle runs the device does not acknowledge: I2CIN leaves
// the list as it was, I2COUT returns 0 after the address byte.
TEST_F(I2cDeviceTest, BusyDeviceLeavesTheListUntouched) {
  eeprom();
  ASSERT_EQ(out(kEepromWrite, {0x20, 0x11}).result, 1u);
  const TimedCall r = in(kEepromWrite, {0x20, kAbsent, kAbsent, kAbsent, kAbsent}, 4);
  EXPECT_EQ(events(r), (std::vector<I2cEvent>{i2c_start_event(), i2c_byte(kEepromWrite, false), i2c_stop_event()}));
  EXPECT_EQ(buf(4), std::vector<std::uint8_t>(4, kUntouched));
  const TimedCall o = out(kEepromWrite, {0x20, 0x22});
  EXPECT_EQ(o.result, 0u);
  EXPECT_EQ(events(o), (std::vector<I2cEvent>{i2c_start_event(), i2c_byte(kEepromWrite, false), i2c_stop_event()}));
  expect_clean();
}

// The thermometer: its pointer set by the command byte, read after the
// repeated start; the temperature follows the part's setting.
TEST_F(I2cDeviceTest, SensorThroughTheRepeatedStart) {
  eeprom();
  sim::I2cSensorPart& lm75 = sensor("23.5");
  struct Case {
    double temp;
    std::uint8_t msb, lsb;
  };
  for (const Case c : {Case{23.5, 0x17, 0x80}, Case{25.0, 0x19, 0x00}, Case{-0.5, 0xFF, 0x80}, Case{-25.0, 0xE7, 0x00},
                       Case{125.0, 0x7D, 0x00}, Case{150.0, 0x7D, 0x00}, Case{0.26, 0x00, 0x00}}) {
    SCOPED_TRACE(c.temp);
    lm75.set_temperature(c.temp);
    const TimedCall r = in(kSensorWrite, {0, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
    EXPECT_EQ(buf(2), (std::vector<std::uint8_t>{c.msb, c.lsb}));
    EXPECT_EQ(events(r), (std::vector<I2cEvent>{i2c_start_event(), i2c_byte(kSensorWrite, true), i2c_byte(0, true),
                                                i2c_start_event(), i2c_byte(kSensorRead, true), i2c_byte(c.msb, true),
                                                i2c_byte(c.lsb, false), i2c_stop_event()}));
  }
  // Limits and configuration: defaults, then written and read back.
  in(kSensorWrite, {3, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
  EXPECT_EQ(buf(2), (std::vector<std::uint8_t>{0x50, 0x00})) << "TOS 80";
  in(kSensorWrite, {2, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
  EXPECT_EQ(buf(2), (std::vector<std::uint8_t>{0x4B, 0x00})) << "THYST 75";
  ASSERT_EQ(out(kSensorWrite, {3, 0x5A, 0x80}).result, 1u);
  in(kSensorWrite, {3, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
  EXPECT_EQ(buf(2), (std::vector<std::uint8_t>{0x5A, 0x80})) << "TOS 90.5";
  lm75.set_temperature(25.0);
  ASSERT_EQ(out(kSensorWrite, {1, 0x01}).result, 1u);  // shut down: the reading freezes
  lm75.set_temperature(30.0);
  in(kSensorWrite, {0, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
  EXPECT_EQ(buf(2), (std::vector<std::uint8_t>{0x19, 0x00}));
  // The pointer stays: a plain read gives the temperature again.
  in(kSensorRead, {kAbsent, 0, 0, 0, 0}, 2);
  EXPECT_EQ(buf(2), (std::vector<std::uint8_t>{0x19, 0x00}));
  expect_clean();
}

// The thermometer has pointers 0 to 3 only: a pointer byte with any of bits
// 7:2 set is a protocol violation (counted, named in the summary, an error
// under strict reporting); pointers 0 to 3 are clean.
TEST_F(I2cDeviceTest, SensorPointerBits7To2AreAViolation) {
  struct Case {
    int pointer;
    bool violation;
  };
  for (const Case c : {Case{0, false}, Case{3, false}, Case{0xFC, true}, Case{0x04, true}, Case{0x80, true}}) {
    SCOPED_TRACE(c.pointer);
    board.reporter().set_strict(false);
    sim::I2cSensorPart& lm75 = sensor("23.5");
    in(kSensorWrite, {c.pointer, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
    EXPECT_EQ(lm75.checks().count("pointer bits 7:2"), c.violation ? 1u : 0u);
    EXPECT_EQ(lm75.checks().total(), c.violation ? 1u : 0u);
    bool named = false;
    for (const sim::Figure& f : lm75.figures())
      if (f.name == "protocol violations") named = f.value == sim::Figure::Value(std::int64_t{1});
    EXPECT_EQ(named, c.violation);
    board.detach(lm75);
  }
  board.reporter().set_strict(true);
  sensor("23.5");
  EXPECT_THROW(in(kSensorWrite, {0xFC, kAbsent, kAbsent, kAbsent, kAbsent}, 2), sim::CallError);
  EXPECT_NE(log.str().find("pointer byte 0xFC has bits 7:2 set"), std::string::npos) << log.str();
}

// Stored data survive a restart of the program (the board's reset runs the
// image again; the EEPROM keeps its contents).
TEST_F(I2cDeviceTest, ContentsSurviveAProgramRestart) {
  sim::I2cEepromPart& ee = eeprom();
  ASSERT_EQ(out(kEepromWrite, {0x30, 0xC0, 0xFF, 0xEE}).result, 1u);
  poll_until_acknowledged();
  boot(kFwlibElf);
  set_delay(kDelayFor400kHz);
  in(kEepromWrite, {0x30, kAbsent, kAbsent, kAbsent, kAbsent}, 3);
  EXPECT_EQ(buf(3), (std::vector<std::uint8_t>{0xC0, 0xFF, 0xEE}));
  EXPECT_EQ(ee.memory()[0x31], 0xFF);
  expect_clean();
}

// file=: a missing file is a blank device; what a run stores is in the file
// when the run's outputs are committed, and the next board finds it.
TEST_F(I2cDeviceTest, ContentsSurviveAcrossRunsThroughTheFile) {
  const std::string path = temp_file("runs");
  std::filesystem::remove(path);
  {
    sim::I2cEepromPart& ee = eeprom({{"file", path}});
    EXPECT_EQ(ee.memory()[0], 0xFF);
    ASSERT_EQ(out(kEepromWrite, {0x00, 42, 43}).result, 1u);
    poll_until_acknowledged();
    EXPECT_FALSE(std::filesystem::exists(path)) << "only a successful run writes the file";
    board.outputs().commit();
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), sim::I2cEepromPart::kSize);

  std::ostringstream log2;
  sim::Board second{sim::BoardOptions{true, &log2}};
  auto& ee2 = second.attach_as<sim::I2cEepromPart>("i2c-eeprom", {{"sda", "L8"}, {"scl", "L9"}, {"file", path}});
  EXPECT_EQ(ee2.memory()[0], 42);
  EXPECT_EQ(ee2.memory()[1], 43);
  EXPECT_EQ(ee2.memory()[2], 0xFF);

  // A file of another size is refused with a message naming the key.
  std::ofstream(path, std::ios::trunc) << "short";
  try {
    second.attach("i2c-eeprom", {{"sda", "L10"}, {"scl", "L11"}, {"file", path}});
    ADD_FAILURE() << "a 5-byte image was taken";
  } catch (const sim::WiringError& e) {
    EXPECT_NE(std::string(e.what()).find("key 'file'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("5 bytes"), std::string::npos) << e.what();
  }
  std::filesystem::remove(path);
}

// Wiring errors name the key.
TEST_F(I2cDeviceTest, AddressOutsideTheDevicesRange) {
  for (const auto& [kind, addr] : {std::pair{"i2c-eeprom", "0x48"}, std::pair{"i2c-sensor", "0x50"}}) {
    try {
      board.attach(kind, {{"sda", "L8"}, {"scl", "L9"}, {"addr", addr}});
      ADD_FAILURE() << kind << " took address " << addr;
    } catch (const sim::WiringError& e) {
      EXPECT_NE(std::string(e.what()).find("key 'addr'"), std::string::npos) << e.what();
    }
  }
}

// The timing each speed class demands, against I2Cdelay: the smallest
// delay with no violation, and less (counted with its first time, an error
// under strict reporting, which stops the run). The start and the repeated
// start take their stalls as the clock does: a 100 kHz device is clean at
// the delay its clock needs.
TEST_F(I2cDeviceTest, DelayNeededPerSpeedClass) {
  struct Case {
    const char* khz;
    int delay;
    const char* first_check;  // nullptr: clean
  };
  for (const Case c :
       {Case{"400", kDelayFor400kHz, nullptr}, Case{"400", kDelayFor400kHz - 1, "tLOW"}, Case{"400", 0, "tHIGH"},
        Case{"100", kDelayFor100kHz, nullptr}, Case{"100", kDelayFor100kHz - 1, "tLOW"}, Case{"100", 0, "tHD;STA"}}) {
    SCOPED_TRACE(std::string(c.khz) + " kHz, I2Cdelay " + std::to_string(c.delay));
    board.reporter().set_strict(false);
    sim::I2cEepromPart& ee = eeprom({{"khz", c.khz}});
    set_delay(c.delay);
    // A write, the polls of its write cycle, and a read: every kind of clock
    // and condition.
    const TimedCall w = out(kEepromWrite, {0x40, 1, 2});
    board.run_for(2 * kWriteCycle);
    const TimedCall r = in(kEepromWrite, {0x40, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
    if (c.first_check == nullptr) {
      EXPECT_EQ(w.result, 1u);
      EXPECT_EQ(buf(2), (std::vector<std::uint8_t>{1, 2}));
      EXPECT_EQ(ee.checks().total(), 0u) << log.str();
    } else {
      ASSERT_FALSE(ee.checks().entries().empty());
      const auto& first = ee.checks().entries().front();
      EXPECT_EQ(first.check, c.first_check);
      EXPECT_LE(first.first, r.end);
      EXPECT_NE(log.str().find(std::string("i2c-eeprom: ") + c.first_check + " not met"), std::string::npos)
          << log.str();
    }
    board.detach(ee);
  }
  // Under strict reporting the first violation is an error and stops the call.
  board.reporter().set_strict(true);
  eeprom();
  set_delay(0);
  EXPECT_THROW(out(kEepromWrite, {0x40, 1}), sim::CallError);
  EXPECT_FALSE(board.reporter().errors().empty());
}

// The conditions of I2COUT and I2CIN measured on the wire at the delay a
// 100 kHz device needs, against the standard-mode figures: start hold
// (SDA falls to SCL falls) 4.0 us, repeated-start set-up (SCL rises to SDA
// falls) 4.7 us, stop set-up (SCL rises to SDA rises) 4.0 us, bus free
// time (stop to the next start) 4.7 us.
TEST_F(I2cDeviceTest, ConditionsMeetStandardModeOnTheWire) {
  eeprom({{"khz", "100"}});
  set_delay(kDelayFor100kHz);
  const Time from = board.now();
  ASSERT_EQ(out(kEepromWrite, {0x10}).result, 1u);
  in(kEepromWrite, {0x10, kAbsent, kAbsent, kAbsent, kAbsent}, 1);
  unsigned starts = 0, repeated = 0, stops = 0, frees = 0;
  bool sda = sda_log->level_at(from), scl = scl_log->level_at(from), on_bus = false, stopped = false;
  Time scl_rise = 0, stop_at = 0, start_at = 0;
  bool hold_open = false;
  for (const NetEdge& e : merge({scl_log, sda_log}, from, board.now())) {
    if (e.line == 0) {
      scl = e.level;
      if (scl) scl_rise = e.t;
      if (!scl && hold_open) {
        EXPECT_GE(e.t - start_at, 4000 * kNanosecond) << "tHD;STA at " << e.t;
        hold_open = false;
      }
      continue;
    }
    sda = e.level;
    if (!scl) continue;
    if (!sda) {
      if (on_bus) {
        EXPECT_GE(e.t - scl_rise, 4700 * kNanosecond) << "tSU;STA at " << e.t;
        ++repeated;
      } else if (stopped) {
        EXPECT_GE(e.t - stop_at, 4700 * kNanosecond) << "tBUF at " << e.t;
        ++frees;
      }
      ++starts;
      on_bus = hold_open = true;
      start_at = e.t;
    } else {
      EXPECT_GE(e.t - scl_rise, 4000 * kNanosecond) << "tSU;STO at " << e.t;
      ++stops;
      on_bus = false;
      stopped = true;
      stop_at = e.t;
    }
  }
  EXPECT_EQ(starts, 3u);
  EXPECT_EQ(repeated, 1u);
  EXPECT_EQ(stops, 2u);
  EXPECT_EQ(frees, 1u);
  expect_clean();
}

// sigrok-cli's i2c decoder reads the same transactions from the VCD: bytes,
// addresses and acknowledges as our own decoder sees them.
TEST_F(I2cDeviceTest, SigrokDecodesTheSameTransactions) {
  REQUIRE_PROGRAM("sigrok-cli");
  eeprom();
  sensor("21.5");
  VcdCapture vcd(board, {port_pin(kSda), port_pin(kScl)}, {"SDA", "SCL"}, "i2c");
  const Time from = board.now();
  out(kEepromWrite, {0x50, 0xDE, 0xAD});
  poll_until_acknowledged();
  in(kEepromWrite, {0x50, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
  in(kSensorWrite, {0, kAbsent, kAbsent, kAbsent, kAbsent}, 2);
  out(0xAE, {1});  // nobody there
  const std::vector<I2cEvent> ours = decode_i2c(*sda_log, *scl_log, from, board.now());
  board.run_for(10 * kMicrosecond);
  std::string raw;
  // 10 ns samples: the shortest phase of the bus is some 100 ns.
  const auto lines = sigrok_annotations(vcd.finish(), "i2c:scl=SCL:sda=SDA", kSigrokI2cAnnotations, 10, &raw);
  const std::vector<I2cEvent> theirs = sigrok_i2c_events(lines);
  EXPECT_EQ(theirs, ours) << "sigrok: " << to_string(theirs) << "\nours:   " << to_string(ours) << "\n" << raw;
  EXPECT_GT(ours.size(), 40u);
}

}  // namespace
}  // namespace fwtest
