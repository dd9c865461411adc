// ds18b20: a 1-Wire digital thermometer, like a DS18B20, externally
// powered. Several on one pin answer as the real ones do: the line is a
// wired-AND of their open-drain outputs.
//
// Net:  pin (open drain, on the board's pull-up).
// Keys: pin     PIN  the 1-Wire line (required)
//       serial  INT  the 48-bit serial number, default 0x000000000001;
//               the ROM code is family 0x28, the serial (least significant
//               byte first) and the CRC-8 of those seven bytes
//       temp    NUMBER  temperature in degrees Celsius that a conversion
//               measures (default 25); set_temperature() changes it while
//               running
// ROM commands (after a reset and presence pulse): READ ROM 0x33 (the 64-bit
// code, least significant bit first; only for a single device), MATCH ROM
// 0x55 (64 bits follow; a device whose code differs waits for the next
// reset), SKIP ROM 0xCC, SEARCH ROM 0xF0 (per ROM bit: the bit, its
// complement, then the master's choice; a device that was not chosen drops
// out), ALARM SEARCH 0xEC (the same, for devices whose last temperature was
// at or above TH or at or below TL). Function commands: CONVERT T 0x44
// (93.75, 187.5, 375 or 750 ms at 9 to 12 bits; read slots answer 0 until
// done, then 1), READ SCRATCHPAD 0xBE (nine bytes: temperature LSB and MSB,
// TH, TL, configuration, 0xFF, 0x0C, 0x10, CRC-8; 1s after them), WRITE
// SCRATCHPAD 0x4E (TH, TL, configuration), COPY SCRATCHPAD 0x48 (to EEPROM
// in 10 ms; read slots answer 0 meanwhile), RECALL E2 0xB8, READ POWER
// SUPPLY 0xB4 (answers 1: external power). The temperature register reads
// 85 degrees (0x0550) until the first conversion; a conversion rounds the
// temperature to the resolution's step (0.0625 degree at 12 bits, the
// unused low bits 0) within -55..125. EEPROM defaults: TH 75, TL 70, 12 bits.
// Timing: see parts/bus/onewire_slave.h (its presence, sampling and read
// timing, and the master's timing it checks).
// A board reset is a power cycle: the scratchpad comes back from EEPROM and
// the temperature register reads 85 degrees again.
// Summary: resets, commands, conversions, timing violations.
// Not modelled: parasite power and the strong pull-up, overdrive speed,
// the EEPROM's contents across runs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "parts/bus/onewire_slave.h"
#include "parts/bus/timing_checks.h"
#include "parts/part.h"

namespace sim {

class Ds18b20Part final : public Part, private OneWireTarget {
 public:
  static constexpr std::uint8_t kFamily = 0x28;
  static constexpr std::size_t kRomBytes = 8;
  static constexpr std::size_t kScratchpadBytes = 9;
  // Commands.
  static constexpr std::uint8_t kReadRom = 0x33;
  static constexpr std::uint8_t kMatchRom = 0x55;
  static constexpr std::uint8_t kSkipRom = 0xCC;
  static constexpr std::uint8_t kSearchRom = 0xF0;
  static constexpr std::uint8_t kAlarmSearch = 0xEC;
  static constexpr std::uint8_t kConvertT = 0x44;
  static constexpr std::uint8_t kReadScratchpad = 0xBE;
  static constexpr std::uint8_t kWriteScratchpad = 0x4E;
  static constexpr std::uint8_t kCopyScratchpad = 0x48;
  static constexpr std::uint8_t kRecallE2 = 0xB8;
  static constexpr std::uint8_t kReadPowerSupply = 0xB4;
  static constexpr Time kConversion12Bit = 750 * kMillisecond;
  static constexpr Time kCopyTime = 10 * kMillisecond;
  static constexpr std::uint16_t kPowerOnTemperature = 0x0550;  // 85 degrees

  static constexpr std::uint64_t kSerialMax = (std::uint64_t{1} << 48) - 1;

  Ds18b20Part(PartContext& ctx, const PartConfig& cfg);
  ~Ds18b20Part() override;

  void reset() override;
  std::vector<Figure> figures() const override;

  void set_temperature(double celsius) { temp_ = celsius; }
  double temperature() const { return temp_; }
  const std::array<std::uint8_t, kRomBytes>& rom() const { return rom_; }
  // The nine scratchpad bytes, CRC included.
  std::array<std::uint8_t, kScratchpadBytes> scratchpad() const;
  const TimingChecks& checks() const { return checks_; }

  // Maxim's CRC-8 (x^8 + x^5 + x^4 + 1, bits least significant first).
  static std::uint8_t crc8(const std::uint8_t* data, std::size_t n);
  // The temperature register of a reading at 9 to 12 bits.
  static std::uint16_t encode(double celsius, int bits);

 private:
  enum class Phase {
    Idle,          // waits for a reset
    RomCommand,    // 8 bits in
    MatchRom,      // 64 bits in, compared as they come
    SearchBit,     // search: our ROM bit out
    SearchNot,     // search: its complement out
    SearchChoice,  // search: the master's choice in
    Function,      // 8 bits in
    Send,          // bits of out_ out, then `after_send_`
    WriteScratch,  // 24 bits in
    Busy,          // read slots answer 0 until busy_until_, then 1
    Ones,          // read slots answer 1
  };

  void ow_reset(Time t) override;
  Slot ow_slot(Time t) override;
  void ow_received(bool bit, Time t) override;
  void rom_command(std::uint8_t cmd, Time t);
  void function_command(std::uint8_t cmd, Time t);
  void send(const std::uint8_t* bytes, std::size_t n, Phase after);
  bool rom_bit(unsigned i) const { return (rom_[i / 8] >> (i % 8)) & 1; }
  bool alarm() const;
  int resolution_bits() const;
  void finish_conversion(Time now);

  TimingChecks checks_;
  Scheduler& scheduler_;
  std::array<std::uint8_t, kRomBytes> rom_{};
  double temp_;

  // Scratchpad and EEPROM.
  std::uint16_t temperature_ = kPowerOnTemperature;
  std::uint8_t th_, tl_, config_;
  std::uint8_t ee_th_, ee_tl_, ee_config_;
  Time busy_until_ = 0;

  Phase phase_ = Phase::Idle;
  Phase after_send_ = Phase::Ones;
  std::vector<std::uint8_t> out_;
  unsigned bit_ = 0;      // bits moved in this phase
  std::uint32_t in_ = 0;  // bits taken in, least significant first
  Scheduler::EventId conversion_ = Scheduler::kNoEvent;
  std::uint64_t resets_ = 0;
  std::uint64_t conversions_ = 0;
  std::uint64_t commands_ = 0;

  OneWireSlave slave_;  // last: it calls into the state above
};

}  // namespace sim
