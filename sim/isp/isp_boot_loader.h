// The LPC2103's serial boot loader (ISP) on UART0, as the chip runs it when
// P0.14 is low at reset or the flash holds no valid user code: the NXP ISP
// protocol that lpc21isp and Flash Magic speak.
//
// Synchronisation: '?' is answered "Synchronized<CR><LF>"; the host's
// "Synchronized<CR><LF>" and then its crystal frequency in kHz are each
// answered "OK<CR><LF>". Every received character is echoed until "A 0".
// Commands are lines ending in <CR><LF>, answered with a decimal return
// code line and the results, one per line:
//   U 23130             unlock erase, copy and go
//   A 0|1               echo off or on
//   B baud stop         baud rate (the line is a pty: accepted, no effect)
//   J                   part identification (0x0004FF11, decimal)
//   K                   boot code version: major, then minor
//   W addr count        write RAM: UU-encoded lines, a checksum line (the
//                       decimal sum of the raw bytes) after every 20 lines
//                       and at the end, answered OK or RESEND
//   R addr count        read memory, in the same form (the host answers OK)
//   P s e / E s e       prepare / erase sectors (erase needs them prepared)
//   C flash ram count   copy RAM to flash (prepared sectors; 256-byte
//                       boundary; 256, 512, 1024 or 4096 bytes; bits only
//                       clear, as flash programming does)
//   I s e               blank check (8 with the first non-blank offset and word)
//   M a b n             compare (10 with the first offset that differs)
//   G addr A|T          start the program (ARM or Thumb state)
// Return codes are the ISP ones (0 CMD_SUCCESS ... 19), e.g. 15 CMD_LOCKED
// for erase, copy or go before unlock, 13 ADDR_ERROR, 14 ADDR_NOT_MAPPED.
// The boot loader keeps its own variables at 0x40000120-0x400001FF, so W
// and C take RAM from 0x40000200 on. The flash changes through the board's
// flash (Board::flash(), the core's timing follows). Simulated time does
// not advance while the boot loader runs: nothing else happens on the
// board meanwhile. A line longer than any of the protocol's (kMaxLine) is
// dropped up to its newline, with a warning. Not modelled: code read protection, the baud-rate change
// of B, the timing of erase and programming.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace sim::isp {

// The valid-user-code check of the boot loader at reset: the eight vector
// words at 0x00-0x1C add up to 0 (modulo 2^32).
bool valid_user_code(const std::vector<std::uint8_t>& flash);
// The word at 0x14 that makes the vectors add up to 0.
std::uint32_t vector_checksum(const std::vector<std::uint8_t>& flash);

struct Go {
  std::uint32_t address;
  bool thumb;
};

class IspBootLoader {
 public:
  // Bytes to the host go to `send`.
  IspBootLoader(Board& board, std::function<void(std::string_view)> send);

  // Bytes from the host.
  void receive(std::string_view bytes);
  // Set once a G command succeeded: the boot loader has handed the chip to
  // the program.
  const std::optional<Go>& go() const { return go_; }

 private:
  enum class State { WaitSync, WaitSyncWord, WaitCrystal, Command, WriteData, ReadAck };
  void line(const std::string& text);
  void command(const std::string& text);
  void reply(const std::string& text) { send_(text + "\r\n"); }
  void code(unsigned rc) { reply(std::to_string(rc)); }
  void write_data_line(const std::string& text);
  void send_read_block();
  bool ram_ok(std::uint32_t addr, std::uint32_t n) const;

  Board& board_;
  std::function<void(std::string_view)> send_;
  State state_ = State::WaitSync;
  bool echo_ = true;
  bool unlocked_ = false;
  unsigned prepared_ = 0;  // bit n: sector n prepared
  // The longest line taken: a command, or a UU-encoded data line (61).
  static constexpr std::size_t kMaxLine = 256;
  std::string pending_;    // the line being received
  bool overlong_ = false;  // in a line longer than kMaxLine: dropped
  std::optional<Go> go_;
  // W in progress.
  std::uint32_t w_addr_ = 0, w_left_ = 0;
  std::vector<std::uint8_t> w_block_;  // the bytes since the last checksum
  unsigned w_lines_ = 0;
  // R in progress.
  std::uint32_t r_addr_ = 0, r_left_ = 0;
  std::vector<std::uint8_t> r_block_;
};

}  // namespace sim::isp
