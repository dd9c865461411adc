// The 1-Wire commands against simulated DS18B20s: presence, READ ROM with
// a correct CRC, CONVERT T and READ SCRATCHPAD giving the temperature set
// on the part, two devices on one pin addressed by MATCH ROM, the library's
// slot timing inside the device's windows, and the transactions decoded by
// sigrok-cli's onewire_link and onewire_network decoders.
#include <array>
#include <cmath>

#include "bus_fixture.h"
#include "parts/ds18b20.h"
#include "sigrok.h"

namespace fwtest {
namespace {

constexpr int kPin = 5;  // P0.29
constexpr int kNone = -1;
constexpr int kReadRom = 0x33, kMatchRom = 0x55, kSkipRom = 0xCC, kConvertT = 0x44, kReadScratchpad = 0xBE,
              kWriteScratchpad = 0x4E, kReadPower = 0xB4;
constexpr Time kConversion = 750 * kMillisecond;

// Maxim's CRC-8, written from the polynomial x^8 + x^5 + x^4 + 1.
std::uint8_t crc8(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes)
    for (int i = 0; i < 8; ++i) {
      const bool mix = (crc ^ (b >> i)) & 1;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (mix) crc ^= 0x8C;
    }
  return crc;
}

class OneWireDeviceTest : public FirmwareTest {
 protected:
  sim::Ds18b20Part& sensor(const std::string& serial, const std::string& temp) {
    return board.attach_as<sim::Ds18b20Part>("ds18b20", {{"pin", "L5"}, {"serial", serial}, {"temp", temp}});
  }
  // OWIN with up to six command bytes (the rest -1) reading `count` bytes.
  std::vector<std::uint8_t> owin(std::vector<int> commands, int count) {
    commands.resize(6, kNone);
    write_bytes(kBufAddr, std::vector<std::uint8_t>(static_cast<std::size_t>(count) + 1, kUntouched));
    std::vector<std::uint32_t> args{u(kPin)};
    for (int c : commands) args.push_back(u(c));
    args.push_back(u(count));
    args.push_back(kBufAddr);
    call("OWIN", args);
    const auto b = read_bytes(kBufAddr, static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(b.back(), kUntouched);
    return {b.begin(), b.end() - 1};
  }
  std::uint32_t owout(const std::vector<std::uint8_t>& bytes) {
    write_bytes(kListAddr, bytes);
    return call("OWOUT", {u(kPin), u(static_cast<int>(bytes.size())), kListAddr});
  }
  void expect_clean() { EXPECT_TRUE(board.reporter().errors().empty()) << log.str(); }
};

TEST_F(OneWireDeviceTest, PresenceAndReadRom) {
  EXPECT_EQ(call("ow_reset", {pin_mask(kPin)}), 0u) << "nobody on the bus";
  sim::Ds18b20Part& d = sensor("0x0000A1B2C3D4", "25");
  EXPECT_EQ(call("ow_reset", {pin_mask(kPin)}), 1u);
  EXPECT_EQ(owout({}), 1u);
  const auto rom = owin({kReadRom}, 8);
  EXPECT_EQ(rom, (std::vector<std::uint8_t>{0x28, 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, rom[7]}));
  EXPECT_EQ(crc8({rom.begin(), rom.begin() + 7}), rom[7]);
  EXPECT_EQ(crc8(rom), 0) << "the CRC over all eight bytes is 0";
  EXPECT_EQ(std::vector<std::uint8_t>(d.rom().begin(), d.rom().end()), rom);
  EXPECT_EQ(d.checks().total(), 0u) << "the library's slots are inside the device's windows";
  expect_clean();
}

// The scratchpad at power-on (85 degrees); CONVERT T with read slots after
// it in the same transaction (0 while converting); the new temperature in
// the scratchpad once the conversion time is over, and not before; WRITE
// SCRATCHPAD's resolution with its shorter conversion. (Every OWIN begins
// with a reset, so a program waits out the conversion rather than polling
// read slots across transactions.)
TEST_F(OneWireDeviceTest, ConvertAndReadScratchpad) {
  sim::Ds18b20Part& d = sensor("1", "21.0625");
  EXPECT_EQ(owin({kSkipRom, kReadScratchpad}, 9),
            (std::vector<std::uint8_t>{0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0x1C}));
  struct Case {
    double temp;
    std::uint8_t config;
    std::uint16_t raw;
    Time conversion;
  };
  std::uint16_t before = 0x0550;
  for (const Case c : {Case{21.0625, 0x7F, 0x0151, kConversion}, Case{-10.125, 0x7F, 0xFF5E, kConversion},
                       Case{25.0625, 0x1F, 0x0190, kConversion / 8}, Case{125.0, 0x5F, 0x07D0, kConversion / 2},
                       Case{-55.0, 0x3F, 0xFC90, kConversion / 4}}) {
    SCOPED_TRACE(c.temp);
    d.set_temperature(c.temp);
    owout({kSkipRom, kWriteScratchpad, 0x20, 0x10, c.config});
    const Time t0 = board.now();
    EXPECT_EQ(owin({kSkipRom, kConvertT}, 2), (std::vector<std::uint8_t>{0x00, 0x00})) << "converting";
    const Time started = t0 + 1000 * kMicrosecond + 16 * 100 * kMicrosecond;  // the reset and two bytes
    board.run_until(started + c.conversion - 4 * kMillisecond);
    auto sp = owin({kSkipRom, kReadScratchpad}, 9);
    EXPECT_EQ(sp[0] | sp[1] << 8, before) << "not done yet";
    board.run_until(started + c.conversion + kMillisecond);
    sp = owin({kSkipRom, kReadScratchpad}, 9);
    EXPECT_EQ(sp[0] | sp[1] << 8, c.raw);
    EXPECT_EQ(sp[2], 0x20);
    EXPECT_EQ(sp[3], 0x10);
    EXPECT_EQ(sp[4], c.config);
    EXPECT_EQ(crc8({sp.begin(), sp.begin() + 8}), sp[8]);
    EXPECT_EQ(owin({kSkipRom, kConvertT}, 1)[0], 0x00) << "converting again";
    board.run_for(kConversion);
    EXPECT_EQ(owin({}, 1)[0], 0xFF) << "after a reset the device waits for a ROM command";
    before = c.raw;
  }
  EXPECT_EQ(owin({kSkipRom, kReadPower}, 1)[0], 0xFF) << "externally powered";
  EXPECT_EQ(d.checks().total(), 0u);
  expect_clean();
}

// Two devices on one pin: both answer the reset; MATCH ROM through OWOUT
// selects one of them for a command that only writes (WRITE SCRATCHPAD,
// CONVERT T); with both answering, the bytes read are the wired-AND of
// theirs, as on a real bus. (OWIN's six command bytes cannot hold MATCH
// ROM, the eight bytes of a code and a function command, so a read from one
// of several devices is beyond the library's commands.)
TEST_F(OneWireDeviceTest, TwoDevicesAddressedByMatchRom) {
  sim::Ds18b20Part& a = sensor("0x000000000011", "19.5");
  sim::Ds18b20Part& b = sensor("0x0000000000A2", "-3.25");
  EXPECT_EQ(owout({}), 1u);
  auto select = [](const sim::Ds18b20Part& d) {
    std::vector<std::uint8_t> cmd{kMatchRom};
    cmd.insert(cmd.end(), d.rom().begin(), d.rom().end());
    return cmd;
  };
  for (auto [d, th] : {std::pair{&a, 0x11}, std::pair{&b, 0x22}}) {
    auto cmd = select(*d);
    cmd.insert(cmd.end(), {kWriteScratchpad, static_cast<std::uint8_t>(th), 0x05, 0x7F});
    EXPECT_EQ(owout(cmd), 1u);
  }
  EXPECT_EQ(a.scratchpad()[2], 0x11);
  EXPECT_EQ(b.scratchpad()[2], 0x22);
  EXPECT_EQ(a.scratchpad()[3], 0x05);

  // CONVERT T for the first one only.
  auto cmd = select(a);
  cmd.push_back(kConvertT);
  owout(cmd);
  board.run_for(kConversion + kMillisecond);
  EXPECT_EQ(a.scratchpad()[0] | a.scratchpad()[1] << 8, 0x0138) << "19.5 degrees";
  EXPECT_EQ(b.scratchpad()[0] | b.scratchpad()[1] << 8, 0x0550) << "still the power-on 85 degrees";

  // Both answer SKIP ROM + READ SCRATCHPAD and READ ROM: the wired-AND.
  const auto sp = owin({kSkipRom, kReadScratchpad}, 9);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(sp[i], a.scratchpad()[i] & b.scratchpad()[i]) << i;
  const auto rom = owin({kReadRom}, 8);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(rom[i], a.rom()[i] & b.rom()[i]) << i;
  // A code that matches neither: nobody answers the function command.
  std::vector<std::uint8_t> other{kMatchRom, 0x28, 0x99, 0, 0, 0, 0, 0, 0x00, kConvertT};
  owout(other);
  EXPECT_EQ(owin({}, 1)[0], 0xFF) << "no device converting";
  EXPECT_EQ(a.checks().total() + b.checks().total(), 0u);
  expect_clean();
}

// A slot the library never makes, from a test driver on the line: a low of
// 200 us is neither a slot nor a reset, counted with its first time (an
// error under strict reporting, so the check runs relaxed here).
TEST_F(OneWireDeviceTest, TimingOutsideTheWindowsIsCounted) {
  board.reporter().set_strict(false);
  sim::Ds18b20Part& d = sensor("1", "25");
  sim::Net& line = board.net(port_pin(kPin));
  const int drv = line.add_driver("test");
  EXPECT_EQ(owout({}), 1u);
  const Time t = board.now() + 100 * kMicrosecond;
  board.scheduler().at(t, [&] { line.drive(drv, sim::Drive::OpenDrainLow); });
  board.scheduler().at(t + 200 * kMicrosecond, [&] { line.drive(drv, sim::Drive::Released); });
  // A write slot with a 30 us low: neither a 1 nor a 0.
  board.scheduler().at(t + 400 * kMicrosecond, [&] { line.drive(drv, sim::Drive::OpenDrainLow); });
  board.scheduler().at(t + 430 * kMicrosecond, [&] { line.drive(drv, sim::Drive::Released); });
  board.run_for(1 * kMillisecond);
  EXPECT_EQ(d.checks().count("reset pulse"), 1u);
  EXPECT_EQ(d.checks().count("write slot"), 1u);
  EXPECT_EQ(d.checks().entries().front().first, t + 200 * kMicrosecond);
  EXPECT_NE(log.str().find("ds18b20: reset pulse not met"), std::string::npos) << log.str();
}

// sigrok-cli's onewire_link and onewire_network decoders read the
// transactions from the VCD: resets with presence, the ROM command, the
// code, the function command and the data bytes.
TEST_F(OneWireDeviceTest, SigrokDecodesTheTransactions) {
  REQUIRE_PROGRAM("sigrok-cli");
  sim::Ds18b20Part& d = sensor("0x00000000BEEF", "21.0625");
  VcdCapture vcd(board, {port_pin(kPin)}, {"OWR"}, "onewire");
  const auto rom = owin({kReadRom}, 8);
  board.run_for(100 * kMicrosecond);
  std::string raw;
  // 100 ns samples: the shortest low (a read slot's) is some 1 us.
  const auto net =
      sigrok_annotations(vcd.finish(), "onewire_link:owr=OWR,onewire_network", "onewire_network", 100, &raw);
  // The ROM code as the network decoder prints it, and READ ROM.
  bool read_rom = false, code = false;
  char hex[32];
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | rom[static_cast<std::size_t>(i)];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
  for (const std::string& l : net) {
    if (l.find("Read ROM") != std::string::npos) read_rom = true;
    if (l.find(hex) != std::string::npos) code = true;
  }
  EXPECT_TRUE(read_rom) << raw;
  EXPECT_TRUE(code) << hex << "\n" << raw;
  const auto link = sigrok_annotations(vcd.path(), "onewire_link:owr=OWR", "onewire_link", 100, &raw);
  unsigned resets = 0, presence = 0, bits = 0;
  for (const std::string& l : link) {
    if (l.rfind("Reset", 0) == 0) ++resets;
    if (l.find("Presence: true") != std::string::npos) ++presence;
    if (l.rfind("Bit: ", 0) == 0) ++bits;
  }
  EXPECT_EQ(resets, 1u) << raw;
  EXPECT_EQ(presence, 1u) << raw;
  EXPECT_EQ(bits, 8u + 64u) << raw;
  (void)d;
}

}  // namespace
}  // namespace fwtest
