// Module FPGA programming: a core file is written line by line into the module's FPGA flash. The 832
// modules take it with their outputs and power off, over two erased sectors, and get the core version
// of the file name; the others take it under their own key.

#include "slotload.h"

#include "flowsupport.h"
#include "qlogger.h"
#include "slotloadtext.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// Status text used whenever a wait for state 9 gives up.
const QString notLocked = QStringLiteral("Bad state : system is not locked !\n\n");

// Limit passed to every waitCrashState call in this flow.
constexpr int maxWaitMs = 30000;

// The core version of an 832 core file: the last three characters of the file name before its last
// "."; nullopt when that is no decimal number.
std::optional<QString> coreVersionOf(const QString& path)
{
    // "KX832v105.cor" gives base "KX832v105" and version "105", while "core.cor" gives "ore" and
    // so nullopt.
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot is used whole.
    const QString base = dot >= 0 ? name.left(dot) : name;
    if (base.isEmpty()) return std::nullopt;
    const QString version = base.right(3);
    bool isNumber = false;
    // The parsed value is discarded. The text is returned as written, so "007" stays "007".
    version.toInt(&isNumber, 10);
    if (!isNumber) return std::nullopt;
    return version;
}

} // namespace

bool Slotload::loadFpgaFile(ovelto::QOvInterface* unit, int slot, QFile* file)
{
    // The file is refused when hexFileFault finds a fault. When it passes, the file is open and at
    // its start for the loop below.
    if (refusesProgramFile(file)) return false;
    if (!unit) {
        emit statusChanged(QStringLiteral("Can't find device' ...\n\n"));
        return false;
    }
    // The line count becomes the progress dialog's maximum.
    const int lines = countLines(*file);

    QString startAddress;
    QString portName;
    QString moduleName;
    try {
        startAddress = QString::fromLatin1(unit->address());
        portName = QString::fromLatin1(unit->portName());
        // Error checking is off while the connection details and the module list are read. The
        // catch below turns it back on.
        unit->setCheckErrors(false);
        const std::optional<QString> code =
            slotload::moduleCodeInSlot(unit->query(QStringLiteral("i:l?"), false), slot);
        // Thrown so that a slot missing from the list ends with the same message as a failed
        // query.
        if (!code) throw ovelto::ovCommExcept(-1, "No module in slot " + std::to_string(slot));
        // For example, code "832" gives "KX832", which selects the 832 branch below.
        moduleName = QStringLiteral("KX") + *code;
    } catch (const std::exception&) {
        emit statusChanged(QStringLiteral("Device connection failed !"));
        unit->setCheckErrors(true);
        return false;
    }
    const bool is832 = moduleName.contains(QLatin1String("832"));
    const int pollPeriod = slotload::pollPeriodFor(portName);

    auto dialog = std::make_unique<slotload::LoadProgressDialog>(
        QStringLiteral("Loading FPGA"), QStringLiteral("Abort"), lines, dialogParent);
    // This flow has no abort. The dialog refuses the title bar's close and Escape for the whole
    // run.
    dialog->removeCancelButton();
    dialog->setWindowTitle(QStringLiteral("updating ") + moduleName + QStringLiteral(" core : address is ") +
                           startAddress + QStringLiteral(" on ") + portName + QStringLiteral(" port"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    // Progress and status signals update the dialog for as long as it exists; dialog.reset() ends
    // that.
    connect(this, &Slotload::currentSoftProgress, dialog.get(), &slotload::LoadProgressDialog::showValue);
    connect(this, &Slotload::statusChanged, dialog.get(), &slotload::LoadProgressDialog::showLabelText);
    dialog->show();
    // Lets the dialog paint before the blocking sends start.
    QCoreApplication::processEvents();

    // The status is emitted while the dialog still exists, and then the dialog is destroyed.
    // Returning false lets each check end with return fail(...).
    auto fail = [&](const QString& text) {
        emit statusChanged(text);
        dialog.reset();
        return false;
    };
    // Each wait polls at pollPeriod (15 or 10 ms, from the port name) and stops after maxWaitMs.
    auto waitFor = [&](int state) {
        return waitCrashState(unit, state, pollPeriod, maxWaitMs, dialog.get(), true);
    };

    // Counts the lines confirmed so far. It is also the number reported for the line being
    // written.
    int lineCounter = 0;
    bool inLoop = false;
    // The lines up to the end record, each confirmed before the next.
    auto sendLines = [&]() -> std::optional<QString> {
        // inLoop stays true if a send throws, so the catch reports lineCounter and not 0.
        inLoop = true;
        for (;;) {
            // Reaching the file's end before the end record refuses the file with the common hex
            // error text.
            if (file->atEnd()) return slotload::hexFileError;
            QString line = QString::fromLatin1(file->readLine());
            line.remove(QLatin1Char('\n'));
            line.remove(QLatin1Char('\r'));
            // Each line goes out quoted, without its line end, and must reach state 0 before the
            // next line is read.
            unit->send(QStringLiteral("z:crash:prg \"") + line + QStringLiteral("\""), true);
            if (!waitFor(0))
                return QStringLiteral("Loading error : writing line number ") + QString::number(lineCounter) +
                       QStringLiteral(" failed !\n\n");
            // Reports the index of the line just confirmed, so the first line shows as 0.
            emit currentSoftProgress(lineCounter);
            ++lineCounter;
            // The end record is sent and confirmed like any other line, and then the loop stops.
            // Lines after it are never sent.
            if (line.contains(QLatin1String(":00000001FF"))) break;
        }
        inLoop = false;
        return std::nullopt;
    };

    try {
        // Clears pending errors, turns verbose output off and selects the slot, for example "i5"
        // for slot 5, before either branch.
        unit->clearErrors(50);
        unit->send(QStringLiteral("syst:verb 0"), true);
        wait(50);
        unit->send(QStringLiteral("i") + QString::number(slot), true);

        if (is832) {
            const std::optional<QString> version = coreVersionOf(file->fileName());
            // Checked before any crash command is sent, so a badly named file stops the run before
            // the module is reset.
            if (!version)
                return fail(
                    QStringLiteral("Cannot determine core version !\nThe file name must be XXXvYYY.cor "
                                   "where : \n-XXX is the module name (without KX)\n-YYY is the core "
                                   "version !"));
            // Both answers must start with '0'. Anything else ends the run before the reset.
            if (!unit->query(QStringLiteral("outp ?"), false).startsWith(QLatin1Char('0')))
                return fail(QStringLiteral("Bad state : output must be off !\n\n"));
            if (!unit->query(QStringLiteral("power ?"), false).startsWith(QLatin1Char('0')))
                return fail(QStringLiteral("Bad state : power must be off !\n\n"));
            unit->send(QStringLiteral("z:crash 0"), true);
            unit->send(QStringLiteral("rst"), true);
            if (!waitFor(9)) return fail(notLocked);

            emit statusChanged(QStringLiteral("Unlocking system ...\n"));
            unit->send(QStringLiteral("z:crash 0x6927"), true);
            if (!waitFor(0)) return fail(QStringLiteral("Unlocking system failed !\n\n"));

            emit statusChanged(QStringLiteral("System unlocked !\n\nErasing flash ...\n"));
            unit->send(QStringLiteral("z:vc 0"), true);
            // The two sectors are fetched and erased in turn, and each erase must reach state 0
            // before the next.
            for (const char* sector : {"0x20000", "0x30000"}) {
                unit->send(QStringLiteral("z:crash:fetch ") + QLatin1String(sector), true);
                unit->send(QStringLiteral("z:crash:erase 0x5831"), true);
                if (!waitFor(0)) return fail(QStringLiteral("Erasing flash failed !\n\n"));
            }
            unit->send(QStringLiteral("z:crash:fetch 0x20000"), true);

            emit statusChanged(QStringLiteral("Flash erased !\n\nLoading file ..."));
            if (std::optional<QString> failure = sendLines()) return fail(*failure);

            emit currentSoftProgress(lineCounter);
            emit statusChanged(QStringLiteral("\nFile loaded !\n\n"));
            unit->send(QStringLiteral("z:crash:valid 0x5831"), true);
            if (!waitFor(9)) return fail(notLocked);
            // The version taken from the file name is sent only after the valid command and a
            // successful wait for state 9.
            unit->send(QStringLiteral("z:vc ") + *version, true);
            unit->send(QStringLiteral("bb 2"), true);
        } else {
            if (!waitFor(9)) return fail(notLocked);

            emit statusChanged(QStringLiteral("Unlocking system ...\n"));
            unit->send(QStringLiteral("z:crash 0x3164"), true);
            if (!waitFor(0)) return fail(QStringLiteral("Unlocking system failed !\n\n"));

            emit statusChanged(QStringLiteral("System unlocked !\n\nErasing flash ...\n"));
            unit->send(QStringLiteral("z:crash:erase 0x3164"), true);
            // The fixed wait comes before polling, so the erase gets five seconds on top of
            // maxWaitMs.
            wait(5000);
            if (!waitFor(0)) return fail(QStringLiteral("Erasing flash failed !\n\n"));

            emit statusChanged(QStringLiteral("Flash erased !\n\nLoading file ..."));
            if (std::optional<QString> failure = sendLines()) return fail(*failure);

            emit currentSoftProgress(lineCounter);
            emit statusChanged(QStringLiteral("\nFile loaded !\n\n"));
            unit->send(QStringLiteral("z:crash:valid 0x3164"), true);
            unit->send(QStringLiteral("bb2"), true);
        }

        // Both branches end with this wait, after their "bb" command.
        if (!waitFor(9)) return fail(notLocked);
        emit statusChanged(QStringLiteral("Update successful !\n\n"));
        unit->setCheckErrors(true);
        dialog.reset();
        return true;
    } catch (const ovelto::ovException& e) {
        unit->setCheckErrors(true);
        emit statusChanged(QStringLiteral("\nWriting line number ") +
                           QString::number(inLoop ? lineCounter : 0) + QStringLiteral(" failed...\n") +
                           QString::fromLocal8Bit(e.what()) + QStringLiteral(", (error code : ") +
                           QString::number(e.code) + QStringLiteral(")\n\n"));
        dialog.reset();
        return false;
    }
}
