#include "peripherals/uart0.h"

#include <bit>
#include <deque>

namespace sim {

namespace {

// Register offsets.
constexpr std::uint32_t kU0RBR = 0x00;  // read, DLAB = 0
constexpr std::uint32_t kU0THR = 0x00;  // write, DLAB = 0
constexpr std::uint32_t kU0DLL = 0x00;  // DLAB = 1
constexpr std::uint32_t kU0IER = 0x04;  // DLAB = 0
constexpr std::uint32_t kU0DLM = 0x04;  // DLAB = 1
constexpr std::uint32_t kU0IIR = 0x08;  // read
constexpr std::uint32_t kU0FCR = 0x08;  // write
constexpr std::uint32_t kU0LCR = 0x0C;
constexpr std::uint32_t kU0MCR = 0x10;  // UART1 only
constexpr std::uint32_t kU0LSR = 0x14;
constexpr std::uint32_t kU0MSR = 0x18;  // UART1 only
constexpr std::uint32_t kU0SCR = 0x1C;
constexpr std::uint32_t kU0ACR = 0x20;
constexpr std::uint32_t kU0FDR = 0x28;
constexpr std::uint32_t kU0TER = 0x30;

constexpr std::uint32_t kByteMask = 0xFF;

// U0IER.
constexpr std::uint32_t kIerRbr = 1u << 0;    // receive data available + time-out
constexpr std::uint32_t kIerThre = 1u << 1;   // THR empty
constexpr std::uint32_t kIerRls = 1u << 2;    // receive line status
constexpr std::uint32_t kIerModem = 1u << 3;  // modem status: UART1 only
constexpr std::uint32_t kIerAbeo = 1u << 8;   // auto-baud end
constexpr std::uint32_t kIerAbto = 1u << 9;   // auto-baud time-out
constexpr std::uint32_t kIerImplemented = kIerRbr | kIerThre | kIerRls;
constexpr std::uint32_t kIerAutoBaud = kIerAbeo | kIerAbto;

// U0IIR.
constexpr std::uint32_t kIirNonePending = 0x01;
constexpr std::uint32_t kIirRls = 0x06;
constexpr std::uint32_t kIirRda = 0x04;
constexpr std::uint32_t kIirCti = 0x0C;
constexpr std::uint32_t kIirThre = 0x02;
constexpr std::uint32_t kIirFifoEnabled = 0xC0;

// U0FCR.
constexpr std::uint32_t kFcrFifoEnable = 1u << 0;
constexpr std::uint32_t kFcrRxReset = 1u << 1;
constexpr std::uint32_t kFcrTxReset = 1u << 2;
constexpr unsigned kFcrTriggerShift = 6;
constexpr std::uint32_t kFcrTriggerMask = 3u;
constexpr unsigned kTriggerLevels[4] = {1, 4, 8, 14};

// U0LCR.
constexpr std::uint32_t kLcrWordLengthMask = 3u;  // 0..3: 5..8 bits
constexpr unsigned kMinWordLength = 5;
constexpr std::uint32_t kLcrTwoStop = 1u << 2;  // 1.5 with 5-bit words
constexpr std::uint32_t kLcrParityEnable = 1u << 3;
constexpr unsigned kLcrParityShift = 4;
constexpr std::uint32_t kLcrParityMask = 3u;
constexpr std::uint32_t kParityOdd = 0;
constexpr std::uint32_t kParityEven = 1;
constexpr std::uint32_t kParityForced1 = 2;
constexpr std::uint32_t kParityForced0 = 3;
constexpr std::uint32_t kLcrBreak = 1u << 6;
constexpr std::uint32_t kLcrDlab = 1u << 7;

// U0LSR.
constexpr std::uint8_t kLsrRdr = 1u << 0;
constexpr std::uint8_t kLsrOe = 1u << 1;
constexpr std::uint8_t kLsrPe = 1u << 2;
constexpr std::uint8_t kLsrFe = 1u << 3;
constexpr std::uint8_t kLsrBi = 1u << 4;
constexpr std::uint8_t kLsrThre = 1u << 5;
constexpr std::uint8_t kLsrTemt = 1u << 6;
constexpr std::uint8_t kLsrRxfe = 1u << 7;
constexpr std::uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

// U0ACR: START, MODE, AutoRestart; ABEOIntClr and ABTOIntClr are
// write-one-to-clear flags that this model never sets, so writing them is
// harmless.
constexpr std::uint32_t kAcrControl = 0x7;
constexpr std::uint32_t kAcrIntClear = (1u << 8) | (1u << 9);

// U0FDR: DIVADDVAL in bits 3:0 (0 = fractional divider off), MULVAL 7:4.
constexpr std::uint32_t kFdrDivAddVal = 0x0F;
constexpr std::uint32_t kFdrReset = 0x10;

// U0TER.
constexpr std::uint32_t kTerTxen = 1u << 7;
constexpr std::uint32_t kTerReset = kTerTxen;

// The divisor is DLM:DLL.
constexpr unsigned kDlmShift = 8;
// Longest frame: start, 8 data bits, parity, stop.
constexpr unsigned kMaxFrameBits = 11;

// Reset values of the divisor latch.
constexpr std::uint8_t kDllReset = 0x01;
constexpr std::uint8_t kDlmReset = 0x00;

// Bit timing, in sixteenths of a bit (one sixteenth = divisor PCLK ticks).
constexpr std::uint64_t kBit = 16;
constexpr std::uint64_t kHalfBit = kBit / 2;
constexpr std::uint64_t kStop1 = kBit;
constexpr std::uint64_t kStop1Half = kBit + kBit / 2;
constexpr std::uint64_t kStop2 = 2 * kBit;
// Character time-out, in character times (the chip: 3.5 to 4.5).
constexpr std::uint64_t kTimeoutChars = 4;

unsigned word_length(std::uint32_t lcr) { return kMinWordLength + (lcr & kLcrWordLengthMask); }
bool parity_enabled(std::uint32_t lcr) { return lcr & kLcrParityEnable; }

std::uint64_t stop_sixteenths(std::uint32_t lcr) {
  if (!(lcr & kLcrTwoStop)) return kStop1;
  return word_length(lcr) == kMinWordLength ? kStop1Half : kStop2;
}

// Length of one frame in the format `lcr`, in sixteenths of a bit.
std::uint64_t frame_sixteenths(std::uint32_t lcr) {
  const std::uint64_t bits = 1 + word_length(lcr) + (parity_enabled(lcr) ? 1 : 0);
  return bits * kBit + stop_sixteenths(lcr);
}

// The parity bit that goes with `data` in the format `lcr`.
bool parity_bit(std::uint32_t lcr, std::uint32_t data) {
  const bool odd_ones = std::popcount(data & ((1u << word_length(lcr)) - 1)) & 1;
  switch ((lcr >> kLcrParityShift) & kLcrParityMask) {
    case kParityOdd:
      return !odd_ones;
    case kParityEven:
      return odd_ones;
    case kParityForced1:
      return true;
    case kParityForced0:
    default:
      return false;
  }
}

}  // namespace

// An event at a PCLK tick count. Kept as ticks so a clock change can move
// it to the time that tick now falls on.
struct Uart0::TickTimer {
  explicit TickTimer(void (Uart0::*h)()) : handler(h) {}
  std::uint64_t tick = 0;
  Scheduler::EventId id = Scheduler::kNoEvent;
  void (Uart0::*handler)();
};

struct Uart0::State {
  struct RxChar {
    std::uint8_t data;
    std::uint8_t flags;  // PE/FE/BI not yet shown in LSR
  };
  enum class RxPhase { Idle, Start, Data, Parity, Stop, WaitMark };
  struct TxBit {
    bool level;
    std::uint64_t sixteenths;
  };

