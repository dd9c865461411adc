// Flash images as files: raw binary from address 0, and Intel HEX (its
// records written out by hand here from the format's definition: byte
// count, address, type, data, and a checksum making the record's sum 0).
#include "io/flash_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t kFlash = 64;  // a small flash keeps the cases short

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(FlashImage, RawBinaryFromAddressZeroRestErased) {
  const auto flash = sim::parse_flash_image({0x18, 0xF0, 0x9F, 0xE5, 0x01}, kFlash, "p.bin");
  ASSERT_EQ(flash.size(), kFlash);
  EXPECT_EQ(flash[0], 0x18);
  EXPECT_EQ(flash[4], 0x01);
  EXPECT_EQ(flash[5], 0xFF);
  EXPECT_THROW(sim::parse_flash_image(std::vector<std::uint8_t>(kFlash + 1), kFlash, "p.bin"), sim::FlashImageError);
}

TEST(FlashImage, IntelHexDataAndExtendedAddresses) {
  // Two bytes at 0x0010; then, with the extended linear address 0, one at
  // 0x0020; a start address (ignored); the end.
  const std::string hex =
      ":02001000ABCD76\r\n"
      ":020000040000FA\r\n"
      ":01002000429D\r\n"
      ":0400000500000000F7\r\n"
      ":00000001FF\r\n";
  const auto flash = sim::parse_flash_image(bytes(hex), kFlash, "p.hex");
  EXPECT_EQ(flash[0x10], 0xAB);
  EXPECT_EQ(flash[0x11], 0xCD);
  EXPECT_EQ(flash[0x20], 0x42);
  EXPECT_EQ(flash[0x12], 0xFF);
}

struct BadHex {
  const char* name;
  const char* text;
  const char* message;
};
void PrintTo(const BadHex& c, std::ostream* os) { *os << c.name; }

class FlashImageBadHex : public ::testing::TestWithParam<BadHex> {};

TEST_P(FlashImageBadHex, RefusedNamingTheLine) {
  const BadHex& c = GetParam();
  try {
    sim::parse_flash_image(bytes(c.text), kFlash, "p.hex");
    FAIL() << "accepted";
  } catch (const sim::FlashImageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

const BadHex kBadHex[] = {
    {"Checksum", ":0100000012EC\n:00000001FF\n", "p.hex: line 1: bad checksum"},
    {"NotHexDigits", ":01000000XYED\n", "line 1: not an Intel HEX record"},
    {"CountMismatch", ":0200000012EC\n", "line 1: the record's length does not match"},
    // 0x0040 is the first address past the 64-byte flash.
    {"BeyondTheFlash", ":0100400012AD\n:00000001FF\n", "line 1: data at 0x00000040 lies beyond the flash"},
    {"NoEndRecord", ":0100000012ED\n", "no end-of-file record"},
    {"UnknownType", ":00000007F9\n", "line 1: unknown record type 7"},
};
INSTANTIATE_TEST_SUITE_P(Cases, FlashImageBadHex, ::testing::ValuesIn(kBadHex),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
