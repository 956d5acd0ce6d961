// START: the chosen file is programmed into every waiting module of the table, one after the other,
// and the chassis that must be power-cycled are listed at the end.

#include "slotload.h"

#include "flowsupport.h"
#include "qlogger.h"
#include "ui_slotload.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>

#include <memory>

namespace {

// Every log entry written from this file carries this source name.
const QString logModule = QStringLiteral("Slotload");
// Closes each row's report in the status pane, so the pane shows one block per module.
const QString separator = QStringLiteral("\n---------------------------------------------------------\n\n");

} // namespace

void Slotload::on_pushButton_start_clicked()
{
    // The loader button's state is kept before both buttons are disabled, so that a refused file
    // can give it back as it was. On an empty table, or when the file cannot be opened, both
    // buttons stay disabled.
    const bool bootEnabled = ui->bootToLoader->isEnabled();
    ui->pushButton_start->setEnabled(false);
    ui->bootToLoader->setEnabled(false);
    if (rowCount() == 0) return;
    slotload::BusyControls busy(this,
                                {ui->pushButton_search, ui->lineEdit_moduleName, ui->radioButton_cpu,
                                 ui->radioButton_FPGA, ui->pushButton_h86, ui->connection},
                                ui->tableWidget_modulesList);

    QFile file(ui->lineEdit_h86->text());
    // The path is read from the field when START is pressed. A file that cannot be opened is
    // reported in the log and the status pane, and no row is touched.
    if (!file.open(QIODevice::ReadOnly)) {
        const QString text = QStringLiteral("Can not open file ") + file.fileName() + QStringLiteral(" : ") +
                             file.errorString();
        QLogger::logWarning(logModule, text);
        emit statusChanged(text + QStringLiteral("\nOperation aborted.\n\n"));
        return;
    }
    // A file the modules must not get is refused once, before any row or unit is touched: the table
    // and the bar stay as they are, and START can be pressed again.
    if (refusesProgramFile(&file)) {
        ui->pushButton_start->setEnabled(true);
        ui->bootToLoader->setEnabled(bootEnabled);
        return;
    }

    const int lines = countLines(file);
    // Each row has its own block of `lines` positions on the overall bar. With 3 rows and 1000
    // lines the maximum is 3000, and the second row's positions start at offset 1000.
    emit maxProgress(rowCount() * lines);
    emit maxSoftProgress(lines);
    progressOffset = 0;
    unitsToRestart.clear();
    // What the run works on is fixed at its start.
    const bool fpga = ui->radioButton_FPGA->isChecked();
    const QString moduleName = ui->lineEdit_moduleName->text();

    bool programmed = true;
    // The increment also runs after `continue`, so a skipped row still moves the offset and keeps
    // each row in its own block. The loop stops after the first load that returns false. A caught
    // exception leaves `programmed` unchanged, so the loop goes on with the next row.
    for (int row = 0; row < rowCount() && programmed; ++row, progressOffset += lines) {
        // Only rows whose status contains "waiting", in any case, are loaded.
        if (!rowStatus(row).contains(QLatin1String("waiting"), Qt::CaseInsensitive)) continue;
        const QString address = rowUnitAddressOrChosen(row);
        const int slot = rowSlot(row).toInt();
        emit statusChanged(QStringLiteral("Start loading on Module KX") + moduleName +
                           QStringLiteral(".\n\n"));

        // The unit belongs to one row and is destroyed at the end of each pass, after any handler
        // has run.
        std::unique_ptr<ovelto::QOvInterface> unit;
        try {
            QString port = rowUnitPortOrChosen(row);
            // Every "USB" in the port name is removed, matching case exactly, before the unit is
            // built.
            port.remove(QStringLiteral("USB"), Qt::CaseSensitive);
            QLogger::logTrace(logModule,
                              QStringLiteral("Connect unit : ") + port + QStringLiteral("/") + address);
            unit = std::make_unique<ovelto::QOvInterface>(port, address);
            unit->connect(true);
            unit->clearErrors(50);
            unit->send(QStringLiteral("syst:verb 0"), true);
            QLogger::logTrace(logModule, QStringLiteral("Device connected, errors cleared, starts loading"));
            setRowStatus(row, QStringLiteral("Loading ..."), QColor(Qt::green));

            programmed = fpga ? loadFpgaFile(unit.get(), slot, &file) : loadCpuFile(unit.get(), slot, &file);
            if (programmed) {
                QLogger::logTrace(logModule, QStringLiteral("Loading done !"));
                setRowStatus(row, QStringLiteral("Updated"), QColor(Qt::cyan));
                // Modules whose model name contains "300" are not asked for their status after an
                // update.
                if (!moduleName.contains(QLatin1String("300"), Qt::CaseInsensitive))
                    getModuleStatus(unit.get(), slot, row);
            } else {
                QLogger::logError(logModule, QStringLiteral("Loading failed !"));
                setRowStatus(row, QStringLiteral("Loading failed !"), QColor(Qt::red));
                // On a failed load, the version cell of the part that was loaded (VC for FPGA, VL
                // for CPU) shows ".".
                if (fpga)
                    setRowVC(row, QStringLiteral("."));
                else
                    setRowVL(row, QStringLiteral("."));
            }
            emit statusChanged(separator);
        } catch (const ovelto::ovConnectExcept& e) {
            QLogger::logWarning(logModule, QStringLiteral("Device connection failed : ") +
                                               QString::fromLocal8Bit(e.what()));
            emit statusChanged(QStringLiteral("Connection failed !\n") + separator);
            setRowStatus(row, QStringLiteral("Connection failed !"), QColor(255, 127, 0));
            // Lets the row's new status be painted before the next row starts.
            QCoreApplication::processEvents();
        } catch (const std::exception& e) {
            QLogger::logError(logModule,
                              QStringLiteral("Loading error : ") + QString::fromLocal8Bit(e.what()));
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
    // The bar is set to its end even when rows were skipped or the loop stopped early.
    setOverallProgressNow(ui->progressBar->maximum());

    if (!unitsToRestart.isEmpty()) {
        // A chassis reported several times during the run is listed once.
        unitsToRestart.removeDuplicates();
        QString text = QStringLiteral("Some modules are in bad state !\nYou must shut down and turn on the "
                                      "following units :\n");
        for (const QString& address : unitsToRestart)
            text += QStringLiteral(" - ") + address + QStringLiteral("\n");
        QMessageBox::warning(this, QStringLiteral("Slotload"), text, QMessageBox::Ok);
    }
    file.close();
}
