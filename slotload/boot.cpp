// Boot to loader: every waiting module of the table is switched into its boot loader; over USB the
// connection follows the module to its loader's identity. Also the loader parameter migration that
// the CPU programming runs for one module model.

#include "slotload.h"

#include "flowsupport.h"
#include "qlogger.h"
#include "slotloadtext.h"
#include "ui_slotload.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>

#include <memory>

namespace {

const QString logModule = QStringLiteral("Slotload");
const QString separator = QStringLiteral("\n---------------------------------------------------------\n\n");

// what() is read as local 8-bit text for display in the status log.
QString message(const std::exception& failure)
{
    return QString::fromLocal8Bit(failure.what());
}

} // namespace

// A row that stored no port falls back to the port the connection chooser shows.
QString Slotload::rowUnitPortOrChosen(int row) const
{
    const QString stored = rowUnitPort(row);
    return stored.isEmpty() ? ui->connection->port() : stored;
}

QString Slotload::rowUnitAddressOrChosen(int row) const
{
    const QString stored = rowUnitAddress(row);
    if (!stored.isEmpty()) return stored;
    // A row the search did not add: its chassis is the one the connection chooser shows.
    QString address = rowAddress(row);
    if (ui->connection->port().contains(QLatin1String("TCP"), Qt::CaseInsensitive)) {
        const QString chosen = ui->connection->address();
        // The chosen address up to and including its last dot becomes the prefix: chosen "A.B.C.D"
        // and row "E" give "A.B.C.E"; a chosen address without a dot adds nothing.
        address.prepend(chosen.left(chosen.lastIndexOf(QLatin1Char('.')) + 1));
    }
    return address;
}

bool Slotload::bootModuleToLoader(ovelto::QOvInterface* unit, int slot)
{
    try {
        bool inLoader = false;
        // For a module slot, "i<slot>" selects the module in the same command so that the identity
        // answered is the module's own.
        if (slot != 0) {
            const QString identity =
                unit->query(QStringLiteral("i") + QString::number(slot) + QStringLiteral(";*idn ?"), false);
            inLoader = identity.contains(QLatin1String("LOADER"), Qt::CaseInsensitive);
        } else {
            const QString first = unit->query(QStringLiteral("z:bb?"), false).split(QLatin1Char(',')).first();
            bool isNumber = false;
            // For slot 0 the first comma field of the reply must parse as exactly 300; a reply
            // such as "abc,..." counts as not in the loader.
            inLoader = first.trimmed().toInt(&isNumber, 10) == 300 && isNumber;
        }
        if (inLoader) {
            emit statusChanged(QStringLiteral("System was already in loader mode !\n\n"));
            return true;
        }

        // The unlock is sent only when the leading number of the version reply is above 300.
        if (slotload::leadingInt(unit->query(QStringLiteral("z:vl ?"), false)) > 300)
            unit->send(QStringLiteral("z:unlock 7316"), true);
        wait(50);
        emit statusChanged(QStringLiteral("Changing system mode ...\n"));
        // Error checking is off for the boot command; the USB branch turns it back on after it
        // reconnects.
        unit->setCheckErrors(false);
        unit->send(QStringLiteral("z:boot 7316"), true);

        const QString address = QString::fromLatin1(unit->address());
        QStringList fields = address.split(QStringLiteral("::"));
        // Only a USB resource string with more than three "::" fields is rewritten; its third
        // field gets a fixed value and the rest, serial included, is kept.
        if (usbLink && address.contains(QLatin1String("USB"), Qt::CaseInsensitive) && fields.size() > 3) {
            fields[2] = QStringLiteral("0x012C");
            const QString loaderAddress = fields.join(QStringLiteral("::"));
            unit->setAddress(loaderAddress.toLatin1().constData());
            emit statusChanged(QStringLiteral("\nChanging connection to :\n") + loaderAddress +
                               QStringLiteral("\n"));
            wait(500);
            // connect(true) opens a new connection to the rewritten address after the pause.
            unit->connect(true);
            unit->setCheckErrors(true);
            emit statusChanged(QStringLiteral("Connection successful\n\n"));
        }
        emit statusChanged(QStringLiteral("System in loader mode !\n\n"));
        return true;
    } catch (const ovelto::ovException& e) {
        emit statusChanged(message(e));
        return false;
    }
}

