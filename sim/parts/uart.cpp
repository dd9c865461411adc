/*
 * Builds a serial peer on one or two nets from a part's configuration. The constructor checks the
 * keys, fills the line format and the payload, then makes a decoder if rx is wired and an encoder
 * if tx is; the other methods test those two pointers to learn which directions exist. Received
 * bytes pass from the decoder through on_byte into memory and, once open_outputs has run, into the
 * log. reset schedules the configured payload, which the encoder sends frame by frame.
 */
#include "parts/uart.h"

#include "io/input_file.h"
#include "parts/registry.h"

namespace sim {

namespace {
constexpr std::int64_t kMaxBaud = 10'000'000;
constexpr std::size_t kMaxSendFileBytes = 16u << 20;
}  // namespace

UartPart::UartPart(PartContext& ctx, const PartConfig& cfg) : Part(ctx, "uart"), label_(cfg.label()) {
  if (!cfg.has("rx") && !cfg.has("tx"))
    cfg.fail("rx", "a uart needs rx (the net it listens to), tx (the net it drives) or both");
  const std::int64_t baud = cfg.integer("baud");
  // Checked on the 64-bit value, before the narrowing casts below: 4294967297 would otherwise
  // become a baud of 1.
  if (baud <= 0 || baud > kMaxBaud) cfg.fail("baud", "must be 1 to " + std::to_string(kMaxBaud));
  const std::int64_t bits = cfg.integer("bits");
  if (bits < 5 || bits > 8) cfg.fail("bits", "must be 5 to 8");
  const std::int64_t stop = cfg.integer("stop");
  if (stop != 1 && stop != 2) cfg.fail("stop", "must be 1 or 2");
  format_.baud = static_cast<std::uint32_t>(baud);
  format_.data_bits = static_cast<unsigned>(bits);
  format_.stop_bits = static_cast<unsigned>(stop);
  const std::string parity = cfg.text("parity");
  // Text other than "even" or "odd" selects no parity.
  format_.parity = parity == "even"  ? LineFormat::Parity::Even
                   : parity == "odd" ? LineFormat::Parity::Odd
                                     : LineFormat::Parity::None;
  format_.inverted = cfg.flag("invert");

  if (cfg.given("send") && cfg.given("send-file")) cfg.fail("send-file", "give send or send-file, not both");
  if (cfg.has("send")) payload_ = cfg.text("send");
  if (cfg.has("send-file")) {
    const std::string path = cfg.text("send-file");
    try {
      const auto bytes = read_input_file(path, kMaxSendFileBytes, "file to send");
      payload_.assign(bytes.begin(), bytes.end());
    } catch (const InputFileError& e) {
      cfg.fail("send-file", e.what());
    }
  }
  // Tests the bytes, not the keys, so an empty text or an empty file needs no tx.
  if (!payload_.empty() && !cfg.has("tx")) cfg.fail("send", "a uart that sends needs tx");
  send_at_ = cfg.time("send-at");
  gap_ = cfg.time("gap");
  if (cfg.has("log")) {
    if (!cfg.has("rx")) cfg.fail("log", "a uart that logs needs rx");
    log_path_ = cfg.text("log");
  }

  if (cfg.has("rx")) {
    rx_ = make_pin(cfg, "rx", PinRole::Input);
    // The pin must be made first, because the decoder reads the line's level in its constructor.
    // It keeps a reference to rx_ but a copy of format_, so the format must be complete by now.
    decoder_ = std::make_unique<UartDecoder>(ctx_, rx_, format_, [this](const UartDecoder::Byte& b) { on_byte(b); });
  }
  if (cfg.has("tx")) {
    tx_ = make_pin(cfg, "tx", PinRole::PushPull);
    encoder_ = std::make_unique<UartEncoder>(ctx_, tx_, format_);
    encoder_->set_byte_gap(gap_);
  }
}

UartPart::~UartPart() {
  // The codecs refer to the handles: they go first.
  decoder_.reset();
  encoder_.reset();
}

void UartPart::open_outputs(OutputSet& outputs) {
  if (log_path_.empty()) return;
  try {
    // log_ only borrows the file; the output set must outlive the last byte received.
    log_ = &outputs.open(log_path_, "uart log");
  } catch (const OutputError& e) {
    throw WiringError(label_ + ": key 'log': " + e.what());
  }
}

std::vector<std::string> UartPart::output_files() const {
  if (log_path_.empty()) return {};
  return {log_path_};
}

// Restarts the line activity but keeps history: received_ and the codecs' counters are not
// cleared, so the figures span resets.
void UartPart::reset() {
  if (decoder_) decoder_->reset();
  if (!encoder_) return;
  // A send still pending from an earlier reset would queue the payload a second time.
  cancel(send_event_);
  // Drops bytes queued by send() too, and drives the idle level, which the encoder's constructor
  // does not do.
  encoder_->reset(true);
  if (payload_.empty()) return;
  send_event_ = at(now() + send_at_, [this] {
    // The event has fired, so a later reset must not cancel its old id.
    send_event_ = Scheduler::kNoEvent;
    encoder_->send(payload_);
  });
}

void UartPart::send(const std::string& bytes) {
  if (!encoder_) throw std::logic_error(name() + ": send without tx");
  // Joins the encoder's queue at once: bytes given before send_at_ has passed go out ahead of the
  // payload.
  encoder_->send(bytes);
}

void UartPart::on_byte(const UartDecoder::Byte& b) {
  received_.push_back(static_cast<char>(b.value));
  // log_ is null without a log key and until open_outputs has run.
  if (log_) log_->write(&b.value, 1);
}

std::vector<Figure> UartPart::figures() const {
  std::vector<Figure> f;
  if (decoder_) {
    f.push_back({"bytes received", static_cast<std::int64_t>(received_.size()), ""});
    f.push_back({"framing errors", static_cast<std::int64_t>(framing_errors()), ""});
    // Without a parity bit the decoder never flags a parity error, so the figure would be a
    // constant 0.
    if (format_.parity != LineFormat::Parity::None)
      f.push_back({"parity errors", static_cast<std::int64_t>(parity_errors()), ""});
  }
  if (encoder_) f.push_back({"bytes sent", static_cast<std::int64_t>(bytes_sent()), ""});
  return f;
}

const PartKind& uart_kind() {
  static const PartKind kind{
      "uart",
      "a serial peer: receives on rx, sends on tx",
      {
          KeySpec("rx", ValueType::Pin, "the net it listens to"),
          KeySpec("tx", ValueType::Pin, "the net it drives"),
          KeySpec("baud", ValueType::Integer, "bit rate").defaults("9600").units("baud"),
          KeySpec("bits", ValueType::Integer, "data bits, 5 to 8").defaults("8"),
          KeySpec("parity", ValueType::Choice, "parity bit").defaults("none").one_of({"none", "even", "odd"}),
          KeySpec("invert", ValueType::Bool, "inverted line: idle low, start bit high").defaults("0"),
          KeySpec("stop", ValueType::Integer, "stop bits when sending, 1 or 2").defaults("1"),
          KeySpec("send", ValueType::Text, "bytes to send (C escapes)"),
          KeySpec("send-file", ValueType::Path, "a file whose bytes to send").reads(),
          KeySpec("send-at", ValueType::Time, "when sending starts").defaults("0"),
          KeySpec("gap", ValueType::Time, "idle line between the bytes sent").defaults("0"),
          KeySpec("log", ValueType::Path, "file for every byte received, raw").writes(),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<UartPart>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
