#include "cpu/unicorn_open.h"

#include "cpu/unicorn_library.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

// The same mapping as the translator's buffer, only reserved (no access,
// no swap): it counts against an address-space limit just as that one.
void check_translator_buffer_fits() {
  void* p =
      ::mmap(nullptr, kUnicornTranslatorBufferBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    throw std::runtime_error("emulator: cannot reserve the " + std::to_string(kUnicornTranslatorBufferBytes >> 20) +
                             " MiB of address space that Unicorn's translator needs (" + std::strerror(err) +
                             "); is the virtual memory limited (ulimit -v)?");
  }
  ::munmap(p, kUnicornTranslatorBufferBytes);
}

}  // namespace

uc_engine* open_unicorn() {
  unicorn_library::handle();  // loaded now, or a clear error
  check_translator_buffer_fits();
  uc_engine* uc = nullptr;
  if (const uc_err e = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc); e != UC_ERR_OK)
    throw std::runtime_error(std::string("emulator: open: ") + uc_strerror(e));
  if (const uc_err e = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T); e != UC_ERR_OK) {
    uc_close(uc);
    throw std::runtime_error(std::string("emulator: cpu model: ") + uc_strerror(e));
  }
  return uc;
}

}  // namespace sim
