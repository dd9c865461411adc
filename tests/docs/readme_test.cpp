// README as a new user reads it: its table of contents lists every section
// (and nothing else), each link to the section's anchor; every link to a
// file of the tree names a file that exists; the first code block holds
// exactly the two set-up commands.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
const fs::path kRoot = LIBARM7_SOURCE_DIR;

std::vector<std::string> readme_lines() {
  std::ifstream in(kRoot / "README.md");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The anchor a Markdown renderer gives a heading: lower case, punctuation
// dropped, spaces as hyphens.
std::string anchor_of(const std::string& title) {
  std::string a;
  for (unsigned char c : title) {
    if (std::isalnum(c) || c == '-' || c == '_')
      a.push_back(static_cast<char>(std::tolower(c)));
    else if (c == ' ')
      a.push_back('-');
  }
  return a;
}

TEST(Readme, ContentsListEverySectionWithItsAnchor) {
  std::vector<std::string> sections, listed;
  bool in_code = false, in_contents = false;
  const std::regex heading("^(##|###) (.*)$"), entry("^ *- \\[(.*)\\]\\(#(.*)\\)$");
  for (const std::string& line : readme_lines()) {
    if (line.rfind("```", 0) == 0) in_code = !in_code;
    if (in_code) continue;
    std::smatch m;
    if (std::regex_match(line, m, heading)) {
      in_contents = m[2] == "Contents";
      if (!in_contents) sections.push_back(m[2]);
    } else if (in_contents && std::regex_match(line, m, entry)) {
      listed.push_back(m[1]);
      EXPECT_EQ(m[2].str(), anchor_of(m[1])) << line;
    }
  }
  EXPECT_EQ(listed, sections) << "README's contents and its sections differ";
}

TEST(Readme, LinksToFilesNameFilesOfTheTree) {
  const std::regex link("\\]\\(([^)#:]+)\\)");
  unsigned links = 0;
  for (const std::string& line : readme_lines())
    for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it, ++links)
      EXPECT_TRUE(fs::exists(kRoot / (*it)[1].str())) << (*it)[1] << " in: " << line;
  EXPECT_GT(links, 0u);
}

TEST(Readme, FirstCodeBlockHoldsTheTwoSetUpCommands) {
  std::vector<std::string> block;
  bool in_code = false;
  for (const std::string& line : readme_lines()) {
    if (line.rfind("```", 0) == 0) {
      if (in_code) break;
      in_code = true;
      continue;
    }
    if (in_code) block.push_back(line);
  }
  EXPECT_EQ(block, (std::vector<std::string>{"bash scripts/run.sh", "bash scripts/test.sh"}));
  for (const char* script : {"scripts/run.sh", "scripts/test.sh", "scripts/install-deps.sh"})
    EXPECT_TRUE(fs::exists(kRoot / script)) << script;
}

}  // namespace
