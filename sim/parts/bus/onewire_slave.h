// The slave side of a 1-Wire bus, shared by the 1-Wire devices: the slot
// engine. It acts on edges as a real device does: a slot begins at the
// falling edge, however short the master's low pulse; a low of 480 us or
// more is a reset pulse, answered with a presence pulse. The line is only
// pulled low or released (open drain), so devices on one bus form a
// wired-AND.
//
// Its own timing (within the DS18B20's windows): presence 30 us after the
// reset pulse ends (15-60 us), lasting 120 us (60-240 us); a write slot is
// sampled 30 us after its falling edge (15-60 us); a 0 in a read slot is held
// low until 30 us after the falling edge (valid at least 15 us).
//
// Timing checked: the reset pulse against the slot (a low longer than a
// write-0 slot's 120 us but shorter than a reset's 480 us), the reset's high
// time before the first slot (tRSTH >= 480 us), the low time of a write slot
// (a 1 at most 15 us, a 0 at least 60 us), the slot length (tSLOT >= 60 us)
// and the recovery between slots (tREC >= 1 us), and the master's low
// pulse that opens a slot: at least 1 us (tLOWR in a read slot, tLOW1 in a
// write slot), or the device may miss it. When the master samples a read
// slot is not seen on the line (it must be within 15 us of the fall, while a
// 0 is held).
// Overdrive speed and parasite power are not modelled.
#pragma once
#include "core/scheduler.h"
#include "core/time.h"
#include "core/connection.h"
#include "parts/bus/timing_checks.h"
#include "parts/part.h"

namespace sim {

class OneWireTarget {
 public:
  enum class Slot {
    Ignore,   // not taking part (waiting for a reset)
    Receive,  // a bit from the master
    Send0,    // answer 0: hold the line low
    Send1,    // answer 1: leave the line released
  };
  virtual ~OneWireTarget() = default;
  // A reset pulse ended; the presence pulse follows.
  virtual void ow_reset(Time t) = 0;
  // A slot begins: what the device does in it (a bit to send is spent).
  virtual Slot ow_slot(Time t) = 0;
  // The bit sampled in a Receive slot.
  virtual void ow_received(bool bit, Time t) = 0;
};

class OneWireSlave {
 public:
  static constexpr Time kResetMin = 480 * kMicrosecond;      // tRSTL
  static constexpr Time kResetHighMin = 480 * kMicrosecond;  // tRSTH
  static constexpr Time kPresenceWait = 30 * kMicrosecond;   // tPDHIGH 15-60
  static constexpr Time kPresenceLow = 120 * kMicrosecond;   // tPDLOW 60-240
  static constexpr Time kSampleAt = 30 * kMicrosecond;       // 15-60 after the fall
  static constexpr Time kReadHold = 30 * kMicrosecond;       // a 0 held this long
  static constexpr Time kWrite1LowMax = 15 * kMicrosecond;   // tLOW1
  static constexpr Time kWrite0LowMin = 60 * kMicrosecond;   // tLOW0
  static constexpr Time kSlotLowMax = 120 * kMicrosecond;    // tLOW0 max
  static constexpr Time kSlotMin = 60 * kMicrosecond;        // tSLOT
  static constexpr Time kRecoveryMin = 1 * kMicrosecond;     // tREC
  static constexpr Time kSlotLowMin = 1 * kMicrosecond;      // tLOWR, tLOW1

  // `pin` is an open-drain handle.
  OneWireSlave(PinHandle pin, Scheduler& scheduler, OneWireTarget& target, TimingChecks& checks);
  ~OneWireSlave();
  OneWireSlave(const OneWireSlave&) = delete;
  OneWireSlave& operator=(const OneWireSlave&) = delete;

  // Power-on: the line released, nothing pending, waiting for a reset.
  void reset();

 private:
  void on_edge(Time t, bool level);
  void on_fall(Time t);
  void on_rise(Time t);
  void start_presence(Time t);
  void end_presence();

  PinHandle line_;
  Scheduler& scheduler_;
  OneWireTarget& target_;
  TimingChecks& checks_;

  OneWireTarget::Slot slot_ = OneWireTarget::Slot::Ignore;
  Time fall_ = 0;
  Time rise_ = 0;
  bool in_slot_ = false;  // a slot began since the last reset
  bool first_after_reset_ = false;
  Time reset_end_ = 0;
  bool in_presence_ = false;  // from the reset's end until our presence ends
  bool skip_rise_ = false;    // the next rise ends another device's presence
  Scheduler::EventId sample_ = Scheduler::kNoEvent;
  Scheduler::EventId hold_ = Scheduler::kNoEvent;
  Scheduler::EventId presence_ = Scheduler::kNoEvent;

  Connection edges_;  // last: ends before the handle lets go of the net
};

}  // namespace sim
