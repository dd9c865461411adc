// Our ARMv4T interpreter against Unicorn, the reference, on random
// instruction sequences in both states and every mode (arm_fuzz.h). The
// suite runs a bounded number; LPC2103_ARM_FUZZ_SEQUENCES sets another
// (a long run: a million).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "arm_fuzz.h"

namespace sim {
namespace {

struct FuzzCase {
  const char* name;
  bool thumb;
  std::uint64_t seed;
  std::uint64_t sequences;
};

void PrintTo(const FuzzCase& c, std::ostream* os) { *os << c.name << ", seed " << c.seed; }

class ArmDifferential : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(ArmDifferential, RandomSequencesMatchTheReference) {
  const FuzzCase& c = GetParam();
  arm_fuzz::Options o;
  o.thumb = c.thumb;
  o.seed = c.seed;
  o.sequences = c.sequences;
  if (const char* n = std::getenv("LPC2103_ARM_FUZZ_SEQUENCES")) o.sequences = std::strtoull(n, nullptr, 10);
  const arm_fuzz::Result r = arm_fuzz::run(o);
  EXPECT_EQ(r.sequences, o.sequences);
  EXPECT_EQ(r.mismatches, 0u) << r.first_mismatch;
  std::printf("%s: %llu sequences, %llu instructions, %llu mismatches\n", c.name,
              static_cast<unsigned long long>(r.sequences), static_cast<unsigned long long>(r.instructions),
              static_cast<unsigned long long>(r.mismatches));
}

INSTANTIATE_TEST_SUITE_P(BothStates, ArmDifferential,
                         ::testing::Values(FuzzCase{"Arm", false, 0xA11CE, 4000},
                                           FuzzCase{"Thumb", true, 0x7B0B, 4000}),
                         [](const ::testing::TestParamInfo<FuzzCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace sim
