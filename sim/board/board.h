// The whole board: the LPC2103 (core, memories, peripheral models) and its
// port-0 nets, behind one C++ API for tests and tools. Load an image, wire
// parts to the nets, run for a simulated time or until a condition, call a
// function of the image by name, read and write memory and registers.
//
// Parts: attach() takes a part of any kind in the registry (by kind and
// key/value texts, as on the command line) or one made by the caller with
// part_context(). The board owns its parts: it checks the wiring (two
// parts may not drive one net push-pull, nor one push-pull and the other
// as an analog source), resets them with the board and
// destroys them before anything else it owns.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/reporter.h"
#include "core/scheduler.h"
#include "cpu/cpu.h"
#include "cpu/elf_image.h"
#include "io/output_file.h"
#include "parts/part.h"
#include "parts/registry.h"
#include "peripherals/peripheral.h"
#include "pins/port0.h"
#include "semihosting/semihosting.h"

namespace sim {

class Vic;
class SysCon;
class Gpio;
class PinConnect;
class Timer;
class Uart0;
class Rtc;
class Adc;
class FlashIap;
class UnmodelledBlock;

struct BoardOptions {
  bool strict = false;            // unimplemented registers are errors
  std::ostream* log = nullptr;    // model reports (nullptr: standard error)
  bool fast_forward = true;       // the run loop's speed-ups (Cpu::set_fast_forward)
  CoreKind core = CoreKind::Arm;  // the engine (--core)
};

class CallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Board {
 public:
  explicit Board(BoardOptions options = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Loads an ELF image into flash and RAM (ImageError on a bad image) and
  // resets the board.
  void load(const std::string& elf_path);
  void load(const ElfImage& image);
  // Writes raw words into flash at `offset` (for tests and tools without an
  // ELF image); the board is not reset.
  void load_flash_words(std::uint32_t offset, const std::vector<std::uint32_t>& words);
  // Power-on reset of the chip (not a restart of the program).
  void reset();

  // Flash that persists across runs. load_flash_file() makes the flash the
  // contents of a raw 32 KB image file (all erased when the file does not
  // exist; then it returns false), and a later load() lays the image's
  // segments over those contents instead of over erased flash.
  // save_flash_file() writes the flash as it is now, through a temporary
  // file and a rename. Both throw FlashFileError (board/flash_file.h) and
  // change nothing when they fail.
  bool load_flash_file(const std::string& path);
  void save_flash_file(const std::string& path) const;

  // Once the program ended its run through semihosting, the board does not
  // run on (StopReason::Requested at once) until it is reset.
  StopReason run_for(Time duration) { return run_until(clock_.now() + duration); }
  StopReason run_until(Time t) { return program_ended() ? StopReason::Requested : cpu_->run(t); }
  // Runs until `done()` holds, checked every `poll` of simulated time; false
  // when `limit` (from now) passed first.
  bool run_until(const std::function<bool()>& done, Time limit, Time poll = 10 * kMicrosecond);
  // Runs until the instruction at `addr` (a symbol's address) is about to
  // execute; false when `limit` passed first.
  bool run_to(std::uint32_t addr, Time limit);

  // Calls the image's function `name` with AAPCS arguments (beyond four on
  // the stack) on the current stack and mode, and returns r0. The program's
  // registers and condition flags are restored afterwards, so it continues
  // where it stopped; the CPSR's control bits (mode, I, F) stay as the
  // function left them, so calling disableIRQ masks IRQs for the program.
  // CallError when the symbol is missing or the call does not return
  // within `limit` of simulated time.
  std::uint32_t call(const std::string& name, const std::vector<std::uint32_t>& args = {}, Time limit = 10 * kSecond);

  // ARM semihosting (semihosting/semihosting.h), off until enabled: then
  // the program's semihosting SWIs are performed by the host and any other
  // SWI goes to its vector; off, every SWI goes to its vector. `sink` gets
  // the program's text (by default the process's standard output and error).
  Semihosting& enable_semihosting(Semihosting::Sink sink = {});
  void disable_semihosting();
  Semihosting* semihosting() const { return semihosting_.get(); }
  // True once the program ended its run (or a semihosting call failed).
  bool program_ended() const { return semihosting_ && semihosting_->ended(); }

  // Symbols of the loaded image (CallError when missing).
  std::uint32_t symbol(const std::string& name) const;
  bool has_symbol(const std::string& name) const;
  const ElfImage& image() const { return image_; }

  std::uint32_t read32(std::uint32_t addr) const;
  std::uint8_t read8(std::uint32_t addr) const;
  std::vector<std::uint8_t> read_bytes(std::uint32_t addr, std::size_t n) const;
  void write32(std::uint32_t addr, std::uint32_t v);
  void write8(std::uint32_t addr, std::uint8_t v);
  std::string read_string(std::uint32_t addr, std::size_t max = 4096) const;

  Time now() const { return clock_.now(); }
  Clock& clock() { return clock_; }
  Scheduler& scheduler() { return scheduler_; }
  Reporter& reporter() { return report_; }
  Port0& pins() { return pins_; }
  Net& net(int pin) { return pins_.net(pin); }
  Cpu& cpu() { return *cpu_; }
  Context& context() { return *ctx_; }

  // ---- Parts ----
  // What a part made for this board gets (clock, scheduler, reporter, nets).
  PartContext& part_context() { return part_ctx_; }
  // Takes ownership of `part`, checks its wiring (WiringError, and the
  // part is dropped), opens its outputs and resets it. A name already taken
  // on the board gets "#2", "#3"... appended.
  Part& attach(std::unique_ptr<Part> part);
  // Makes a part of a registered kind: attach("pulse", {{"pin", "L4"},
  // {"high", "150us"}, {"low", "350us"}}). WiringError naming the part and
  // the key for a bad wiring.
  Part& attach(const std::string& kind, const PartValues& values = {});
  Part& attach(const PartSpec& request);
  // attach() of a kind whose class is T (std::logic_error if it is not).
  template <class T>
  T& attach_as(const std::string& kind, const PartValues& values = {}) {
    Part& part = attach(kind, values);
    T* p = dynamic_cast<T*>(&part);
    if (!p) {
      detach(part);
      throw std::logic_error("part kind '" + kind + "' is not the class asked for");
    }
    return *p;
  }
  // Removes and destroys the part (its drivers release their nets).
  void detach(Part& part);
  const std::vector<std::unique_ptr<Part>>& parts() const { return parts_; }
  // The output files of the parts (and of a front end that uses the same
  // set): committed by the owner when the run succeeds; whatever is not
  // committed when the board goes is discarded.
  OutputSet& outputs() { return outputs_; }
  // The part of that name, or nullptr.
  Part* part(const std::string& name) const;

  Vic& vic() { return *vic_; }
  SysCon& syscon() { return *syscon_; }
  Gpio& gpio() { return *gpio_; }
  PinConnect& pinconnect() { return *pinconnect_; }
  Timer& timer(unsigned index) { return *timers_.at(index); }
  Uart0& uart0() { return *uart0_; }
  Rtc& rtc() { return *rtc_; }
  Adc& adc() { return *adc_; }
  FlashIap& iap() { return *iap_; }

  std::vector<std::uint8_t>& flash() { return flash_; }
  std::vector<std::uint8_t>& ram() { return ram_; }

 private:
  OutputSet outputs_;  // first: outlives the parts that write into it
  Clock clock_;
  Scheduler scheduler_;
  Reporter report_;
  Port0 pins_;
  std::unique_ptr<Context> ctx_;
  std::unique_ptr<Cpu> cpu_;
  std::vector<std::uint8_t> flash_, ram_, boot_rom_;
  std::unique_ptr<Vic> vic_;
  std::unique_ptr<SysCon> syscon_;
  std::unique_ptr<Gpio> gpio_;
  std::unique_ptr<PinConnect> pinconnect_;
  std::vector<std::unique_ptr<Timer>> timers_;
  std::unique_ptr<Uart0> uart0_;
  std::unique_ptr<Rtc> rtc_;
  std::unique_ptr<Adc> adc_;
  std::unique_ptr<FlashIap> iap_;
  std::vector<std::uint8_t> flash_base_;  // what load() lays an image over
  std::vector<std::unique_ptr<UnmodelledBlock>> unmodelled_;
  ElfImage image_;
  PartContext part_ctx_;
  // Indexes of the parts, so that attaching many stays linear.
  struct StiffDriver {
    const Part* part;
    PinRole role;
  };
  std::unordered_map<std::string, Part*> by_name_;
  std::unordered_map<std::string, unsigned> next_suffix_;  // the next "#n" to try for a name
  std::array<std::vector<StiffDriver>, Port0::kPins> stiff_drivers_;
  std::unique_ptr<Semihosting> semihosting_;
  // Last: destroyed first, while everything they use still exists.
  std::vector<std::unique_ptr<Part>> parts_;
};

}  // namespace sim
