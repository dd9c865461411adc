// A work-around for slow RAM stores in Unicorn 2.0.x.
//
// In that version every store to RAM takes QEMU's "not dirty" path, which
// allocates and frees a page-collection tree (to find translated code that
// the store might overwrite) and never marks the page dirty, so the next
// store pays again: about 170 ns a store against 2 ns for a load, which
// makes store-heavy firmware loops run slower than the chip. As no page is
// ever dirty, no RAM store takes the translated code's inline path either.
// Unicorn calls the three routines of that path, and its TLB fill, through
// its PLT, so the simulator interposes them: while no code has run from
// writable memory (RAM), no translated code can be overwritten, so the path
// is skipped and each new TLB entry of the running engine is made dirty;
// once code has run from RAM, that engine's TLB is flushed and every store
// goes the original way again, so self-modifying or RAM-resident code stays
// correct.
//
// Three gates keep this safe on any other build of the library:
//  - the build compiles the interposed routines in only for the exact
//    Debian package they were checked on (cmake: LPC2103_UNICORN_PACKAGE);
//  - at run time the library must report that same version (uc_version);
//  - a self-test, once per process, runs stores on an engine and checks
//    that all four routines are really called through the interposition,
//    and that with the path in force a store takes the inline path and
//    reaches memory. Otherwise the path stays off (said once on stderr) and
//    every store takes Unicorn's own path: slower, still correct.
#pragma once
#include <cstdint>
#include <string>

namespace sim::unicorn_fast_stores {

// The engine a Cpu runs (opaque): its CPU once its TLB holds entries the
// fast path made dirty.
struct Engine {
  void* cpu_state = nullptr;
};
// Held while an engine runs on this thread (Cpu::run around the emulation).
class Running {
 public:
  explicit Running(Engine& e);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  Engine* outer_;
};

// The self-test, on an engine of its own (about 5 ms: run on a board's
// engine before its memory is mapped, the pages it maps and unmaps there
// made that engine's later mappings cost seconds). Once per process: later
// calls return the first result.
bool self_test();
// Why the fast path is off (empty while it is in force or not yet tested).
const std::string& off_reason();

// Before Unicorn is loaded (unicorn_library.cpp): the interposed routines
// are put where the library's calls find them first.
void make_interposers_global();
// Called when the core is about to execute code from writable memory.
void note_code_in_writable_memory();
// From the interposed TLB fill: an entry was made for `cpu` (internal).
void made_entry(void* cpu, std::uint32_t vaddr, void (*set_dirty)(void*, std::uint32_t));
// True while the fast path is in force.
bool active();
// For the benchmark and tests: measure Unicorn's own store path (off), or
// the fast path (on, only where the self-test passed). Returns the old state.
bool set_active(bool on);

// Calls of the interposed routines so far (counted in this process), for
// the functional test that the interposition is really used.
struct Calls {
  unsigned long fills = 0, locks = 0, invalidates = 0, unlocks = 0;
};
Calls calls();

}  // namespace sim::unicorn_fast_stores
