/*
 * Replaces backslash escapes with the bytes they stand for in a single pass over the text. Every
 * malformed escape ends in bad_escape(), which throws, so a caller gets either the complete result
 * or an exception, never a partial string.
 */
#include "parts/c_escapes.h"

#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

constexpr unsigned kOctalMax = 0377;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is no hex digit; the \x loop stops on it.
  return -1;
}

[[noreturn]] void bad_escape(const std::string& text, std::size_t pos, std::size_t len, const char* why) {
  std::ostringstream m;
  m << "bad escape \"" << text.substr(pos, len) << "\" at offset " << pos << ": " << why;
  throw std::invalid_argument(m.str());
}

}  // namespace

std::string parse_c_escapes(const std::string& text) {
  std::string out;
  // Each escape leaves i on its last consumed character, and the loop's ++i then steps past it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    const std::size_t start = i;
    if (i + 1 >= text.size()) bad_escape(text, start, 1, "backslash at the end of the text");
    const char c = text[++i];
    switch (c) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '\'':
        out.push_back('\'');
        break;
      case '"':
        out.push_back('"');
        break;
      case '?':
        out.push_back('?');
        break;
      case 'x': {
        int value = 0;
        unsigned digits = 0;
        // Stops after two digits, unlike a C compiler, which takes as many as follow: \x414 gives
        // the byte 0x41 (4 * 16 + 1 = 65, 'A') and then a plain '4'.
        while (digits < 2 && i + 1 < text.size() && hex_value(text[i + 1]) >= 0) {
          value = value * 16 + hex_value(text[++i]);
          ++digits;
        }
        if (digits == 0) bad_escape(text, start, 2, "\\x needs one or two hex digits");
        out.push_back(static_cast<char>(value));
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          unsigned value = static_cast<unsigned>(c - '0');
          unsigned digits = 1;
          while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
            value = value * 8 + static_cast<unsigned>(text[++i] - '0');
            ++digits;
          }
          // Three octal digits can reach 0777, more than a byte holds: \377 is 255 and passes,
          // \400 is 256 and is refused rather than cut to 0.
          if (value > kOctalMax) bad_escape(text, start, i + 1 - start, "octal value above \\377");
          out.push_back(static_cast<char>(value));
        } else {
          // \8 and \9 also end here, as they are not octal digits.
          bad_escape(text, start, 2, "unknown escape");
        }
    }
  }
  return out;
}

}  // namespace sim
