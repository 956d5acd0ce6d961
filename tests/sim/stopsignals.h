#pragma once

// The end of a simulator program's life: SIGINT and SIGTERM are blocked from construction on (in
// every thread started afterwards too, so no server thread takes them), and readyThenWait prints
// "ready" and returns once one of them arrives.
//
//   vexosim::StopSignals stop; // before the first server starts
//   ... start the servers ...
//   stop.readyThenWait();

#include <signal.h>

namespace vexosim {

class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Prints "ready" on its own line, flushes standard output and waits for SIGINT or SIGTERM.
    void readyThenWait() const;

private:
    sigset_t signals_;
};

} // namespace vexosim
