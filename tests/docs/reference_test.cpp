// The reference in docs/ against the headers a user program includes.
//
// Every name that kx_hwlib.h, kx_globals.h and kx_types.h declare (functions,
// globals, types, macros) must have an entry in docs/, and every entry must
// name something they still declare. An entry is a level-3 Markdown heading
// that names it in backticks ("### `FREQOUT`"; one heading may name several,
// "### `pb_cnt`, `pb_j`"). The entry of a function or a global also shows
// its declaration in a code block, exactly as the header has it (whitespace
// aside; attributes after the parameter list are left out), so a changed
// prototype shows up here too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kIncludeDir = LIBARM7_INCLUDE_DIR;
const fs::path kDocsDir = LIBARM7_DOCS_DIR;
const char *const kHeaders[] = {"kx_hwlib.h", "kx_globals.h", "kx_types.h"};
const char *const kReference = "docs/reference.md";

enum class Kind { Function, Global, Type, Macro };

const char *kind_name(Kind k) {
  switch (k) {
    case Kind::Function:
      return "function";
    case Kind::Global:
      return "global";
    case Kind::Type:
      return "type";
    case Kind::Macro:
      return "macro";
  }
  return "?";
}

struct Declaration {
  std::string name;
  Kind kind;
  std::string text;     // the declaration as written, whitespace collapsed
  std::string key;      // normalised for comparison
  std::string where;    // file:line
  std::string section;  // the header's section comment, if any
};

std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool is_identifier(const std::string &s) {
  return !s.empty() && !std::isdigit(static_cast<unsigned char>(s[0])) &&
         std::all_of(s.begin(), s.end(), is_ident_char);
}

std::string collapse(const std::string &s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Whitespace around punctuation does not count.
std::string normalise(const std::string &s) {
  const std::string c = collapse(s);
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] == ' ') {
      const char prev = out.empty() ? ' ' : out.back();
      const char next = i + 1 < c.size() ? c[i + 1] : ' ';
      if (is_ident_char(prev) && is_ident_char(next))
        out += ' ';
      else if (prev == '.' || next == '.')
        out += ' ';
      continue;
    }
    out += c[i];
  }
  return out;
}

// Comments become blanks of the same length (newlines kept), so positions
// and line numbers stay those of the original text.
std::string blank_comments(const std::string &src) {
  std::string s = src;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
      ++i;
    } else if (s[i] == '/' && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? s.size() : end + 2;
      for (size_t j = i; j < stop; ++j)
        if (s[j] != '\n') s[j] = ' ';
      i = stop;
    } else if (s[i] == '/' && s[i + 1] == '/') {
      for (; i < s.size() && s[i] != '\n'; ++i) s[i] = ' ';
    } else {
      ++i;
    }
  }
  return s;
}

int line_of(const std::string &s, size_t pos) {
  return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(std::min(pos, s.size())), '\n'));
}

// The identifier that ends just before position end (skipping blanks).
std::string identifier_before(const std::string &s, size_t end) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  size_t begin = end;
  while (begin > 0 && is_ident_char(s[begin - 1])) --begin;
  return s.substr(begin, end - begin);
}

size_t matching_paren(const std::string &s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(')
      ++depth;
    else if (s[i] == ')' && --depth == 0)
      return i;
  }
  return std::string::npos;
}

