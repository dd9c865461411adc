// The console: the UART peer at the far end of the board's serial line, a
// part like any other (sim/parts/part.h), on the nets TXD0 and RXD0.
//
// Its line format is its own (19200 baud 8N1 unless configured otherwise;
// set_line_format() changes it from the next frame): the rate is the
// peer's, not the chip's, so a firmware that runs UART0 at another rate
// sees framing errors and garbage, as on the board, and the console shows
// garbage of its own. Both directions use the shared line codec
// (parts/uart_line.h).
//
// Receive side of the chip (RXD0, the net P0.1): the console drives the net
// push-pull, idle high, bit by bit. Queued bytes follow one another back to
// back (plus `byte_gap`), each taking its line time.
//
// Transmit side (TXD0, the net P0.0): the console decodes what it receives
// on the net, sampling each bit at its middle at its own rate, and passes
// every byte to the output sink (a byte with a framing error too, as a
// terminal does; they are counted in the summary).
//
// Modes:
//  - Stdio: output to stdout, written and flushed byte by byte; bytes that
//    arrive on stdin are queued for the line. stdin is read from poll()
//    without blocking (poll(2) with no wait, then read(2)); its terminal
//    mode is left as it is, and it is never put into non-blocking mode,
//    which would also affect a terminal's stdout.
//  - Pty: a new pseudo-terminal in raw mode; its path goes to `notices`
//    (stderr by default). Bytes typed there are queued; output goes there.
//    Output that the pty cannot take yet is kept and retried at each poll().
//  - File: output to `output_file` (an OutputFile of the caller's set), or
//    else to `output_path` through a set of the console's own, put in place
//    when the console is destroyed (io/output_file.h); no input other than
//    the initial input.
//  - None: no outside world; output() and queue_input() only (tests).
// In every mode `input_path` (the file's bytes: a regular file of at most
// kMaxInputFileBytes) and then `input_text`
// (bytes, escapes already resolved) are queued at construction.
//
// Input start: by default the console holds its queued bytes until UART0
// can receive (Uart0::receiver_ready(): P0.1 is RXD0, the divisor latch is
// closed and the FIFOs are on), because a frame that starts while the chip
// still runs at its reset divisor, or whose middle is the first thing the
// UART sees when P0.1 becomes RXD0, would arrive garbled. Once the receiver
// was ready, bytes go out as they come. InputStart::Immediately sends from
// time 0 instead, as a peer that ignores the board would.
//
// Lifetime: safe in any order with the nets and UART0 it uses.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "core/scheduler.h"
#include "core/time.h"
#include "io/byte_ring.h"
#include "io/output_file.h"
#include "parts/part.h"
#include "parts/uart_line.h"
#include "peripherals/peripheral.h"
#include "peripherals/uart0.h"

namespace sim {

enum class ConsoleMode { Stdio, Pty, File, None };
enum class ConsoleInputStart { WhenReceiverReady, Immediately };

struct ConsoleConfig {
  ConsoleMode mode = ConsoleMode::Stdio;
  std::string output_path;            // ConsoleMode::File, when output_file is null
  OutputFile* output_file = nullptr;  // ConsoleMode::File: the sink, outlives the console
  std::string input_path;             // fed from the start when not empty
  std::string input_text;             // fed from the start, after input_path's bytes
  LineFormat line;
  ConsoleInputStart input_start = ConsoleInputStart::WhenReceiverReady;
  Time byte_gap = 0;                // idle line time between queued bytes
  int stdin_fd = 0;                 // ConsoleMode::Stdio's input
  int stdout_fd = 1;                // ConsoleMode::Stdio's output
  std::ostream* notices = nullptr;  // where the pty path goes; stderr when null
  // ConsoleMode::Pty: also a symbolic link to the pty at this path, so a
  // script knows where to find it. Anything already there (a file, a
  // link) is the user's and is refused (std::runtime_error). Removed at
  // the end.
  std::string pty_link;
  // How many of the bytes UART0 sent output() keeps: all by default (for
  // tests); a long run of the command-line tool keeps only the latest.
  std::size_t keep_output = static_cast<std::size_t>(-1);
  // Wired to UART0: retune to the program's rate whenever it reprograms
  // the divisor after board initialisation (as a user retunes the terminal
  // after SEROUT on serial pin 16 at another rate): PCLK / (16 x divisor),
  // rounded, from the next frame; back to `line.baud` when the divisor is
  // again the one UART0 had when its receiver first became ready.
  bool follow_uart_rate = false;
};

class Console final : public Part {
 public:
  using Mode = ConsoleMode;
  using InputStart = ConsoleInputStart;
  using Config = ConsoleConfig;
  static constexpr std::size_t kMaxInputFileBytes = 16u << 20;
  // Output a pty's reader has not taken yet, kept up to this; older bytes
  // are dropped beyond it (said once).
  static constexpr std::size_t kPtyBacklogLimit = 1u << 20;

