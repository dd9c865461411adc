/*
 * Speaks the serial boot loader's protocol as a state machine driven by bytes from the host.
 * receive() handles the opening '?', echoes and gathers the rest into lines, and line() hands each
 * complete line to the step that state_ names. command() checks the parameters, answers with a
 * return code and acts; W and R then move state_ on, so that the next lines are taken as data or
 * as acknowledgements until the transfer ends. Erase and copy need an earlier U and P, and a
 * successful G sets go_, after which input is ignored.
 */
#include "isp/isp_boot_loader.h"

#include <cstring>
#include <sstream>

#include "chip/memory_map.h"
#include "peripherals/flash_iap.h"

namespace sim::isp {

namespace {

// ISP return codes.
constexpr unsigned kCmdSuccess = 0;
constexpr unsigned kInvalidCommand = 1;
constexpr unsigned kSrcAddrError = 2;
constexpr unsigned kDstAddrError = 3;
constexpr unsigned kSrcAddrNotMapped = 4;
constexpr unsigned kDstAddrNotMapped = 5;
constexpr unsigned kCountError = 6;
constexpr unsigned kInvalidSector = 7;
constexpr unsigned kSectorNotBlank = 8;
constexpr unsigned kSectorNotPrepared = 9;
constexpr unsigned kCompareError = 10;
constexpr unsigned kParamError = 12;
constexpr unsigned kAddrError = 13;
constexpr unsigned kAddrNotMapped = 14;
constexpr unsigned kCmdLocked = 15;
constexpr unsigned kInvalidCode = 16;

constexpr std::uint32_t kUnlockCode = 23130;
constexpr unsigned kVectorWords = 8;
constexpr std::uint32_t kChecksumWord = 0x14;
// RAM from here on is the host's; below it the boot loader keeps its own.
constexpr std::uint32_t kIspRamStart = memory_map::kRamBase + 0x200;
constexpr unsigned kUuLineBytes = 45;  // bytes per UU-encoded line
constexpr unsigned kLinesPerChecksum = 20;
const char* const kSynchronized = "Synchronized";

// Takes plain decimal digits only, no sign or spaces. The limit of 10 digits, the length of
// 4294967295, keeps std::stoull from throwing, and the compare then refuses values such as
// 4294967296. On false, v is left as it was.
bool parse_number(const std::string& s, std::uint32_t& v) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long n = std::stoull(s);
  if (n > 0xFFFFFFFFull) return false;
  v = static_cast<std::uint32_t>(n);
  return true;
}

std::uint32_t word_at(const std::vector<std::uint8_t>& m, std::uint32_t off) {
  std::uint32_t w;
  std::memcpy(&w, m.data() + off, 4);
  return w;
}

// Zero becomes '`' instead of a space, and uu_decode_line() maps both back to 0, since (0x60 -
// 0x20) & 0x3F is 0. The count 45 becomes 0x4D, 'M'.
char uu_char(unsigned v) { return v == 0 ? '`' : static_cast<char>(0x20 + (v & 0x3F)); }

// Each three bytes become four characters after the count character, so 45 bytes give 61. Bytes
// missing from the last group are encoded as zero; for n = 4 the line has 9 characters, and its
// count tells the reader to drop the two padding bytes.
std::string uu_encode_line(const std::uint8_t* data, unsigned n) {
  std::string s(1, uu_char(n));
  for (unsigned i = 0; i < n; i += 3) {
    const unsigned b0 = data[i], b1 = i + 1 < n ? data[i + 1] : 0, b2 = i + 2 < n ? data[i + 2] : 0;
    s += uu_char(b0 >> 2);
    s += uu_char(((b0 << 4) | (b1 >> 4)) & 0x3F);
    s += uu_char(((b1 << 2) | (b2 >> 6)) & 0x3F);
    s += uu_char(b2 & 0x3F);
  }
  return s;
}

std::vector<std::uint8_t> uu_decode_line(const std::string& line) {
  std::vector<std::uint8_t> out;
  if (line.empty()) return out;
  const unsigned n = (static_cast<unsigned char>(line[0]) - 0x20) & 0x3F;
  auto v = [&](std::size_t i) -> unsigned {
    return i < line.size() ? (static_cast<unsigned char>(line[i]) - 0x20) & 0x3F : 0;
  };
  for (std::size_t i = 1; out.size() < n; i += 4) {
    const unsigned a = v(i), b = v(i + 1), c = v(i + 2), d = v(i + 3);
    out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    if (out.size() < n) out.push_back(static_cast<std::uint8_t>((b << 4) | (c >> 2)));
    if (out.size() < n) out.push_back(static_cast<std::uint8_t>((c << 6) | d));
    if (i > line.size()) break;
  }
  return out;
}

// Bit s is set for each sector that the range touches, the layout that prepared_ uses. n must be
// at least 1, or start + n - 1 falls before the range.
unsigned sectors_of(std::uint32_t start, std::uint32_t n) {
  unsigned mask = 0;
  for (std::uint32_t s = start / iap::kSectorSize; s <= (start + n - 1) / iap::kSectorSize; ++s) mask |= 1u << s;
  return mask;
}

}  // namespace

