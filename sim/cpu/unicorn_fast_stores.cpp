#include "cpu/unicorn_fast_stores.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "cpu/unicorn_library.h"
#include "cpu/unicorn_open.h"

// The exact library the interposition was checked on: the header's version
// here, the Debian package's in the build (LPC2103_UNICORN_STORE_PATH).
#define LPC2103_CHECKED_UNICORN_HEADER \
  (UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH == 1 && UC_API_EXTRA == 255)
#ifndef LPC2103_UNICORN_CHECKED_PACKAGE
#define LPC2103_UNICORN_CHECKED_PACKAGE "(unknown)"
#endif
#if defined(LPC2103_UNICORN_STORE_PATH) && LPC2103_CHECKED_UNICORN_HEADER
#define LPC2103_INTERPOSE 1
#else
#define LPC2103_INTERPOSE 0
#endif

#if LPC2103_INTERPOSE
extern "C" {
struct page_collection;
struct uc_struct;
page_collection* page_collection_lock_arm(uc_struct* uc, std::uint64_t start, std::uint64_t end);
}
#endif

namespace sim::unicorn_fast_stores {
namespace {

// uc_version()'s full number of the checked library: 2.0.1, final.
constexpr unsigned kCheckedVersion = 0x020001FF;

// Process-wide: conservative when several boards run in one process.
// Off until the self-test has passed.
std::atomic<bool> g_use_original{true};
std::atomic<bool> g_proven{false};
std::string g_off_reason;
std::once_flag g_tested;

std::atomic<unsigned long> g_fills{0}, g_locks{0}, g_invalidates{0}, g_unlocks{0};

// The engine running on this thread (Running), if any.
thread_local Engine* t_running = nullptr;

using FlushFn = void (*)(void*);

// The self-test's pages (on an engine of its own).
constexpr std::uint64_t kProbeCode = 0xA0000000;
constexpr std::uint64_t kProbeData = 0xA0001000;
constexpr std::uint64_t kProbeData2 = 0xA0002000;
constexpr std::size_t kPage = 0x1000;
constexpr std::uint32_t kProbeValue = 0x5A5AA5A5;
// str r0,[r1,#0] ... str r0,[r1,#28]: eight stores to the page r1 points at.
constexpr std::uint32_t kProbeProgram[] = {0xE5810000, 0xE5810004, 0xE5810008, 0xE581000C,
                                           0xE5810010, 0xE5810014, 0xE5810018, 0xE581001C};
constexpr std::size_t kProbeInsns = std::size(kProbeProgram);

Calls now() { return Calls{g_fills.load(), g_locks.load(), g_invalidates.load(), g_unlocks.load()}; }

// Runs the probe's stores into the page at `data`; true when they reached memory.
bool run_probe(uc_engine* uc, std::uint8_t* data_host, std::uint64_t data) {
  std::memset(data_host, 0, kPage);
  std::uint32_t r0 = kProbeValue, r1 = static_cast<std::uint32_t>(data);
  uc_reg_write(uc, UC_ARM_REG_R0, &r0);
  uc_reg_write(uc, UC_ARM_REG_R1, &r1);
  Engine engine;
  {
    const Running running(engine);
    if (uc_emu_start(uc, kProbeCode, kProbeCode + sizeof kProbeProgram, 0, kProbeInsns) != UC_ERR_OK) return false;
  }
  for (std::size_t i = 0; i < kProbeInsns; ++i) {
    std::uint32_t w;
    std::memcpy(&w, data_host + 4 * i, 4);
    if (w != kProbeValue) return false;
  }
  return true;
}

// The self-test proper, on a new engine; returns the reason it failed (empty: it passed).
std::string probe(uc_engine* uc) {
  if (!LPC2103_INTERPOSE)
    return "this build holds no interposed store path (it is compiled in for Debian's "
           "libunicorn2 " LPC2103_UNICORN_CHECKED_PACKAGE " alone)";
  unsigned major = 0, minor = 0;
  if (uc_version(&major, &minor) != kCheckedVersion) return "the Unicorn library loaded is not version 2.0.1";
  alignas(16) static std::uint8_t code[kPage], data[kPage], data2[kPage];
  std::memcpy(code, kProbeProgram, sizeof kProbeProgram);
  if (uc_mem_map_ptr(uc, kProbeCode, kPage, UC_PROT_READ | UC_PROT_EXEC, code) != UC_ERR_OK ||
      uc_mem_map_ptr(uc, kProbeData, kPage, UC_PROT_ALL, data) != UC_ERR_OK ||
      uc_mem_map_ptr(uc, kProbeData2, kPage, UC_PROT_ALL, data2) != UC_ERR_OK)
    return "the self-test could not map its pages";
  std::string why;
  // Unicorn's own path: each store must reach all four routines through the interposition.
  g_use_original = true;
  const Calls a0 = now();
  const bool own_ok = run_probe(uc, data, kProbeData);
  const Calls a1 = now();
  if (!own_ok) {
    why = "stores on Unicorn's own path did not reach memory";
  } else if (a1.fills == a0.fills || a1.locks - a0.locks < kProbeInsns ||
             a1.invalidates - a0.invalidates < kProbeInsns || a1.unlocks - a0.unlocks < kProbeInsns) {
    why = "Unicorn does not call its TLB fill and store-path routines through the interposition";
  } else {
    // The fast path: a fresh page's stores take the inline path (no store routine called) and reach memory.
    g_use_original = false;
    const bool fast_ok = run_probe(uc, data2, kProbeData2);
    const Calls b1 = now();
    g_use_original = true;
    if (!fast_ok)
      why = "stores on the fast path did not reach memory";
    else if (b1.fills == a1.fills)
      why = "the fast path's TLB fill was not called";
    else if (b1.locks - a1.locks > b1.fills - a1.fills)  // the store that made the entry may take them, no other
      why = "stores on the fast path still took Unicorn's store routines";
  }
  return why;  // (the engine, the test's own, goes with its pages)
}

}  // namespace

bool self_test() {
  std::call_once(g_tested, [] {
    uc_engine* engine = nullptr;
    try {
      engine = open_unicorn();
      g_off_reason = probe(engine);
    } catch (const std::exception& e) {
      g_off_reason = std::string("the self-test could not open an engine: ") + e.what();
    }
    if (engine) uc_close(engine);
    g_proven = g_off_reason.empty();
    g_use_original = !g_proven;
    if (!g_proven && LPC2103_INTERPOSE)  // (a build without it is slow by choice)
      std::fprintf(stderr, "lpc2103-sim: RAM stores take Unicorn's own (slower) path: %s\n", g_off_reason.c_str());
  });
  return g_proven;
}

const std::string& off_reason() { return g_off_reason; }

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
    static const auto flush = reinterpret_cast<FlushFn>(unicorn_library::symbol("tlb_flush_arm"));
    if (flush) flush(t_running->cpu_state);
    t_running->cpu_state = nullptr;
  }
}
bool active() { return !g_use_original.load(std::memory_order_relaxed); }
bool set_active(bool on) {
  const bool proven = self_test();  // first: the state to give back is the tested one
  const bool was = active();
  g_use_original.store(!(on && proven), std::memory_order_relaxed);
  return was;
}
Calls calls() { return now(); }

