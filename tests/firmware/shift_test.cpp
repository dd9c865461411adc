// SHIFTOUT and SHIFTIN on the pin trace: the bits taken at each rising
// clock edge, bit order, word length, the cursor left behind, and words
// read from a source that presents its bits on the data net.
#include <string>

#include "firmware_fixture.h"
#include "parts/shift_register.h"
#include "parts/shift_source.h"

namespace fwtest {
namespace {

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

constexpr int kData = 6;   // P0.4
constexpr int kClock = 7;  // P0.5
constexpr std::uint32_t kList = kScratchRam;
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// Bits per word as the commands take bitLength.
int word_bits(int bit_length) { return bit_length == 1 ? 8 : bit_length > 32 ? 32 : bit_length < 0 ? 0 : bit_length; }

// The bits of `words`, `bits` each, in the order of `lsb_first`.
std::vector<bool> stream_of(const std::vector<std::uint32_t>& words, int bits, bool lsb_first) {
  std::vector<bool> s;
  for (std::uint32_t w : words)
    for (int i = 0; i < bits; ++i) s.push_back((w >> (lsb_first ? i : bits - 1 - i)) & 1);
  return s;
}

class ShiftTest : public FirmwareTest {
 protected:
  void write_words(const std::vector<std::uint32_t>& words, std::size_t total) {
    for (std::size_t i = 0; i < total; ++i)
      board.write32(kList + 4 * static_cast<std::uint32_t>(i), i < words.size() ? words[i] : kUntouched);
  }
  std::vector<std::uint32_t> read_words(std::size_t n) {
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i < n; ++i) w.push_back(board.read32(kList + 4 * static_cast<std::uint32_t>(i)));
    return w;
  }
  // The data level at each rising clock edge.
  struct Shifted {
    std::vector<bool> bits;
    std::size_t rising = 0;
    bool data_changed_while_clock_high = false;
  };
  Shifted shifted(const EdgeLog& clock, const EdgeLog& data, Time from, Time to) {
    Shifted s;
    for (const Edge& e : clock.between(from, to))
      if (e.level) {
        ++s.rising;
        s.bits.push_back(data.level_at(e.t));
      }
    for (const Edge& e : data.between(from, to))
      if (clock.level_at(e.t)) s.data_changed_while_clock_high = true;
    return s;
  }
  void cursor_after(int words_moved, int pb_cnt) {
    EXPECT_EQ(read_u8("pb_j"), static_cast<std::uint8_t>(words_moved));
    EXPECT_EQ(read_u8("pb_cnt"), pb_cnt);
    EXPECT_EQ(read_u32("Clist"), 0u);
  }
};

// ---- SHIFTOUT --------------------------------------------------------------

struct OutCase {
  int mode;
  int bit_length;
  std::vector<std::uint32_t> words;
};

class ShiftoutTest : public ShiftTest, public ::testing::WithParamInterface<OutCase> {};

TEST_P(ShiftoutTest, DataAtEachRisingEdge) {
  const OutCase c = GetParam();
  const int bits = word_bits(c.bit_length);
  const bool lsb_first = c.mode == 0;
  write_words(c.words, c.words.size());
  set_latch(kData, true);
  EdgeLog& clock = record(port_pin(kClock));
  EdgeLog& data = record(port_pin(kData));
  const TimedCall call = timed_call(
      "SHIFTOUT", {u(kData), u(kClock), u(c.mode), u(static_cast<int>(c.words.size())), kList, u(c.bit_length)});
  const Shifted s = shifted(clock, data, call.start, call.end);
  const std::vector<bool> expected = stream_of(c.words, bits, lsb_first);
  EXPECT_EQ(s.rising, expected.size());
  EXPECT_EQ(s.bits, expected);
  EXPECT_FALSE(s.data_changed_while_clock_high);
  EXPECT_TRUE(pin_is_output(kData));
  EXPECT_TRUE(pin_is_output(kClock));
  EXPECT_FALSE(board.net(port_pin(kClock)).level()) << "the clock rests low";
  EXPECT_EQ(board.net(port_pin(kData)).level(), expected.empty() ? false : expected.back());
  cursor_after(static_cast<int>(c.words.size()), 255);
}

INSTANTIATE_TEST_SUITE_P(Words, ShiftoutTest,
                         ::testing::Values(OutCase{0, 4, {0x3}}, OutCase{1, 4, {0x3}}, OutCase{0, 2, {0x1, 0x2, 0x3}},
                                           OutCase{1, 2, {0x1, 0x2, 0x3}}, OutCase{0, 8, {0xA5, 0x3C, 0xFF00}},
                                           OutCase{1, 8, {0xA5, 0x3C, 0x1FF}}, OutCase{1, 12, {0xABC, 0x123}},
                                           OutCase{0, 12, {0xABC, 0xFFF}}, OutCase{0, 32, {0x80000001u, 0xDEADBEEFu}},
                                           OutCase{1, 32, {0x80000001u, 0x12345678u}}, OutCase{7, 32, {0xFFFFFFFFu}},
                                           // 1 means 8; above 32 moves 32; 0 or less moves nothing.
                                           OutCase{1, 1, {0x96}}, OutCase{0, 1, {0x96}}, OutCase{1, 40, {0xC0000003u}},
                                           OutCase{0, 40, {0xC0000003u}}, OutCase{1, 0, {0xFF, 0xFF}},
                                           OutCase{0, -3, {0xFF}}),
                         [](const auto& info) {
                           return "mode" + std::to_string(info.param.mode) + "_" +
                                  (info.param.bit_length < 0 ? "minus" + std::to_string(-info.param.bit_length)
                                                             : std::to_string(info.param.bit_length)) +
                                  "bits_" + std::to_string(info.param.words.size()) + "words";
                         });

// A count of 0 (or 256) drives both pins low as outputs and sends nothing;
// 257 sends one word.
TEST_F(ShiftTest, ShiftoutCountsModulo256) {
  struct Case {
    int cnt;
    std::size_t words;
  };
  for (const Case c : {Case{0, 0}, Case{256, 0}, Case{257, 1}}) {
    SCOPED_TRACE(c.cnt);
    write_words({0xFF}, 2);
    set_latch(kData, true);
    set_latch(kClock, true);
    EdgeLog& clock = record(port_pin(kClock));
    EdgeLog& data = record(port_pin(kData));
    const TimedCall call = timed_call("SHIFTOUT", {u(kData), u(kClock), 1, u(c.cnt), kList, 8});
    EXPECT_EQ(shifted(clock, data, call.start, call.end).rising, 8 * c.words);
    EXPECT_TRUE(pin_is_output(kData) && pin_is_output(kClock));
    EXPECT_FALSE(board.net(port_pin(kClock)).level());
    EXPECT_EQ(board.net(port_pin(kData)).level(), c.words > 0);
    cursor_after(static_cast<int>(c.words), 255);
  }
}

// ---- SHIFTIN ---------------------------------------------------------------

// A source on the data net: presents bit i of its stream once `lead` + i
// rising clock edges have passed (lead 0: the first bit is there before any
// clock, as a loaded 74HC165 has it; lead 1: only after the first edge).
class BitSource {
 public:
  BitSource(sim::Board& board, std::vector<bool> stream, int lead)
      : s_(std::make_shared<State>(board.net(port_pin_of(board, kData)), std::move(stream), lead)) {
    s_->driver = s_->net.add_driver("test bit source");
    s_->present();
    State* s = s_.get();
    clock_ = board.net(port_pin_of(board, kClock)).on_edge([s](Time, bool level) {
      if (!level) return;
      ++s->edges;
      s->present();
    });
  }
  ~BitSource() { s_->net.drive(s_->driver, sim::Drive::Released); }
  BitSource(const BitSource&) = delete;
  BitSource& operator=(const BitSource&) = delete;
  std::size_t rising_edges() const { return s_->edges; }

