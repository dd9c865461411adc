// What the console showed, as the verdicts read it: the bytes that arrived
// since the last look, a cursor for texts expected one after another, a
// watch for texts that must never appear, and the console's last line.
//
// ConsoleTap reads a Console's output by its count of received bytes, so it
// sees every byte even though the console keeps only its latest ones (it
// must be read before the console drops bytes it has not seen: the console
// keeps at least Config::keep_output bytes, and the run loop reads it every
// slice).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Console;

class ConsoleTap {
 public:
  // Only what arrives from now on counts.
  explicit ConsoleTap(const Console* console);
  // The bytes the console received since the last call.
  std::string take();

 private:
  const Console* console_;
  std::uint64_t seen_ = 0;
};

// Texts found in order: each search starts where the last match ended.
class TextCursor {
 public:
  // Bounded memory: beyond this, the oldest unmatched text is dropped
  // (a text longer than kKept cannot be expected).
  static constexpr std::size_t kKept = 64 * 1024;

  void feed(std::string_view bytes);
  // True (and the cursor moves past the match) when `text` appeared since
  // the last match.
  bool take(const std::string& text);
  // The last line the console showed: the line being written, or the last
  // one finished when nothing follows it yet; control characters escaped.
  std::string last_line() const;
  void clear();

 private:
  std::string pending_;    // text since the last match
  std::string line_;       // the line being written
  std::string last_full_;  // the last finished non-empty line
};

// Texts that must never appear, found across the boundaries of the pieces
// fed.
class ForbiddenTexts {
 public:
  explicit ForbiddenTexts(std::vector<std::string> texts);
  // The first forbidden text in what was fed so far, or nullptr.
  const std::string* feed(std::string_view bytes);
  bool empty() const { return texts_.empty(); }

 private:
  std::vector<std::string> texts_;
  std::size_t overlap_ = 0;  // the longest text less one
  std::string tail_;
};

// A text as a message shows it: quoted, control characters as C escapes.
std::string quote_text(std::string_view text);

}  // namespace sim
