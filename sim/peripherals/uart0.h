// UART0, a 16C550-style UART, at 0xE000C000.
//
// Registers: U0RBR (read) / U0THR (write) / U0DLL (with LCR.DLAB), U0IER /
// U0DLM (with DLAB), U0IIR (read) / U0FCR (write), U0LCR, U0LSR, U0SCR.
// U0ACR (auto-baud), U0FDR (fractional divider) and U0TER (transmit enable)
// read back what was written; a write that would change behaviour from
// their reset state is reported as unimplemented. U0MCR and U0MSR exist only
// on UART1 and are reported; so is any other offset.
//
// Clock: one bit is 16 x divisor PCLK ticks (a divisor of 0 counts as 1, as
// on the chip). Every bit boundary and sample point is kept as a PCLK tick
// count, so a change of PCLK takes effect at once for the ticks still to
// come; a change of the divisor or the line format takes effect from the
// next bit (divisor) or the next frame (format).
//
// Signals:
//  - TXD0: P0.0 in pin function 1, idle high, driven bit by bit (start bit,
//    data bits LSB first, parity, 1 / 1.5 / 2 stop bits). LCR bit 6 (break)
//    forces it low.
//  - RXD0: the net P0.1, listened to only while P0.1 is in pin function 1.
//    A falling edge on an idle receiver starts a frame; the start bit is
//    checked at its middle (a shorter pulse is ignored), then each bit is
//    sampled at its middle at the UART's own rate. Only the first stop bit
//    is checked. A 0 stop bit is a framing error: the character is still
//    stored, and the receiver takes the bad stop bit for the next start bit
//    (it resynchronises there, as the chip does). A frame that is all 0s,
//    stop bit included, is a break: one 0 character with BI and FE, then the
//    receiver waits for the line to go high again.
//  - VIC source 6: asserted while an enabled interrupt is pending.
//
// FIFOs: 16 bytes each way with FCR bit 0 set; 1 byte each way (16450 mode)
// with it clear. Each received character carries its PE/FE/BI flags, which
// show in LSR when the character reaches the top of the receive FIFO; an
// LSR read clears them and OE. A character completed while the receive FIFO
// is full is lost and sets OE; a byte written to a full transmit FIFO is
// lost (reported as a warning).
//
// Interrupts, by priority, as IIR bits 3:0 (bits 7:6 read 11 while the
// FIFOs are on):
//  1. 0x6 receive line status (IER bit 2): OE, PE, FE or BI in LSR.
//  2. 0x4 receive data available (IER bit 0): the FIFO holds at least the
//     trigger level (1, 4, 8 or 14; 1 in 16450 mode).
//  2. 0xC character time-out (IER bit 0, FIFOs on): the FIFO holds data and
//     no character has entered it nor been read from it for 4 character
//     times at the current format (the chip gives 3.5 to 4.5; this model
//     uses exactly 4). An RBR read clears it and restarts the count.
//  3. 0x2 THR empty (IER bit 1): set when the transmit FIFO becomes empty
//     and when IER bit 1 is set while it is empty; cleared by a THR write or
//     by an IIR read that shows it. (The chip's extra one-character delay of
//     the first THRE interrupt after start-up is not modelled.)
#pragma once
#include "chip/blocks.h"
#include "chip/pins.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "peripherals/peripheral.h"

namespace sim {

class Uart0 final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = chip::kUart0.base;
  static constexpr std::uint32_t kSize = chip::kUart0.size;
  static constexpr int kTxdPin = chip::kTxd0Pin;  // P0.0
  static constexpr int kRxdPin = chip::kRxd0Pin;  // P0.1
  static constexpr unsigned kPinFunction = 1;     // TXD0 / RXD0 in PINSEL0
  static constexpr unsigned kFifoDepth = 16;

  explicit Uart0(Context& ctx);
  ~Uart0() override;

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;
  // U0LSR while it has no error to clear: it changes only by an event or a write.
  bool peek(std::uint32_t offset, std::uint64_t tick, Peek& out) const override;

  // Adds a listener told of each byte the transmitter finished sending on
  // TXD0 (at the end of its last stop bit). Only frames that reached the
  // line whole are told: P0.0 in function TXD0 and no break during the
  // frame. Bytes shorter than 8 bits come with their unused bits 0.
  void on_transmit(std::function<void(std::uint8_t)> cb) { tx_cbs_.push_back(std::move(cb)); }
  // Current bit rate, PCLK / (16 * divisor), a divisor of 0 counting as 1.
  double baud() const;
  // The 16-bit divisor as programmed in DLM:DLL.
  std::uint16_t divisor() const;
  // True when the receiver can take characters from RXD0: P0.1 is RXD0, the
  // divisor latch is closed and the FIFOs are on (the state board
  // initialisation leaves it in). Parts that feed the line may wait for it.
  bool receiver_ready() const;
  // Told after every register write (so a part can notice receiver_ready()).
  void on_configured(std::function<void()> cb) { config_cbs_.push_back(std::move(cb)); }

 private:
  struct State;
  struct TickTimer;
  void arm(TickTimer& timer, std::uint64_t tick);
  void rearm_all();
  void update_irq();
  void write_thr(std::uint8_t byte);
  void write_fcr(std::uint32_t value);
  std::uint32_t read_iir();
  std::uint32_t read_lsr();
  std::uint8_t read_rbr();
  void tx_start_frame(std::uint64_t tick);
  void tx_bit_done();
  void set_txd();
  void rx_edge(bool level);
  void rx_sample();
  void rx_store(std::uint8_t data, std::uint8_t flags);
  void rx_restart_timeout(std::uint64_t tick);
  void rx_timeout();
  bool rxd_level() const;

  std::vector<std::function<void(std::uint8_t)>> tx_cbs_;
  std::vector<std::function<void()>> config_cbs_;
  std::unique_ptr<State> s_;
  // Guards the clock listener; the net listener ends with the model.
  std::shared_ptr<Uart0*> alive_;
  Connection rxd_connection_;
};

}  // namespace sim
