// The SPI commands against simulated devices: a 25LC040-like EEPROM written
// with SPIOUT and read with SPIIN in the SPImode values that suit it (its
// status register polled through the write cycle), and an MCP3008-like
// converter exchanged with through SPIBI; each transfer also decoded by
// sigrok-cli's spi decoder from the VCD.
#include <cmath>

#include "bus_fixture.h"
#include "parts/spi_adc.h"
#include "parts/spi_eeprom.h"
#include "sigrok.h"

namespace fwtest {
namespace {

constexpr int kCs = 10;     // P0.13, the EEPROM's chip select
constexpr int kClk = 11;    // P0.19
constexpr int kMosi = 12;   // P0.18
constexpr int kMiso = 13;   // P0.17
constexpr int kCsAdc = 14;  // P0.16, the converter's chip select
constexpr int kNone = -1;
// Instructions.
constexpr int kRead = 0x03, kWrite = 0x02, kWren = 0x06, kWrdi = 0x04, kRdsr = 0x05, kWrsr = 0x01;
constexpr int kA8 = 0x08;
constexpr std::uint8_t kWip = 0x01, kWel = 0x02;
constexpr Time kWriteCycle = 5 * kMillisecond;
constexpr double kVref = 3.3;

class SpiDeviceTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    set_mode(0);  // most significant bit first, clock resting low: mode 0
  }
  void set_mode(int m) { board.write8(sym("SPImode"), static_cast<std::uint8_t>(m)); }
  sim::SpiEepromPart& eeprom(const sim::PartValues& extra = {}) {
    sim::PartValues v{{"cs", "L10"}, {"clk", "L11"}, {"mosi", "L12"}, {"miso", "L13"}};
    v.insert(v.end(), extra.begin(), extra.end());
    return board.attach_as<sim::SpiEepromPart>("spi-eeprom", v);
  }
  void spiout(const std::vector<std::uint8_t>& bytes, int cs = kCs) {
    write_bytes(kListAddr, bytes);
    call("SPIOUT", {u(cs), u(kMosi), u(kClk), u(static_cast<int>(bytes.size())), kListAddr});
  }
  std::vector<std::uint8_t> spiin(int out1, int out2, int count, int cs = kCs) {
    write_bytes(kBufAddr, std::vector<std::uint8_t>(static_cast<std::size_t>(std::max(count, 1)) + 1, kUntouched));
    call("SPIIN", {u(cs), u(kMiso), u(kClk), u(kMosi), u(out1), u(out2), u(kNone), u(count), kBufAddr});
    return read_bytes(kBufAddr, static_cast<std::size_t>(std::max(count, 1)));
  }
  std::uint8_t status() { return spiin(kRdsr, kNone, 1)[0]; }
  // Polls RDSR until WIP clears; the polls it took.
  unsigned poll_write_cycle() {
    unsigned polls = 0;
    const Time end = board.now() + 20 * kMillisecond;
    while (status() & kWip) {
      ++polls;
      if (board.now() > end) {
        ADD_FAILURE() << "write cycle never ended";
        break;
      }
    }
    return polls;
  }
  void write_page(int addr, const std::vector<std::uint8_t>& data) {
    spiout({static_cast<std::uint8_t>(kWren)});
    std::vector<std::uint8_t> cmd{static_cast<std::uint8_t>(kWrite | (addr & 0x100 ? kA8 : 0)),
                                  static_cast<std::uint8_t>(addr)};
    cmd.insert(cmd.end(), data.begin(), data.end());
    spiout(cmd);
  }
  std::vector<std::uint8_t> read_at(int addr, int count) {
    return spiin(kRead | (addr & 0x100 ? kA8 : 0), addr & 0xFF, count);
  }
  void expect_clean() { EXPECT_TRUE(board.reporter().errors().empty()) << log.str(); }
};

