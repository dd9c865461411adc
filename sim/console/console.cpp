#include "console/console.h"

#include <cmath>

#include "board/board.h"
#include "chip/pins.h"
#include "io/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

constexpr int kRxdPin = chip::kRxd0Pin;
constexpr int kTxdPin = chip::kTxd0Pin;
constexpr std::size_t kReadChunk = 4096;

std::string errno_text() { return std::strerror(errno); }

const Console::Config& checked(const Console::Config& c) {
  validate_line_format(c.line, "console");
  return c;
}

}  // namespace

Console::Console(const PartContext& ctx, Config config, ReceiverReady ready)
    : Part(ctx, "console"),
      config_(checked(config)),
      receiver_ready_(std::move(ready)),
      rxd_(make_pin(kRxdPin, PinRole::PushPull, "rxd")),
      txd_(make_pin(kTxdPin, PinRole::Input, "txd")),
      encoder_(ctx_, rxd_, config_.line),
      decoder_(ctx_, txd_, config_.line, [this](const UartDecoder::Byte& b) { on_byte(b.value); }),
      alive_(std::make_shared<Console*>(this)) {
  // Everything that can fail comes before the console drives the line.
  std::string initial;
  if (!config_.input_path.empty()) {
    const auto bytes = read_input_file(config_.input_path, kMaxInputFileBytes, "console input file");
    initial.assign(bytes.begin(), bytes.end());
  }
  initial += config_.input_text;

  switch (config_.mode) {
    case Mode::Stdio: {
      in_fd_ = config_.stdin_fd;
      out_fd_ = config_.stdout_fd;
      struct stat st {};
      out_is_pipe_ = out_fd_ >= 0 && ::fstat(out_fd_, &st) == 0 && S_ISFIFO(st.st_mode);
      break;
    }
    case Mode::Pty:
      open_pty();
      break;
    case Mode::File:
      file_ = config_.output_file;
      if (!file_) {
        own_outputs_ = std::make_unique<OutputSet>();
        file_ = &own_outputs_->open(config_.output_path, "console file");
      }
      break;
    case Mode::None:
      break;
  }

  encoder_.set_byte_gap(config_.byte_gap);
  encoder_.idle();
  ready_ = config_.input_start == InputStart::Immediately || !receiver_ready_;
  encoder_.hold(true);
  encoder_.send(initial);
  check_ready();
}

Console::Console(Context& ctx, Uart0& uart, Config config)
    : Console(PartContext{ctx.clock, ctx.scheduler, ctx.report, ctx.pins}, std::move(config),
              [&uart] { return uart.receiver_ready(); }) {
  std::weak_ptr<Console*> weak = alive_;
  own_baud_ = config_.line.baud;
  uart.on_configured([weak, &uart] {
    if (auto p = weak.lock()) {
      (*p)->check_ready();
      if ((*p)->config_.follow_uart_rate) (*p)->follow(uart);
    }
  });
}

void Console::follow(const Uart0& uart) {
  if (!uart.receiver_ready()) return;  // the divisor latch is open: mid-change
  const int divisor = uart.divisor();
  if (first_divisor_ < 0) first_divisor_ = divisor;
  const std::uint32_t baud =
      divisor == first_divisor_ ? own_baud_ : static_cast<std::uint32_t>(std::lround(uart.baud()));
  if (baud == config_.line.baud) return;
  LineFormat line = config_.line;
  line.baud = baud;
  set_line_format(line);
}

Console::~Console() {
  if (config_.mode == Mode::Pty) {
    pty_blocked_ = false;
    flush_pty();
  }
  close_fds();
  if (!config_.pty_link.empty()) {
    // Only our own link: someone may have put another one there since.
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(config_.pty_link.c_str(), target, PATH_MAX);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == pty_path_) ::unlink(config_.pty_link.c_str());
  }
  if (own_outputs_) {
    try {
      own_outputs_->commit();
    } catch (const OutputError& e) {
      ctx_.report.warning(std::string("console: ") + e.what());
    }
  }
}

