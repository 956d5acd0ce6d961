/*
 * Blocks SIGINT and SIGTERM in the constructing thread, so threads created later inherit the mask,
 * then announces "ready" and waits for either with sigwait.
 */
#include "stopsignals.h"

#include <cstdio>

#include <pthread.h>

namespace vexosim {

StopSignals::StopSignals()
{
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void StopSignals::readyThenWait() const
{
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals_, &signal);
}

} // namespace vexosim
