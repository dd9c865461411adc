// libFuzzer target: the command-line parser on arbitrary argument vectors.
// The input's bytes, split at NUL bytes, are the arguments after the
// program name (at most 32). The parser either gives options or refuses
// with a UsageError; it never prints, exits or throws anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxArgs = 32;
  std::vector<std::string> args{"lpc2103-sim"};
  std::string cur;
  for (std::size_t i = 0; i < size && args.size() < kMaxArgs; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < kMaxArgs) args.push_back(cur);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    const sim::cli::Options o = sim::cli::parse(static_cast<int>(args.size()), argv.data());
    (void)o;
  } catch (const sim::cli::UsageError&) {
  }
  return 0;
}
