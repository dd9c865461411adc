#include "cpu/unicorn_fast_stores.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdint>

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

}  // namespace

void note_code_in_writable_memory() { g_use_original.store(true, std::memory_order_relaxed); }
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
}