// One statement (up to its ';', without it) as a declaration; false for
// what declares no name of its own.
bool parse_statement(std::string stmt, Declaration &d) {
  stmt = collapse(stmt);
  if (stmt.empty() || stmt.rfind("static_assert", 0) == 0) return false;
  // Initialisers and bodies are no part of the name.
  if (const size_t eq = stmt.find('='); eq != std::string::npos) stmt = collapse(stmt.substr(0, eq));
  const bool is_typedef = stmt.rfind("typedef ", 0) == 0;

  const size_t fp = stmt.find("(*");
  if (fp != std::string::npos) {  // pointer to function: typedef or global
    size_t b = fp + 2;
    while (b < stmt.size() && stmt[b] == ' ') ++b;
    size_t e = b;
    while (e < stmt.size() && is_ident_char(stmt[e])) ++e;
    d.name = stmt.substr(b, e - b);
    d.kind = is_typedef ? Kind::Type : Kind::Global;
    d.text = stmt + ";";
  } else if (const size_t open = stmt.find('('); open != std::string::npos && !is_typedef) {
    d.name = identifier_before(stmt, open);
    d.kind = Kind::Function;
    // A call in an example ("OWOUT(5, 2, list)") has no type before the name.
    if (collapse(stmt.substr(0, open - d.name.size())).empty()) return false;
    const size_t close = matching_paren(stmt, open);
    // Attributes after the parameter list are not compared.
    d.text = collapse(stmt.substr(0, close == std::string::npos ? stmt.size() : close + 1)) + ";";
  } else {
    size_t end = stmt.size();
    if (const size_t br = stmt.find('['); br != std::string::npos) end = br;
    if (const size_t brace = stmt.find('{'); brace != std::string::npos && brace < end) {
      // struct/enum/union definition: its tag, or the typedef's name.
      end = is_typedef ? stmt.size() : brace;
    }
    d.name = identifier_before(stmt, end);
    d.kind = is_typedef ? Kind::Type : Kind::Global;
    d.text = stmt + ";";
    // An assignment in an example ("YEAR = 2024") has no type either.
    if (stmt.find(' ') == std::string::npos) return false;
  }
  d.key = normalise(d.text);
  return is_identifier(d.name);
}

// Every declaration of a C header text (or of a code block in the docs).
std::vector<Declaration> parse_declarations(const std::string &src, const std::string &file) {
  std::vector<Declaration> out;
  std::string s = blank_comments(src);

  // Section comments "/* ---- name ---- */" tell where a name belongs.
  std::vector<std::pair<size_t, std::string>> sections;
  for (size_t p = src.find("/* ----"); p != std::string::npos; p = src.find("/* ----", p + 1)) {
    const size_t e = src.find("*/", p);
    std::string t = src.substr(p + 7, e == std::string::npos ? 0 : e - p - 7);
    while (!t.empty() && (t.back() == '-' || t.back() == ' ')) t.pop_back();
    while (!t.empty() && (t.front() == '-' || t.front() == ' ')) t.erase(t.begin());
    sections.emplace_back(p, t);
  }
  auto section_at = [&](size_t pos) {
    std::string sec;
    for (const auto &[p, t] : sections)
      if (p < pos) sec = t;
    return sec;
  };

  // Preprocessor lines: macros are names; the rest is blanked out.
  std::set<std::string> guards;
  for (size_t pos = 0; pos < s.size();) {
    size_t eol = s.find('\n', pos);
    while (eol != std::string::npos && eol > pos && s[eol - 1] == '\\') eol = s.find('\n', eol + 1);
    if (eol == std::string::npos) eol = s.size();
    const std::string lineText = collapse(s.substr(pos, eol - pos));
    if (!lineText.empty() && lineText[0] == '#') {
      std::istringstream ls(lineText.substr(1));
      std::string directive, name;
      ls >> directive >> name;
      if (directive == "ifndef") guards.insert(name);
      if (directive == "define") {
        std::string macro;
        for (char c : name) {
          if (!is_ident_char(c)) break;
          macro += c;
        }
        if (is_identifier(macro) && !guards.count(macro)) {
          Declaration d{
              macro,          Kind::Macro, lineText, "#define " + macro, file + ":" + std::to_string(line_of(s, pos)),
              section_at(pos)};
          out.push_back(d);
        }
      }
      for (size_t j = pos; j < eol; ++j)
        if (s[j] != '\n') s[j] = ' ';
    }
    pos = eol + 1;
  }

  // extern "C" { ... }: the opening goes, its unmatched closing brace too.
  for (size_t p = s.find("extern \"C\""); p != std::string::npos; p = s.find("extern \"C\"", p)) {
    size_t q = p + 10;
    while (q < s.size() && std::isspace(static_cast<unsigned char>(s[q]))) ++q;
    if (q < s.size() && s[q] == '{') {
      for (size_t j = p; j <= q; ++j) s[j] = ' ';
    } else {
      for (size_t j = p; j < p + 10; ++j) s[j] = ' ';
    }
  }

  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') {
      ++depth;
    } else if (s[i] == '}') {
      if (depth == 0)
        s[i] = ' ';
      else
        --depth;
    } else if (s[i] == ';' && depth == 0) {
      Declaration d;
      size_t first = begin;
      while (first < i && std::isspace(static_cast<unsigned char>(s[first]))) ++first;
      if (parse_statement(s.substr(begin, i - begin), d)) {
        d.where = file + ":" + std::to_string(line_of(s, first));
        d.section = section_at(first);
        out.push_back(d);
      }
      begin = i + 1;
    }
  }
  return out;
}

