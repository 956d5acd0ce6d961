/*
 * Implements the scaled waits: the scale is parsed and cached on first use, each wait is divided
 * by it, and waitWithEvents runs a local event loop on a single-shot timer for the shortened time.
 */
#include "waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace ovelto {

double waitScaleOf(const char* text)
{
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    // "2.5x" fails because parsing stops early, "0.5" because it is below 1, and "inf" because it
    // is not finite; each of these gives 1.0.
    if (end == text || *end != '\0' || !std::isfinite(scale) || scale < 1.0) return 1.0;
    return scale;
}

double waitScale()
{
    // Read once: the polls of a load wait thousands of times.
    static const double scale = waitScaleOf(std::getenv("OVELTO_WAIT_SCALE"));
    return scale;
}

int scaledWait(int ms, double scale)
{
    if (ms <= 0) return ms;
    // With scale 20, 30000 ms gives 1500, while 5 ms gives round(0.25) = 0, which is raised to 1.
    double scaled = std::round(ms / scale);
    return scaled < 1.0 ? 1 : int(scaled);
}

int scaledWait(int ms)
{
    return scaledWait(ms, waitScale());
}

void waitWithEvents(int ms)
{
    const int scaled = scaledWait(ms);
    if (scaled <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(scaled);
    loop.exec();
    // When a quit is pending, exec() returns at once; this loop keeps handling events until the
    // timer has fired.
    while (timer.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace ovelto
