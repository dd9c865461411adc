// Reading a file the user named as an input (a firmware image, bytes for
// the console): regular files only, of a bounded size, never blocking.
//
// A directory, a device (/dev/zero would never end), a FIFO with no writer
// (would block for ever) or a socket is refused with a message that says
// what the path is, as is a file larger than the caller's limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole file. `what` names it in messages ("image", "input file").
// Throws InputFileError: "PATH: cannot open WHAT: No such file or
// directory", "PATH: WHAT is a directory, not a file", "PATH: WHAT is a
// FIFO, not a regular file", "PATH: WHAT is larger than N bytes", ...
std::vector<std::uint8_t> read_input_file(const std::string& path, std::size_t max_bytes, const std::string& what);

}  // namespace sim
