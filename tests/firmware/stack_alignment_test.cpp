// 64-bit arguments passed from main: through va_arg (double and long long)
// and on the stack to a plain function. The calling convention places them
// by the stack's 8-byte alignment, so they arrive intact only when start-up
// leaves the System-mode stack pointer 8-byte aligned.
#include <bit>

#include "firmware_fixture.h"

namespace fwtest {
namespace {

const std::string kStackArgsElf = std::string(TEST_PROGRAMS_DIR) + "/stack_args.elf";

constexpr std::uint64_t kOneAndAHalf = 0x3FF8000000000000;  // IEEE 754: 1.1b x 2^0
constexpr std::int64_t kFirstLongLong = 0x1122334455667788LL;
constexpr std::int64_t kSecondLongLong = -7000000000LL;
constexpr std::int64_t kPlainLongLong = 0x0102030405060708LL;
constexpr std::int64_t kPlainInts = 10 + 20 + 30;

class StackAlignmentTest : public FirmwareTest {
 protected:
  void SetUp() override { board.load(kStackArgsElf); }

  std::uint64_t read64(const std::string& name) const {
    return board.read32(sym(name)) | std::uint64_t{board.read32(sym(name) + 4)} << 32;
  }
};

TEST_F(StackAlignmentTest, MainIsEnteredWithAnEightByteAlignedStack) {
  ASSERT_TRUE(board.run_to(sym("main"), 10 * kMillisecond)) << log.str();
  EXPECT_EQ(board.cpu().reg(13) % 8, 0u) << "SP 0x" << std::hex << board.cpu().reg(13);
}

TEST_F(StackAlignmentTest, SixtyFourBitArgumentsArriveIntact) {
  ASSERT_TRUE(board.run_until([&] { return read_int("stack_args_done") == 1; }, 10 * kMillisecond)) << log.str();
  EXPECT_EQ(read64("read_double"), kOneAndAHalf) << "double through va_arg";
  EXPECT_EQ(read64("read_ll_first"), static_cast<std::uint64_t>(kFirstLongLong)) << "long long through va_arg";
  EXPECT_EQ(read64("read_ll_second"), static_cast<std::uint64_t>(kSecondLongLong)) << "long long through va_arg";
  EXPECT_EQ(read64("plain_sum"), static_cast<std::uint64_t>(kPlainInts + kPlainLongLong)) << "long long on the stack";
}

}  // namespace
}  // namespace fwtest
