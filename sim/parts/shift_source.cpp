/*
 * Plays a fixed bit sequence onto a data line, one step per chosen clock edge. The constructor
 * checks the words and flattens them into a single stream, so nothing after it needs to know about
 * word boundaries or bit order while driving. From then on the edge count is the only position
 * kept: reset zeroes it, matching edges raise it, and both then call the same routine to work out
 * the output level from it.
 */
#include "parts/shift_source.h"

#include "parts/registry.h"

namespace sim {

namespace {
constexpr std::int64_t kMaxBits = 32;
}  // namespace

ShiftSourcePart::ShiftSourcePart(PartContext& ctx, const PartConfig& cfg)
    : Part(ctx, "shift-source"),
      clock_(make_pin(cfg, "clock", PinRole::Input)),
      data_(make_pin(cfg, "data", PinRole::PushPull)),
      bits_(0),
      rising_(cfg.text("edge") == "rising"),
      ready_(cfg.text("first") == "ready") {
  const std::int64_t bits = cfg.integer("bits");
  if (bits < 1 || bits > kMaxBits) cfg.fail("bits", "must be 1 to 32");
  bits_ = static_cast<unsigned>(bits);
  const bool msb_first = cfg.text("order") == "msb";
  const std::vector<std::int64_t> words = cfg.integers("words");
  if (words.empty()) cfg.fail("words", "needs at least one word");
  const std::int64_t limit = bits_ == 32 ? 0xFFFFFFFFll : (1ll << bits_) - 1;
  for (std::int64_t w : words) {
    if (w < 0 || w > limit)
      cfg.fail("words", std::to_string(w) + " does not fit in " + std::to_string(bits_) + " bits");
    // With 4 bits per word, the word 1 enters the stream as 0,0,0,1 for msb and as 1,0,0,0 for
    // lsb.
    for (unsigned i = 0; i < bits_; ++i) stream_.push_back((w >> (msb_first ? bits_ - 1 - i : i)) & 1);
  }
  clock_edges_ = clock_.on_edge([this](Time, bool level) { clock_edge(level); });
}

void ShiftSourcePart::reset() {
  edges_ = 0;
  presented_ = 0;
  // Must follow the zeroing of the edge count, so that the line gets its starting level: the first
  // bit in ready mode, low otherwise.
  present();
}

void ShiftSourcePart::clock_edge(bool level) {
  if (level != rising_) return;
  ++edges_;
  present();
}

// Bit i shows once i edges have passed (first=ready) or i + 1 (first=edge).
void ShiftSourcePart::present() {
  const std::uint64_t lead = ready_ ? 0 : 1;
  // The first test guards the unsigned subtraction, which would wrap at zero edges in edge mode.
  // With 8 bits in that mode, edge 1 shows bit 0, edge 8 shows bit 7 and edge 9 drives low.
  const bool showing = edges_ >= lead && edges_ - lead < stream_.size();
  // Left alone once the stream runs out, so the count stops at the stream length however long the
  // clock runs.
  if (showing) presented_ = edges_ - lead + 1;
  data_.set(showing && stream_[static_cast<std::size_t>(edges_ - lead)]);
}

std::vector<Figure> ShiftSourcePart::figures() const {
  return {{"bits presented", static_cast<std::int64_t>(presented_), ""},
          {"words presented", static_cast<std::int64_t>(presented_ / bits_), ""}};
}

const PartKind& shift_source_kind() {
  static const PartKind kind{
      "shift-source",
      "a parallel-in, serial-out source like a loaded 74HC165: the bits of its words, one per clock edge",
      {
          KeySpec("clock", ValueType::Pin, "the clock input").needed(),
          KeySpec("data", ValueType::Pin, "the serial output it drives").needed(),
          KeySpec("words", ValueType::Integer, "the words to present, in order").needed().listed(),
          KeySpec("bits", ValueType::Integer, "bits per word, 1 to 32").defaults("8"),
          KeySpec("order", ValueType::Choice, "which bit of a word comes first").one_of({"msb", "lsb"}).defaults("msb"),
          KeySpec("edge", ValueType::Choice, "the clock edge after which the next bit shows")
              .one_of({"rising", "falling"})
              .defaults("rising"),
          KeySpec("first", ValueType::Choice,
                  "ready: the first bit shows from reset on; edge: every bit shows after an edge")
              .one_of({"ready", "edge"})
              .defaults("ready"),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<ShiftSourcePart>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
