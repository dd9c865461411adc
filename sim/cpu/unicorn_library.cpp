#include "cpu/unicorn_library.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "cpu/unicorn_fast_stores.h"

namespace sim::unicorn_library {
namespace {

constexpr const char* kLibrary = "libunicorn.so.2";  // its soname (Debian's libunicorn2)

void* g_handle = nullptr;
std::string g_error;

void load() {
  // The interposed routines must be found before the library's own.
  unicorn_fast_stores::make_interposers_global();
  g_handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!g_handle) {
    const char* why = ::dlerror();
    g_error = std::string("emulator: cannot load Unicorn (") + kLibrary + "): " + (why ? why : "not found") +
              "; install libunicorn2, or run on our own engine (--core arm)";
  }
}

// The library's entry point `name`; a library without it cannot be used.
template <typename Fn>
Fn entry(const char* name) {
  void* p = symbol(name);
  if (!p) {
    std::fprintf(stderr, "lpc2103-sim: the Unicorn library loaded has no %s\n", name);
    std::abort();  // a handle() call came first and succeeded: the library is not the one built for
  }
  return reinterpret_cast<Fn>(p);
}

}  // namespace

void* handle() {
  static std::once_flag once;
  std::call_once(once, load);
  if (!g_handle) throw std::runtime_error(g_error);
  return g_handle;
}

void* symbol(const char* name) { return ::dlsym(handle(), name); }

}  // namespace sim::unicorn_library

// Unicorn's entry points the simulator and its tests call, each forwarding
// to the library's own (looked up once).
#define UNICORN_FORWARD(name) static const auto real = sim::unicorn_library::entry<decltype(&::name)>(#name)

extern "C" {

uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
  UNICORN_FORWARD(uc_open);
  return real(arch, mode, uc);
}
uc_err uc_close(uc_engine* uc) {
  UNICORN_FORWARD(uc_close);
  return real(uc);
}
const char* uc_strerror(uc_err code) {
  UNICORN_FORWARD(uc_strerror);
  return real(code);
}
unsigned int uc_version(unsigned int* major, unsigned int* minor) {
  UNICORN_FORWARD(uc_version);
  return real(major, minor);
}
uc_err uc_hook_add(uc_engine* uc, uc_hook* hh, int type, void* callback, void* user_data, uint64_t begin, uint64_t end,
                   ...) {
  // The hooks taking further arguments (an instruction or an opcode) are not
  // used here, so none are forwarded.
  if (type & (UC_HOOK_INSN | UC_HOOK_TCG_OPCODE)) {
    std::fputs("lpc2103-sim: uc_hook_add's instruction and opcode hooks are not forwarded\n", stderr);
    return UC_ERR_HOOK;
  }
  UNICORN_FORWARD(uc_hook_add);
  return real(uc, hh, type, callback, user_data, begin, end);
}
uc_err uc_hook_del(uc_engine* uc, uc_hook hh) {
  UNICORN_FORWARD(uc_hook_del);
  return real(uc, hh);
}
uc_err uc_mem_map(uc_engine* uc, uint64_t address, size_t size, uint32_t perms) {
  UNICORN_FORWARD(uc_mem_map);
  return real(uc, address, size, perms);
}
uc_err uc_mem_map_ptr(uc_engine* uc, uint64_t address, size_t size, uint32_t perms, void* ptr) {
  UNICORN_FORWARD(uc_mem_map_ptr);
  return real(uc, address, size, perms, ptr);
}
uc_err uc_mmio_map(uc_engine* uc, uint64_t address, size_t size, uc_cb_mmio_read_t read_cb, void* user_data_read,
                   uc_cb_mmio_write_t write_cb, void* user_data_write) {
  UNICORN_FORWARD(uc_mmio_map);
  return real(uc, address, size, read_cb, user_data_read, write_cb, user_data_write);
}
uc_err uc_mem_read(uc_engine* uc, uint64_t address, void* bytes, size_t size) {
  UNICORN_FORWARD(uc_mem_read);
  return real(uc, address, bytes, size);
}
uc_err uc_mem_write(uc_engine* uc, uint64_t address, const void* bytes, size_t size) {
  UNICORN_FORWARD(uc_mem_write);
  return real(uc, address, bytes, size);
}
uc_err uc_reg_read(uc_engine* uc, int regid, void* value) {
  UNICORN_FORWARD(uc_reg_read);
  return real(uc, regid, value);
}
uc_err uc_reg_write(uc_engine* uc, int regid, const void* value) {
  UNICORN_FORWARD(uc_reg_write);
  return real(uc, regid, value);
}
uc_err uc_reg_read_batch(uc_engine* uc, int* regs, void** vals, int count) {
  UNICORN_FORWARD(uc_reg_read_batch);
  return real(uc, regs, vals, count);
}
uc_err uc_reg_write_batch(uc_engine* uc, int* regs, void* const* vals, int count) {
  UNICORN_FORWARD(uc_reg_write_batch);
  return real(uc, regs, vals, count);
}
uc_err uc_emu_start(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t timeout, size_t count) {
  UNICORN_FORWARD(uc_emu_start);
  return real(uc, begin, until, timeout, count);
}
uc_err uc_emu_stop(uc_engine* uc) {
  UNICORN_FORWARD(uc_emu_stop);
  return real(uc);
}

// The controls used here, each with its arguments' own types (a variadic
// call cannot be passed on as it is). Callers pass addresses as uint64_t.
uc_err uc_ctl(uc_engine* uc, uc_control_type control, ...) {
  UNICORN_FORWARD(uc_ctl);
  va_list args;
  // The header's own signature: its enum is the last named parameter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  va_start(args, control);
#pragma GCC diagnostic pop
  uc_err e = UC_ERR_ARG;
  switch (static_cast<unsigned>(control)) {
    case UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1):
      e = real(uc, control, va_arg(args, int));
      break;
    case UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2): {
      const uint64_t begin = va_arg(args, uint64_t);
      const uint64_t end = va_arg(args, uint64_t);
      e = real(uc, control, begin, end);
      break;
    }
    case UC_CTL_READ_WRITE(UC_CTL_TB_REQUEST_CACHE, 2): {
      const uint64_t address = va_arg(args, uint64_t);
      uc_tb* tb = va_arg(args, uc_tb*);
      e = real(uc, control, address, tb);
      break;
    }
    case UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0):
      e = real(uc, control);
      break;
    default:
      std::fprintf(stderr, "lpc2103-sim: uc_ctl control 0x%08X is not forwarded\n", static_cast<unsigned>(control));
  }
  va_end(args);
  return e;
}

}  // extern "C"