// Bit 3 of the instructions other than READ and WRITE is a don't-care bit
// (0000 x110 for WREN, 0000 x101 for RDSR, 0000 x100 for WRDI, 0000 x001 for
// WRSR): with it set they act as with it clear.
TEST_F(SpiDeviceTest, EepromIgnoresBit3OfTheOtherInstructions) {
  sim::SpiEepromPart& ee = eeprom();
  spiout({static_cast<std::uint8_t>(kWren | kA8)});
  EXPECT_EQ(spiin(kRdsr | kA8, kNone, 1)[0], kWel) << "WREN as 0x0E, RDSR as 0x0D";
  spiout({static_cast<std::uint8_t>(kWrdi | kA8)});
  EXPECT_EQ(status(), 0) << "WRDI as 0x0C";
  spiout({static_cast<std::uint8_t>(kWren | kA8)});
  spiout({static_cast<std::uint8_t>(kWrite), 0x20, 0x77});
  poll_write_cycle();
  EXPECT_EQ(ee.memory()[0x20], 0x77) << "written after WREN 0x0E";
  spiout({static_cast<std::uint8_t>(kWren)});
  spiout({static_cast<std::uint8_t>(kWrsr | kA8), 0x0C});  // protect everything
  poll_write_cycle();
  EXPECT_EQ(status(), 0x0C) << "WRSR as 0x09";
  expect_clean();
}

// WREN, a page write, RDSR polled through the 5 ms write cycle, and the page
// read back; WEL clears at the end of the cycle.
TEST_F(SpiDeviceTest, EepromWriteStatusPollAndRead) {
  sim::SpiEepromPart& ee = eeprom();
  EXPECT_EQ(status(), 0);
  spiout({static_cast<std::uint8_t>(kWren)});
  EXPECT_EQ(status(), kWel);
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 16; ++i) data.push_back(static_cast<std::uint8_t>(0xA0 + i));
  std::vector<std::uint8_t> cmd{static_cast<std::uint8_t>(kWrite), 0x20};
  cmd.insert(cmd.end(), data.begin(), data.end());
  spiout(cmd);
  const Time written = board.now();
  EXPECT_EQ(status(), kWip | kWel);
  const unsigned polls = poll_write_cycle();
  EXPECT_GT(polls, 100u);
  EXPECT_GE(board.now(), written + kWriteCycle - 100 * kMicrosecond);
  EXPECT_LT(board.now(), written + kWriteCycle + 100 * kMicrosecond);
  EXPECT_EQ(status(), 0) << "WIP and WEL clear";
  EXPECT_EQ(read_at(0x20, 16), data);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ee.memory()[0x20 + i], data[static_cast<std::size_t>(i)]);
  EXPECT_EQ(read_at(0x1F, 1)[0], 0xFF) << "blank around it";
  expect_clean();
}

// What the instructions leave: a write without WREN is ignored, WRDI resets
// the latch, the ninth address bit comes in the instruction, pages wrap,
// reads wrap at the end, block protection refuses a write.
TEST_F(SpiDeviceTest, EepromInstructions) {
  sim::SpiEepromPart& ee = eeprom();
  spiout({static_cast<std::uint8_t>(kWrite), 0x00, 0x11});
  EXPECT_EQ(status(), 0) << "no write cycle without WEL";
  EXPECT_EQ(ee.memory()[0], 0xFF);
  spiout({static_cast<std::uint8_t>(kWren)});
  spiout({static_cast<std::uint8_t>(kWrdi)});
  EXPECT_EQ(status(), 0);

  write_page(0x1FE, {1, 2, 3});  // 0x1FE, 0x1FF, then 0x1F0 (the page wraps)
  poll_write_cycle();
  EXPECT_EQ(ee.memory()[0x1FE], 1);
  EXPECT_EQ(ee.memory()[0x1FF], 2);
  EXPECT_EQ(ee.memory()[0x1F0], 3);
  EXPECT_EQ(ee.memory()[0x000], 0xFF);
  EXPECT_EQ(read_at(0x1FE, 3), (std::vector<std::uint8_t>{1, 2, 0xFF})) << "a read wraps to 0";
  EXPECT_EQ(read_at(0x0FE, 1)[0], 0xFF) << "A8 selects the upper half";

  // Protect the upper half (BP1): a write there is ignored, below it works.
  spiout({static_cast<std::uint8_t>(kWren)});
  spiout({static_cast<std::uint8_t>(kWrsr), 0x08});
  poll_write_cycle();
  EXPECT_EQ(status(), 0x08);
  write_page(0x100, {0x55});
  poll_write_cycle();
  EXPECT_EQ(ee.memory()[0x100], 0xFF);
  write_page(0x0FF, {0x66});
  poll_write_cycle();
  EXPECT_EQ(ee.memory()[0x0FF], 0x66);
  // During the write cycle only RDSR is obeyed.
  write_page(0x010, {0x77});
  EXPECT_EQ(read_at(0x010, 1)[0], 0xFF) << "a READ during the cycle is ignored: MISO floats high";
  poll_write_cycle();
  EXPECT_EQ(read_at(0x010, 1)[0], 0x77);
  expect_clean();
}

