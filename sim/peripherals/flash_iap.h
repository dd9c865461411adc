// The on-chip flash and the boot ROM's in-application programming (IAP)
// entry behind which it is written, for the LPC2103.
//
// Flash: 32 KB in sectors 0 to 7 of 4 KB each. Erased bytes read 0xFF;
// programming can only clear bits (a copy over programmed bytes leaves
// the AND of old and new, and is warned).
//
// Entry: the ROM routine at 0x7FFFFFF1 (Thumb), called with r0 = address
// of the command block (command code, then up to four parameters, one word
// each) and r1 = address of the result block (status, then up to two
// results). The routine returns as `bx lr` does (bit 0 of LR selects the
// state), leaving every register as it was (callers may not rely on that:
// the ROM follows the procedure call standard and may change r0-r3, r12).
// Commands, their parameters and status codes:
//   50 prepare sectors (start, end)          INVALID_SECTOR
//   51 copy RAM to flash (dst, src, size, CCLK kHz)
//        SRC_ADDR_ERROR (src not word-aligned), DST_ADDR_ERROR (dst not on
//        a 256-byte boundary), COUNT_ERROR (size not 256, 512, 1024 or
//        4096), SRC_ADDR_NOT_MAPPED (src block not in RAM),
//        DST_ADDR_NOT_MAPPED (dst block not in flash),
//        SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION; checked in that order
//   52 erase sectors (start, end, CCLK kHz)
//        INVALID_SECTOR, SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION
//   53 blank check (start, end)  INVALID_SECTOR, SECTOR_NOT_BLANK (result 1:
//        the byte offset from the start of flash of the first word that is
//        not 0xFFFFFFFF, result 2: that word)
//   54 read part ID (result 1: 0x0004FF11)
//   55 read boot code version (result 1: major in bits 15:8, minor in 7:0)
//   56 compare (dst, src, size)  DST_ADDR_ERROR / SRC_ADDR_ERROR (not word-
//        aligned), COUNT_ERROR (not a multiple of 4), DST_ADDR_NOT_MAPPED /
//        SRC_ADDR_NOT_MAPPED (not in flash or RAM), COMPARE_ERROR (result 1:
//        the byte offset of the first word that differs)
//   any other code: INVALID_COMMAND.
// A sector range is valid when start <= end <= 7. Prepare marks the sectors
// of the range; an erase or a copy needs every sector it touches marked, and
// a successful one clears the marks of those sectors again. BUSY is never
// returned: the core is held for the whole of every command, so no second
// call can meet a command in progress.
//
// Timing: each command costs kCommandCycles CCLK cycles of ROM code; an
// erase holds the core for kEraseTime, a copy for kProgramTimePer256 per
// 256 bytes (the family datasheets' typical figures); blank check and
// compare cost kCyclesPerWord per word examined. Scheduled events (timers,
// the UART, parts) go on while the core is held; interrupts are taken after
// the return.
//
// Checks the ROM cannot make but the chip's behaviour depends on, reported
// as warnings: the CCLK given to erase and copy must be the core's real
// clock (the ROM times the flash by it; a wrong value makes the hold as much
// longer or shorter as the ROM's count of cycles gives); IRQs should be
// masked while flash is erased or written (the vectors live in flash);
// blocks passed to the ROM must not lie in the top 32 bytes of RAM, which
// the ROM uses for its own variables (they are overwritten on every call:
// the simulator stores the command block and the result block there), and
// the caller must leave the ROM 128 bytes of stack. Erasing or writing
// flash that holds the calling code or the exception vectors is reported:
// the program then runs into erased flash, as on the chip, and the
// simulator keeps running.
//
// Not modelled: the ROM's use of the caller's stack (nothing below SP is
// written), the ISP commands of the boot loader.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/time.h"

