// Each part kind is described once, by its entry in the registry (keys,
// types, defaults, units, help); what else describes it is held to that
// entry: the `Keys:` list at the top of the part's header, and
// docs/parts.md (a paragraph per kind naming every key, examples that wire,
// and the registry's own key list, which `--help` prints too).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "parts/registry.h"

namespace {

namespace fs = std::filesystem;
using sim::KeySpec;
using sim::PartKind;
using test_files::slurp;

const fs::path kSource = LIBARM7_SOURCE_DIR;

// Looks a kind up by linear search of the registry and gives null for an unknown name, so callers
// compare with null before using the result.
const PartKind* kind_named(const std::string& name) {
  for (const PartKind* k : sim::part_kinds())
    if (k->name == name) return k;
  return nullptr;
}

// A set, so that comparing with a header's list ignores the order of the keys.
std::set<std::string> key_names(const PartKind& k) {
  std::set<std::string> s;
  for (const KeySpec& key : k.keys) s.insert(key.name);
  return s;
}

// Strips spaces only, and an all-space string gives "".
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// "ch0 .. ch7" or "`ch0` to `ch7`" as the names it stands for.
std::vector<std::string> expand_range(const std::string& first, const std::string& last) {
  static const std::regex numbered("([a-z]+)([0-9]+)");
  std::smatch a, b;
  // Both ends must be letters then digits with the same letters, else the result is empty. "ch0"
  // and "ch7" give eight names; a last number below the first gives none.
  if (!std::regex_match(first, a, numbered) || !std::regex_match(last, b, numbered) || a[1] != b[1]) return {};
  std::vector<std::string> out;
  for (int n = std::stoi(a[2]); n <= std::stoi(b[2]); ++n) out.push_back(a[1].str() + std::to_string(n));
  return out;
}

// A number as the registry or a comment writes it ("1", "0x000001", "3.3").
std::optional<double> number(const std::string& s) {
  // stod and stoull throw when no number can be read or it is out of range; that counts as "not a
  // number", as does text left over after the digits ("12bit").
  try {
    std::size_t used = 0;
    const double v = s.rfind("0x", 0) == 0 ? static_cast<double>(std::stoull(s, &used, 16)) : std::stod(s, &used);
    if (used == s.size()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

struct HeaderKeys {
  std::string kind;
  std::map<std::string, std::string> defaults;  // key -> the default it states ("" when none)
};

// The `Keys:` list of a part header: an entry per line at one indentation
// ("//   name  TYPE  help (default X)", also "a, b  PIN ..." and
// "ch0 .. ch7  NUMBER ..."), deeper lines continuing it.
std::optional<HeaderKeys> header_keys(const fs::path& header) {
  std::vector<std::string> lines;
  {
    std::istringstream in(slurp(header));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // A header belongs to a kind only if its very first line reads "// kind: ...". Others give
  // nullopt, which the caller skips without failing.
  static const std::regex first_line(R"(^// ([a-z0-9-]+): )");
  std::smatch m;
  if (lines.empty() || !std::regex_search(lines[0], m, first_line)) return std::nullopt;
  HeaderKeys out{m[1], {}};
  const auto at =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("// Keys:", 0) == 0; });
  if (at == lines.end()) return std::nullopt;
  // Searches from position 2 to step over the "//"; a bare "//" line gives npos, which ends the
  // list below.
  auto indent = [](const std::string& l) { return l.find_first_not_of(' ', 2); };
  std::vector<std::string> entries;
  std::size_t column = 0;
  std::size_t i = static_cast<std::size_t>(at - lines.begin());
  const std::string rest = lines[i].substr(std::string("// Keys:").size());
  // The first entry may stand on the "// Keys:" line itself, and its column is then the one later
  // entries must line up with. Otherwise the next line sets the column.
  if (!trim(rest).empty()) {
    column = lines[i].find_first_not_of(' ', std::string("// Keys:").size());
    entries.push_back(trim(lines[i].substr(column)));
  } else if (i + 1 < lines.size()) {
    column = indent(lines[i + 1]);
  }
  for (++i; i < lines.size() && lines[i].rfind("//", 0) == 0; ++i) {
    const std::size_t c = indent(lines[i]);
    if (c == std::string::npos) break;
    // The same column starts a new entry, a deeper one continues the last, a shallower one ends
    // the list. Continuations are joined with a space, so a default split as "(default" and "5)"
    // over two lines is still found.
    if (c == column)
      entries.push_back(trim(lines[i].substr(c)));
    else if (c > column && !entries.empty())
      entries.back() += " " + trim(lines[i].substr(c));
    else
      break;
  }
  // Tried before the plain names, which would also match "ch0 .. ch7  NUMBER" but take only "ch0"
  // from it.
  static const std::regex range(R"(^([a-z]+[0-9]+) \.\. ([a-z]+[0-9]+)\s)");
  static const std::regex names(R"(^([a-z][a-z0-9-]*(?:, [a-z][a-z0-9-]*)*)\s)");
  // The value ends at a space, comma, semicolon or closing parenthesis: "(default 3.3)" gives
  // "3.3".
  static const std::regex default_value(R"(default:? ([^;,)\s]+))");
  for (const std::string& e : entries) {
    std::vector<std::string> keys;
    if (std::regex_search(e, m, range)) {
      keys = expand_range(m[1], m[2]);
    } else if (std::regex_search(e, m, names)) {
      const std::string list = m[1];
      // Steps from comma to comma: for "a, b" the first pass takes "a" and moves to position 3,
      // the second finds no comma, takes "b" and leaves.
      for (std::size_t a = 0; a <= list.size();) {
        const std::size_t comma = list.find(", ", a);
        keys.push_back(list.substr(a, comma == std::string::npos ? std::string::npos : comma - a));
        if (comma == std::string::npos) break;
        a = comma + 2;
      }
    }
    // One stated default holds for every key of its entry, so all of a range such as ch0 to ch7
    // share it.
    const std::string stated = std::regex_search(e, m, default_value) ? m[1].str() : "";
    for (const auto& k : keys) out.defaults[k] = stated;
  }
  return out;
}

TEST(PartsReference, EachHeadersKeysAreItsKindsWithTheSameDefaults) {
  std::set<std::string> kinds_seen;
  for (const auto& e : fs::recursive_directory_iterator(kSource / "sim/parts")) {
    if (e.path().extension() != ".h") continue;
    const auto keys = header_keys(e.path());
    if (!keys) continue;
    SCOPED_TRACE(e.path().string());
    const PartKind* kind = kind_named(keys->kind);
    // An ASSERT, since the kind is dereferenced from here on.
    ASSERT_NE(kind, nullptr) << "no kind '" << keys->kind << "' in the registry";
    kinds_seen.insert(kind->name);
    std::set<std::string> listed;
    for (const auto& [k, d] : keys->defaults) listed.insert(k);
    // Equality catches both a key missing from the header and one the registry does not have.
    EXPECT_EQ(listed, key_names(*kind)) << "the Keys: list and the registry name different keys";
    for (const KeySpec& k : kind->keys) {
      const auto it = keys->defaults.find(k.name);
      // A default the header states, where the registry has one too.
      if (it == keys->defaults.end() || it->second.empty() || k.default_value.empty()) continue;
      // Numbers are compared by value, so "0x000001" agrees with "1"; if either side is not a
      // number, the texts must be the same.
      const auto a = number(it->second), b = number(k.default_value);
      if (a && b) {
        EXPECT_EQ(*a, *b) << k.name << ": the header says default " << it->second << ", the registry "
                          << k.default_value;
      } else {
        EXPECT_EQ(it->second, k.default_value) << k.name;
      }
    }
  }
  // Headers that could not be read as a kind's were skipped above; this is where a kind left
  // without one shows up.
  for (const PartKind* k : sim::part_kinds())
    EXPECT_TRUE(kinds_seen.count(k->name)) << k->name << " has no header with a Keys: list";
}

// docs/parts.md, cut into the paragraphs that start "`kind`:", each with
// the introduction of its section (the text under the heading before the
// first kind: what the devices of one bus share).
std::map<std::string, std::string> doc_sections(const std::string& doc) {
  std::map<std::string, std::string> out;
  // Only the first alternative has a capture group, so a heading yields an empty kind.
  static const std::regex start(R"(^`([a-z0-9-]+)`:|^#)", std::regex::multiline);
  std::vector<std::pair<std::size_t, std::string>> marks;  // position, kind ("" for a heading)
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), start); it != std::sregex_iterator(); ++it)
    marks.push_back({static_cast<std::size_t>(it->position()), (*it)[1].str()});
  std::string intro;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::size_t end = i + 1 < marks.size() ? marks[i + 1].first : doc.size();
    const std::string text = doc.substr(marks[i].first, end - marks[i].first);
    // A new heading replaces the introduction, so a section's shared text is not carried into the
    // next one.
    if (marks[i].second.empty())
      intro = text;
    else
      out[marks[i].second] = intro + text;
  }
  return out;
}