std::uint32_t vector_checksum(const std::vector<std::uint8_t>& flash) {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < kVectorWords; ++i)
    if (4 * i != kChecksumWord) sum += word_at(flash, 4 * i);
  // Unsigned negation modulo 2^32: if the other seven words add up to 0x10, the result is
  // 0xFFFFFFF0, and the total wraps to 0.
  return 0u - sum;
}

bool valid_user_code(const std::vector<std::uint8_t>& flash) {
  std::uint32_t sum = 0;
  // Erased flash fails the check: eight words of 0xFFFFFFFF add up to 0xFFFFFFF8, not 0.
  for (std::uint32_t i = 0; i < kVectorWords; ++i) sum += word_at(flash, 4 * i);
  return sum == 0;
}

IspBootLoader::IspBootLoader(Board& board, std::function<void(std::string_view)> send)
    : board_(board), send_(std::move(send)) {}

void IspBootLoader::receive(std::string_view bytes) {
  for (const char c : bytes) {
    if (go_) return;  // the program has the line now
    if (state_ == State::WaitSync) {
      // Autobaud: the boot loader looks only for the '?'.
      if (c == '?') {
        reply(kSynchronized);
        state_ = State::WaitSyncWord;
      }
      continue;
    }
    if (state_ == State::WaitSyncWord && c == '?' && pending_.empty()) {
      reply(kSynchronized);  // the host synchronises again
      continue;
    }
    // Echoed before the line is acted on, so the host sees its newline come back ahead of the
    // reply, and the line "A 0" itself is still echoed whole.
    if (echo_) send_(std::string_view(&c, 1));
    if (c == '\n') {
      std::string text = pending_;
      pending_.clear();
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (overlong_)
        overlong_ = false;  // the end of a line too long to be one: dropped
      else
        line(text);
    } else if (overlong_) {
      continue;
    } else if (pending_.size() <= kMaxLine) {  // the line and its CR
      pending_.push_back(c);
    } else {
      // No line of the protocol is this long: the rest up to the newline
      // goes unread, and memory stays bounded.
      overlong_ = true;
      pending_.clear();
      board_.reporter().warning("ISP: a line of more than " + std::to_string(kMaxLine) +
                                " bytes without its end; dropped up to the next newline");
    }
  }
}

void IspBootLoader::line(const std::string& text) {
  switch (state_) {
    case State::WaitSync:
      break;
    case State::WaitSyncWord:
      if (text == kSynchronized) {
        reply("OK");
        state_ = State::WaitCrystal;
      }
      break;
    case State::WaitCrystal: {
      std::uint32_t khz;
      if (parse_number(text, khz)) {
        reply("OK");
        state_ = State::Command;
      }
      break;
    }
    case State::Command:
      command(text);
      break;
    case State::WriteData:
      write_data_line(text);
      break;
    case State::ReadAck:
      // r_block_ is kept until the host answers, because its size is what RESEND has to go back
      // by. After a full block of 900 bytes, r_addr_ drops by 900 and r_left_ grows by 900, and
      // send_read_block() reads the same range again. Other answers are ignored.
      if (text == "OK") {
        r_block_.clear();
        if (r_left_ == 0)
          state_ = State::Command;
        else
          send_read_block();
      } else if (text == "RESEND") {
        r_addr_ -= static_cast<std::uint32_t>(r_block_.size());
        r_left_ += static_cast<std::uint32_t>(r_block_.size());
        r_block_.clear();
        send_read_block();
      }
      break;
  }
}

bool IspBootLoader::ram_ok(std::uint32_t addr, std::uint32_t n) const {
  return addr >= kIspRamStart && memory_map::in_ram(addr, n);
}