namespace sim {

class Cpu;
class Clock;
class Scheduler;
class Reporter;

namespace iap {
inline constexpr std::uint32_t kEntry = 0x7FFFFFF1;  // Thumb
inline constexpr std::uint32_t kEntryAddress = kEntry & ~1u;

// Command codes.
inline constexpr std::uint32_t kPrepare = 50;
inline constexpr std::uint32_t kCopyRamToFlash = 51;
inline constexpr std::uint32_t kErase = 52;
inline constexpr std::uint32_t kBlankCheck = 53;
inline constexpr std::uint32_t kReadPartId = 54;
inline constexpr std::uint32_t kReadBootCodeVersion = 55;
inline constexpr std::uint32_t kCompare = 56;

// Status codes.
inline constexpr std::uint32_t kCmdSuccess = 0;
inline constexpr std::uint32_t kInvalidCommand = 1;
inline constexpr std::uint32_t kSrcAddrError = 2;
inline constexpr std::uint32_t kDstAddrError = 3;
inline constexpr std::uint32_t kSrcAddrNotMapped = 4;
inline constexpr std::uint32_t kDstAddrNotMapped = 5;
inline constexpr std::uint32_t kCountError = 6;
inline constexpr std::uint32_t kInvalidSector = 7;
inline constexpr std::uint32_t kSectorNotBlank = 8;
inline constexpr std::uint32_t kSectorNotPrepared = 9;
inline constexpr std::uint32_t kCompareError = 10;
inline constexpr std::uint32_t kBusy = 11;

inline constexpr std::uint32_t kPartId = 0x0004FF11;
inline constexpr std::uint32_t kBootCodeVersion = 0x0201;  // 2.1: this simulator's boot ROM

inline constexpr std::uint32_t kSectorSize = 4096;
inline constexpr unsigned kSectors = 8;
inline constexpr std::uint32_t kCopyBoundary = 256;
// The ROM's variables: the top 32 bytes of RAM.
inline constexpr std::uint32_t kRomRamBytes = 32;
inline constexpr std::uint32_t kRomStackBytes = 128;

inline constexpr Time kEraseTime = 400 * kMillisecond;
inline constexpr Time kProgramTimePer256 = 1 * kMillisecond;
inline constexpr std::uint64_t kCommandCycles = 200;
inline constexpr std::uint64_t kCyclesPerWord = 4;
}  // namespace iap

// One command the ROM performed, as a test or a trace sees it.
struct IapCommand {
  Time start;  // the call entered the ROM
  Time end;    // it returned
  std::uint32_t cmd;
  std::uint32_t par[4];
  std::uint32_t status;
  std::uint32_t cclk_hz;  // the core clock during the call
  bool irq_masked;        // the caller's CPSR I bit
};

class FlashIap {
 public:
  // `flash` and `ram` are the memories the core maps (they stay in place).
  FlashIap(Cpu& cpu, Clock& clock, Scheduler& scheduler, Reporter& report, std::vector<std::uint8_t>& flash,
           std::vector<std::uint8_t>& ram);

  // Performs the ROM routine whose code is at `addr` (the CPU asks for every
  // boot-ROM instruction it is about to run): true when `addr` is the IAP
  // entry, which then ran and returned to the caller.
  bool enter(std::uint32_t addr);

  // Power-on state: no sector prepared.
  void reset() { prepared_ = 0; }

  // Sectors prepared and not yet used by an erase or copy (bit n = sector n).
  unsigned prepared() const { return prepared_; }

  // Told of every command after it ran.
  void on_command(std::function<void(const IapCommand&)> cb) { command_cb_ = std::move(cb); }
  // Test-only: the next command `cmd` is refused with `status` without
  // being performed (a refusal the simulated chip would not otherwise give).
  void refuse_next(std::uint32_t cmd, std::uint32_t status) {
    refuse_cmd_ = cmd;
    refuse_status_ = status;
  }

 private:
  struct Block {
    std::uint32_t cmd;
    std::uint32_t par[4];
  };
  struct Result {
    std::uint32_t status = iap::kCmdSuccess;
    std::uint32_t value[2] = {0, 0};
    unsigned words = 1;  // words of the result block the command writes
  };

  Result run(const Block& b);
  Result prepare(const Block& b);
  Result copy(const Block& b);
  Result erase(const Block& b);
  Result blank_check(const Block& b);
  Result compare(const Block& b);

  bool valid_range(std::uint32_t start, std::uint32_t end) const { return start <= end && end < iap::kSectors; }
  static unsigned sector_mask(std::uint32_t start, std::uint32_t end);
  void check_clock(std::uint32_t khz, const char* what, Time& hold);
  void check_irqs_masked(const char* what);
  void check_own_code(std::uint32_t from, std::uint32_t to, const char* what);
  void flash_written();
  // Holds the core for `t`, running the events that fall due meanwhile.
  void hold(Time t);
  std::uint8_t* ram_at(std::uint32_t addr, std::uint32_t n);
  const std::uint8_t* memory_at(std::uint32_t addr, std::uint32_t n);
  void warn(const std::string& text);

  Cpu& cpu_;
  Clock& clock_;
  Scheduler& scheduler_;
  Reporter& report_;
  std::vector<std::uint8_t>& flash_;
  std::vector<std::uint8_t>& ram_;
  unsigned prepared_ = 0;
  std::uint32_t caller_ = 0;  // return address of the call in progress
  std::function<void(const IapCommand&)> command_cb_;
  std::uint32_t refuse_cmd_ = 0;  // 0: none
  std::uint32_t refuse_status_ = 0;
};

}  // namespace sim
