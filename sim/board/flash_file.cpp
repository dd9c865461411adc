#include "board/flash_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {
constexpr std::uint8_t kErased = 0xFF;

std::string reason() { return std::strerror(errno); }
}  // namespace

bool read_flash_file(const std::string& path, std::vector<std::uint8_t>& flash) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) {
      std::fill(flash.begin(), flash.end(), kErased);
      return false;
    }
    throw FlashFileError(path + ": cannot open flash image: " + reason());
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FlashFileError(path + ": cannot read flash image");
  if (bytes.size() != flash.size())
    throw FlashFileError(path + ": not a raw flash image of " + std::to_string(flash.size()) + " bytes (it has " +
                         std::to_string(bytes.size()) + ")");
  std::copy(bytes.begin(), bytes.end(), flash.begin());
  return true;
}

void write_flash_file(const std::string& path, const std::vector<std::uint8_t>& flash) {
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) throw FlashFileError(path + ": cannot write flash image: " + reason());
  // The new file gets the old one's permissions, or the usual ones for a new file.
  struct stat st;
  mode_t mode;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  const std::uint8_t* p = flash.data();
  std::size_t left = flash.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  std::string why = ok ? "" : reason();
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    why = reason();
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    why = reason();
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    why = reason();
  }
  if (!ok) {
    std::remove(tmp.c_str());
    throw FlashFileError(path + ": cannot write flash image: " + why);
  }
}

}  // namespace sim
