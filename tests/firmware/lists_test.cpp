// The argument-list cursor: initList, readList, saveList.
#include "firmware_fixture.h"

namespace fwtest {
namespace {

constexpr unsigned kPositionWrap = 256;  // pb_j is 8 bits wide

// The accessors read the cursor's globals from board memory on each use, so a check sees what the
// last library call left there.
class ListTest : public FirmwareTest {
 protected:
  std::uint8_t pb_j() { return read_u8("pb_j"); }
  std::uint8_t pb_cnt() { return read_u8("pb_cnt"); }
  std::uint32_t clist() { return read_u32("Clist"); }
  int pb_val() { return read_int("pb_val"); }
  // Built from two byte reads, low byte first: 0x34 then 0x12 gives 0x1234.
  std::uint16_t pb_k() {
    return static_cast<std::uint16_t>(board.read8(sym("pb_k")) | board.read8(sym("pb_k") + 1) << 8);
  }

  void init_list(std::uint32_t count, std::uint32_t list) { call("initList", {count, list}); }
};

// 37 is odd, so the values repeat only after 256 elements; within a list, a skipped or repeated
// byte shows as a wrong value.
std::uint8_t element(unsigned i) { return static_cast<std::uint8_t>(i * 37 + 11); }

TEST_F(ListTest, InitListSetsTheCursor) {
  // Nonzero values go in first, so the zeros expected below can only come from initList.
  board.write8(sym("pb_k"), 0x34);
  board.write8(sym("pb_k") + 1, 0x12);
  board.write8(sym("pb_j"), 77);
  struct Case {
    std::uint32_t count;
    std::uint8_t pb_cnt;
  };
  // Only the low byte of the count is kept: 300 is 0x12C and leaves 44, 256 leaves 0.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{255, 255}, Case{256, 0}, Case{300, 44}, Case{0x12345, 0x45}}) {
    init_list(c.count, kScratchRam + c.count);
    EXPECT_EQ(pb_cnt(), c.pb_cnt) << c.count;
    EXPECT_EQ(pb_j(), 0) << c.count;
    EXPECT_EQ(pb_k(), 0) << c.count;
    EXPECT_EQ(clist(), kScratchRam + c.count) << c.count;
  }
}

TEST_F(ListTest, ReadListYieldsTheBytesInOrder) {
  // The fourth byte lies past the count of 3 and must never be returned.
  write_bytes(kScratchRam, {0x41, 0xFF, 0x00, 0x99});
  // All four bytes are set beforehand, so expecting 65 also proves that the upper three are
  // cleared.
  board.write32(sym("pb_val"), 0xDEADBEEF);
  init_list(3, kScratchRam);
  for (int expected : {65, 255, 0}) {
    EXPECT_EQ(call("readList"), 1u);
    EXPECT_EQ(pb_val(), expected);
  }
  EXPECT_EQ(call("readList"), 0u);
  EXPECT_EQ(pb_val(), 0) << "unchanged at the end";
  EXPECT_EQ(clist(), kScratchRam + 3);
  // The call that returned 0 still advanced the position, while Clist stayed put.
  EXPECT_EQ(pb_j(), 4);
}

// Every count the cursor can be given, each list placed so that its last
// element is the last byte of RAM: a fetch past the list would read beyond
// RAM and abort. Calls continue well past the 8-bit wrap of the position.
TEST_F(ListTest, ReadListStopsAtTheEndOfTheListForEveryCount) {
  struct Case {
    std::uint32_t count;
    unsigned elements;  // what readList yields
  };
  const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {254, 254}, {255, 255}, {256, 0}, {300, 44}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // With no elements the list starts at kRamEnd itself, so even a single fetch would fault.
    const std::uint32_t list = kRamEnd - c.elements;
    for (unsigned i = 0; i < c.elements; ++i) board.write8(list + i, element(i));
    const std::uint32_t before = 0x5A5A;
    board.write32(sym("pb_val"), before);
    init_list(c.count, list);
    // For a count of 3 this makes 269 calls; at call 257 the position is back at 1, below the
    // count, and readList must still return 0.
    const unsigned calls = c.elements + kPositionWrap + 10;
    for (unsigned n = 1; n <= calls; ++n) {
      const std::uint32_t r = call("readList");
      ASSERT_EQ(pb_j(), n % kPositionWrap) << "call " << n;
      if (n <= c.elements) {
        ASSERT_EQ(r, 1u) << "call " << n;
        ASSERT_EQ(pb_val(), element(n - 1)) << "call " << n;
        ASSERT_EQ(clist(), list + n);
      } else {
        ASSERT_EQ(r, 0u) << "call " << n;
        ASSERT_EQ(clist(), list + c.elements) << "call " << n;
        // A failed read keeps the last element, or the preset value if there never was one.
        ASSERT_EQ(static_cast<std::uint32_t>(pb_val()), c.elements ? element(c.elements - 1) : before);
      }
    }
  }
  EXPECT_TRUE(no_faults()) << "no byte past a list was fetched";
}

TEST_F(ListTest, SaveListStoresTheLowByteBeforeTesting) {
  write_bytes(kScratchRam, {0xEE, 0xEE});
  // Even a count of 0 gets one byte stored, because the end test comes after the store.
  init_list(0, kScratchRam);
  EXPECT_EQ(call("saveList", {0x1234}), 0u);
  EXPECT_EQ(read_bytes(kScratchRam, 2), (std::vector<std::uint8_t>{0x34, 0xEE}));
  EXPECT_EQ(pb_j(), 1);
  EXPECT_EQ(clist(), kScratchRam + 1);
}

// saveList returns 1 while room remains after the byte, 0 on the last one.
TEST_F(ListTest, SaveListReportsTheLastElement) {
  constexpr std::uint8_t kSentinel = 0xC3;
  struct Case {
    std::uint32_t count;
    unsigned elements;  // stores up to and including the one that returns 0
  };
  // 256 is truncated to 0, so its first store already returns 0.
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{255, 255}, Case{256, 1}, Case{300, 44}}) {
    SCOPED_TRACE(c.count);
    // One byte more than the stores will fill, to catch an overrun.
    std::vector<std::uint8_t> fill(c.elements + 1, kSentinel);
    write_bytes(kScratchRam, fill);
    init_list(c.count, kScratchRam);
    for (unsigned n = 1; n <= c.elements; ++n)
      ASSERT_EQ(call("saveList", {0x300u + element(n - 1)}), n < c.elements ? 1u : 0u) << "call " << n;
    const auto stored = read_bytes(kScratchRam, c.elements + 1);
    for (unsigned i = 0; i < c.elements; ++i) ASSERT_EQ(stored[i], element(i)) << i;
    EXPECT_EQ(stored[c.elements], kSentinel) << "nothing past the last element";
    EXPECT_EQ(clist(), kScratchRam + c.elements);
  }
}

}  // namespace
}  // namespace fwtest
