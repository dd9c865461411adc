#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

const char* kind_of(mode_t m) {
  if (S_ISDIR(m)) return "a directory";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<std::uint8_t> read_input_file(const std::string& path, std::size_t max_bytes, const std::string& what) {
  if (path.empty()) throw InputFileError("empty file name given for the " + what);
  // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
  // waiting; the type check below then refuses it. Regular files ignore it.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) throw InputFileError(path + ": cannot open " + what + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) throw InputFileError(path + ": cannot read " + what + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    const char* kind = kind_of(st.st_mode);
    throw InputFileError(path + ": the " + what + " is " + kind + ", not a regular file");
  }
  const auto limit_text = [&] { return std::to_string(max_bytes) + " bytes"; };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
    throw InputFileError(path + ": the " + what + " is larger than " + limit_text());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    // One byte of room past the size seen: a file that grows meanwhile is
    // read up to the limit, never past it.
    if (got == bytes.size()) {
      if (bytes.size() > max_bytes) throw InputFileError(path + ": the " + what + " is larger than " + limit_text());
      bytes.resize(bytes.size() + 1);
    }
    const ssize_t n = ::read(f.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw InputFileError(path + ": cannot read " + what + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace sim