void Slotload::on_bootToLoader_clicked()
{
    // Both buttons are disabled before the empty-table check, so they stay disabled when there are
    // no rows.
    ui->pushButton_start->setEnabled(false);
    ui->bootToLoader->setEnabled(false);
    const int rows = rowCount();
    if (rows == 0) return;
    slotload::BusyControls busy(this,
                                {ui->pushButton_search, ui->lineEdit_moduleName, ui->radioButton_cpu,
                                 ui->radioButton_FPGA, ui->pushButton_h86, ui->connection},
                                ui->tableWidget_modulesList);

    // The overall bar gets one step per row; the per-module bar has a single step.
    emit maxProgress(rows);
    emit maxSoftProgress(1);
    progressOffset = 0;
    unitsToRestart.clear();

    bool booted = true;
    // The loop stops after the first row whose boot returns false, while connection or
    // communication exceptions only mark that row and move on; progressOffset advances for skipped
    // rows too.
    for (int row = 0; row < rowCount() && booted; ++row, ++progressOffset) {
        // Only rows whose status text contains "waiting", in any case, are booted.
        if (!rowStatus(row).contains(QLatin1String("waiting"), Qt::CaseInsensitive)) continue;
        const QString address = rowUnitAddressOrChosen(row);
        const QString port = rowUnitPortOrChosen(row);
        // A slot text that is not a number converts to 0 and takes the slot-0 path in
        // bootModuleToLoader.
        const int slot = rowSlot(row).toInt();
        emit statusChanged(QStringLiteral("Boot to Loader on Module KX") + ui->lineEdit_moduleName->text() +
                           QStringLiteral(" !\nVexo address is ") + address +
                           QStringLiteral(", Module position is number ") + rowSlot(row) +
                           QStringLiteral(".\n\n"));
        std::unique_ptr<ovelto::QOvInterface> unit;
        try {
            // Each row gets its own unit, which is destroyed at the end of that iteration.
            unit = std::make_unique<ovelto::QOvInterface>(port, address);
            unit->connect(true);
            QLogger::logTrace(logModule,
                              QStringLiteral("Unit connected, errors cleared, starts boot to loader"));
            setRowStatus(row, QStringLiteral("Loading ..."), QColor(Qt::green));
            if (bootModuleToLoader(unit.get(), slot)) {
                QLogger::logTrace(logModule, QStringLiteral("Boot to loader done !"));
                setRowStatus(row, QStringLiteral("Loader mode"), QColor(Qt::cyan));
                // The module status is read back only when the module name does not contain "300".
                if (!ui->lineEdit_moduleName->text().contains(QLatin1String("300"), Qt::CaseInsensitive))
                    getModuleStatus(unit.get(), slot, row);
            } else {
                QLogger::logError(logModule, QStringLiteral("Boot to loader failed !"));
                setRowStatus(row, QStringLiteral("Boot to loader  failed !"), QColor(Qt::red));
                booted = false;
            }
            emit statusChanged(separator);
        } catch (const ovelto::ovConnectExcept& e) {
            QLogger::logWarning(logModule, QStringLiteral("Unit connection failed : ") + message(e));
            emit statusChanged(QStringLiteral("Connection failed !\n") + separator);
            setRowStatus(row, QStringLiteral("Connection failed !"), QColor(255, 127, 0));
            QCoreApplication::processEvents();
        } catch (const ovelto::ovCommExcept& e) {
            QLogger::logError(logModule, QStringLiteral("Unit error : ") + message(e));
            emit statusChanged(QStringLiteral("Loading failed !\n") + separator);
            setRowStatus(row, QStringLiteral("Loading failed !"), QColor(Qt::red));
            QCoreApplication::processEvents();
        } catch (...) {
            QLogger::logFatal(logModule, QStringLiteral("Update failed : Unknown error !"));
            emit statusChanged(QStringLiteral("Update failed\n") + separator);
            setRowStatus(row, QStringLiteral("Loading failed !"), QColor(Qt::red));
        }
    }
    progressOffset = 0;
    // The overall bar is set to its maximum whether or not every row succeeded.
    setOverallProgressNow(ui->progressBar->maximum());
}

void Slotload::migrateLoaderFloats(ovelto::QOvInterface* unit)
{
    bool isNumber = false;
    // The whole reply must parse as a number: "507" skips the migration, "412" runs it, and an
    // unparseable reply also runs it.
    const int version = unit->query(QStringLiteral("z:vl?"), false).toInt(&isNumber, 10);
    if (isNumber && version >= 507) return;

    const QString first = unit->query(QStringLiteral("z:float 5a?"), false);
    const QString second = unit->query(QStringLiteral("z:float 5e?"), false);
    // The answers become commands: a text that is no number would be sent as it is.
    for (const QString& answer : {first, second})
        if (!slotload::isDecimalNumber(answer))
            throw ovelto::ovCommExcept(-1,
                                       "Loader parameter is not a number : \"" + answer.toStdString() + "\"");

    unit->send(QStringLiteral("z:unlock 7316"), true);
    // The two values read above are written back to two other parameter numbers as command text,
    // which is why both are checked first.
    unit->send(QStringLiteral("z:float 64,") + first, true);
    unit->send(QStringLiteral("z:float 68,") + second, true);
    unit->send(QStringLiteral("bb11"), true);
    // Pause after the closing command before the caller sends anything more.
    wait(500);
}
