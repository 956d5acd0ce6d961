#pragma once

// The benchmarks' measure of one phase: its wall-clock time and the client thread's own processor
// time (less moved by the machine's other load), in seconds.

#include <QElapsedTimer>

#include <algorithm>
#include <ctime>

inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Phase {
    double wall = -1;
    double processor = -1;

    void start()
    {
        clock.start();
        processorStart = threadSeconds();
    }
    void stop()
    {
        wall = double(clock.nsecsElapsed()) / 1e9;
        processor = threadSeconds() - processorStart;
    }
    bool started() const { return clock.isValid(); }
    // Keeps the shorter of each time (a phase not measured yet counts as the longest).
    void keepBest(const Phase& run)
    {
        wall = wall < 0 ? run.wall : std::min(wall, run.wall);
        processor = processor < 0 ? run.processor : std::min(processor, run.processor);
    }

    QElapsedTimer clock;
    double processorStart = 0;
};
