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
// correct. Only Unicorn 2.0 is treated so; with any other version the
// originals are always used.
#pragma once
#include <cstdint>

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

// Called when the core is about to execute code from writable memory.
void note_code_in_writable_memory();
// From the interposed TLB fill: an entry was made for `cpu` (internal).
void made_entry(void* cpu, std::uint32_t vaddr, void (*set_dirty)(void*, std::uint32_t));
// True while the fast path is in force (for the benchmark's report).
bool active();
// For the benchmark: measure Unicorn's own store path. Returns the old state.
bool set_active(bool on);

}  // namespace sim::unicorn_fast_stores