  // Registers.
  std::uint32_t ier = 0;
  std::uint32_t lcr = 0;
  std::uint8_t scr = 0;
  std::uint8_t dll = kDllReset;
  std::uint8_t dlm = kDlmReset;
  bool fifo_on = false;
  unsigned trigger = kTriggerLevels[0];
  std::uint32_t acr = 0;
  std::uint32_t fdr = kFdrReset;
  std::uint32_t ter = kTerReset;

  // Receiver.
  std::deque<RxChar> rx_fifo;
  std::uint8_t lsr_errors = 0;  // OE, and PE/FE/BI of characters that reached the top
  bool rxfe = false;
  std::uint8_t rbr = 0;  // last character read (what RBR gives when empty)
  bool cti = false;
  RxPhase rx_phase = RxPhase::Idle;
  std::uint32_t rx_lcr = 0;  // format of the frame being received
  unsigned rx_bit = 0;
  std::uint32_t rx_data = 0;
  bool rx_parity = false;
  bool rx_all_zero = true;

  // Transmitter.
  std::deque<std::uint8_t> tx_fifo;
  bool tsr_busy = false;
  std::uint8_t tsr = 0;
  TxBit tx_bits[kMaxFrameBits] = {};
  unsigned tx_nbits = 0;
  unsigned tx_index = 0;
  bool tx_on_wire = true;
  bool thre_int = false;