std::vector<Declaration> header_declarations() {
  std::vector<Declaration> all;
  for (const char *h : kHeaders) {
    const fs::path p = kIncludeDir / h;
    EXPECT_TRUE(fs::exists(p)) << p << " is missing";
    for (auto &d : parse_declarations(read_file(p), h)) all.push_back(d);
  }
  return all;
}

struct Entry {
  std::string file;
  int line = 0;
  std::set<std::string> names;
  std::vector<Declaration> shown;  // declarations in its code blocks
};

// The level-3 headings of every Markdown file in docs/, with what their
// code blocks declare (up to the next heading of level 1 to 3).
std::vector<Entry> doc_entries() {
  std::vector<Entry> entries;
  if (!fs::is_directory(kDocsDir)) return entries;
  std::vector<fs::path> files;
  for (const auto &f : fs::recursive_directory_iterator(kDocsDir))
    if (f.is_regular_file() && f.path().extension() == ".md") files.push_back(f.path());
  std::sort(files.begin(), files.end());
  for (const auto &f : files) {
    const std::string rel = "docs/" + fs::relative(f, kDocsDir).generic_string();
    std::istringstream in(read_file(f));
    std::string l;
    int n = 0;
    Entry *cur = nullptr;
    bool fence = false;
    std::string code;
    while (std::getline(in, l)) {
      ++n;
      if (l.rfind("```", 0) == 0) {
        if (fence && cur) {
          for (auto &d : parse_declarations(code, rel)) cur->shown.push_back(d);
        }
        fence = !fence;
        code.clear();
        continue;
      }
      if (fence) {
        code += l + "\n";
        continue;
      }
      if (l.rfind("#", 0) == 0) {
        const size_t level = l.find_first_not_of('#');
        if (level <= 3) cur = nullptr;
        if (level == 3) {
          entries.push_back({rel, n, {}, {}});
          cur = &entries.back();
          for (size_t a = l.find('`'); a != std::string::npos; a = l.find('`', a + 1)) {
            const size_t b = l.find('`', a + 1);
            if (b == std::string::npos) break;
            cur->names.insert(l.substr(a + 1, b - a - 1));
            a = b;
          }
        }
      }
    }
  }
  return entries;
}

TEST(DocsReference, EveryDeclaredNameHasAnEntry) {
  const auto decls = header_declarations();
  ASSERT_GT(decls.size(), 50u) << "the headers' declarations were not found";
  std::set<std::string> documented;
  for (const auto &e : doc_entries()) documented.insert(e.names.begin(), e.names.end());

  std::set<std::string> reported;
  for (const auto &d : decls) {
    if (documented.count(d.name) || !reported.insert(d.name).second) continue;
    ADD_FAILURE() << d.where << " declares the " << kind_name(d.kind) << " `" << d.name
                  << "`, which has no entry in docs/.\n"
                  << "Add one to " << kReference << ", in the family of its header section"
                  << (d.section.empty() ? "" : " (\"" + d.section + "\")") << ": a heading\n\n"
                  << "### `" << d.name << "`\n\n"
                  << (d.kind == Kind::Macro ? "" : "```c\n" + d.text + "\n```\n\n")
                  << "then what it does for a user of the board: its arguments with units and pins, its "
                     "result, what it leaves in the shared globals, whether it masks IRQs, its timing "
                     "where it matters, and its edge cases. Add it to the index at the top too. Check with: cd build "
                     "&& ctest -R DocsReference --output-on-failure";
  }
}

TEST(DocsReference, EveryEntryNamesADeclaredName) {
  std::set<std::string> declared;
  for (const auto &d : header_declarations()) declared.insert(d.name);
  for (const auto &e : doc_entries())
    for (const auto &n : e.names)
      if (!declared.count(n))
        ADD_FAILURE() << e.file << ":" << e.line << ": the entry names `" << n
                      << "`, which kx_hwlib.h, kx_globals.h and kx_types.h no longer declare. "
                         "Remove the entry (and its line in the index), or correct the name "
                         "if it was renamed.";
}

