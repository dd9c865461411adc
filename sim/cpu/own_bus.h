// Our own engine's half of the core (own_core.cpp): the interpreter and
// the bus it runs on, the mapped memory, then the peripherals (each access
// through Cpu::bus_access, as the Unicorn engine's callbacks do).
#pragma once
#include <cstring>

#include "arm/arm7.h"
#include "cpu/bus_lanes.h"
#include "cpu/cpu.h"

namespace sim {

struct Cpu::Own : arm::Bus {
  explicit Own(Cpu& c) : cpu(c), core(*this) { core.set_enters_exceptions(false); }

  Cpu& cpu;
  arm::Arm7 core;

  const Region* region(std::uint32_t addr, unsigned size) const {
    for (const Region& r : cpu.regions_)
      if (addr - r.base < r.size && size <= r.size - (addr - r.base)) return &r;
    return nullptr;
  }
  bool read(std::uint32_t addr, unsigned size, std::uint32_t& value) override {
    if (const Region* r = region(addr, size)) {
      value = 0;
      std::memcpy(&value, r->host + (addr - r->base), size);
      return true;
    }
    BusDevice* p = cpu.peripheral_at(addr);
    if (!p) return false;
    cpu.bus_access(*p);
    value = bus_lanes::read(*p, addr - p->base(), size);
    return true;
  }
  bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override {
    if (const Region* r = region(addr, size)) {
      if (!r->writable) return false;  // flash and the boot ROM: the core cannot write them
      std::memcpy(r->host + (addr - r->base), &value, size);
      return true;
    }
    BusDevice* p = cpu.peripheral_at(addr);
    if (!p) return false;
    cpu.bus_access(*p);
    bus_lanes::write(*p, addr - p->base(), value);
    return true;
  }
  bool fetch(std::uint32_t addr, unsigned size, std::uint32_t& value) override {
    const Region* r = region(addr, size);
    if (!r) return false;
    value = 0;
    std::memcpy(&value, r->host + (addr - r->base), size);
    return true;
  }
};

}  // namespace sim
