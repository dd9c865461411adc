// idiv and imod: signed division and remainder, 0 for a zero divisor.
#include <climits>

#include "firmware_fixture.h"

namespace fwtest {
namespace {

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

class DivisionTest : public FirmwareTest {};

TEST_F(DivisionTest, TruncatesTowardZeroAndGivesZeroForZeroDivisor) {
  struct Case {
    int x, y, quotient, remainder;
  };
  const Case cases[] = {
      {7, -2, -3, 1},
      {-7, 2, -3, -1},
      {-7, -2, 3, -1},
      {7, 2, 3, 1},
      {5, 0, 0, 0},
      {0, 0, 0, 0},
      {INT_MIN, 0, 0, 0},
      {0, 5, 0, 0},
      {621095, 500, 1242, 95},
      {100, 7, 14, 2},
      {-1, INT_MIN, 0, -1},
      {INT_MIN, 2, -1073741824, 0},
      {INT_MAX, -1, -INT_MAX, 0},
      // The one quotient that does not fit: the firmware gives INT_MIN
      // (negation modulo 2^32) with remainder 0, and does not fault.
      {INT_MIN, -1, INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " / " + std::to_string(c.y));
    EXPECT_EQ(static_cast<int>(call("idiv", {u(c.x), u(c.y)})), c.quotient);
    EXPECT_EQ(static_cast<int>(call("imod", {u(c.x), u(c.y)})), c.remainder);
  }
  EXPECT_TRUE(no_faults());
}

}  // namespace
}  // namespace fwtest
