// How a run ends, and the exit status of each ending: one table, which the
// session, the command line's --help and README.md use.
#pragma once
#include <csignal>
#include <string>

namespace sim {

enum class RunEnd {
  TimeLimit,      // the run reached its --time
  Interrupted,    // Ctrl-C or SIGTERM asked it to stop
  EndedByGdb,     // GDB killed the program or ended the session
  Error,          // a bad image, wiring or file; an engine error
  OutputError,    // an output could not be written
  Usage,          // the command line is malformed
  Fault,          // --stop-on-fault met a fault
  ConsoleClosed,  // the console's reader went away (a broken pipe)
  EndedAtOnce,    // a later signal ended the process at once
  ProgramExit,    // --semihosting: the program ended its run (the status is its own)
};

struct ExitRow {
  RunEnd end;
  int status;           // the process's exit status (EndedAtOnce: plus the signal's number)
  const char* name;     // the end as --summary-json names it
  const char* meaning;  // for --help and README.md
};

inline constexpr int kSignalExitBase = 128;

inline constexpr ExitRow kExitTable[] = {
    {RunEnd::TimeLimit, 0, "time limit", "done: the run reached its --time"},
    {RunEnd::Interrupted, 0, "interrupted", "interrupted: Ctrl-C or SIGTERM ended the run, with its summary"},
    {RunEnd::EndedByGdb, 0, "ended by GDB", "GDB killed the program or ended the session"},
    {RunEnd::Error, 1, "error", "error: a bad image, wiring or file, or the engine stopped on an error"},
    {RunEnd::OutputError, 1, "output error", "an output could not be written (no output file was kept)"},
    {RunEnd::Usage, 2, "usage error", "usage error: the command line is malformed"},
    {RunEnd::Fault, 3, "fault", "--stop-on-fault met a fault"},
    {RunEnd::ConsoleClosed, kSignalExitBase + SIGPIPE, "console closed",
     "the console's reader went away ('| head'), as a tool ends on SIGPIPE; summary and outputs kept"},
    {RunEnd::EndedAtOnce, kSignalExitBase, "ended at once",
     "signal N came again a second or more later: ended at once, outputs as before (130: Ctrl-C)"},
    {RunEnd::ProgramExit, 0, "program exit",
     "--semihosting: the program ended its run with this status, its own code (0-255; a nonzero code never "
     "gives 0)"},
};

const ExitRow& exit_row(RunEnd end);
inline int exit_status(RunEnd end) { return exit_row(end).status; }
// The table as lines "  STATUS  MEANING", for --help and README.md.
std::string exit_status_help();

}  // namespace sim
