// The engines a test of the board runs on, as a test parameter: our own
// (the default) and Unicorn, the reference. Test names and failure messages
// show the engine's name ("arm", "unicorn").
#pragma once
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "cpu/core_kind.h"

namespace sim {

inline void PrintTo(CoreKind k, std::ostream* os) { *os << to_string(k); }

// For INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::ValuesIn(kEngines), EngineName()).
inline constexpr CoreKind kEngines[] = {CoreKind::Arm, CoreKind::Unicorn};
struct EngineName {
  std::string operator()(const ::testing::TestParamInfo<CoreKind>& info) const { return to_string(info.param); }
};

}  // namespace sim
