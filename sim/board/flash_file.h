// The flash as a file: a raw image of the 32 KB, byte n at flash address n,
// as a programmer reads it out. Lets a board keep what its program wrote
// into flash from one run to the next.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class FlashFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads `path` into `flash` (whose size is the flash size): a regular file
// only (io/input_file.h). A missing file
// gives erased flash (every byte 0xFF) and returns false; a file of another
// size, or one that cannot be read, is a FlashFileError and leaves `flash`
// as it was.
bool read_flash_file(const std::string& path, std::vector<std::uint8_t>& flash);

// Writes `flash` to `path` through an output set of its own (a temporary
// file in the same folder and a rename, io/output_file.h), so that `path`
// holds either the old or the new contents, never a part of them.
// FlashFileError when that fails (`path` is then untouched). The command
// line writes the file through its run's set instead, with the other
// outputs.
void write_flash_file(const std::string& path, const std::vector<std::uint8_t>& flash);

}  // namespace sim