std::vector<Figure> Console::figures() const {
  // Framing errors only when there were any (a rate mismatch, usually).
  std::vector<Figure> f = {{"bytes received", static_cast<std::int64_t>(bytes_received()), ""},
                           {"bytes sent", static_cast<std::int64_t>(bytes_sent()), ""}};
  if (framing_errors() > 0) f.push_back({"framing errors", static_cast<std::int64_t>(framing_errors()), ""});
  return f;
}

std::vector<std::string> Console::output_files() const {
  if (file_) return {file_->path()};
  return {};
}

void Console::close_fds() {
  // Stdio's descriptors belong to the process; the others are ours.
  if (pty_master_ >= 0) ::close(pty_master_);
  if (pty_slave_ >= 0) ::close(pty_slave_);
  out_fd_ = in_fd_ = pty_master_ = pty_slave_ = -1;
}

void Console::open_pty() {
  pty_master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty_master_ < 0) throw std::runtime_error("console: cannot open a pseudo-terminal: " + errno_text());
  const char* name = nullptr;
  if (::grantpt(pty_master_) != 0 || ::unlockpt(pty_master_) != 0 || (name = ::ptsname(pty_master_)) == nullptr) {
    const std::string why = errno_text();
    close_fds();
    throw std::runtime_error("console: cannot set up the pseudo-terminal: " + why);
  }
  pty_path_ = name;
  // Keep the slave open ourselves, so the master does not fail while no
  // terminal program is attached, and make it raw: bytes pass unchanged.
  pty_slave_ = ::open(pty_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  if (pty_slave_ < 0 || ::tcgetattr(pty_slave_, &tio) != 0) {
    const std::string why = errno_text();
    close_fds();
    throw std::runtime_error("console: cannot open " + pty_path_ + ": " + why);
  }
  ::cfmakeraw(&tio);
  ::tcsetattr(pty_slave_, TCSANOW, &tio);
  ::fcntl(pty_master_, F_SETFL, ::fcntl(pty_master_, F_GETFL) | O_NONBLOCK);
  in_fd_ = out_fd_ = pty_master_;
  if (!config_.pty_link.empty()) {
    // Whatever is there is the user's (a file, or a link, even one to a pty
    // that has gone): never replaced. symlink() itself refuses an existing
    // name, so nothing can slip in between a check and the link.
    if (::symlink(pty_path_.c_str(), config_.pty_link.c_str()) != 0) {
      const int e = errno;
      struct stat st {};
      const bool link = ::lstat(config_.pty_link.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      close_fds();
      if (e == EEXIST)
        throw std::runtime_error("console: " + config_.pty_link + " exists (" +
                                 (link ? "a symbolic link" : "not a symbolic link") +
                                 "): not replaced; remove it or give another path for the pty's link");
      errno = e;
      throw std::runtime_error("console: cannot make the link " + config_.pty_link + ": " + errno_text());
    }
  }
  std::ostream& os = config_.notices ? *config_.notices : std::cerr;
  os << "lpc2103-sim: console on " << pty_path_;
  if (!config_.pty_link.empty()) os << " (" << config_.pty_link << ")";
  os << '\n' << std::flush;
}

// ---- Receive line (the chip's RXD0) -----------------------------------------

void Console::queue_input(std::string_view bytes) {
  encoder_.send(bytes);
  check_ready();
}

void Console::reset() {
  encoder_.reset(false);
  decoder_.reset();
  ready_ = config_.input_start == InputStart::Immediately || !receiver_ready_;
  encoder_.hold(true);
  check_ready();
}

void Console::set_line_format(const LineFormat& line) {
  validate_line_format(line, "console");
  config_.line = line;
  encoder_.set_format(line);
  decoder_.set_format(line);
}

void Console::check_ready() {
  if (!ready_ && receiver_ready_ && receiver_ready_()) ready_ = true;
  if (ready_) encoder_.hold(false);
}

// ---- Transmit line (the chip's TXD0) ------------------------------------

void Console::keep(std::string_view bytes) {
  output_.append(bytes);
  // Trimmed once the excess reaches the kept size, so each byte is moved
  // at most once on average.
  if (output_.size() > config_.keep_output && output_.size() - config_.keep_output >= config_.keep_output)
    output_.erase(0, output_.size() - config_.keep_output);
}

void Console::on_byte(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  keep(std::string_view(&c, 1));
  switch (config_.mode) {
    case Mode::Stdio:
      write_out(out_fd_, &c, 1);
      break;
    case Mode::File:
      file_->write(&c, 1);
      break;
    case Mode::Pty:
      to_pty(std::string_view(&c, 1));
      break;
    case Mode::None:
      break;
  }
  if (output_cb_) output_cb_(std::string_view(&c, 1));
}

// Blocking write of all bytes; on a failure the sink is given up, once.
void Console::write_out(int fd, const char* data, std::size_t n) {
  if (fd < 0 || out_failed_) return;
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (w < 0 && errno == EPIPE) {
      // The reader went away (`| head`): the caller ends the run, as a
      // Unix tool does on SIGPIPE.
      out_failed_ = true;
      reader_gone_ = true;
      return;
    } else {
      out_failed_ = true;
      ctx_.report.warning("console: cannot write the console output (" + errno_text() +
                          "); output dropped from here on");
      return;
    }
  }
}

