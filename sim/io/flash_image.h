// A program's flash contents as a file, for front ends that load one
// without its ELF image: raw binary (the bytes from address 0, as objcopy
// -O binary writes them) or Intel HEX (records 00 data, 01 end of file, 02
// and 04 extended addresses; 03 and 05, start addresses, are ignored).
// A text whose first character is ':' is taken as Intel HEX.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class FlashImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The flash as the file gives it, `flash_size` bytes, erased (0xFF) where
// the file gives nothing. FlashImageError naming `name` (and the line of a
// HEX file) for data beyond the flash, a bad record or a bad checksum.
std::vector<std::uint8_t> parse_flash_image(const std::vector<std::uint8_t>& file, std::size_t flash_size,
                                            const std::string& name);

}  // namespace sim