void IspBootLoader::command(const std::string& text) {
  std::istringstream in(text);
  std::string cmd;
  in >> cmd;
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<std::uint32_t> n(words.size());
  // Parameters are parsed before the command name is looked at, so "X foo" answers 12 while a bare
  // "X" answers 1. The second word of G is a letter and is skipped; its n[1] stays 0.
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!(cmd == "G" && i == 1) && !parse_number(words[i], n[i])) return code(kParamError);
  auto need = [&](std::size_t count) { return words.size() == count; };
  auto& flash = board_.flash();

  if (cmd == "U") {
    if (!need(1)) return code(kParamError);
    if (n[0] != kUnlockCode) return code(kInvalidCode);
    unlocked_ = true;
    return code(kCmdSuccess);
  }
  if (cmd == "A") {
    if (!need(1) || n[0] > 1) return code(kParamError);
    code(kCmdSuccess);
    echo_ = n[0] == 1;
    return;
  }
  if (cmd == "B") return need(2) ? code(kCmdSuccess) : code(kParamError);
  if (cmd == "J") {
    code(kCmdSuccess);
    return reply(std::to_string(iap::kPartId));
  }
  if (cmd == "K") {
    code(kCmdSuccess);
    reply(std::to_string(iap::kBootCodeVersion >> 8));
    return reply(std::to_string(iap::kBootCodeVersion & 0xFF));
  }
  if (cmd == "W") {
    if (!need(2)) return code(kParamError);
    if (n[0] % 4) return code(kAddrError);
    if (n[1] % 4) return code(kCountError);
    if (!ram_ok(n[0], n[1])) return code(kAddrNotMapped);
    code(kCmdSuccess);
    w_addr_ = n[0];
    w_left_ = n[1];
    w_block_.clear();
    w_lines_ = 0;
    // A count of 0 has no data and no checksum line, so the next line is a command again.
    if (w_left_) state_ = State::WriteData;
    return;
  }
  if (cmd == "R") {
    if (!need(2)) return code(kParamError);
    if (n[0] % 4) return code(kAddrError);
    if (n[1] % 4) return code(kCountError);
    if (!memory_map::in_flash(n[0], n[1]) && !memory_map::in_ram(n[0], n[1])) return code(kAddrNotMapped);
    code(kCmdSuccess);
    r_addr_ = n[0];
    r_left_ = n[1];
    if (r_left_) send_read_block();
    return;
  }
  if (cmd == "P" || cmd == "E" || cmd == "I") {
    if (!need(2)) return code(kParamError);
    // Since n[0] <= n[1], testing the end alone bounds both sectors, and with them the shifts
    // below and the flash offsets.
    if (n[0] > n[1] || n[1] >= iap::kSectors) return code(kInvalidSector);
    unsigned mask = 0;
    for (std::uint32_t s = n[0]; s <= n[1]; ++s) mask |= 1u << s;
    if (cmd == "P") {
      prepared_ |= mask;
      return code(kCmdSuccess);
    }
    if (cmd == "E") {
      if (!unlocked_) return code(kCmdLocked);
      if ((prepared_ & mask) != mask) return code(kSectorNotPrepared);
      std::memset(flash.data() + n[0] * iap::kSectorSize, 0xFF, (n[1] - n[0] + 1) * iap::kSectorSize);
      board_.cpu().flash_changed(flash.data(), static_cast<std::uint32_t>(flash.size()));
      // A preparation lasts for one erase or copy of the sector; the next needs a new P.
      prepared_ &= ~mask;
      return code(kCmdSuccess);
    }
    for (std::uint32_t off = n[0] * iap::kSectorSize; off < (n[1] + 1) * iap::kSectorSize; off += 4) {
      const std::uint32_t w = word_at(flash, off);
      if (w != 0xFFFFFFFF) {
        code(kSectorNotBlank);
        reply(std::to_string(off));
        return reply(std::to_string(w));
      }
    }
    return code(kCmdSuccess);
  }
  if (cmd == "C") {
    if (!need(3)) return code(kParamError);
    const std::uint32_t dst = n[0], src = n[1], count = n[2];
    if (!unlocked_) return code(kCmdLocked);
    if (src % 4) return code(kSrcAddrError);
    if (dst % iap::kCopyBoundary) return code(kDstAddrError);
    if (count != 256 && count != 512 && count != 1024 && count != 4096) return code(kCountError);
    if (!ram_ok(src, count)) return code(kSrcAddrNotMapped);
    if (!memory_map::in_flash(dst, count)) return code(kDstAddrNotMapped);
    const unsigned mask = sectors_of(dst, count);
    if ((prepared_ & mask) != mask) return code(kSectorNotPrepared);
    const auto data = board_.read_bytes(src, count);
    // Flash that was not erased first ends up with the AND of old and new: 0xF0 over 0x3C gives
    // 0x30.
    for (std::uint32_t i = 0; i < count; ++i) flash[dst + i] &= data[i];  // programming only clears bits
    board_.cpu().flash_changed(flash.data(), static_cast<std::uint32_t>(flash.size()));
    prepared_ &= ~mask;
    return code(kCmdSuccess);
  }
  if (cmd == "M") {
    if (!need(3)) return code(kParamError);
    const std::uint32_t a = n[0], b = n[1], count = n[2];
    if (a % 4 || b % 4) return code(kAddrError);
    if (count % 4) return code(kCountError);
    auto mapped = [](std::uint32_t x, std::uint32_t len) {
      return memory_map::in_flash(x, len) || memory_map::in_ram(x, len);
    };
    if (!mapped(a, count) || !mapped(b, count)) return code(kAddrNotMapped);
    const auto x = board_.read_bytes(a, count), y = board_.read_bytes(b, count);
    for (std::uint32_t i = 0; i < count; i += 4)
      if (std::memcmp(x.data() + i, y.data() + i, 4) != 0) {
        code(kCompareError);
        return reply(std::to_string(i));
      }
    return code(kCmdSuccess);
  }
  if (cmd == "G") {
    if (!need(2) || (words[1] != "A" && words[1] != "T")) return code(kParamError);
    if (!unlocked_) return code(kCmdLocked);
    const bool thumb = words[1] == "T";
    if (!memory_map::in_flash(n[0], 4) && !memory_map::in_ram(n[0], 4)) return code(kAddrNotMapped);
    if (!thumb && n[0] % 4) return code(kAddrError);
    code(kCmdSuccess);
    // receive() ignores input from here on, and the start address and state can be read through
    // go().
    go_ = Go{n[0], thumb};
    return;
  }
  code(kInvalidCommand);
}

