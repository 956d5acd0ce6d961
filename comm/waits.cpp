#include "waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdlib>

namespace ovelto {

double waitScale()
{
    const char* text = std::getenv("OVELTO_WAIT_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(scale) || scale < 1.0) return 1.0;
    return scale;
}

int scaledWait(int ms)
{
    if (ms <= 0) return ms;
    double scaled = std::round(ms / waitScale());
    return scaled < 1.0 ? 1 : int(scaled);
}

void waitWithEvents(int ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(scaledWait(ms));
    loop.exec();
    while (timer.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace ovelto