  TickTimer tx_timer{&Uart0::tx_bit_done};
  TickTimer rx_timer{&Uart0::rx_sample};
  TickTimer timeout_timer{&Uart0::rx_timeout};

  std::uint64_t divisor() const {
    const std::uint64_t d = (static_cast<std::uint64_t>(dlm) << kDlmShift) | dll;
    return d == 0 ? 1 : d;  // the chip treats 0 as 1
  }
  unsigned rx_capacity() const { return fifo_on ? kFifoDepth : 1; }
  unsigned tx_capacity() const { return fifo_on ? kFifoDepth : 1; }
};

Uart0::Uart0(Context& ctx)
    : Peripheral(ctx, "UART0", kBase, kSize), s_(std::make_unique<State>()), alive_(std::make_shared<Uart0*>(this)) {
  std::weak_ptr<Uart0*> weak = alive_;
  ctx_.clock.on_change([weak] {
    if (auto p = weak.lock()) (*p)->rearm_all();
  });
  rxd_connection_ = ctx_.pins.net(kRxdPin).on_edge([this](Time, bool level) { rx_edge(level); });
  reset();
}

Uart0::~Uart0() {
  ctx_.scheduler.cancel(s_->tx_timer.id);
  ctx_.scheduler.cancel(s_->rx_timer.id);
  ctx_.scheduler.cancel(s_->timeout_timer.id);
}

void Uart0::reset() {
  ctx_.scheduler.cancel(s_->tx_timer.id);
  ctx_.scheduler.cancel(s_->rx_timer.id);
  ctx_.scheduler.cancel(s_->timeout_timer.id);
  s_ = std::make_unique<State>();
  set_txd();
  update_irq();
}

double Uart0::baud() const {
  return static_cast<double>(ctx_.clock.pclk_hz()) / static_cast<double>(kBit * s_->divisor());
}

std::uint16_t Uart0::divisor() const { return static_cast<std::uint16_t>((s_->dlm << kDlmShift) | s_->dll); }

bool Uart0::receiver_ready() const {
  return ctx_.pins.function(kRxdPin) == kPinFunction && !(s_->lcr & kLcrDlab) && s_->fifo_on;
}

// ---- Timers ----------------------------------------------------------------

void Uart0::arm(TickTimer& timer, std::uint64_t tick) {
  ctx_.scheduler.cancel(timer.id);
  timer.tick = tick;
  timer.id = ctx_.scheduler.at(ctx_.clock.time_of_pclk_tick(tick), [this, &timer] {
    timer.id = Scheduler::kNoEvent;
    (this->*timer.handler)();
  });
}

// PCLK changed: every pending tick now falls at another time.
void Uart0::rearm_all() {
  for (TickTimer* t : {&s_->tx_timer, &s_->rx_timer, &s_->timeout_timer})
    if (t->id != Scheduler::kNoEvent) arm(*t, t->tick);
}

// ---- Register access -------------------------------------------------------

std::uint32_t Uart0::read(std::uint32_t offset) {
  State& s = *s_;
  const bool dlab = s.lcr & kLcrDlab;
  switch (offset) {
    case kU0RBR:
      return dlab ? s.dll : read_rbr();  // kU0DLL with DLAB
    case kU0IER:
      return dlab ? s.dlm : s.ier;  // kU0DLM with DLAB
    case kU0IIR:
      return read_iir();
    case kU0LCR:
      return s.lcr;
    case kU0LSR:
      return read_lsr();
    case kU0SCR:
      return s.scr;
    case kU0ACR:
      return s.acr;
    case kU0FDR:
      return s.fdr;
    case kU0TER:
      return s.ter;
    case kU0MCR:
      return unimplemented_read(offset, "U0MCR (modem control exists on UART1 only)");
    case kU0MSR:
      return unimplemented_read(offset, "U0MSR (modem status exists on UART1 only)");
    default:
      return unimplemented_read(offset);
  }
}

void Uart0::write(std::uint32_t offset, std::uint32_t value) {
  State& s = *s_;
  const bool dlab = s.lcr & kLcrDlab;
  switch (offset) {
    case kU0THR:  // kU0DLL with DLAB
      if (dlab)
        s.dll = static_cast<std::uint8_t>(value & kByteMask);
      else
        write_thr(static_cast<std::uint8_t>(value & kByteMask));
      break;
    case kU0IER:  // kU0DLM with DLAB
      if (dlab) {
        s.dlm = static_cast<std::uint8_t>(value & kByteMask);
        break;
      }
      if (value & kIerModem) unimplemented_feature(offset, "U0IER modem status interrupt (UART1 only)");
      if (value & kIerAutoBaud) unimplemented_feature(offset, "U0IER auto-baud interrupts");
      // Enabling the THRE interrupt while THR is empty raises it at once.
      if ((value & kIerThre) && !(s.ier & kIerThre) && s.tx_fifo.empty()) s.thre_int = true;
      s.ier = value & (kIerImplemented | kIerAutoBaud);
      break;
    case kU0FCR:
      write_fcr(value);
      break;
    case kU0LCR: {
      const bool was_break = s.lcr & kLcrBreak;
      s.lcr = value & kByteMask;
      if ((s.lcr & kLcrBreak) && s.tsr_busy) s.tx_on_wire = false;
      if (was_break != static_cast<bool>(s.lcr & kLcrBreak)) set_txd();
      break;
    }
    case kU0LSR:
      unimplemented_write(offset, "U0LSR (read-only)");
      return;
    case kU0SCR:
      s.scr = static_cast<std::uint8_t>(value & kByteMask);
      break;
    case kU0ACR:
      if (value & ~kAcrIntClear) unimplemented_feature(offset, "auto-baud (U0ACR)");
      s.acr = value & kAcrControl;
      break;
    case kU0FDR:
      if (value & kFdrDivAddVal) unimplemented_feature(offset, "fractional baud divider (U0FDR DIVADDVAL != 0)");
      s.fdr = value & kByteMask;
      break;
    case kU0TER:
      if (!(value & kTerTxen)) unimplemented_feature(offset, "transmit disable (U0TER TXEN = 0)");
      s.ter = value & kTerTxen;
      break;
    case kU0MCR:
      unimplemented_write(offset, "U0MCR (modem control exists on UART1 only)");
      return;
    case kU0MSR:
      unimplemented_write(offset, "U0MSR (modem status exists on UART1 only)");
      return;
    default:
      unimplemented_write(offset);
      return;
  }
  update_irq();
  for (auto& cb : config_cbs_) cb();
}

void Uart0::write_fcr(std::uint32_t value) {
  State& s = *s_;
  const bool enable = value & kFcrFifoEnable;
  bool clear_rx = false;
  bool clear_tx = false;
  // Any change of the enable bit clears both FIFOs.
  if (enable != s.fifo_on) clear_rx = clear_tx = true;
  s.fifo_on = enable;
  // Bits 7:1 are written only together with the enable bit.
  if (enable) {
    clear_rx |= static_cast<bool>(value & kFcrRxReset);
    clear_tx |= static_cast<bool>(value & kFcrTxReset);
    s.trigger = kTriggerLevels[(value >> kFcrTriggerShift) & kFcrTriggerMask];
  } else {
    s.trigger = kTriggerLevels[0];
  }
  if (clear_rx) {
    s.rx_fifo.clear();
    s.rxfe = false;
    s.cti = false;
    ctx_.scheduler.cancel_and_clear(s.timeout_timer.id);
  }
  if (clear_tx && !s.tx_fifo.empty()) {
    s.tx_fifo.clear();
    s.thre_int = true;
  }
}

std::uint32_t Uart0::read_iir() {
  State& s = *s_;
  std::uint32_t id = kIirNonePending;
  if ((s.ier & kIerRls) && (s.lsr_errors & kLsrErrors))
    id = kIirRls;
  else if ((s.ier & kIerRbr) && s.rx_fifo.size() >= s.trigger)
    id = kIirRda;
  else if ((s.ier & kIerRbr) && s.cti)
    id = kIirCti;
  else if ((s.ier & kIerThre) && s.thre_int && s.tx_fifo.empty())
    id = kIirThre;
  // Reading the THRE identification clears it.
  if (id == kIirThre) {
    s.thre_int = false;
    update_irq();
  }
  return id | (s.fifo_on ? kIirFifoEnabled : 0);
}

bool Uart0::peek(std::uint32_t offset, std::uint64_t, Peek& out) const {
  const State& s = *s_;
  if (offset != kU0LSR || s.lsr_errors != 0 || s.rxfe) return false;
  std::uint8_t v = 0;
  if (!s.rx_fifo.empty()) v |= kLsrRdr;
  if (s.tx_fifo.empty()) v |= kLsrThre;
  if (s.tx_fifo.empty() && !s.tsr_busy) v |= kLsrTemt;
  out.value = v;
  out.stable_until = kForever;
  return true;
}

std::uint32_t Uart0::read_lsr() {
  State& s = *s_;
  std::uint8_t v = s.lsr_errors;
  if (!s.rx_fifo.empty()) v |= kLsrRdr;
  if (s.tx_fifo.empty()) v |= kLsrThre;
  if (s.tx_fifo.empty() && !s.tsr_busy) v |= kLsrTemt;
  if (s.rxfe) v |= kLsrRxfe;
  // The read clears the error bits; RXFE stays while a character further
  // down the FIFO still has an error to show.
  s.lsr_errors = 0;
  s.rxfe = false;
  for (const auto& c : s.rx_fifo) s.rxfe |= c.flags != 0;
  update_irq();
  return v;
}

std::uint8_t Uart0::read_rbr() {
  State& s = *s_;
  // An empty FIFO gives the last character again.
  if (s.rx_fifo.empty()) return s.rbr;
  s.rbr = s.rx_fifo.front().data;
  s.rx_fifo.pop_front();
  if (!s.rx_fifo.empty()) {
    // The next character reaches the top: its errors show in LSR.
    s.lsr_errors |= s.rx_fifo.front().flags;
    s.rx_fifo.front().flags = 0;
  }
  s.cti = false;
  rx_restart_timeout(ctx_.clock.pclk_ticks());
  update_irq();
  return s.rbr;
}

void Uart0::update_irq() {
  const State& s = *s_;
  const bool pending = ((s.ier & kIerRls) && (s.lsr_errors & kLsrErrors)) ||
                       ((s.ier & kIerRbr) && (s.rx_fifo.size() >= s.trigger || s.cti)) ||
                       ((s.ier & kIerThre) && s.thre_int && s.tx_fifo.empty());
  raise_irq(vic_source::kUart0, pending);
}

// ---- Transmitter -----------------------------------------------------------

void Uart0::write_thr(std::uint8_t byte) {
  State& s = *s_;
  s.thre_int = false;
  if (s.tx_fifo.size() >= s.tx_capacity()) {
    ctx_.report.warning("UART0: byte written to U0THR while the transmit FIFO is full; the byte is lost");
    return;
  }
  s.tx_fifo.push_back(byte);
  if (!s.tsr_busy) tx_start_frame(ctx_.clock.pclk_ticks());
}

// Moves the next byte from the FIFO into the shift register; its start bit
// begins at `tick`.
void Uart0::tx_start_frame(std::uint64_t tick) {
  State& s = *s_;
  s.tsr = s.tx_fifo.front();
  s.tx_fifo.pop_front();
  if (s.tx_fifo.empty()) s.thre_int = true;
  s.tsr_busy = true;
  s.tx_on_wire = ctx_.pins.function(kTxdPin) == kPinFunction && !(s.lcr & kLcrBreak);

  const std::uint32_t lcr = s.lcr;
  const unsigned wl = word_length(lcr);
  unsigned n = 0;
  s.tx_bits[n++] = {false, kBit};  // start
  for (unsigned i = 0; i < wl; ++i) s.tx_bits[n++] = {static_cast<bool>((s.tsr >> i) & 1u), kBit};
  if (parity_enabled(lcr)) s.tx_bits[n++] = {parity_bit(lcr, s.tsr), kBit};
  s.tx_bits[n++] = {true, stop_sixteenths(lcr)};
  s.tx_nbits = n;
  s.tx_index = 0;
  s.tsr &= static_cast<std::uint8_t>((1u << wl) - 1);
  set_txd();
  arm(s.tx_timer, tick + s.tx_bits[0].sixteenths * s.divisor());
}

void Uart0::tx_bit_done() {
  State& s = *s_;
  const std::uint64_t tick = s.tx_timer.tick;
  if (ctx_.pins.function(kTxdPin) != kPinFunction) s.tx_on_wire = false;
  if (++s.tx_index < s.tx_nbits) {
    set_txd();
    arm(s.tx_timer, tick + s.tx_bits[s.tx_index].sixteenths * s.divisor());
    return;
  }
  // Last stop bit done.
  s.tsr_busy = false;
  const std::uint8_t byte = s.tsr;
  const bool on_wire = s.tx_on_wire;
  if (!s.tx_fifo.empty())
    tx_start_frame(tick);
  else
    set_txd();
  update_irq();
  if (on_wire)
    for (auto& cb : tx_cbs_) cb(byte);
}

void Uart0::set_txd() {
  const State& s = *s_;
  bool level = s.tsr_busy ? s.tx_bits[s.tx_index].level : true;
  if (s.lcr & kLcrBreak) level = false;
  ctx_.pins.set_peripheral_output(kTxdPin, kPinFunction, level);
}

// ---- Receiver --------------------------------------------------------------

bool Uart0::rxd_level() const {
  // While P0.1 is not RXD0 the receiver's input idles high.
  if (ctx_.pins.function(kRxdPin) != kPinFunction) return true;
  return ctx_.pins.net(kRxdPin).level();
}

void Uart0::rx_edge(bool level) {
  State& s = *s_;
  if (ctx_.pins.function(kRxdPin) != kPinFunction) return;
  if (!level && s.rx_phase == State::RxPhase::Idle) {
    s.rx_phase = State::RxPhase::Start;
    arm(s.rx_timer, ctx_.clock.pclk_ticks() + kHalfBit * s.divisor());
  } else if (level && s.rx_phase == State::RxPhase::WaitMark) {
    s.rx_phase = State::RxPhase::Idle;
  }
}

void Uart0::rx_sample() {
  State& s = *s_;
  using Phase = State::RxPhase;
  const bool level = rxd_level();
  const std::uint64_t next = s.rx_timer.tick + kBit * s.divisor();
  auto begin_data = [&] {
    s.rx_lcr = s.lcr;
    s.rx_bit = 0;
    s.rx_data = 0;
    s.rx_parity = false;
    s.rx_all_zero = true;
    s.rx_phase = Phase::Data;
    arm(s.rx_timer, next);
  };
  switch (s.rx_phase) {
    case Phase::Start:
      // A start bit that is gone by its middle was a glitch.
      if (level)
        s.rx_phase = Phase::Idle;
      else
        begin_data();
      return;
    case Phase::Data:
      if (level) {
        s.rx_data |= 1u << s.rx_bit;
        s.rx_all_zero = false;
      }
      if (++s.rx_bit == word_length(s.rx_lcr)) s.rx_phase = parity_enabled(s.rx_lcr) ? Phase::Parity : Phase::Stop;
      arm(s.rx_timer, next);
      return;
    case Phase::Parity:
      s.rx_parity = level;
      if (level) s.rx_all_zero = false;
      s.rx_phase = Phase::Stop;
      arm(s.rx_timer, next);
      return;
    case Phase::Stop: {
      const auto data = static_cast<std::uint8_t>(s.rx_data);
      if (!level && s.rx_all_zero) {
        // Break: one 0 character, then nothing until the line is high.
        rx_store(0, kLsrBi | kLsrFe);
        s.rx_phase = rxd_level() ? Phase::Idle : Phase::WaitMark;
        return;
      }
      std::uint8_t flags = 0;
      if (parity_enabled(s.rx_lcr) && s.rx_parity != parity_bit(s.rx_lcr, s.rx_data)) flags |= kLsrPe;
      if (!level) flags |= kLsrFe;
      rx_store(data, flags);
      // After a framing error the bad stop bit is taken for the middle of
      // the next start bit.
      if (!level)
        begin_data();
      else
        s.rx_phase = Phase::Idle;
      return;
    }
    case Phase::Idle:
    case Phase::WaitMark:
      return;
  }
}

void Uart0::rx_store(std::uint8_t data, std::uint8_t flags) {
  State& s = *s_;
  if (s.rx_fifo.size() >= s.rx_capacity()) {
    // Overrun: the FIFO is kept, the new character is lost.
    s.lsr_errors |= kLsrOe;
    update_irq();
    return;
  }
  if (s.rx_fifo.empty()) {
    s.lsr_errors |= flags;  // at the top at once
    s.rx_fifo.push_back({data, 0});
  } else {
    s.rx_fifo.push_back({data, flags});
  }
  if (flags) s.rxfe = true;
  s.cti = false;
  rx_restart_timeout(s.rx_timer.tick);
  update_irq();
}

// Restarts the character time-out from `tick` (the last FIFO activity).
void Uart0::rx_restart_timeout(std::uint64_t tick) {
  State& s = *s_;
  ctx_.scheduler.cancel_and_clear(s.timeout_timer.id);
  if (!s.fifo_on || s.rx_fifo.empty()) return;
  arm(s.timeout_timer, tick + kTimeoutChars * frame_sixteenths(s.lcr) * s.divisor());
}

void Uart0::rx_timeout() {
  s_->cti = true;
  update_irq();
}

}  // namespace sim