  // Tells whether the chip's receiver can take characters now.
  using ReceiverReady = std::function<bool()>;

  // Throws std::invalid_argument for a bad line format and
  // std::runtime_error when a file or the pty cannot be opened. Without a
  // `ready` probe the receiver counts as ready at once; call
  // receiver_changed() whenever the probe's answer may have changed.
  Console(const PartContext& ctx, Config config, ReceiverReady ready = {});
  // Wired to UART0: its receiver_ready() is the probe, and its register
  // writes call receiver_changed().
  Console(Context& ctx, Uart0& uart, Config config);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Queues bytes for the receive line.
  void queue_input(std::string_view bytes);
  // Reads what stdin or the pty has now, without blocking, and queues it;
  // retries pending pty output. Call it every so often (say, every
  // simulated millisecond). Returns the number of bytes read.
  std::size_t poll();

  // Every byte UART0 has sent so far (the latest Config::keep_output of them).
  const std::string& output() const { return output_; }
  // Mode::Stdio: the output's reader went away (a write met EPIPE, with
  // SIGPIPE ignored); nothing more is written.
  bool reader_gone() const { return reader_gone_; }
  // Called with each byte UART0 sends, after it went to the sink.
  void on_output(std::function<void(std::string_view)> cb) { output_cb_ = std::move(cb); }
  // Nothing queued and no frame on the line.
  bool input_idle() const { return !encoder_.busy(); }
  // The interactive input (stdin, pty) has ended, or there is none.
  bool input_closed() const { return in_fd_ < 0; }
  // Bytes sent on the receive line so far.
  std::uint64_t bytes_sent() const { return encoder_.frames_sent(); }
  // Bytes decoded from TXD0 so far, and how many of them had a framing error.
  std::uint64_t bytes_received() const { return decoder_.bytes(); }
  std::uint64_t framing_errors() const { return decoder_.framing_errors(); }
  // Mode::Pty: the slave's path, e.g. /dev/pts/3.
  const std::string& pty_path() const { return pty_path_; }
  // The descriptor poll() reads (-1 when none): lets a caller wait on it.
  int input_fd() const { return in_fd_; }

  // After a board reset (which clears the scheduler and restarts time):
  // drops the frame on the line, keeps the queued bytes and waits for the
  // receiver again as at construction.
  void reset() override;
  void attached() override {}  // it starts in its constructor
  std::vector<Figure> figures() const override;
  std::vector<std::string> output_files() const override;

  // The far end talks to something other than UART0 (the boot loader,
  // which has the line before the program runs): while `bypass` is set, the
  // bytes poll() reads go to it instead of onto RXD0, and write_direct()
  // sends bytes to the far end as if UART0 had sent them.
  void set_bypass(std::function<void(std::string_view)> bypass) { bypass_ = std::move(bypass); }
  void write_direct(std::string_view bytes);

  // Changes the line format, both directions, from the next frame on
  // (std::invalid_argument for a bad one).
  void set_line_format(const LineFormat& line);
  const LineFormat& line_format() const { return config_.line; }
  // The probe's answer may have changed.
  void receiver_changed() { check_ready(); }

 private:
  void check_ready();
  void follow(const Uart0& uart);
  void on_byte(std::uint8_t byte);
  void write_out(int fd, const char* data, std::size_t n);
  void keep(std::string_view bytes);
  void to_pty(std::string_view bytes);
  void flush_pty();
  void open_pty();
  void close_fds();

  Config config_;
  ReceiverReady receiver_ready_;
  PinHandle rxd_;
  PinHandle txd_;
  UartEncoder encoder_;
  UartDecoder decoder_;
  bool ready_ = false;
  int first_divisor_ = -1;  // UART0's divisor when its receiver first was ready
  std::uint32_t own_baud_ = 0;
  // Outside world.
  std::string output_;
  std::unique_ptr<OutputSet> own_outputs_;  // Mode::File with only a path
  OutputFile* file_ = nullptr;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int pty_master_ = -1;
  int pty_slave_ = -1;
  bool out_failed_ = false;
  bool reader_gone_ = false;
  bool out_is_pipe_ = false;  // standard output is a pipe: its reader may go away
  std::string pty_path_;
  ByteRing pty_pending_{kPtyBacklogLimit};  // what the pty has not taken yet
  bool pty_blocked_ = false;                // full at the last write: wait for poll()
  std::shared_ptr<Console*> alive_;
  std::function<void(std::string_view)> bypass_;
  std::function<void(std::string_view)> output_cb_;
};

class Board;
// Attaches a console to `board` on TXD0/RXD0, like any part, told of
// UART0's receiver state. Its line format is changed with
// set_line_format().
Console& attach_console(Board& board, const ConsoleConfig& config);

}  // namespace sim
