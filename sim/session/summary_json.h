// The exit summary as JSON (--summary-json), for scripts. One object:
//   "simulator":  {"name", "version"}
//   "image":      the image's path
//   "end":        how the run ended, as the exit table names it
//                 (session/exit_status.h: "time limit", "interrupted",
//                 "fault", "passed", "expectation failed", ...);
//                 "exit_status": the process's status
//   "simulated_seconds", "wall_seconds", "real_time_ratio", "cycles",
//   "instructions", "cclk_hz"
//   "faults":     {"count", "restarts", "list": [{"kind", "time_seconds",
//                 "address", "lr", "symbol"}] (the latest, at most 100)}
//   "nets":       [{"name", "net", "edges", "high_share", "tone_hz" (when
//                 the net carries a low-passed PWM tone)}] for each traced
//                 net that changed
//   "parts":      [{"name", "kind", "summary", "figures": {NAME: VALUE},
//                 "units": {NAME: UNIT}}]
// Addresses are numbers; times are seconds.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "trace/net_analysis.h"

namespace sim {

struct NetFigures {
  std::string name;
  const NetAnalyzer* analyzer;
};

nlohmann::json summary_json(Board& board, const std::string& image, const std::vector<NetFigures>& nets,
                            double wall_seconds, const std::string& end, int exit_status);

}  // namespace sim
