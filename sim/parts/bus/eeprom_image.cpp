/*
 * Holds an EEPROM's bytes in memory, loaded from an image file if there is one, and copies changes
 * to the run's output once that is open.
 */
#include "parts/bus/eeprom_image.h"

#include <filesystem>

#include "io/input_file.h"

namespace sim {

EepromImage::EepromImage(std::size_t size, std::string path) : bytes_(size, kBlank), path_(std::move(path)) {
  if (path_.empty()) return;
  std::error_code ec;
  // An error in the check itself does not count as a missing file; the read is tried instead.
  if (!std::filesystem::exists(path_, ec) && !ec) return;  // a blank device
  std::vector<std::uint8_t> data;
  try {
    data = read_input_file(path_, size, "EEPROM image");
  } catch (const InputFileError& e) {
    throw EepromImageError(e.what());
  }
  if (data.size() != size)
    throw EepromImageError(path_ + ": the EEPROM image has " + std::to_string(data.size()) + " bytes, the device " +
                           std::to_string(size) + " (a raw image of its bytes)");
  bytes_ = std::move(data);
}

void EepromImage::open_output(OutputSet& outputs, const std::string& what) {
  if (path_.empty()) return;
  out_ = &outputs.open(path_, what);
  out_->write(bytes_.data(), bytes_.size());
}

void EepromImage::set(std::size_t i, std::uint8_t v) {
  // Addresses wrap: in a 256-byte device 0x105 writes byte 5.
  i %= bytes_.size();
  bytes_[i] = v;
  // One failed overwrite ends all further ones.
  if (out_ && in_place_) in_place_ = out_->overwrite(i, &bytes_[i], 1);
}

}  // namespace sim
