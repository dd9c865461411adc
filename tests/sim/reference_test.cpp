// docs/reference.md documents exactly the functions and globals that
// kx_hwlib.h declares (with kx_globals.h, which it includes): one "### `name`"
// entry each, no entry for a name the headers do not declare, and each
// function's entry shows its declaration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names a C header declares: functions and extern objects.
std::set<std::string> declared_names(const std::string& header) {
  std::string text = std::regex_replace(header, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
  text = std::regex_replace(text, std::regex(R"((^|\n)\s*#[^\n]*)"), "\n");
  text = std::regex_replace(text, std::regex(R"(extern\s+"C"\s*\{)"), " ");
  text = std::regex_replace(text, std::regex(R"(\})"), " ");
  std::set<std::string> names;
  std::stringstream statements(text);
  const std::regex function(R"(([A-Za-z_]\w*)\s*\()");
  const std::regex object(R"(([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*$)");
  for (std::string s; std::getline(statements, s, ';');) {
    std::smatch m;
    if (s.find('(') != std::string::npos) {
      if (std::regex_search(s, m, function)) names.insert(m[1]);
    } else if (s.find("extern") != std::string::npos && std::regex_search(s, m, object)) {
      names.insert(m[1]);
    }
  }
  return names;
}

TEST(Reference, DocumentsEveryDeclarationOfTheHeaderAndNothingElse) {
  const fs::path include = fs::path(LIBARM7_SOURCE_DIR) / "libarm7" / "include";
  std::set<std::string> declared = declared_names(slurp(include / "kx_hwlib.h"));
  for (const auto& n : declared_names(slurp(include / "kx_globals.h"))) declared.insert(n);
  ASSERT_GT(declared.size(), 80u) << "the header parse found too little";
  ASSERT_TRUE(declared.count("printf") && declared.count("line") && declared.count("gpioPinMap"));

  const std::string doc = slurp(fs::path(LIBARM7_SOURCE_DIR) / "docs" / "reference.md");
  std::set<std::string> documented;
  const std::regex heading(R"(\n### `([A-Za-z_]\w*)`)");
  for (std::sregex_iterator it(doc.begin(), doc.end(), heading), end; it != end; ++it) {
    EXPECT_TRUE(documented.insert((*it)[1]).second) << "documented twice: " << (*it)[1];
  }
  for (const auto& n : declared) EXPECT_TRUE(documented.count(n)) << "not documented: " << n;
  for (const auto& n : documented) EXPECT_TRUE(declared.count(n)) << "documented but not declared: " << n;
  // Each entry shows the declaration with its name and parameter list.
  for (const auto& n : documented) {
    const auto at = doc.find("### `" + n + "`");
    const auto next = doc.find("\n### ", at + 1);
    const std::string entry = doc.substr(at, next == std::string::npos ? std::string::npos : next - at);
    EXPECT_TRUE(std::regex_search(entry, std::regex("`[^`\\n]*[ *]" + n + "[(\\[`]")))
        << "no declaration in the entry of " << n;
  }
}

}  // namespace
