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
  Usage,          // the command line or a scenario file is malformed
  Fault,          // --stop-on-fault met a fault, or a judged run did
  ConsoleClosed,  // the console's reader went away (a broken pipe)
  EndedAtOnce,    // a later signal ended the process at once
  // Verdicts.
  Passed,             // the expected texts appeared, every scenario passed
  ExpectationFailed,  // a --fail-text appeared, a scenario's step failed
  ExpectationsUnmet,  // --time came before the expected texts or the scenarios' end
  JudgedInterrupted,  // a signal ended a judged run: it did not pass
  ProgramExit,        // the program ended the run with its own status (semihosting)
};

struct ExitRow {
  RunEnd end;
  int status;           // the process's exit status (EndedAtOnce, JudgedInterrupted: plus the
                        // signal's number; ProgramExit: the program's own)
  const char* name;     // the end as --summary-json names it
  const char* meaning;  // for --help and README.md
};

inline constexpr int kSignalExitBase = 128;

inline constexpr ExitRow kExitTable[] = {
    {RunEnd::TimeLimit, 0, "time limit", "done: the run reached its --time"},
    {RunEnd::Interrupted, 0, "interrupted", "interrupted: Ctrl-C or SIGTERM ended the run, with its summary"},
    {RunEnd::EndedByGdb, 0, "ended by GDB", "GDB killed the program or ended the session"},
    {RunEnd::Passed, 0, "passed", "passed: the expected texts appeared, or every scenario passed"},
    {RunEnd::Error, 1, "error", "error: a bad image, wiring or file, or the engine stopped on an error"},
    {RunEnd::OutputError, 1, "output error", "an output could not be written (no output file was kept)"},
    {RunEnd::Usage, 2, "usage error", "usage error: the command line or a scenario file is malformed (nothing ran)"},
    {RunEnd::Fault, 3, "fault",
     "a fault: with --stop-on-fault, or in a run that texts or scenarios judge (unless --allow-faults)"},
    {RunEnd::ExpectationFailed, 4, "expectation failed",
     "expectation failed: a --fail-text appeared, or a scenario's step failed"},
    {RunEnd::ExpectationsUnmet, 5, "expectations unmet",
     "the run reached its --time before the expected texts appeared or the scenarios ended"},
    {RunEnd::ProgramExit, 0, "program exit", "the program ended the run with its own status (--semihosting)"},
    {RunEnd::JudgedInterrupted, kSignalExitBase, "interrupted",
     "signal N (130 for Ctrl-C, 143 for SIGTERM) interrupted a run that texts or scenarios judge"},
    {RunEnd::ConsoleClosed, kSignalExitBase + SIGPIPE, "console closed",
     "the console's reader went away ('| head'), as a tool ends on SIGPIPE; summary and outputs kept"},
    {RunEnd::EndedAtOnce, kSignalExitBase, "ended at once",
     "signal N came again a second or more later: ended at once, outputs as before (130: Ctrl-C)"},
};

const ExitRow& exit_row(RunEnd end);
inline int exit_status(RunEnd end) { return exit_row(end).status; }
// The table as lines "  STATUS  MEANING", for --help and README.md.
std::string exit_status_help();

}  // namespace sim
