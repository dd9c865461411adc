// The output files of a run (VCD and WAV traces, the console file, the
// flash file, the JSON summary, parts' logs): one mechanism that every
// output goes through, so that a run never leaves a partial file.
//
//  - Every file of a run is claimed in an OutputSet before any output is
//    created: the files it only reads (FileAccess::Read), its outputs
//    (Write) and the images it reads and writes back (ReadWrite). An empty
//    name, or a file claimed twice where one of the two writes it (also by
//    another spelling of the path, through a symbolic link or a hard
//    link), is refused with an OutputError naming both uses, so nothing has
//    started yet. So is a symbolic link to a missing file given as an
//    output (it is not ours to replace), and an existing ReadWrite image
//    that the user may not write (read-only, as an editor refuses) or that
//    another run holds: each existing ReadWrite image is locked (flock,
//    exclusive) until the set goes.
//  - A regular file (or a new one) is written to a temporary file beside
//    it (".NAME.XXXXXX" in the same directory) and renamed over NAME by
//    commit(); until then NAME keeps its old contents. A path that names
//    something else (a character device such as /dev/null or /dev/stdout,
//    or a FIFO with a reader) is written directly, as the user asked; a
//    FIFO with no reader is refused instead of blocking.
//  - A write error marks the file failed and calls the set's failure
//    callback at once (the command line stops the run there); commit()
//    then throws and discard() removes every temporary file, so the
//    destinations keep what they had.
//  - Writes are buffered, but for the first, which goes out at once (a
//    destination that takes nothing is found as the output starts);
//    flush() pushes them out (the command line flushes after the set-up,
//    so a full disk is found before the run).
//
// Not thread-safe; the failure callback runs inside whatever wrote, and
// may only note the failure (e.g. Cpu::request_stop()).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A mistake in the names given: an empty one, or one file for two uses.
class FileClashError : public OutputError {
 public:
  using OutputError::OutputError;
};

class OutputSet;

// What a run does with a file it claims.
enum class FileAccess { Read, Write, ReadWrite };

class OutputFile {
 public:
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The path the user gave.
  const std::string& path() const { return path_; }
  // Appends bytes (buffered). After a failure, writes are dropped.
  void write(const void* data, std::size_t n);
  void write(std::string_view s) { write(s.data(), s.size()); }
  // Rewrites bytes already written at `offset` (a header's sizes). False
  // when the destination cannot seek (a pipe): the bytes stay as written.
  bool overwrite(std::uint64_t offset, const void* data, std::size_t n);
  // Writes out the buffer.
  void flush();
  bool failed() const { return !error_.empty(); }
  // "PATH: write error: No space left on device", or empty.
  const std::string& error() const { return error_; }

 private:
  friend class OutputSet;
  OutputFile(OutputSet& set, std::string path, std::string what);
  void open();
  void fail(const std::string& why);
  void close_fd();
  void remove_temp();

  OutputSet& set_;
  std::string path_, what_;
  std::string target_;  // where the file goes (symbolic links resolved)
  std::string temp_;    // the temporary name; empty when written directly
  int fd_ = -1;
  std::string buffer_;
  bool wrote_ = false;  // the first write has gone out
  std::string error_;
  bool committed_ = false;
};

class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  // Discards whatever was not committed.
  ~OutputSet();

  // Reserves `path` for a use that `what` describes ("VCD file").
  // OutputError for an empty name, a clash with another claim, a dangling
  // symbolic link to write, or a ReadWrite image not writable or locked.
  void claim(const std::string& path, const std::string& what, FileAccess access = FileAccess::Write);
  // Creates an output: it takes a Write or ReadWrite claim of that path
  // that no output has taken yet, or else claims it first. OutputError
  // when it cannot be created.
  OutputFile& open(const std::string& path, const std::string& what);

  // Runs once, at the first write error of any output, with its message.
  void on_failure(std::function<void(const std::string&)> cb) { failure_cb_ = std::move(cb); }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  void flush();
  // Flushes every file and renames each into place. OutputError when a
  // write or a rename fails; then nothing of this set is left at any
  // destination that was not there before.
  void commit();
  // Removes every temporary file and closes every output.
  void discard();
  // The temporary files' names, so a signal handler can remove them.
  std::vector<std::string> temporary_paths() const;

 private:
  friend class OutputFile;
  void failed_file(const std::string& message);
  struct Claim {
    std::string path, what, key;
    FileAccess access = FileAccess::Write;
    dev_t dev = 0;
    ino_t ino = 0;
    bool exists = false;
    bool opened = false;  // an OutputFile took it
    int lock_fd = -1;     // an existing ReadWrite image, locked
  };
  void lock_image(Claim& c);
  std::vector<Claim> claims_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::function<void(const std::string&)> failure_cb_;
  std::string error_;
};

}  // namespace sim
