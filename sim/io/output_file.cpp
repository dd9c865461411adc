#include "io/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as any new file

std::string errno_text() { return std::strerror(errno); }

// Paths the system owns: written in place, never replaced by a rename.
bool system_path(const std::string& p) { return p.rfind("/dev/", 0) == 0 || p.rfind("/proc/", 0) == 0; }

std::string identity(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::absolute(path, ec).lexically_normal();
  return p.string();
}

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

// ---- OutputFile -------------------------------------------------------------

OutputFile::OutputFile(OutputSet& set, std::string path, std::string what)
    : set_(set), path_(std::move(path)), what_(std::move(what)) {}

OutputFile::~OutputFile() {
  close_fd();
  remove_temp();
}

void OutputFile::open() {
  struct stat st {};
  const bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw OutputError(path_ + ": cannot create " + what_ + ": it is a directory");
  if (system_path(path_) || (exists && !S_ISREG(st.st_mode))) {
    // A device or a FIFO: written directly. O_NONBLOCK only for the open,
    // so that a FIFO with no reader is refused rather than waited for.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      const std::string why = errno == ENXIO ? "it is a FIFO with no reader" : errno_text();
      throw OutputError(path_ + ": cannot open " + what_ + ": " + why);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    target_ = path_;
    return;
  }
  // A regular file: a temporary one beside it (the same file system, so
  // the rename is atomic), renamed over it on commit. A symbolic link is
  // followed, so the link stays and its target gets the new contents.
  std::error_code ec;
  target_ = exists ? fs::canonical(path_, ec).string() : path_;
  if (ec || target_.empty()) target_ = path_;
  const fs::path t(target_);
  const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
  std::string templ = (dir / ("." + t.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd_ < 0) throw OutputError(path_ + ": cannot create " + what_ + ": " + errno_text());
  temp_ = templ;
  const mode_t mode = exists ? (st.st_mode & 07777) : (kNewFileMode & ~current_umask());
  ::fchmod(fd_, mode);
}

void OutputFile::write(const void* data, std::size_t n) {
  if (failed() || fd_ < 0) return;
  buffer_.append(static_cast<const char*>(data), n);
  // The first bytes go out at once: a destination that takes nothing (a
  // full disk, /dev/full) is found when the output starts, not when a small
  // one's buffer is written at the end.
  if (buffer_.size() >= kBufferBytes || !wrote_) {
    wrote_ = true;
    flush();
  }
}

void OutputFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size() && !failed() && fd_ >= 0) {
    const ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      fail(w < 0 ? errno_text() : "nothing written");
    }
  }
  buffer_.clear();
}

bool OutputFile::overwrite(std::uint64_t offset, const void* data, std::size_t n) {
  flush();
  if (failed() || fd_ < 0) return false;
  const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
  if (w == static_cast<ssize_t>(n)) return true;
  if (w < 0 && (errno == ESPIPE || errno == EINVAL)) return false;  // a pipe or a device: cannot seek
  fail(w < 0 ? errno_text() : "short write");
  return false;
}

void OutputFile::fail(const std::string& why) {
  if (failed()) return;
  error_ = path_ + ": cannot write " + what_ + ": " + why;
  buffer_.clear();
  set_.failed_file(error_);
}

void OutputFile::close_fd() {
  if (fd_ < 0) return;
  if (::close(fd_) != 0 && !failed() && errno != EINTR) fail(errno_text());
  fd_ = -1;
}

void OutputFile::remove_temp() {
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
  temp_.clear();
}

// ---- OutputSet --------------------------------------------------------------

OutputSet::~OutputSet() {
  discard();
  for (Claim& c : claims_)
    if (c.lock_fd >= 0) ::close(c.lock_fd);
}