void IspBootLoader::write_data_line(const std::string& text) {
  // Tells a checksum line from a data line by count alone. With lines of 45 bytes, W of 1000 bytes
  // takes 20 lines (900 bytes), a checksum, three lines (45, 45 and 10 bytes) and a last checksum.
  const bool checksum_due = w_lines_ == kLinesPerChecksum || w_left_ == 0;
  if (!checksum_due) {
    auto bytes = uu_decode_line(text);
    if (bytes.size() > w_left_) bytes.resize(w_left_);
    w_block_.insert(w_block_.end(), bytes.begin(), bytes.end());
    w_left_ -= static_cast<std::uint32_t>(bytes.size());
    ++w_lines_;
    return;
  }
  std::uint32_t given = 0, sum = 0;
  for (std::uint8_t b : w_block_) sum += b;
  // RAM is written only once the sum matches, so a block with a wrong sum leaves it untouched. A
  // line that is not a number counts as a mismatch.
  if (parse_number(text, given) && given == sum) {
    for (std::size_t i = 0; i < w_block_.size(); ++i)
      board_.write8(w_addr_ + static_cast<std::uint32_t>(i), w_block_[i]);
    w_addr_ += static_cast<std::uint32_t>(w_block_.size());
    reply("OK");
    if (w_left_ == 0) state_ = State::Command;
  } else {
    // w_addr_ has not moved, so the repeat lands in the same place. Giving the bytes back also
    // matters for the last block: w_left_ would otherwise stay 0 and the next data line be read as
    // a checksum.
    w_left_ += static_cast<std::uint32_t>(w_block_.size());  // the host sends the block again
    reply("RESEND");
  }
  w_block_.clear();
  w_lines_ = 0;
}

void IspBootLoader::send_read_block() {
  r_block_.clear();
  unsigned lines = 0;
  // One call sends at most 20 * 45 = 900 bytes. R of 1000 bytes sends 900 and, once they are
  // acknowledged, the last 100 as lines of 45, 45 and 10.
  while (r_left_ > 0 && lines < kLinesPerChecksum) {
    const unsigned n = r_left_ < kUuLineBytes ? r_left_ : kUuLineBytes;
    const auto bytes = board_.read_bytes(r_addr_, n);
    reply(uu_encode_line(bytes.data(), n));
    r_block_.insert(r_block_.end(), bytes.begin(), bytes.end());
    r_addr_ += n;
    r_left_ -= n;
    ++lines;
  }
  std::uint32_t sum = 0;
  for (std::uint8_t b : r_block_) sum += b;
  reply(std::to_string(sum));
  // Set even when r_left_ has reached 0: the host must acknowledge the last block before line()
  // returns to Command.
  state_ = State::ReadAck;
}

}  // namespace sim::isp