// SPImode against the device's bit order: 0 suits a mode-0, MSB-first
// device, 1 the same device wired with order=lsb; a device in the other
// order sees every byte mirrored.
TEST_F(SpiDeviceTest, SpimodeValuesThatSuitTheDevice) {
  struct Case {
    int spimode;
    const char* order;
    bool matches;
  };
  for (const Case c : {Case{0, "msb", true}, Case{1, "lsb", true}, Case{1, "msb", false}}) {
    SCOPED_TRACE(std::to_string(c.spimode) + " with order=" + c.order);
    sim::SpiEepromPart& ee = eeprom({{"order", c.order}});
    set_mode(c.spimode);
    write_page(0x40, {0x12, 0x34});
    if (c.matches)
      poll_write_cycle();
    else
      board.run_for(2 * kWriteCycle);  // (RDSR, mirrored, is no instruction either)
    if (c.matches) {
      EXPECT_EQ(ee.memory()[0x40], 0x12);
      EXPECT_EQ(read_at(0x40, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
    } else {
      EXPECT_EQ(ee.memory()[0x40], 0xFF) << "WREN mirrored is 0x60: no write";
    }
    expect_clean();
    board.detach(ee);
  }
}

// No chip select: the device is always selected (wired so); SPIOUT with
// cspin -1 still works for a device on its own.
TEST_F(SpiDeviceTest, EepromWithoutChipSelect) {
  sim::SpiEepromPart& ee =
      board.attach_as<sim::SpiEepromPart>("spi-eeprom", {{"clk", "L11"}, {"mosi", "L12"}, {"miso", "L13"}});
  // Without a chip select nothing frames the bytes: one transfer is one
  // instruction, so only RDSR works (its status repeats for ever).
  write_bytes(kBufAddr, {kUntouched, kUntouched});
  call("SPIIN", {u(kNone), u(kMiso), u(kClk), u(kMosi), u(kRdsr), u(kNone), u(kNone), 2, kBufAddr});
  EXPECT_EQ(read_bytes(kBufAddr, 2), (std::vector<std::uint8_t>{0, 0}));
  (void)ee;
  expect_clean();
}

// The converter through SPIBI: the start bit, single-ended or differential
// and the channel, then the 10-bit result in the last bits of the second
// byte and the third byte.
TEST_F(SpiDeviceTest, ConverterThroughSpibi) {
  // The library's clock pulse is one register write (100 ns high at
  // 60 MHz), under the MCP3008's 370 ns tHI at 3.3 V: counted, not fatal
  // here (docs/parts.md says so).
  board.reporter().set_strict(false);
  sim::SpiAdcPart& adc = board.attach_as<sim::SpiAdcPart>("spi-adc", {{"cs", "L14"},
                                                                      {"clk", "L11"},
                                                                      {"mosi", "L12"},
                                                                      {"miso", "L13"},
                                                                      {"ch0", "1.65"},
                                                                      {"ch3", "3.3"},
                                                                      {"ch5", "0.001"},
                                                                      {"ch6", "2.5"},
                                                                      {"ch7", "1.0"}});
  auto convert = [&](int sgl_ch) {
    write_bytes(kBufAddr, {kUntouched, kUntouched, kUntouched, kUntouched});
    call("SPIBI", {u(kCsAdc), u(kMiso), u(kClk), u(kMosi), 0x01, u(sgl_ch << 4), 0x00, 3, kBufAddr});
    const auto b = read_bytes(kBufAddr, 4);
    EXPECT_EQ(b[3], kUntouched);
    EXPECT_EQ(b[1] & 0x04, 0) << "the null bit";
    return ((b[1] & 0x03) << 8) | b[2];
  };
  auto code = [](double v) { return std::min(1023, static_cast<int>(std::floor(1024 * v / kVref))); };
  struct Case {
    const char* what;
    int sgl_ch;
    int expected;
  };
  const std::vector<Case> cases = {
      {"CH0 at half the reference", 0x8, code(1.65)},
      {"CH1 at 0 V", 0x9, 0},
      {"CH3 at the reference", 0xB, 1023},
      {"CH5 at 1 mV", 0xD, 0},
      {"CH6", 0xE, code(2.5)},
      {"CH6 - CH7 (differential)", 0x6, code(1.5)},
      {"CH7 - CH6 is negative: 0", 0x7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(convert(c.sgl_ch), c.expected);
  }
  adc.set_input(1, 3.0);
  EXPECT_EQ(convert(0x9), code(3.0)) << "an input set while running";
  EXPECT_GT(adc.checks().count("tHI"), 0u);
  EXPECT_EQ(adc.checks().count("tLO"), 0u);
  EXPECT_EQ(adc.checks().count("tCSS"), 0u);
  for (const std::string& m : board.reporter().messages())
    EXPECT_NE(m.find("spi-adc: tHI not met"), std::string::npos) << "nothing else is reported: " << m;

  // Clocked on: the result again least significant bit first (B1..B9), then
  // zeros.
  write_bytes(kBufAddr, std::vector<std::uint8_t>(5, kUntouched));
  call("SPIBI", {u(kCsAdc), u(kMiso), u(kClk), u(kMosi), 0x01, u(0xE << 4), 0x00, 5, kBufAddr});
  const auto b = read_bytes(kBufAddr, 5);
  const int result = ((b[1] & 0x03) << 8) | b[2];
  const std::uint32_t tail = (static_cast<std::uint32_t>(b[3]) << 8) | b[4];
  std::uint32_t lsb_first = 0;
  for (int i = 1; i < 10; ++i) lsb_first = (lsb_first << 1) | ((result >> i) & 1);
  EXPECT_EQ(tail >> 7, lsb_first) << "B1..B9";
  EXPECT_EQ(tail & 0x7F, 0u);
}

// sigrok-cli's spi decoder reads the EEPROM transfers from the VCD: the
// bytes on MOSI and MISO while the chip select is low.
TEST_F(SpiDeviceTest, SigrokDecodesTheTransfers) {
  REQUIRE_PROGRAM("sigrok-cli");
  eeprom();
  write_page(0x80, {0xC3, 0x5A});
  poll_write_cycle();
  VcdCapture vcd(board, {port_pin(kCs), port_pin(kClk), port_pin(kMosi), port_pin(kMiso)},
                 {"CS", "CLK", "MOSI", "MISO"}, "spi");
  spiout({static_cast<std::uint8_t>(kWren)});
  const auto got = read_at(0x80, 2);
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0xC3, 0x5A}));
  board.run_for(10 * kMicrosecond);
  std::string raw;
  // 10 ns samples: the clock is high for 100 ns.
  const auto mosi = sigrok_annotations(vcd.finish(), "spi:clk=CLK:mosi=MOSI:miso=MISO:cs=CS:cpol=0:cpha=0",
                                       "spi=mosi-data", 10, &raw);
  EXPECT_EQ(mosi, (std::vector<std::string>{"06", "03", "80", "00", "00"})) << raw;
  const auto miso =
      sigrok_annotations(vcd.path(), "spi:clk=CLK:mosi=MOSI:miso=MISO:cs=CS:cpol=0:cpha=0", "spi=miso-data", 10, &raw);
  EXPECT_EQ(miso, (std::vector<std::string>{"FF", "FF", "FF", "C3", "5A"})) << raw;
}

}  // namespace
}  // namespace fwtest