 private:
  static int port_pin_of(sim::Board& board, int logical) {
    return std::countr_zero(board.read32(board.symbol("gpioPinMap") + 4 * static_cast<std::uint32_t>(logical)));
  }
  struct State {
    State(sim::Net& n, std::vector<bool> st, int l) : net(n), stream(std::move(st)), lead(l) {}
    void present() {
      const long i = static_cast<long>(edges) - lead;
      const bool bit = i >= 0 && static_cast<std::size_t>(i) < stream.size() && stream[static_cast<std::size_t>(i)];
      net.drive(driver, bit ? sim::Drive::High : sim::Drive::Low);
    }
    sim::Net& net;
    std::vector<bool> stream;
    int lead;
    int driver = -1;
    std::size_t edges = 0;
  };
  std::shared_ptr<State> s_;
  sim::Connection clock_;
};

struct InCase {
  int mode;
  int bit_length;
  std::vector<std::uint32_t> words;
};

class ShiftinTest : public ShiftTest, public ::testing::WithParamInterface<InCase> {};

// Sampling before each pulse reads a source that has its first bit ready;
// sampling after each pulse reads one that presents each bit on the edge.
TEST_P(ShiftinTest, ReadsTheSourceWords) {
  const InCase c = GetParam();
  const int bits = word_bits(c.bit_length);
  const bool lsb_first = c.mode == 1 || c.mode == 3;
  const bool after = c.mode == 2 || c.mode == 3;
  std::vector<bool> stream = stream_of(c.words, bits, lsb_first);
  auto source = std::make_unique<BitSource>(board, stream, after ? 1 : 0);
  const std::size_t n = c.words.size();
  write_words({}, n + 2);
  timed_call("SHIFTIN", {u(kData), u(kClock), u(c.mode), u(static_cast<int>(n)), kList, u(c.bit_length)});
  std::vector<std::uint32_t> expected = c.words;
  for (auto& w : expected) w &= bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  expected.push_back(kUntouched);
  expected.push_back(kUntouched);
  EXPECT_EQ(read_words(n + 2), expected);
  EXPECT_EQ(source->rising_edges(), n * static_cast<std::size_t>(bits));
  EXPECT_TRUE(pin_is_output(kClock));
  EXPECT_FALSE(pin_is_output(kData));
  EXPECT_FALSE(board.net(port_pin(kClock)).level());
  cursor_after(static_cast<int>(n), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ShiftinTest,
                         ::testing::Values(InCase{0, 8, {0xA5, 0x3C}}, InCase{1, 8, {0xA5, 0x3C}},
                                           InCase{2, 8, {0xA5, 0x3C}}, InCase{3, 8, {0xA5, 0x3C}},
                                           InCase{0, 16, {0xFFFF, 0x8001}}, InCase{3, 12, {0xABC}},
                                           InCase{2, 32, {0xDEADBEEFu, 0x80000001u}}, InCase{1, 32, {0xDEADBEEFu}},
                                           InCase{0, 2, {1, 2, 3}}, InCase{0, 1, {0x96}}, InCase{2, 40, {0xC0000003u}}),
                         [](const auto& info) {
                           return "mode" + std::to_string(info.param.mode) + "_" +
                                  std::to_string(info.param.bit_length) + "bits_" +
                                  std::to_string(info.param.words.size()) + "words";
                         });

// Sampling after each pulse from a source that has its first bit ready
// before the clock: every word is read one bit late (the real effect of a
// mismatched mode): bits 1.. of the stream.
TEST_F(ShiftTest, SampleAfterPulseSeesTheBitAfterTheEdge) {
  const std::vector<std::uint32_t> words = {0xA5, 0x3C};
  const std::vector<bool> stream = stream_of(words, 8, false);
  BitSource source(board, stream, 0);
  write_words({}, 2);
  call("SHIFTIN", {u(kData), u(kClock), 2, 2, kList, 8});
  std::vector<std::uint32_t> expected;
  for (int w = 0; w < 2; ++w) {
    std::uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
      const std::size_t k = static_cast<std::size_t>(w * 8 + i + 1);
      v = v << 1 | (k < stream.size() && stream[k] ? 1u : 0u);
    }
    expected.push_back(v);
  }
  EXPECT_EQ(read_words(2), expected);
}

// Mode 2 makes a clock pulse before its first sample, mode 0 samples first;
// a mode outside 0 to 3 or a bitLength of 0 or less stores 0 for each word
// without a clock pulse; counts 0 and 256 store nothing; a count of 3
// writes three words.
TEST_F(ShiftTest, ShiftinEdgeCases) {
  struct Case {
    const char* what;
    int mode, cnt, bit_length;
    std::size_t words_written;
    std::size_t pulses;
  };
  const Case cases[] = {
      {"mode 5", 5, 3, 8, 3, 0},        {"mode -1", -1, 2, 8, 2, 0},    {"bitLength 0", 0, 2, 0, 2, 0},
      {"bitLength -4", 2, 2, -4, 2, 0}, {"count 0", 0, 0, 8, 0, 0},     {"count 256", 2, 256, 8, 0, 0},
      {"count 3", 0, 3, 4, 3, 12},      {"count 258", 1, 258, 2, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_latch(kClock, true);
    BitSource source(board, std::vector<bool>(64, true), 0);
    write_words({}, 8);
    call("SHIFTIN", {u(kData), u(kClock), u(c.mode), u(c.cnt), kList, u(c.bit_length)});
    const auto words = read_words(8);
    for (std::size_t i = 0; i < 8; ++i) {
      if (i >= c.words_written)
        EXPECT_EQ(words[i], kUntouched) << i;
      else if (c.pulses == 0)
        EXPECT_EQ(words[i], 0u) << i;
      else
        EXPECT_EQ(words[i], (1u << word_bits(c.bit_length)) - 1) << i;
    }
    EXPECT_EQ(source.rising_edges(), c.pulses);
    EXPECT_TRUE(pin_is_output(kClock));
    EXPECT_FALSE(board.net(port_pin(kClock)).level());
    EXPECT_FALSE(pin_is_output(kData));
    cursor_after(static_cast<int>(c.words_written), 0);
  }
}

// The first sample of mode 0 comes before any pulse, that of mode 2 after
// the first: a line high only until the first rising edge reads 0x80 in
// mode 0, 0x01 in mode 1, 0 in modes 2 and 3.
TEST_F(ShiftTest, ShiftinFirstSamplePoint) {
  struct Case {
    int mode;
    std::uint32_t word;
  };
  for (const Case c : {Case{0, 0x80}, Case{1, 0x01}, Case{2, 0}, Case{3, 0}}) {
    SCOPED_TRACE(c.mode);
    BitSource source(board, {true}, 0);
    write_words({}, 1);
    call("SHIFTIN", {u(kData), u(kClock), u(c.mode), 1, kList, 8});
    EXPECT_EQ(read_words(1)[0], c.word);
  }
}

// ---- against the shift-register and shift-source parts --------------------

struct RegisterCase {
  int mode;
  int bit_length;
  std::vector<std::uint32_t> words;
};

class ShiftoutIntoRegisterTest : public ShiftTest, public ::testing::WithParamInterface<RegisterCase> {};

// The register takes every bit on its rising clock edge; its outputs hold
// the last 32 bits, the first of them in the highest stage.
TEST_P(ShiftoutIntoRegisterTest, TakesEveryBit) {
  const RegisterCase c = GetParam();
  auto& reg = board.attach_as<sim::ShiftRegisterPart>(
      "shift-register",
      {{"clock", "L" + std::to_string(kClock)}, {"data", "L" + std::to_string(kData)}, {"bits", "32"}});
  write_words(c.words, c.words.size());
  call("SHIFTOUT", {u(kData), u(kClock), u(c.mode), u(static_cast<int>(c.words.size())), kList, u(c.bit_length)});
  const std::vector<bool> expected = stream_of(c.words, c.bit_length, c.mode == 0);
  EXPECT_EQ(reg.taken(), expected);
  std::uint32_t last32 = 0;
  for (bool b : expected) last32 = last32 << 1 | (b ? 1u : 0u);
  EXPECT_EQ(reg.outputs(), last32);
  EXPECT_EQ(reg.setup_violations(), 0u) << "the data line settles before each rising edge";
  if (c.words.size() == 1 && c.mode != 0) {
    EXPECT_EQ(reg.outputs(), c.words[0]) << "MSB first: the word itself";
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShiftoutIntoRegisterTest,
                         ::testing::Values(RegisterCase{0, 2, {1, 2, 3, 0}}, RegisterCase{1, 2, {1, 2, 3, 0}},
                                           RegisterCase{0, 8, {0xA5}}, RegisterCase{1, 8, {0xA5}},
                                           RegisterCase{0, 8, {0x01, 0x80, 0xFF}}, RegisterCase{1, 12, {0xABC}},
                                           RegisterCase{0, 12, {0xABC, 0x5A5}}, RegisterCase{1, 32, {0xDEADBEEFu}},
                                           RegisterCase{0, 32, {0xDEADBEEFu, 0x00000001u}}),
                         [](const auto& info) {
                           return (info.param.mode == 0 ? std::string("lsb_") : std::string("msb_")) +
                                  std::to_string(info.param.bit_length) + "bits_" +
                                  std::to_string(info.param.words.size()) + "words";
                         });

struct SourceCase {
  int mode;
  int bits;
  std::vector<std::uint32_t> words;
};

class ShiftinFromSourceTest : public ShiftTest, public ::testing::WithParamInterface<SourceCase> {};

// Modes 0 and 1 sample before each pulse: a source with its first bit
// ready; modes 2 and 3 sample after: a source that shows each bit on the
// rising edge. The bit order of the source matches the mode's.
TEST_P(ShiftinFromSourceTest, ReadsTheWords) {
  const SourceCase c = GetParam();
  const bool lsb_first = c.mode == 1 || c.mode == 3;
  const bool after = c.mode >= 2;
  std::string words;
  for (std::uint32_t w : c.words) words += (words.empty() ? "" : ";") + std::to_string(w);
  auto& src = board.attach_as<sim::ShiftSourcePart>("shift-source", {{"clock", "L" + std::to_string(kClock)},
                                                                     {"data", "L" + std::to_string(kData)},
                                                                     {"words", words},
                                                                     {"bits", std::to_string(c.bits)},
                                                                     {"order", lsb_first ? "lsb" : "msb"},
                                                                     {"first", after ? "edge" : "ready"}});
  const std::size_t n = c.words.size();
  write_words({}, n + 1);
  call("SHIFTIN", {u(kData), u(kClock), u(c.mode), u(static_cast<int>(n)), kList, u(c.bits)});
  std::vector<std::uint32_t> expected = c.words;
  expected.push_back(kUntouched);
  EXPECT_EQ(read_words(n + 1), expected);
  EXPECT_EQ(src.edges(), n * static_cast<std::size_t>(c.bits));
  EXPECT_EQ(src.presented(), n * static_cast<std::size_t>(c.bits));
}

INSTANTIATE_TEST_SUITE_P(Modes, ShiftinFromSourceTest,
                         ::testing::Values(SourceCase{0, 8, {0xA5, 0x3C}}, SourceCase{1, 8, {0xA5, 0x3C}},
                                           SourceCase{2, 8, {0xA5, 0x3C}}, SourceCase{3, 8, {0xA5, 0x3C}},
                                           SourceCase{0, 12, {0xABC}}, SourceCase{3, 16, {0xFFFF, 0x8001}},
                                           SourceCase{2, 32, {0xDEADBEEFu}}, SourceCase{1, 2, {1, 2, 3}}),
                         [](const auto& info) {
                           return "mode" + std::to_string(info.param.mode) + "_" + std::to_string(info.param.bits) +
                                  "bits_" + std::to_string(info.param.words.size()) + "words";
                         });

}  // namespace
}  // namespace fwtest
