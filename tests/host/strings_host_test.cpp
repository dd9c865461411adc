// The string, memory and number helpers built for the host under the
// sanitizers: the fuzz target's checks (reference model, exact-size blocks)
// over the texts of the number table and a fixed, seeded set of random
// inputs. libFuzzer explores further with the strings_fuzz target.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

int run(const std::string &input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(input.data()), input.size());
}

// Flags, count, then the two texts.
std::string input(std::uint8_t flags, std::int8_t n, const std::string &s1, const std::string &s2) {
  std::string in;
  in.push_back(static_cast<char>(flags));
  in.push_back(static_cast<char>(n));
  return in + s1 + std::string(1, '\0') + s2;
}

TEST(StringsHost, TableTexts) {
  const char *texts[] = {"123", "  -42", "$1F", "$ff", "1F", "x=12;y=5", "ab12",       "12ab",   "12$34", "5-3",
                         "7-",  "--7",   "",    "-",   "$",  "0x1A",     "2147483648", "abcabc", "hello", "aab"};
  for (const char *a : texts)
    for (const char *b : {"", "lo", "ab", "b", "abd"})
      for (std::uint8_t flags : {0x00, 0x01, 0x62, 0x80, 0xC1})
        for (std::int8_t n : {0, 1, 2, 3, 5, -1, -128, 127}) EXPECT_EQ(run(input(flags, n, a, b)), 0);
}

// Random inputs from an alphabet rich in the bytes the rules treat apart.
TEST(StringsHost, SeededRandomInputs) {
  const std::string alphabet = std::string("0123456789abcdefABCDEFxX$- ;\xFF\x80\xE6") + std::string(3, '\0');
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> len(0, 48), pick(0, static_cast<int>(alphabet.size()) - 1), any(0, 255),
      coin(0, 7);
  for (int i = 0; i < 100000; ++i) {
    std::string in;
    in.push_back(static_cast<char>(any(rng)));
    in.push_back(static_cast<char>(any(rng)));
    for (int k = len(rng); k > 0; --k)
      in.push_back(coin(rng) == 0 ? static_cast<char>(any(rng)) : alphabet[static_cast<std::size_t>(pick(rng))]);
    ASSERT_EQ(run(in), 0);
  }
}

}  // namespace
