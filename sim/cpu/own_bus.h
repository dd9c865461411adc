// Our own engine's half of the core (own_core.cpp): the interpreter and
// the bus it runs on, the mapped memory, then the peripherals (each access
// through Cpu::bus_access, as the Unicorn engine's callbacks do).
#pragma once
#include <cstring>

#include "arm/arm7.h"
#include "arm/host_memory.h"
#include "cpu/bus_lanes.h"
#include "cpu/cpu.h"

namespace sim {

struct Cpu::Own : arm::Bus {
  explicit Own(Cpu& c) : cpu(c), core(*this) { core.set_enters_exceptions(false); }

  Cpu& cpu;
  arm::Arm7 core;
  // The flash, for the fetch path (Cpu::own_flash_mapped).
  const std::uint8_t* flash = nullptr;
  std::uint32_t flash_size = 0;

  const Region* region(std::uint32_t addr, unsigned size) const {
    for (const Region& r : cpu.regions_)
      if (addr - r.base < r.size && size <= r.size - (addr - r.base)) return &r;
    return nullptr;
  }
  // The peripheral at `addr` (null: none); a polling loop asks for the
  // same one again and again.
  BusDevice* device(std::uint32_t addr) {
    if (last_device && addr - last_device->base() < last_device->size()) return last_device;
    BusDevice* p = cpu.peripheral_at(addr);
    if (p) last_device = p;
    return p;
  }
  BusDevice* last_device = nullptr;

  // The core reaches most mapped memory through its page table: these see
  // peripherals (the last one first: no region overlaps a peripheral),
  // holes and the host's accesses.
  bool read(std::uint32_t addr, unsigned size, std::uint32_t& value) override {
    if (last_device && addr - last_device->base() < last_device->size())
      return read_device(*last_device, addr, size, value);
    if (const Region* r = region(addr, size)) {
      value = arm::host_get(r->host + (addr - r->base), size);
      return true;
    }
    BusDevice* p = device(addr);
    if (!p) return false;
    return read_device(*p, addr, size, value);
  }
  // An access to a peripheral: the next boundary takes a full look when
  // the models (or the events due before it) left it work.
  bool read_device(BusDevice& p, std::uint32_t addr, unsigned size, std::uint32_t& value) {
    cpu.bus_access(p);
    value = bus_lanes::read(p, addr - p.base(), size);
    cpu.own_watch_ |= cpu.own_watch();
    return true;
  }
  bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override {
    if (last_device && addr - last_device->base() < last_device->size()) return write_device(*last_device, addr, value);
    if (const Region* r = region(addr, size)) {
      if (!r->writable) return false;  // flash and the boot ROM: the core cannot write them
      arm::host_put(r->host + (addr - r->base), size, value);
      return true;
    }
    BusDevice* p = device(addr);
    if (!p) return false;
    return write_device(*p, addr, value);
  }
  bool write_device(BusDevice& p, std::uint32_t addr, std::uint32_t value) {
    cpu.bus_access(p);
    bus_lanes::write(p, addr - p.base(), value);
    cpu.own_watch_ |= cpu.own_watch();
    return true;
  }
  bool fetch(std::uint32_t addr, unsigned size, std::uint32_t& value) override {
    const Region* r = region(addr, size);
    if (!r) return false;
    value = arm::host_get(r->host + (addr - r->base), size);
    return true;
  }
};

}  // namespace sim
