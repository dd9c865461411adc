/*
 * Loads and saves the flash contents as a raw file, and turns the errors of the input and output
 * helpers into FlashFileError, so that callers have one type to catch.
 */
#include "board/flash_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "io/input_file.h"
#include "io/output_file.h"

namespace sim {

namespace {
constexpr std::uint8_t kErased = 0xFF;
}  // namespace

bool read_flash_file(const std::string& path, std::vector<std::uint8_t>& flash) {
  struct stat st;
  // Only ENOENT counts as a new, erased flash. Any other stat failure goes on to the read below.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    std::fill(flash.begin(), flash.end(), kErased);
    return false;
  }
  // Read into a buffer of its own, so that a failed read or a wrong size leaves `flash` unchanged.
  std::vector<std::uint8_t> bytes;
  try {
    // A regular file of at most the flash's size (never a device or FIFO).
    bytes = read_input_file(path, flash.size(), "flash image");
  } catch (const InputFileError& e) {
    throw FlashFileError(e.what());
  }
  if (bytes.size() != flash.size())
    throw FlashFileError(path + ": not a raw flash image of " + std::to_string(flash.size()) + " bytes (it has " +
                         std::to_string(bytes.size()) + ")");
  std::copy(bytes.begin(), bytes.end(), flash.begin());
  return true;
}

void write_flash_file(const std::string& path, const std::vector<std::uint8_t>& flash) {
  try {
    OutputSet outputs;
    outputs.open(path, "flash image").write(flash.data(), flash.size());
    outputs.commit();
  } catch (const OutputError& e) {
    throw FlashFileError(e.what());
  }
}

}  // namespace sim