void OutputSet::claim(const std::string& path, const std::string& what, FileAccess access) {
  if (path.empty()) throw FileClashError("empty file name given for the " + what);
  Claim c{path, what, identity(path)};
  c.access = access;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    c.exists = true;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
  }
  for (const Claim& o : claims_) {
    const bool same = o.key == c.key || (o.exists && c.exists && o.dev == c.dev && o.ino == c.ino);
    if (!same || (o.access == FileAccess::Read && access == FileAccess::Read)) continue;
    const bool both_write = o.access != FileAccess::Read && access != FileAccess::Read;
    throw FileClashError(
        "the " + o.what + " ('" + o.path + "') and the " + what + " ('" + path + "') name the same file: " +
        (both_write ? "give each output a file of its own" : "the run would overwrite a file it reads"));
  }
  if (access != FileAccess::Read) {
    struct stat lst {};
    if (!c.exists && ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      std::error_code ec;
      const std::string to = fs::read_symlink(path, ec).string();
      throw OutputError(path + ": cannot use it for the " + what + ": it is a symbolic link to a missing file ('" + to +
                        "'), which the run would replace; give the target's path or remove the link");
    }
  }
  if (access == FileAccess::ReadWrite && c.exists && S_ISREG(st.st_mode)) lock_image(c);
  claims_.push_back(std::move(c));
}

// An image the run reads and writes back: the user must be allowed to
// write it (a read-only file is not replaced, even by root, as an editor
// refuses), and no other run may have it at the same time.
void OutputSet::lock_image(Claim& c) {
  struct stat st {};
  constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
  if (::stat(c.path.c_str(), &st) == 0 && ((st.st_mode & kAnyWrite) == 0 || ::access(c.path.c_str(), W_OK) != 0)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw OutputError(c.path + ": the " + c.what + " is read-only for you (mode " + mode +
                      "), and the run would write it back: make it writable or give another file");
  }
  constexpr int kTries = 3;  // the path may be renamed over while we lock it
  for (int n = 0; n < kTries; ++n) {
    const int fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw OutputError(c.path + ": cannot open the " + c.what + ": " + errno_text());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK)
        throw OutputError(c.path + ": the " + c.what +
                          " is in use by another run of the simulator; wait for it to end or give another file");
      errno = e;
      throw OutputError(c.path + ": cannot lock the " + c.what + ": " + errno_text());
    }
    struct stat held {
    }, now{};
    if (::fstat(fd, &held) == 0 && ::stat(c.path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      c.lock_fd = fd;
      return;
    }
    ::close(fd);  // another run put a new file in place meanwhile: lock that one
  }
  throw OutputError(c.path + ": cannot lock the " + c.what + ": it keeps being replaced");
}

OutputFile& OutputSet::open(const std::string& path, const std::string& what) {
  Claim* claim_of_path = nullptr;
  for (Claim& c : claims_)
    if (c.path == path && c.access != FileAccess::Read && !c.opened) claim_of_path = &c;
  if (!claim_of_path) {
    claim(path, what);
    claim_of_path = &claims_.back();
  }
  claim_of_path->opened = true;
  files_.push_back(std::unique_ptr<OutputFile>(new OutputFile(*this, path, what)));
  try {
    files_.back()->open();
  } catch (...) {
    files_.pop_back();
    claim_of_path->opened = false;
    throw;
  }
  return *files_.back();
}

void OutputSet::failed_file(const std::string& message) {
  if (failed()) return;
  error_ = message;
  if (failure_cb_) failure_cb_(message);
}

void OutputSet::flush() {
  for (auto& f : files_) f->flush();
}

void OutputSet::commit() {
  for (auto& f : files_) {
    f->flush();
    // A replaced file holds the new contents on disk before the rename
    // makes them visible (so a crash leaves the old or the new file).
    if (!f->temp_.empty() && f->fd_ >= 0 && !f->failed() && ::fsync(f->fd_) != 0) f->fail(errno_text());
    f->close_fd();
  }
  if (failed()) {
    discard();
    throw OutputError(error_);
  }
  for (auto& f : files_) {
    if (f->temp_.empty() || f->committed_) continue;
    if (::rename(f->temp_.c_str(), f->target_.c_str()) != 0) {
      const std::string message = f->path_ + ": cannot put " + f->what_ + " in place: " + errno_text();
      failed_file(message);
      discard();
      throw OutputError(message);
    }
    f->committed_ = true;
  }
}

std::vector<std::string> OutputSet::temporary_paths() const {
  std::vector<std::string> paths;
  for (const auto& f : files_)
    if (!f->temp_.empty()) paths.push_back(f->temp_);
  return paths;
}

void OutputSet::discard() {
  for (auto& f : files_) {
    f->close_fd();
    f->remove_temp();
  }
}

}  // namespace sim
