#include "cpu/unicorn_fast_stores.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sim::unicorn_fast_stores {
namespace {

constexpr unsigned kFixedMajor = 2;
constexpr unsigned kFixedMinor = 0;

bool version_matches() {
  unsigned major = 0, minor = 0;
  uc_version(&major, &minor);
  return major == kFixedMajor && minor == kFixedMinor;
}

// Process-wide: conservative when several boards run in one process.
std::atomic<bool> g_use_original{!version_matches()};

// The engine running on this thread (Running), if any.
thread_local Engine* t_running = nullptr;

using FlushFn = void (*)(void*);

}  // namespace

// A TLB entry the engine just made for `cpu`'s page at `vaddr`.
void made_entry(void* cpu, std::uint32_t vaddr, void (*set_dirty)(void*, std::uint32_t)) {
  if (!active() || !t_running || !set_dirty) return;
  t_running->cpu_state = cpu;
  set_dirty(cpu, vaddr);
}

Running::Running(Engine& e) : outer_(t_running) { t_running = &e; }
Running::~Running() { t_running = outer_; }

void note_code_in_writable_memory() {
  g_use_original.store(true, std::memory_order_relaxed);
  // The running engine's TLB entries made dirty go: stores to RAM take the
  // engine's path again, which finds the code they overwrite.
  if (t_running && t_running->cpu_state) {
    static const auto flush = reinterpret_cast<FlushFn>(dlsym(RTLD_DEFAULT, "tlb_flush_arm"));
    if (flush) flush(t_running->cpu_state);
    t_running->cpu_state = nullptr;
  }
}
bool active() { return !g_use_original.load(std::memory_order_relaxed); }
bool set_active(bool on) {
  const bool was = active();
  g_use_original.store(!(on && version_matches()), std::memory_order_relaxed);
  return was;
}

}  // namespace sim::unicorn_fast_stores

// The interposed routines (Unicorn's internal names for the ARM target).
extern "C" {
struct page_collection;
struct uc_struct;
}

namespace {
char g_sentinel_storage;
page_collection* const kSkipped = reinterpret_cast<page_collection*>(&g_sentinel_storage);
using LockFn = page_collection* (*)(uc_struct*, std::uint64_t, std::uint64_t);
using UnlockFn = void (*)(page_collection*);
using InvalidateFn = void (*)(uc_struct*, page_collection*, std::uint64_t, int, std::uintptr_t);

template <typename Fn>
Fn original(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {

page_collection* page_collection_lock_arm(uc_struct* uc, std::uint64_t start, std::uint64_t end) {
  static const LockFn real = original<LockFn>("page_collection_lock_arm");
  if (sim::unicorn_fast_stores::active() || !real) return kSkipped;
  return real(uc, start, end);
}

void page_collection_unlock_arm(page_collection* set) {
  static const UnlockFn real = original<UnlockFn>("page_collection_unlock_arm");
  if (set == kSkipped || !real) return;
  real(set);
}

void tb_invalidate_phys_page_fast_arm(uc_struct* uc, page_collection* pages, std::uint64_t start, int len,
                                      std::uintptr_t retaddr) {
  static const InvalidateFn real = original<InvalidateFn>("tb_invalidate_phys_page_fast_arm");
  if (pages == kSkipped || !real) return;
  real(uc, pages, start, len, retaddr);
}

// Unicorn 2.0 gives every RAM page's TLB entry the "not dirty" flag, so no
// store to RAM takes the translated code's inline path. While the fast
// path is in force, each entry the engine makes for the running engine is
// made dirty at once (Unicorn's own tlb_set_dirty); the engine is noted, so
// that once code runs from RAM its TLB is flushed and refilled with the flag.
struct MemTxAttrsAbi {
  unsigned bits;
};
using SetPageFn = void (*)(void*, std::uint32_t, std::uint64_t, MemTxAttrsAbi, int, int, std::uint32_t);
using SetDirtyFn = void (*)(void*, std::uint32_t);

void tlb_set_page_with_attrs_arm(void* cpu, std::uint32_t vaddr, std::uint64_t paddr, MemTxAttrsAbi attrs, int prot,
                                 int mmu_idx, std::uint32_t size) {
  static const SetPageFn real = original<SetPageFn>("tlb_set_page_with_attrs_arm");
  static const SetDirtyFn set_dirty = original<SetDirtyFn>("tlb_set_dirty_arm");
  if (!real) {
    std::fputs("lpc2103-sim: Unicorn's tlb_set_page_with_attrs_arm not found\n", stderr);
    std::abort();  // no TLB entry could be made: the engine could not go on
  }
  real(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  sim::unicorn_fast_stores::made_entry(cpu, vaddr, set_dirty);
}
}
