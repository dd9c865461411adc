// A work-around for slow RAM stores in Unicorn 2.0.x.
//
// In that version every store to RAM takes QEMU's "not dirty" path, which
// allocates and frees a page-collection tree (to find translated code that
// the store might overwrite) and never marks the page dirty, so the next
// store pays again: about 170 ns a store against 2 ns for a load, which
// makes store-heavy firmware loops run slower than the chip. Unicorn calls
// the three routines of that path through its PLT, so the simulator
// interposes them: while no code has run from writable memory (RAM), no
// translated code can be overwritten and the path is skipped; once code has
// run from RAM, every store goes the original way again, so self-modifying
// or RAM-resident code stays correct. Only Unicorn 2.0 is treated so; with
// any other version the originals are always used.
#pragma once

namespace sim::unicorn_fast_stores {

// Called when the core is about to execute code from writable memory.
void note_code_in_writable_memory();
// True while the fast path is in force (for the benchmark's report).
bool active();
// For the benchmark: measure Unicorn's own store path. Returns the old state.
bool set_active(bool on);

}  // namespace sim::unicorn_fast_stores
