/*
 * kx_wrflash.cpp - WriteFlash: writes a block of RAM into the chip's own
 * flash through the boot ROM's in-application programming entry, erasing
 * the block's sector first unless it was the one erased last; start_pll
 * and stop_pll.
 *
 * The whole write runs with IRQs masked (the vectors are in flash, which
 * cannot be read while it is being programmed) and the PLL off, so that
 * the core runs from the crystal and the clock told to the ROM is exact.
 */
#include "kx_clock.h"
#include "kx_hwlib.h"
#include "kx_pll.h"
#include "lpc2103_regs.h"

extern "C" {

/* Result words of the boot ROM; word 3 holds the stage of the last failed
   prepare or erase. */
unsigned int results[4];

/* Sector that the last WriteFlash erased or found erased; 0xFF matches no
   sector. A whole word of the data area (see kx_hwlib/serial.cpp). */
alignas(4) char sector_erased = static_cast<char>(0xFF);

}  // extern "C"

namespace {

/* Command block of the boot ROM: a command code and its parameters. */
struct iap_in {
  unsigned cmd;
  unsigned par[4];
};
static_assert(sizeof(iap_in) == 5 * sizeof(unsigned), "five consecutive words");

using IapEntry = void (*)(iap_in *, unsigned *);

constexpr unsigned CMD_PREPARE = 50;
constexpr unsigned CMD_COPY_RAM_TO_FLASH = 51;
constexpr unsigned CMD_ERASE = 52;
constexpr unsigned CMD_SUCCESS = 0;

/* The core clock while the PLL is off, in kHz, as the ROM wants it. */
constexpr unsigned IAP_CLOCK_KHZ = kx::CRYSTAL_HZ / 1000u;
static_assert(IAP_CLOCK_KHZ == 20000, "20 MHz crystal");

constexpr unsigned STAGE_PREPARE_ERASE = 0xAA;
constexpr unsigned STAGE_ERASE = 0xBB;
constexpr unsigned STAGE_PREPARE_COPY = 0xCC;

/* P0.15 (logical pin 15) is high while the boot ROM runs. */
constexpr unsigned BUSY_PIN = 1u << 15;

constexpr int SETTLE_COUNT = 1000000;
constexpr int NO_SECTOR = -1;

/* Chip types and their sector layouts. */
constexpr int CPU_LPC2103 = 2103; /* 4 KB sectors */
constexpr int CPU_LPC2106 = 2106; /* 8 KB sectors */
constexpr int CPU_LPC2138 = 2138; /* 8 x 4 KB, 14 x 32 KB, then 4 KB sectors */
constexpr unsigned LPC2138_LOW_END = 0x8000;
constexpr unsigned LPC2138_TOP_START = 0x78000;
constexpr unsigned LPC2138_FIRST_LARGE = 7; /* (0x8000 >> 15) + 7 = 8 */
constexpr unsigned LPC2138_FIRST_TOP = 22;

constexpr unsigned SECTOR_SHIFT_4K = 12;
constexpr unsigned SECTOR_SHIFT_8K = 13;
constexpr unsigned SECTOR_SHIFT_32K = 15;
constexpr unsigned SECTOR_BYTE = 0xFF;
constexpr unsigned TOP_SECTOR_MASK = 7;

constexpr int sector_of(unsigned addr, int cpu_type) {
  switch (cpu_type) {
    case CPU_LPC2103:
      return static_cast<int>((addr >> SECTOR_SHIFT_4K) & SECTOR_BYTE);
    case CPU_LPC2106:
      return static_cast<int>((addr >> SECTOR_SHIFT_8K) & SECTOR_BYTE);
    case CPU_LPC2138:
      if (addr < LPC2138_LOW_END) return static_cast<int>(addr >> SECTOR_SHIFT_4K);
      if (addr < LPC2138_TOP_START) return static_cast<int>((addr >> SECTOR_SHIFT_32K) + LPC2138_FIRST_LARGE);
      return static_cast<int>(LPC2138_FIRST_TOP + ((addr >> SECTOR_SHIFT_4K) & TOP_SECTOR_MASK));
    default:
      return NO_SECTOR;
  }
}
static_assert(sector_of(0x5000, CPU_LPC2103) == 5 && sector_of(0x5000, CPU_LPC2106) == 2, "small sectors");
static_assert(sector_of(0x7FFF, CPU_LPC2138) == 7 && sector_of(0x8000, CPU_LPC2138) == 8 &&
                  sector_of(0x77FFF, CPU_LPC2138) == 21 && sector_of(0x78000, CPU_LPC2138) == 22 &&
                  sector_of(0x7C000, CPU_LPC2138) == 26,
              "LPC2138 sectors");
static_assert(sector_of(0, 2104) == NO_SECTOR, "unknown chip");

/* Fixed settling time around the switch of the clock. */
void settle() {
  volatile int k = 0;
  while (k < SETTLE_COUNT) k = k + 1;
}

/* One boot-ROM command, framed by the busy signal. */
void iap_call(iap_in *iap) {
  IO0SET = BUSY_PIN;
  reinterpret_cast<IapEntry>(IAP_ENTRY)(iap, results);
  IO0CLR = BUSY_PIN;
}

/* Prepare `sector`; on failure the stage goes into results[3]. */
bool prepare(iap_in *iap, unsigned sector, unsigned stage) {
  iap->cmd = CMD_PREPARE;
  iap->par[0] = sector;
  iap->par[1] = sector;
  iap_call(iap);
  if (results[0] != CMD_SUCCESS) {
    results[3] = stage;
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void stop_pll(void) {
  PLLCON = PLLCON_OFF;
  kx::pll_feed();
}

void start_pll(void) {
  PLLCON = PLLCON_PLLE;
  kx::pll_feed();
  while ((PLLSTAT & PLLSTAT_PLOCK) == 0) {
  }
  PLLCON = PLLCON_PLLE | PLLCON_PLLC;
  kx::pll_feed();
}

int WriteFlash(unsigned int flash_addr, unsigned int data, unsigned int size, int cpu_type) {
  const int s = sector_of(flash_addr, cpu_type);
  if (s == NO_SECTOR) return -1;
  const unsigned sector = static_cast<unsigned>(s) & SECTOR_BYTE;
  iap_in iap;

  const unsigned cpsr = disableIRQ();
  settle();
  stop_pll();

  do {
    if (sector != static_cast<unsigned>(sector_erased)) {
      if (!prepare(&iap, sector, STAGE_PREPARE_ERASE)) break;
      iap.cmd = CMD_ERASE;
      iap.par[0] = sector;
      iap.par[1] = sector;
      iap.par[2] = IAP_CLOCK_KHZ;
      iap_call(&iap);
      if (results[0] != CMD_SUCCESS) {
        results[3] = STAGE_ERASE;
        break;
      }
    }
    sector_erased = static_cast<char>(sector);
    if (!prepare(&iap, sector, STAGE_PREPARE_COPY)) break;
    iap.cmd = CMD_COPY_RAM_TO_FLASH;
    iap.par[0] = flash_addr;
    iap.par[1] = data;
    iap.par[2] = size;
    iap.par[3] = IAP_CLOCK_KHZ;
    iap_call(&iap);
  } while (false);

  start_pll();
  settle();
  restoreIRQ(cpsr);
  return static_cast<int>(results[0]);
}

}  // extern "C"
