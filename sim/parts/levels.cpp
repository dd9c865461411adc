/*
 * Plays a list of timed levels onto one pin. The constructor parses and checks the list, reset()
 * schedules its first entry, and apply() drives an entry and then schedules the one after it, so
 * at most one event of the list is pending. Levels set by hand go through the same drive() and
 * leave the schedule alone.
 */
#include "parts/levels.h"

#include "parts/registry.h"
#include "parts/values.h"

namespace sim {

LevelsPart::LevelsPart(PartContext& ctx, const PartConfig& cfg)
    : Part(ctx, "levels"), out_(make_pin(cfg, "pin", PinRole::PushPull)) {
  for (const std::string& entry : cfg.texts("at")) {
    // Splits at the last colon, so 10ms:0 gives the time 10ms and the level 0.
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string::npos) cfg.fail("at", "'" + entry + "' is not TIME:LEVEL (e.g. 10ms:0)");
    Step s{};
    try {
      s.at = values::parse_time(entry.substr(0, colon));
    } catch (const values::ValueError& e) {
      cfg.fail("at", e.what());
    }
    const std::string level = entry.substr(colon + 1);
    if (level == "0")
      s.level = Level::Low;
    else if (level == "1")
      s.level = Level::High;
    else if (level == "z" || level == "Z")
      s.level = Level::Released;
    else
      cfg.fail("at", "'" + entry + "': the level is 0, 1 or z");
    // Strictly increasing times let apply() walk the list by index, with each event later than the
    // one before.
    if (!steps_.empty() && s.at <= steps_.back().at)
      cfg.fail("at", "'" + entry + "' is not later than the entry before it");
    steps_.push_back(s);
  }
  if (steps_.empty()) cfg.fail("at", "needs at least one TIME:LEVEL entry");
}

// Entry times count from this moment: attached at 3 ms, an entry of 10ms runs at 13 ms. Taking
// steps_[0] relies on the constructor's check for an empty list.
void LevelsPart::reset() {
  cancel(event_);
  out_.release();
  start_ = now();
  next_ = 0;
  event_ = at(start_ + steps_[0].at, [this] { apply(); });
}

void LevelsPart::apply() {
  // The event now running is spent, so its id is cleared; after the last entry it stays cleared
  // and a later reset() has nothing to cancel.
  event_ = Scheduler::kNoEvent;
  drive(steps_[next_++].level);
  if (next_ < steps_.size()) event_ = at(start_ + steps_[next_].at, [this] { apply(); });
}

// next_ is untouched, so a level set by hand is not counted as an entry applied.
void LevelsPart::set(Level level) { drive(level); }

void LevelsPart::drive(Level level) {
  switch (level) {
    case Level::Low:
      out_.low();
      break;
    case Level::High:
      out_.high();
      break;
    case Level::Released:
      out_.release();
      break;
  }
}

std::vector<Figure> LevelsPart::figures() const { return {{"entries applied", static_cast<std::int64_t>(next_), ""}}; }

const PartKind& levels_kind() {
  static const PartKind kind{
      "levels",
      "a pin driven to given levels at given times (a push button, a switch)",
      {
          KeySpec("pin", ValueType::Pin, "the pin it drives").needed(),
          KeySpec("at", ValueType::Raw, "TIME:LEVEL entries, LEVEL 0, 1 or z (released), e.g. 10ms:0;25ms:1")
              .needed()
              .listed(),
      },
      [](PartContext& ctx, const PartConfig& cfg) { return std::make_unique<LevelsPart>(ctx, cfg); },
  };
  return kind;
}

}  // namespace sim
