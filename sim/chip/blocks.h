// The LPC2103's blocks as the bus sees them, kept once: base address, size
// of the address window and VIC interrupt line of each. The board, the
// models, the command line and the tests read these instead of keeping
// copies.
#pragma once
#include <array>
#include <cstdint>

namespace sim::chip {

// One block of the LPC2103 as the bus sees it.
struct Block {
  const char* name;
  std::uint32_t base;
  std::uint32_t size;
  int vic_line;  // VIC source number, or kNoLine
};
inline constexpr int kNoLine = -1;
inline constexpr std::uint32_t kApbWindow = 0x4000;  // every APB block decodes 16 KB
inline constexpr std::uint32_t kVicWindow = 0x1000;

inline constexpr Block kWdt{"WDT", 0xE0000000, kApbWindow, 0};
inline constexpr Block kTimer0{"TIMER0", 0xE0004000, kApbWindow, 4};
inline constexpr Block kTimer1{"TIMER1", 0xE0008000, kApbWindow, 5};
inline constexpr Block kUart0{"UART0", 0xE000C000, kApbWindow, 6};
inline constexpr Block kUart1{"UART1", 0xE0010000, kApbWindow, 7};
inline constexpr Block kI2c0{"I2C0", 0xE001C000, kApbWindow, 9};
inline constexpr Block kSpi0{"SPI0", 0xE0020000, kApbWindow, 10};
inline constexpr Block kRtc{"RTC", 0xE0024000, kApbWindow, 13};
inline constexpr Block kGpio{"GPIO", 0xE0028000, kApbWindow, kNoLine};
inline constexpr Block kPinConnect{"PINSEL", 0xE002C000, kApbWindow, kNoLine};
inline constexpr Block kAdc{"ADC", 0xE0034000, kApbWindow, 18};
inline constexpr Block kI2c1{"I2C1", 0xE005C000, kApbWindow, 19};
inline constexpr Block kSsp{"SSP", 0xE0068000, kApbWindow, 11};
inline constexpr Block kTimer2{"TIMER2", 0xE0070000, kApbWindow, 26};
inline constexpr Block kTimer3{"TIMER3", 0xE0074000, kApbWindow, 27};
// The system control block's line is the PLL lock interrupt; its external
// interrupts EINT0-2 have lines of their own (vic_source in
// chip/bus_device.h).
inline constexpr Block kSysCon{"SYSCON", 0xE01FC000, kApbWindow, 12};
inline constexpr Block kVic{"VIC", 0xFFFFF000, kVicWindow, kNoLine};

inline constexpr std::array<Block, 17> kBlocks = {kWdt,  kTimer0, kTimer1, kUart0,      kUart1, kI2c0,
                                                  kSpi0, kRtc,    kGpio,   kPinConnect, kAdc,   kI2c1,
                                                  kSsp,  kTimer2, kTimer3, kSysCon,     kVic};
// Blocks without a model yet: the board maps them so that every access is
// reported.
inline constexpr std::array<Block, 6> kUnmodelled = {kWdt, kUart1, kI2c0, kSpi0, kI2c1, kSsp};
inline constexpr std::array<Block, 4> kTimers = {kTimer0, kTimer1, kTimer2, kTimer3};

}  // namespace sim::chip
