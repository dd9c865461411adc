/*
 * Cuts console output into the pieces that verdicts search. ConsoleTap turns the console's running
 * byte count into the bytes not yet seen; TextCursor and ForbiddenTexts are fed such pieces and
 * keep enough of the earlier ones to find a text split between two. quote_text makes the result
 * printable.
 */
#include "verdict/console_text.h"

#include <cstdio>

#include "console/console.h"

namespace sim {

ConsoleTap::ConsoleTap(const Console* console) : console_(console), seen_(console ? console->bytes_received() : 0) {}

// Needs a tap built with a non-null console. With 100 bytes seen, 130 received and 50 kept, it
// returns the last 30.
std::string ConsoleTap::take() {
  const std::uint64_t total = console_->bytes_received();
  if (total < seen_) seen_ = 0;  // the console started over
  const std::string& out = console_->output();
  std::uint64_t fresh = total - seen_;
  // Without this limit the start position below would wrap around.
  if (fresh > out.size()) fresh = out.size();
  seen_ = total;
  return out.substr(out.size() - static_cast<std::size_t>(fresh));
}

void TextCursor::feed(std::string_view bytes) {
  pending_.append(bytes);
  // Trimming only at twice kKept avoids moving the buffer on every feed.
  if (pending_.size() > 2 * kKept) pending_.erase(0, pending_.size() - kKept);
  for (char c : bytes) {
    if (c == '\n') {
      if (!line_.empty()) last_full_ = line_;
      line_.clear();
    } else if (c != '\r') {
      if (line_.size() < kKept) line_.push_back(c);
    }
  }
}

bool TextCursor::take(const std::string& text) {
  const std::size_t at = pending_.find(text);
  if (at == std::string::npos) return false;
  pending_.erase(0, at + text.size());
  return true;
}

std::string TextCursor::last_line() const { return quote_text(line_.empty() ? last_full_ : line_); }

void TextCursor::clear() {
  pending_.clear();
  line_.clear();
  last_full_.clear();
}

ForbiddenTexts::ForbiddenTexts(std::vector<std::string> texts) : texts_(std::move(texts)) {
  // For "PANIC" the overlap is 4: a kept "PANI" is completed by a later "C", while a whole match
  // cannot linger. Empty texts leave it unchanged.
  for (const auto& t : texts_)
    if (t.size() > overlap_ + 1) overlap_ = t.size() - 1;
}

const std::string* ForbiddenTexts::feed(std::string_view bytes) {
  if (texts_.empty()) return nullptr;
  tail_.append(bytes);
  // The order of the list decides which text is reported, not the order of arrival.
  for (const auto& t : texts_)
    if (!t.empty() && tail_.find(t) != std::string::npos) return &t;
  if (tail_.size() > overlap_) tail_.erase(0, tail_.size() - overlap_);
  return nullptr;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

}  // namespace sim
