// Module CPU programming: the module (or the chassis's own CPU card at slot 0) is switched into its
// boot loader, unlocked, erased, programmed line by line from an Intel-HEX file, validated,
// restarted and locked again; over USB the connection follows the module's change of identity.

#include "slotload.h"

#include "flowsupport.h"
#include "qlogger.h"
#include "slotloadtext.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>

#include <memory>

namespace {

// Shown whenever the wait for state 9 fails.
const QString notLocked = QStringLiteral("Bad state : system is not locked !\n\n");

// The longest each waitCrashState call may wait, before scaling.
constexpr int maxWaitMs = 10000;
// Total connection attempts in one reconnect, the first included.
constexpr int reconnectionAttempts = 11;

QString message(const std::exception& failure)
{
    return QString::fromLocal8Bit(failure.what());
}

} // namespace

bool Slotload::loadCpuFile(ovelto::QOvInterface* unit, int slot, QFile* file)
{
    // The program file is checked before anything is sent to the unit.
    if (refusesProgramFile(file)) return false;
    if (!unit) {
        emit statusChanged(QStringLiteral("Can't find unit ...\n\n"));
        return false;
    }
    // The line count sets the range of the progress dialog.
    const int lines = countLines(*file);

    QString startAddress;
    QString portName;
    QString moduleName = QStringLiteral("CPU card");
    int moduleCode = 0;
    // Failures to read the address or port, or to find a module in the slot, all end as "Unit
    // connection failed" before any command changes the unit's mode.
    try {
        startAddress = QString::fromLatin1(unit->address());
        portName = QString::fromLatin1(unit->portName());
        if (slot != 0) {
            const std::optional<QString> code =
                slotload::moduleCodeInSlot(unit->query(QStringLiteral("i:l?"), false), slot);
            if (!code) throw ovelto::ovCommExcept(-1, "No module in slot " + std::to_string(slot));
            moduleName = QStringLiteral("KX") + *code;
            bool isNumber = false;
            moduleCode = code->toInt(&isNumber, 10);
            // A code that is not numeric becomes 0, so the migration for code 4281 is not run for
            // it.
            if (!isNumber) moduleCode = 0;
        }
    } catch (const std::exception&) {
        emit statusChanged(QStringLiteral("Unit connection failed !"));
        unit->setCheckErrors(true);
        return false;
    }
    const int pollPeriod = slotload::pollPeriodFor(portName);
    // The address switching is done only when a USB link is in use and the starting address names
    // USB.
    const bool overUsb = usbLink && startAddress.contains(QLatin1String("USB"), Qt::CaseInsensitive);

    auto dialog = std::make_unique<slotload::LoadProgressDialog>(
        QStringLiteral("loading software"), QStringLiteral("Abort"), lines, dialogParent);
    dialog->setWindowTitle(QStringLiteral("updating ") + moduleName +
                           QStringLiteral(" module : address is ") + startAddress + QStringLiteral(" on ") +
                           portName + QStringLiteral(" port"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Status texts and line progress are shown in the dialog for as long as it exists; each exit
    // resets it, which closes it.
    connect(this, &Slotload::currentSoftProgress, dialog.get(), &slotload::LoadProgressDialog::showValue);
    connect(this, &Slotload::statusChanged, dialog.get(), &slotload::LoadProgressDialog::showLabelText);
    dialog->show();
    QCoreApplication::processEvents();

    // Used as "return fail(text)": shows the text, closes the dialog and gives the false result.
    auto fail = [&](const QString& text) {
        emit statusChanged(text);
        dialog.reset();
        return false;
    };
    auto waitFor = [&](int state, int period) {
        return waitCrashState(unit, state, period, maxWaitMs, dialog.get(), true);
    };
    // Up to eleven connections, each after a pause; `next` gives the address of the next attempt.
    auto reconnect = [&](const std::function<void(int failures)>& next) {
        for (int attempt = 1;; ++attempt) {
            wait(500);
            try {
                unit->connect(true);
                emit statusChanged(QStringLiteral("Connection successful\n\n"));
                return;
            } catch (const std::exception& e) {
                qDebug().noquote().nospace() << "reconnection error : " << e.what();
                if (attempt >= reconnectionAttempts) throw;
                next(attempt);
            }
        }
    };

    // Stays -1 until the first line has been acknowledged, which selects the failure text without
    // a line number.
    int lineCounter = -1;
    bool inLoop = false;
    try {
        unit->clearErrors(50);
        // Error checking stays off for the whole load; each exit path turns it back on.
        unit->setCheckErrors(false);
        unit->send(QStringLiteral("syst:verb 0"), true);
        unit->send(QStringLiteral("i") + QString::number(slot), true);
        wait(50);

        // Slot 0 is never treated as already in the loader.
        const bool alreadyInLoader = slot != 0 && unit->query(QStringLiteral("*idn ?"), false)
                                                      .contains(QLatin1String("LOADER"), Qt::CaseInsensitive);

        const int cpuType = slotload::leadingInt(unit->query(QStringLiteral("z?"), false));
        // Module slots whose leading "z?" number is 0 or 1 take the 0x6927 key; slot 0 and every
        // other type take 0x5831. With that key the dialog loses its cancel button.
        const QString key = slot != 0 && cpuType <= 1 ? QStringLiteral("0x6927") : QStringLiteral("0x5831");
        if (key == QLatin1String("0x6927")) dialog->removeCancelButton();

        if (alreadyInLoader) {
            emit statusChanged(QStringLiteral("System was already in loader mode !\n\n"));
            // With the module already in the loader, the boot step is skipped, and the reset and
            // lock at the end are skipped as well.
            emit vexoMustBeRestarted(QString::fromLatin1(unit->address()));
        } else {
            // The loader parameter migration runs only for module code 4281 and before the boot
            // command.
            if (moduleCode == 4281) migrateLoaderFloats(unit);
            if (slot != 0 && slotload::leadingInt(unit->query(QStringLiteral("z:vl ?"), false)) > 300)
                unit->send(QStringLiteral("z:unlock 7316"), true);
            wait(50);
            emit statusChanged(QStringLiteral("Changing system mode ...\n"));
            unit->send(QStringLiteral("z:boot 7316"), true);
            QStringList fields = startAddress.split(QStringLiteral("::"));
            if (overUsb && fields.size() > 3) {
                fields[2] = QStringLiteral("0x012C");
                auto switchTo = [&](const QStringList& parts) {
                    const QString address = parts.join(QStringLiteral("::"));
                    unit->setAddress(address.toLatin1().constData());
                    emit statusChanged(QStringLiteral("\nChanging connection to :\n") + address +
                                       QStringLiteral("\n"));
                };
                switchTo(fields);
                wait(3000);
                reconnect([&](int failures) {
                    // Retries alternate the second field: failures 1, 3, 5 and so on set the first
                    // value, failures 2, 4 and so on the second.
                    fields[1] = failures % 2 == 1 ? QStringLiteral("0x0483") : QStringLiteral("0x3C5E");
                    switchTo(fields);
                });
            }
        }
        // Loader mode is confirmed by state 9; the unlock, the erase and each program line are
        // confirmed by state 0.
        if (!waitFor(9, pollPeriod)) return fail(notLocked);
        if (!alreadyInLoader) emit statusChanged(QStringLiteral("System in loader mode !\n\n"));

        emit statusChanged(QStringLiteral("Unlocking system ...\n"));
        unit->send(QStringLiteral("z:crash ") + key, true);
        if (!waitFor(0, pollPeriod)) return fail(QStringLiteral("Unlocking system failed !\n\n"));

        emit statusChanged(QStringLiteral("System unlocked !\n\nErasing flash ...\n"));
        // Only the 0x6927 key sends the fetch command before the erase.
        if (key == QLatin1String("0x6927")) unit->send(QStringLiteral("z:crash:fetch 0x10000"), true);
        unit->send(QStringLiteral("z:crash:erase 0x5831"), true);
        wait(3000);
        if (!waitFor(0, pollPeriod)) return fail(QStringLiteral("Erasing flash failed !\n\n"));

        emit statusChanged(QStringLiteral("Flash erased !\n\nLoading file ..."));
        int linePollPeriod = pollPeriod;
        if (slot != 0) {
            const int version = readSystemVersion(unit);
            // On module slots with a type above 4 and a system version above 4501, the lines are
            // sent with a poll period of 0.
            if (cpuType > 4 && version > 4501) linePollPeriod = 0;
        }

        // Marks failures from inside the line loop, so the handler can report the line number.
        inLoop = true;
        for (;;) {
            // The file check found the end record; a file that changed since ends here.
            if (file->atEnd()) return fail(slotload::hexFileError);
            QString line = QString::fromLatin1(file->readLine());
            line.remove(QLatin1Char('\n'));
            // Line ends are stripped, so each record is sent inside the quotes without them.
            line.remove(QLatin1Char('\r'));
            unit->send(QStringLiteral("z:crash:prg \"") + line + QStringLiteral("\""), true);
            if (!waitFor(0, linePollPeriod)) {
                if (lineCounter == -1) return fail(QStringLiteral("\nLoading failed\n\n"));
                return fail(QStringLiteral("\nLoading failed, (writing line number ") +
                            QString::number(lineCounter) + QStringLiteral(") :\n\n"));
            }
            ++lineCounter;
            emit currentSoftProgress(lineCounter);
            // The loop ends after the Intel HEX end-of-file record has been sent and acknowledged.
            if (line.contains(QLatin1String(":00000001FF"))) break;
        }
        inLoop = false;

        emit currentSoftProgress(lineCounter);
        emit statusChanged(QStringLiteral("\nFile loaded !\n\n"));
        // The validate command must leave the unit in state 9.
        unit->send(QStringLiteral("z:crash:valid 0x5831"), true);
        if (!waitFor(9, pollPeriod)) return fail(notLocked);

        if (alreadyInLoader) {
            emit statusChanged(QStringLiteral("WARNING : System was already in loader mode !\nAt the end of "
                                              "processes, a pop-up message will prompt you to shut down and "
                                              "turn on Vexo\n\n"));
        } else {
            emit statusChanged(QStringLiteral("Reseting ...\n"));
            // Over USB, after this restart the original address is restored and reconnected; the
            // empty next() keeps all eleven attempts on that address.
            unit->send(QStringLiteral("z:noboot"), true);
            wait(1000);
            if (overUsb) {
                unit->setAddress(startAddress.toLatin1().constData());
                emit statusChanged(QStringLiteral("\nRestoring connection to :\n") + startAddress +
                                   QStringLiteral("\n"));
                wait(3000);
                reconnect([](int) {});
            }
            if (!waitFor(9, pollPeriod))
                return fail(QStringLiteral("Reset Failed !\nBad state : system is not locked !\n\n"));
            emit statusChanged(QStringLiteral("Module reset !\n\n"));

            emit statusChanged(QStringLiteral("Locking system ...\n"));
            // The lock is sent, and then awaited, only on module slots whose version reply leads
            // with a number above 300.
            if (slot != 0 && slotload::leadingInt(unit->query(QStringLiteral("z:vl ?"), false)) > 300) {
                unit->send(QStringLiteral("z:lock"), true);
                if (!waitFor(9, pollPeriod)) return fail(notLocked);
            }
            emit statusChanged(QStringLiteral("System locked !\n\n"));
        }

        emit statusChanged(QStringLiteral("Update successful !\n\n"));
        unit->setCheckErrors(true);
        dialog.reset();
        return true;
    } catch (const std::exception& e) {
        // Any std::exception after the dialog opened signals that the unit must be restarted and
        // turns error checking back on.
        emit vexoMustBeRestarted(QString::fromLatin1(unit->address()));
        unit->setCheckErrors(true);
        // The line number is reported only for failures inside the loop after at least one line
        // has been acknowledged.
        if (inLoop && lineCounter >= 0)
            emit statusChanged(QStringLiteral("\nLoading failed, (writing line number ") +
                               QString::number(lineCounter) + QStringLiteral(") :\n") + message(e) +
                               QStringLiteral("\n\n"));
        else
            emit statusChanged(QStringLiteral("\nLoading failed :\n") + message(e) + QStringLiteral("\n\n"));
        dialog.reset();
        return false;
    }
}