TEST(DocsReference, NoNameHasTwoEntries) {
  std::map<std::string, std::string> first;
  for (const auto &e : doc_entries())
    for (const auto &n : e.names) {
      const std::string here = e.file + ":" + std::to_string(e.line);
      const auto [it, fresh] = first.emplace(n, here);
      if (!fresh)
        ADD_FAILURE() << here << ": `" << n << "` already has its entry at " << it->second
                      << ". Keep one entry per name: merge the two.";
    }
}

TEST(DocsReference, EveryEntryShowsTheHeadersDeclaration) {
  std::map<std::string, const Entry *> entry_of;
  const auto entries = doc_entries();
  for (const auto &e : entries)
    for (const auto &n : e.names) entry_of.emplace(n, &e);

  for (const auto &d : header_declarations()) {
    if (d.kind == Kind::Macro) continue;
    const auto it = entry_of.find(d.name);
    if (it == entry_of.end()) continue;  // reported by EveryDeclaredNameHasAnEntry
    const Entry &e = *it->second;
    const Declaration *shown = nullptr;
    for (const auto &s : e.shown)
      if (s.name == d.name && (shown == nullptr || s.key == d.key)) shown = &s;
    if (shown == nullptr) {
      ADD_FAILURE() << e.file << ":" << e.line << ": the entry of `" << d.name
                    << "` shows no declaration of it. Add a code block with the declaration as " << d.where
                    << " has it:\n```c\n"
                    << d.text << "\n```";
    } else if (shown->key != d.key) {
      ADD_FAILURE() << e.file << ":" << e.line << ": the entry of `" << d.name << "` shows\n    " << shown->text
                    << "\nbut " << d.where << " declares\n    " << d.text
                    << "\nCopy the header's declaration into the entry and bring its text up to date.";
    }
  }
}

// The checker itself, on a small header of every shape it meets.
TEST(DocsReference, ParserFindsEveryShapeOfDeclaration) {
  const std::string src =
      "#ifndef X_H\n#define X_H\n#define KEEP __attribute__((used))\n"
      "#define FMT(a, b) __attribute__((format(printf, a, b)))\n"
      "/* ---- family (mod) ---- */\n"
      "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
      "typedef unsigned char U8; /* a; comment */\n"
      "static_assert(sizeof(U8) == 1, \"x\");\n"
      "extern const int map[24];\nextern volatile int\n  idx;\n"
      "int printf(const char *format, ...) FMT(1, 2);\n"
      "int wiggle(void) __attribute__((noreturn));\n"
      "void I2CIN(int a,\n           char *list);\n"
      "typedef void (*handler_t)(void);\n"
      "I2CIN(1, 2); YEAR = 2024; int ok = I2COUT(1);\n"
      "#ifdef __cplusplus\n}\n#endif\n#endif\n";
  const auto d = parse_declarations(src, "x.h");
  std::map<std::string, Declaration> by;
  for (const auto &x : d) by[x.name] = x;
  ASSERT_EQ(d.size(), 10u);  // the example call and assignment are none, `ok` is one
  EXPECT_EQ(by["KEEP"].kind, Kind::Macro);
  EXPECT_EQ(by["FMT"].kind, Kind::Macro);
  EXPECT_EQ(by["U8"].kind, Kind::Type);
  EXPECT_EQ(by["map"].kind, Kind::Global);
  EXPECT_EQ(by["idx"].text, "extern volatile int idx;");
  EXPECT_EQ(by["printf"].text, "int printf(const char *format, ...);");
  EXPECT_EQ(by["wiggle"].text, "int wiggle(void);");
  EXPECT_EQ(by["I2CIN"].key, normalise("void I2CIN(int a, char * list);"));
  EXPECT_EQ(by["I2CIN"].where, "x.h:16");
  EXPECT_EQ(by["I2CIN"].section, "family (mod)");
  EXPECT_EQ(by["handler_t"].kind, Kind::Type);
  EXPECT_EQ(by.count("X_H"), 0u);
  EXPECT_EQ(by.count("YEAR"), 0u);
  EXPECT_EQ(by["ok"].kind, Kind::Global);
}

}  // namespace
