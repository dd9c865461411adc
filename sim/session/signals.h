// Ctrl-C and SIGTERM for a run of the command line. The first asks the run
// to stop at the next instruction (the core checks the request between
// instructions, whatever the program does), and the summary follows. The
// same signal again within a second is the same request (`timeout` sends
// it to the process and to its process group); a later one, or another
// signal, ends the process at once, removing the run's temporary output
// files first, so every output keeps what it had before the run. SIGPIPE
// and SIGXFSZ are ignored: a closed pipe and a file over the size limit
// are write errors the run handles.
//
// Process-wide: install() once, from the start of main(); a session arms
// the handlers with its core and its temporary files while it runs.
#pragma once
#include <csignal>
#include <string>
#include <vector>

namespace sim {
class Cpu;
}

namespace sim::signals {

// Installs the handlers of SIGINT and SIGTERM, and ignores SIGPIPE and
// SIGXFSZ.
void install();
// The signal that asked the run to stop, or 0. Also for GdbServer.
const volatile std::sig_atomic_t* requested();
// While a run is on: the core to stop (nullptr once nothing runs) and the
// files a second signal removes (the vector must stay unchanged until
// disarm(); keep them armed until the outputs are committed).
void arm(Cpu* cpu, const std::vector<std::string>* temporary_paths);
void disarm();

}  // namespace sim::signals
