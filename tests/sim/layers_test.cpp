// The simulator's folders form layers, from the ground up: the chip's facts
// with core/ and io/; pins; the engine (cpu/, arm/); the peripherals;
// parts, traces and semihosting; the board; console, GDB and ISP; the
// verdicts; the session; the command line and the Python module. A file
// includes only its own folder and the folders of its layer or below, and
// no two folders include each other. These tests read every include line
// under sim/ and name each one that breaks a rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int>& layers() {
  static const std::map<std::string, int> table = {
      {"chip", 0},        {"core", 0},    {"io", 0},      {"pins", 1},  {"cpu", 2},         {"arm", 2},
      {"peripherals", 3}, {"parts", 4},   {"trace", 4},   {"board", 5}, {"console", 6},     {"gdb", 6},
      {"isp", 6},         {"verdict", 7}, {"session", 8}, {"cli", 9},   {"semihosting", 4}, {"python", 9},
  };
  return table;
}

struct Include {
  std::string file;  // relative to sim/
  int line;
  std::string from, to;  // folders
};

fs::path sim_dir() { return fs::path(LIBARM7_SOURCE_DIR) / "sim"; }

// Every include of a project header ("folder/name.h") in sim/.
std::vector<Include> includes() {
  static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"/]+)/[^"]+")re");
  std::vector<Include> out;
  for (const auto& e : fs::recursive_directory_iterator(sim_dir())) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".def")) continue;
    const std::string rel = fs::relative(e.path(), sim_dir()).generic_string();
    const std::string from = rel.substr(0, rel.find('/'));
    std::ifstream in(e.path());
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
      ++n;
      std::smatch m;
      if (std::regex_search(text, m, quoted)) out.push_back({rel, n, from, m[1]});
    }
  }
  return out;
}

std::string where(const Include& i) { return i.file + ":" + std::to_string(i.line); }

TEST(Layers, EveryFolderHasALayer) {
  std::set<std::string> folders;
  for (const auto& e : fs::directory_iterator(sim_dir()))
    if (e.is_directory()) folders.insert(e.path().filename().string());
  for (const auto& f : folders) EXPECT_TRUE(layers().count(f)) << "sim/" << f << "/ is in no layer of this test";
  for (const auto& [f, layer] : layers()) EXPECT_TRUE(folders.count(f)) << "sim/" << f << "/ is gone";
  EXPECT_GE(includes().size(), 100u) << "the include lines were not found";
}

TEST(Layers, NoIncludeRunsUpward) {
  for (const Include& i : includes()) {
    if (i.from == i.to || !layers().count(i.from)) continue;
    const auto to = layers().find(i.to);
    if (to == layers().end()) {
      ADD_FAILURE() << where(i) << " includes " << i.to << "/, which is no folder of sim/";
      continue;
    }
    EXPECT_LE(to->second, layers().at(i.from)) << where(i) << ": " << i.from << "/ includes " << i.to << "/ above it";
  }
}

TEST(Layers, NoTwoFoldersIncludeEachOther) {
  std::map<std::pair<std::string, std::string>, std::string> edges;
  for (const Include& i : includes())
    if (i.from != i.to) edges.emplace(std::pair{i.from, i.to}, where(i));
  for (const auto& [edge, at] : edges) {
    if (edge.first > edge.second) continue;
    const auto back = edges.find({edge.second, edge.first});
    if (back != edges.end())
      ADD_FAILURE() << edge.first << "/ and " << edge.second << "/ include each other (" << at << ", " << back->second
                    << ")";
  }
}

}  // namespace