// Collects each backquoted lower-case word, key or not, and the name before "=" in one like
// `pin=P0.4`. The result can therefore show that a key is named, but not that a word is a wrong
// key.
std::set<std::string> named_keys(const std::string& text) {
  std::set<std::string> out;
  static const std::regex quoted("`([a-z][a-z0-9-]*)(=[^`]*)?`");
  // The ends of a range are already found as quoted words; this adds the names between them. The
  // \s+ lets the range wrap over a line end.
  static const std::regex range(R"(`([a-z]+[0-9]+)`\s+to\s+`([a-z]+[0-9]+)`)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), range); it != std::sregex_iterator(); ++it)
    for (const auto& k : expand_range((*it)[1], (*it)[2])) out.insert(k);
  return out;
}

TEST(PartsReference, TheDocsDescribeEveryKindAndNameEachOfItsKeys) {
  const auto sections = doc_sections(slurp(kSource / "docs/parts.md"));
  for (const auto& [name, text] : sections) EXPECT_NE(kind_named(name), nullptr) << name << " is not a kind";
  for (const PartKind* k : sim::part_kinds()) {
    const auto it = sections.find(k->name);
    if (it == sections.end()) {
      // Recorded without stopping, so that one run lists all the kinds that lack a paragraph.
      ADD_FAILURE() << "docs/parts.md has no paragraph `" << k->name << "`:";
      continue;
    }
    const auto named = named_keys(it->second);
    for (const KeySpec& key : k->keys)
      EXPECT_TRUE(named.count(key.name)) << k->name << ": key `" << key.name << "` is not named in docs/parts.md";
  }
}

// Every `--part KIND:...` of the examples, and every JSON wiring block.
TEST(PartsReference, EveryExampleInTheDocsWiresAndEveryKindHasOne) {
  const std::string doc = slurp(kSource / "docs/parts.md");
  // [\s\S] matches line ends too, and the lazy *? stops at the first closing fence, so that
  // neighbouring blocks stay apart.
  static const std::regex block("```(sh|json)\n([\\s\\S]*?)```");
  // The quoted form comes first, so that an argument in single quotes may hold spaces; without
  // quotes it ends at the first space.
  static const std::regex part(R"(--part\s+('([^']*)'|(\S+)))");
  std::set<std::string> with_example;
  int examples = 0;
  for (auto b = std::sregex_iterator(doc.begin(), doc.end(), block); b != std::sregex_iterator(); ++b) {
    // A named copy, because the inner iterator keeps pointing into this string while it runs.
    const std::string body = (*b)[2];
    std::vector<sim::PartSpec> specs;
    // A WiringError drops the rest of its block only; the following blocks are still tried.
    try {
      if ((*b)[1] == "json") {
        specs = sim::parse_wiring(body, "docs/parts.md");
      } else {
        for (auto p = std::sregex_iterator(body.begin(), body.end(), part); p != std::sregex_iterator(); ++p)
          specs.push_back(sim::parse_part_spec((*p)[2].matched ? (*p)[2].str() : (*p)[3].str()));
      }
      // The configuration is thrown away: the check is that making it does not throw. Only then
      // does the kind count as having an example.
      for (const auto& s : specs) {
        (void)sim::configure_part(s);
        with_example.insert(s.kind);
        ++examples;
      }
    } catch (const sim::WiringError& e) {
      ADD_FAILURE() << "an example in docs/parts.md does not wire: " << e.what() << "\n" << body;
    }
  }
  EXPECT_GT(examples, 0);
  for (const PartKind* k : sim::part_kinds()) EXPECT_TRUE(with_example.count(k->name)) << k->name << " has no example";
}

TEST(PartsReference, TheDocsHoldTheRegistrysKeyListAsHelpPrintsIt) {
  const std::string doc = slurp(kSource / "docs/parts.md");
  // The fences are part of the searched text, so the block must hold this list exactly, with
  // nothing before or after it.
  const std::string list = "```\n" + sim::describe_part_kinds() + "```\n";
  EXPECT_NE(doc.find(list), std::string::npos)
      << "docs/parts.md's key list differs from the registry's; it should read:\n"
      << list;
}

}  // namespace