// The library binds its calls of the interposed routines through the
// global lookup scope first: an executable that exports them is in it, a
// shared object (the Python module) is made part of it here.
void make_interposers_global() {
#if LPC2103_INTERPOSE
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&page_collection_lock_arm), &info) && info.dli_fname)
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
#endif
}

}  // namespace sim::unicorn_fast_stores

#if LPC2103_INTERPOSE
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
namespace fs = sim::unicorn_fast_stores;

template <typename Fn>
Fn original(const char* name) {
  return reinterpret_cast<Fn>(sim::unicorn_library::symbol(name));
}
}  // namespace

extern "C" {

page_collection* page_collection_lock_arm(uc_struct* uc, std::uint64_t start, std::uint64_t end) {
  static const LockFn real = original<LockFn>("page_collection_lock_arm");
  fs::g_locks.fetch_add(1, std::memory_order_relaxed);
  if (fs::active() || !real) return kSkipped;
  return real(uc, start, end);
}

void page_collection_unlock_arm(page_collection* set) {
  static const UnlockFn real = original<UnlockFn>("page_collection_unlock_arm");
  fs::g_unlocks.fetch_add(1, std::memory_order_relaxed);
  if (set == kSkipped || !real) return;
  real(set);
}

void tb_invalidate_phys_page_fast_arm(uc_struct* uc, page_collection* pages, std::uint64_t start, int len,
                                      std::uintptr_t retaddr) {
  static const InvalidateFn real = original<InvalidateFn>("tb_invalidate_phys_page_fast_arm");
  fs::g_invalidates.fetch_add(1, std::memory_order_relaxed);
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
  fs::g_fills.fetch_add(1, std::memory_order_relaxed);
  real(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  fs::made_entry(cpu, vaddr, set_dirty);
}
}
#endif
