// Vectored Interrupt Controller (VIC), at 0xFFFFF000.
// Registers: VICIRQStatus, VICFIQStatus, VICRawIntr, VICIntSelect,
// VICIntEnable, VICIntEnClr, VICSoftInt, VICSoftIntClear, VICProtection,
// VICVectAddr, VICDefVectAddr, VICVectAddr0-15, VICVectCntl0-15.
// Signals: 32 source inputs (set_source); IRQ and FIQ outputs to the core.
// No clock: the outputs follow the inputs and registers at once.
//
// Priority logic as the chip has it: 17 levels, vectored slot 0 highest,
// slot 15 lowest, the non-vectored (default) request lowest of all.
//  - A slot requests while it is enabled (VICVectCntl bit 5) and its source
//    (bits 4:0) is pending as an IRQ: raw (source line OR soft int) AND
//    enabled AND NOT FIQ-selected. A pending IRQ source that no enabled
//    slot names makes the non-vectored request.
//  - Reading VICVectAddr returns the address of the highest-priority
//    request that is not masked, and marks that level as in service;
//    with no such request it returns VICDefVectAddr and marks nothing.
//  - While a level is in service, requests of that level and all lower
//    ones are masked: they do not reach the IRQ output and are not
//    returned by VICVectAddr. Higher levels still do, so a handler that
//    unmasks IRQ can be nested by a more urgent source.
//  - Writing any value to VICVectAddr ends the most urgent level in
//    service and restores the level before it. A non-nesting handler
//    (read on entry, write at the end) therefore sees its own source
//    again only if it is still pending after the write.
// FIQ output = any raw & enabled & FIQ-selected source; the priority
// logic does not touch it. VICProtection is stored only: the core always
// runs privileged in this simulator.
// Reads of VICVectAddr change state; a debugger view of this block should
// not read that register.
#pragma once
#include "chip/blocks.h"
#include <functional>
#include <memory>

#include "peripherals/peripheral.h"

namespace sim {

class Vic final : public Peripheral, public InterruptSink {
 public:
  static constexpr std::uint32_t kBase = chip::kVic.base;
  static constexpr std::uint32_t kSize = chip::kVic.size;

  explicit Vic(Context& ctx);
  ~Vic() override;

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  void set_source(unsigned source, bool asserted) override;

  bool irq_asserted() const;
  bool fiq_asserted() const;
  // Called whenever either output changes.
  void on_output_change(std::function<void(bool irq, bool fiq)> cb) { output_cb_ = std::move(cb); }

  // Priority levels in service, bit n = slot n, bit 16 = non-vectored.
  std::uint32_t in_service() const;
  // The IRQ request now is the non-vectored one: no enabled slot claims
  // the source, so VICVectAddr would give VICDefVectAddr (a stray IRQ).
  bool irq_is_non_vectored() const;

 private:
  void update_irq();

  std::function<void(bool, bool)> output_cb_;
  // Implementation state: defined by the model.
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