void Console::write_direct(std::string_view bytes) {
  switch (config_.mode) {
    case Mode::Stdio:
      write_out(out_fd_, bytes.data(), bytes.size());
      break;
    case Mode::File:
      file_->write(bytes.data(), bytes.size());
      break;
    case Mode::Pty:
      to_pty(bytes);
      break;
    case Mode::None:
      keep(bytes);
      break;
  }
}

// Queued for the pty, and written at once unless it was full a moment ago
// (then at the next poll(): no system call per byte while nobody reads).
void Console::to_pty(std::string_view bytes) {
  if (pty_pending_.push(bytes) > 0)
    ctx_.report.warning("console: nobody reads the pty; console output is being dropped (the oldest first, the last " +
                        std::to_string(kPtyBacklogLimit >> 10) + " KiB kept)");
  if (!pty_blocked_) flush_pty();
}

void Console::flush_pty() {
  while (!pty_pending_.empty() && pty_master_ >= 0) {
    const std::string_view chunk = pty_pending_.front();
    const ssize_t w = ::write(pty_master_, chunk.data(), chunk.size());
    if (w > 0) {
      pty_pending_.consume(static_cast<std::size_t>(w));
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      pty_blocked_ = true;  // full (EAGAIN) or failing: retried at the next poll()
      return;
    }
  }
}

std::size_t Console::poll() {
  check_ready();
  // A pipe whose reader has gone (`| head`) shows POLLERR on its write
  // end: the run ends then, even when the program writes nothing more.
  if (out_is_pipe_ && !out_failed_) {
    pollfd p{out_fd_, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLERR)) {
      out_failed_ = true;
      reader_gone_ = true;
    }
  }
  if (config_.mode == Mode::Pty) {
    pty_blocked_ = false;
    flush_pty();
  }
  std::size_t total = 0;
  char buf[kReadChunk];
  while (in_fd_ >= 0) {
    pollfd p{in_fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (p.revents & POLLNVAL) {
      in_fd_ = -1;  // not an open descriptor (stdin closed): no input
      break;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    const ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      if (bypass_)
        bypass_(std::string_view(buf, static_cast<std::size_t>(n)));
      else
        queue_input(std::string_view(buf, static_cast<std::size_t>(n)));
      total += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // End of input (or a failing input): stop reading it.
    in_fd_ = -1;
  }
  return total;
}

Console& attach_console(Board& board, const ConsoleConfig& config) {
  return static_cast<Console&>(board.attach(std::make_unique<Console>(board.context(), board.uart0(), config)));
}

}  // namespace sim
