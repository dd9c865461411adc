/*
 * Formats the exit status table as help text, with the codes in a left column and the meanings
 * wrapped beside them.
 */
#include "cli/exit_status.h"

namespace sim::cli {

std::string exit_status_help() {
  constexpr std::size_t kCodeWidth = 8, kWidth = 110;
  std::string text = "Exit status:\n";
  for (const ExitStatus& s : exit_statuses()) {
    std::string line = "  " + std::string(s.code);
    line.resize(2 + kCodeWidth, ' ');
    const std::string indent(line.size(), ' ');
    // The meaning, wrapped at word boundaries.
    std::string word, meaning = s.meaning;
    std::size_t at = 0;
    while (at < meaning.size()) {
      std::size_t end = meaning.find(' ', at);
      if (end == std::string::npos) end = meaning.size();
      word = meaning.substr(at, end - at);
      const std::size_t last_break = line.rfind('\n');
      const std::size_t column = line.size() - (last_break == std::string::npos ? 0 : last_break + 1);
      // `column` counts from the last line break. A word that would pass the width moves to a new
      // indented line, but never from a line that holds only its indent, so an overlong word adds
      // no blank line.
      if (column + word.size() + 1 > kWidth && column > indent.size()) line += "\n" + indent;
      if (line.back() != ' ') line += ' ';
      line += word;
      at = end + 1;
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace sim::cli
