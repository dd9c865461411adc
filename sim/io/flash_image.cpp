/*
 * Builds the whole flash contents from a file's bytes. The result starts out erased at full size;
 * then either the file is copied to its front or Intel HEX records are decoded into it line by
 * line, under an address base that carries over between records. Bad records and data that does
 * not fit throw, so no partly filled image is returned.
 */
#include "io/flash_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim {

namespace {

constexpr std::uint8_t kErased = 0xFF;
constexpr char kRecordMark = ':';
// Intel HEX record types.
constexpr unsigned kData = 0x00;
constexpr unsigned kEndOfFile = 0x01;
constexpr unsigned kExtendedSegment = 0x02;  // address bits 4..19
constexpr unsigned kStartSegment = 0x03;
constexpr unsigned kExtendedLinear = 0x04;  // address bits 16..31
constexpr unsigned kStartLinear = 0x05;
constexpr unsigned kSegmentShift = 4;
constexpr unsigned kLinearShift = 16;
constexpr std::size_t kHeaderBytes = 4;  // count, address (2), type
constexpr std::size_t kChecksumBytes = 1;

std::string hex32(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
  return buf;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<std::uint8_t> parse_hex(const std::string& text, std::size_t flash_size, const std::string& name) {
  std::vector<std::uint8_t> flash(flash_size, kErased);
  std::uint32_t base = 0;
  bool ended = false;
  std::size_t line_no = 0, pos = 0;
  while (pos < text.size() && !ended) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) continue;
    auto fail = [&](const std::string& why) -> FlashImageError {
      return FlashImageError(name + ": line " + std::to_string(line_no) + ": " + why);
    };
    // The mark plus two digits per byte makes a valid line's length odd, which also keeps line[i +
    // 1] inside the line.
    if (line[0] != kRecordMark || line.size() % 2 == 0) throw fail("not an Intel HEX record");
    std::vector<std::uint8_t> rec;
    for (std::size_t i = 1; i < line.size(); i += 2) {
      const int hi = hex_digit(line[i]), lo = hex_digit(line[i + 1]);
      if (hi < 0 || lo < 0) throw fail("not an Intel HEX record (a character that is not a hex digit)");
      rec.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    // The first byte counts the data only: ":00000001FF" has 5 bytes, 0 + 4 + 1. Checking this
    // here is what makes rec[1] to rec[3] and the n data bytes readable below.
    if (rec.size() < kHeaderBytes + kChecksumBytes || rec[0] + kHeaderBytes + kChecksumBytes != rec.size())
      throw fail("the record's length does not match its byte count");
    unsigned sum = 0;
    for (std::uint8_t b : rec) sum += b;
    // The checksum byte brings the sum to a multiple of 256: 0x01 + 0xFF = 0x100 in that same
    // record.
    if ((sum & 0xFF) != 0) throw fail("bad checksum");
    const std::uint32_t offset = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
    const std::uint8_t* data = rec.data() + kHeaderBytes;
    const std::size_t n = rec[0];
    switch (rec[3]) {
      case kData: {
        // The sum is 64 bits wide for the range check: near the top of the address space
        // 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass.
        const std::uint64_t addr = std::uint64_t{base} + offset;
        if (addr + n > flash_size)
          throw fail("data at " + hex32(addr) + " lies beyond the flash (" + std::to_string(flash_size) + " bytes)");
        for (std::size_t i = 0; i < n; ++i) flash[addr + i] = data[i];
        break;
      }
      case kEndOfFile:
        ended = true;
        break;
      case kExtendedSegment:
      case kExtendedLinear:
        if (n != 2) throw fail("an extended address record holds two bytes");
        // The new base replaces the old one for the data records that follow. Bytes 10 00 give
        // 0x10000 as a segment, and 00 01 give the same as a linear address. The cast precedes the
        // shift, so a high bit never moves into a signed int's sign.
        base = static_cast<std::uint32_t>(data[0] << 8 | data[1])
               << (rec[3] == kExtendedLinear ? kLinearShift : kSegmentShift);
        break;
      case kStartSegment:
      case kStartLinear:
        break;
      default:
        throw fail("unknown record type " + std::to_string(rec[3]));
    }
  }
  // Without this, a file cut at a line boundary would load with its missing part looking erased.
  if (!ended) throw FlashImageError(name + ": the Intel HEX file has no end-of-file record (cut short?)");
  return flash;
}

}  // namespace

std::vector<std::uint8_t> parse_flash_image(const std::vector<std::uint8_t>& file, std::size_t flash_size,
                                            const std::string& name) {
  if (!file.empty() && file[0] == kRecordMark)
    return parse_hex(std::string(file.begin(), file.end()), flash_size, name);
  if (file.size() > flash_size)
    throw FlashImageError(name + ": " + std::to_string(file.size()) + " bytes do not fit in the flash (" +
                          std::to_string(flash_size) + " bytes)");
  std::vector<std::uint8_t> flash(flash_size, kErased);
  // The size check above makes this copy fit; an empty file leaves the flash wholly erased.
  std::copy(file.begin(), file.end(), flash.begin());
  return flash;
}

}  // namespace sim
