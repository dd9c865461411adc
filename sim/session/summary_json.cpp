/*
 * Builds the exit summary as one JSON object at the end of a run. It reads the clock, the
 * processor's counters and exception records, the traced nets' analyzers and the parts' figures,
 * and returns the object without writing it anywhere. Faults, nets and parts are each gathered in
 * a local array and then stored under their key.
 */
#include "session/summary_json.h"

#include <variant>

#include "core/version.h"

namespace sim {

namespace {
constexpr std::size_t kMaxListedFaults = 100;

bool is_fault(ExceptionKind k) {
  return k == ExceptionKind::Undefined || k == ExceptionKind::PrefetchAbort || k == ExceptionKind::DataAbort;
}
}  // namespace

nlohmann::json summary_json(Board& board, const std::string& image, const std::vector<NetFigures>& nets,
                            double wall_seconds, const std::string& end, int exit_status) {
  using nlohmann::json;
  const double simulated = to_seconds(board.now());
  json j;
  j["simulator"] = {{"name", "lpc2103-sim"}, {"version", kVersion}};
  j["image"] = image;
  j["end"] = end;
  j["exit_status"] = exit_status;
  j["simulated_seconds"] = simulated;
  j["wall_seconds"] = wall_seconds;
  // A wall time of zero gives a ratio of 0 instead of a division by zero; 10 s simulated in 4 s
  // gives 2.5.
  j["real_time_ratio"] = wall_seconds > 0 ? simulated / wall_seconds : 0.0;
  j["cycles"] = board.clock().cycles();
  j["instructions"] = board.cpu().instructions();
  j["cclk_hz"] = board.clock().cclk_hz();

  json list = json::array();
  std::vector<const ExceptionRecord*> faults;
  for (const ExceptionRecord& e : board.cpu().exceptions())
    if (is_fault(e.kind)) faults.push_back(&e);
  // Drops the oldest beyond the cap: with 250 faults, first is 150 and entries 150 to 249 are
  // listed.
  const std::size_t first = faults.size() > kMaxListedFaults ? faults.size() - kMaxListedFaults : 0;
  for (std::size_t i = first; i < faults.size(); ++i) {
    const ExceptionRecord& e = *faults[i];
    list.push_back({{"kind", to_string(e.kind)},
                    {"time_seconds", to_seconds(e.time)},
                    {"address", e.address},
                    {"lr", e.lr},
                    {"symbol", board.image().symbol_at(e.address)}});
  }
  j["faults"] = {{"count", board.cpu().faults()}, {"restarts", board.cpu().restarts()}, {"list", list}};

  json jn = json::array();
  // The shares reach only to each analyzer's last advance, so finish() has to run before this or a
  // quiet tail is missing.
  for (const NetFigures& n : nets) {
    const NetAnalyzer& a = *n.analyzer;
    if (a.edges() == 0) continue;
    json o = {{"name", n.name}, {"net", a.net_index()}, {"edges", a.edges()}, {"high_share", a.high_share()}};
    if (a.pulse_width_modulated())
      if (auto f = a.tone_hz()) o["tone_hz"] = *f;
    jn.push_back(o);
  }
  j["nets"] = jn;

  json jp = json::array();
  for (const auto& p : board.parts()) {
    json figures = json::object(), units = json::object();
    for (const Figure& f : p->figures()) {
      // The generic lambda keeps each value's own type in the JSON.
      std::visit([&](const auto& v) { figures[f.name] = v; }, f.value);
      if (!f.unit.empty()) units[f.name] = f.unit;
    }
    jp.push_back(
        {{"name", p->name()}, {"kind", p->kind()}, {"summary", p->summary()}, {"figures", figures}, {"units", units}});
  }
  j["parts"] = jp;
  return j;
}

}  // namespace sim
