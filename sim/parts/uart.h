// uart: a serial peer on one or two nets, such as a USB-serial adapter or a
// device with an asynchronous serial port.
//
// Nets: `rx`, the net it listens to (input), and/or `tx`, the net it
// drives (push-pull, idle at the mark level from the attach on).
// Keys:
//   rx         PIN    net to receive from
//   tx         PIN    net to send on (at least one of rx and tx is needed)
//   baud       INT    bit rate, both directions (default 9600)
//   bits       INT    data bits, 5 to 8 (default 8)
//   parity     none|even|odd (default none)
//   invert     0|1    inverted line: idle low, start bit high (default 0)
//   stop       INT    stop bits when sending, 1 or 2 (default 1)
//   send       TEXT   bytes to send (C escapes)
//   send-file  FILE   bytes to send, from a file (instead of send)
//   send-at    TIME   when the first byte starts, from the attach (default 0)
//   gap        TIME   idle line between the bytes sent (default 0)
//   log        FILE   every byte received, raw (an output of the run, kept
//                     when the run succeeds; io/output_file.h)
// Line timing and sampling are those of parts/uart_line.h: bit boundaries
// exact to the picosecond; each received bit sampled at its middle at the
// part's own rate, only the first stop bit checked. A byte with a framing
// (or parity) error is still received and logged, and counted. Summary:
// bytes received, framing errors, bytes sent.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "parts/part.h"
#include "parts/uart_line.h"

namespace sim {

class PartConfig;

class UartPart final : public Part {
 public:
  UartPart(PartContext& ctx, const PartConfig& cfg);
  ~UartPart() override;

  void reset() override;
  void open_outputs(OutputSet& outputs) override;
  std::vector<std::string> output_files() const override;
  std::vector<Figure> figures() const override;

  // Everything received so far.
  const std::string& received() const { return received_; }
  std::uint64_t framing_errors() const { return decoder_ ? decoder_->framing_errors() : 0; }
  std::uint64_t parity_errors() const { return decoder_ ? decoder_->parity_errors() : 0; }
  std::uint64_t bytes_sent() const { return encoder_ ? encoder_->frames_sent() : 0; }
  // Queues more bytes to send now (a uart with tx only).
  void send(const std::string& bytes);

 private:
  void on_byte(const UartDecoder::Byte& b);

  std::string label_;
  LineFormat format_;
  std::string payload_;
  Time send_at_ = 0;
  Time gap_ = 0;
  std::string log_path_;
  PinHandle rx_, tx_;
  std::unique_ptr<UartDecoder> decoder_;
  std::unique_ptr<UartEncoder> encoder_;
  std::string received_;
  OutputFile* log_ = nullptr;  // in the board's output set
  Scheduler::EventId send_event_ = Scheduler::kNoEvent;
};

}  // namespace sim
