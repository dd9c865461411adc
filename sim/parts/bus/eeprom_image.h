// The contents of a simulated EEPROM, kept in a file between runs.
//
// The file is a raw image of the device's bytes. A missing file means a
// blank device (every byte 0xFF); a file of another size is refused (it is
// not an image of this device). The image goes out through the run's
// output set (io/output_file.h): written whole when the part is attached,
// each byte the device writes updated in place, and renamed over the file
// when the run succeeds, so a failed run leaves the file as it was and the
// next run with the same file finds what this one stored.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/output_file.h"

namespace sim {

class EepromImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EepromImage {
 public:
  static constexpr std::uint8_t kBlank = 0xFF;

  // `path` empty: the contents live only for the run. EepromImageError
  // when the file exists but cannot be read or has another size.
  EepromImage(std::size_t size, std::string path);

  std::size_t size() const { return bytes_.size(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_.at(i % bytes_.size()); }
  void set(std::size_t i, std::uint8_t v);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::string& path() const { return path_; }

  // Opens the file in `outputs` (when there is one) and writes the image.
  void open_output(OutputSet& outputs, const std::string& what);
  // False when the file cannot be updated in place (not a regular file).
  bool in_place() const { return in_place_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::string path_;
  OutputFile* out_ = nullptr;
  bool in_place_ = true;
};

}  // namespace sim
