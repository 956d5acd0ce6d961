// The waits of the module flows: a plain pause that keeps the window alive, and the polling of a
// module loader's crash state.

#include "slotload.h"

#include "qlogger.h"
#include "slotloadtext.h"

#include "exceptions.h"
#include "qovinterface.h"
#include "waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProgressDialog>

namespace {

const QString logModule = QStringLiteral("Slotload");

// Query failures of one crash-state wait that are tolerated; the next one reaches the caller.
constexpr int toleratedQueryFailures = 10;
// Poll cycles between two passes of the event loop besides the pause.
constexpr int cyclesBetweenEvents = 10;

} // namespace

void Slotload::wait(int ms)
{
    ovelto::waitWithEvents(ms);
}

bool Slotload::waitCrashState(ovelto::QOvInterface* unit, int expected, int pollPeriod, int maxTime,
                              QProgressDialog* dialog, bool checkErrors)
{
    if (expected == -1) return true;
    // A clock, not a timer: a wait per line of a load would otherwise set one up and take it down.
    const QDeadlineTimer deadline(ovelto::scaledWait(maxTime), Qt::PreciseTimer);
    int failures = 0;
    int cycles = 0;
    // -1 is neither a state the flows wait for nor an error state: the wait goes on.
    int lastState = -1;

    for (;;) {
        try {
            const QString answer = unit->query(QStringLiteral("z:crash ?"), false);
            // An answer without a number is no state at all, so it cannot confirm anything.
            lastState = slotload::leadingNumber(answer).value_or(-1);
        } catch (const ovelto::ovException&) {
            ++failures;
            QLogger::logWarning(logModule, QStringLiteral("\"z:crash ?\" timed out !"));
            if (failures > toleratedQueryFailures) throw;
        }

        if (cycles >= cyclesBetweenEvents) {
            QCoreApplication::processEvents();
            cycles = 0;
        } else {
            ++cycles;
        }

        if (deadline.hasExpired()) {
            QLogger::logError(logModule, QStringLiteral("\"z:crash ?\" returns ") +
                                             QString::number(lastState) +
                                             QStringLiteral(", Max Time Elapsed !! (") +
                                             QString::number(maxTime) + QStringLiteral(" ms)"));
            if (dialog) dialog->close();
            emit vexoMustBeRestarted(QString::fromLatin1(unit->address()));
            unit->setCheckErrors(checkErrors);
            return false;
        }
        if (dialog && dialog->wasCanceled()) {
            QLogger::logWarning(logModule, QStringLiteral("Loading aborted by user"));
            emit statusChanged(QStringLiteral("\nAborted !\n\n"));
            emit aborted();
            emit vexoMustBeRestarted(QString::fromLatin1(unit->address()));
            unit->setCheckErrors(checkErrors);
            dialog->close();
            return false;
        }
        if (lastState == 1 || lastState == 2 || lastState == 3) {
            emit statusChanged(lastState == 2   ? QStringLiteral("write error !\n\n")
                               : lastState == 3 ? QStringLiteral("validation error !\n\n")
                                                : QStringLiteral("erase error !\n\n"));
            if (dialog) dialog->close();
            return false;
        }
        wait(pollPeriod);
        if (lastState == expected) return true;
    }
}
