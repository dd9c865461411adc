/*
 * Looks up how a run ended in kExitTable and prints that same table as help text, so both follow
 * one source.
 */
#include "session/exit_status.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

const ExitRow& exit_row(RunEnd end) {
  for (const ExitRow& r : kExitTable)
    if (r.end == end) return r;
  // Reached when a RunEnd value was added without its row.
  throw std::logic_error("a run end without a row in the exit table");
}

std::string exit_status_help() {
  // Fits the widest entry, "status", with a space to spare.
  constexpr int kStatusColumn = 7;
  std::string out;
  for (const ExitRow& r : kExitTable) {
    const std::string status = r.end == RunEnd::EndedAtOnce || r.end == RunEnd::JudgedInterrupted
                                   ? std::to_string(r.status) + "+N"
                               : r.end == RunEnd::ProgramExit ? std::string("status")
                                                              : std::to_string(r.status);
    char line[256];
    std::snprintf(line, sizeof line, "  %-*s %s\n", kStatusColumn, status.c_str(), r.meaning);
    out += line;
  }
  return out;
}

}  // namespace sim
