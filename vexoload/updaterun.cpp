// The update run behind START: every waiting unit in turn, its configuration saved, its CPU
// software loaded and its configuration restored.
#include "vexoload.h"

#include "ui_vexoload.h"
#include "unitrules.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QTableWidget>

#include <memory>

namespace {

// Closes each unit's report in the status pane.
const QString separator = QStringLiteral("\n---------------------------------------------------------\n\n");
// Always followed by the path of the saved configuration file.
const QString restoreWarning = QStringLiteral("WARNING : Configuration hasn't been restored ! You must do it "
                                              "manually...\nConfiguration file path is :\n");

// The same column order as the unit table headers.
enum Column { AddressColumn = 0, CpuCardColumn = 1, VersionColumn = 2, StatusColumn = 3 };

} // namespace

void Vexoload::on_pushButton_start_clicked()
{
    QTableWidget* table = ui->tableWidget_vexolist;
    // With an empty table nothing happens and START keeps its state.
    if (table->rowCount() == 0) return;
    // A file that cannot be loaded is found before any unit is touched.
    if (!programFileUsable(ui->lineEdit_h86->text())) {
        emit statusChanged(QStringLiteral("Software file error ...\n\n"));
        return;
    }

    // START stays disabled after the run; Connect, the program-file choice, the unit menu and the
    // connection chooser come back when it ends, so the table cannot change under the run.
    ui->pushButton_start->setEnabled(false);
    BusyControls busy(*this, BusyWork::Update);

    // One QFile serves every row. updateRow opens it when closed and closes it after each load.
    auto programFile = std::make_unique<QFile>(ui->lineEdit_h86->text());
    // countFileLines may leave the file open, and it leaves the position at the start.
    const int lineCount = countFileLines(programFile.get());
    // The maximum counts every row, including rows that will be skipped, and progressOffset
    // advances by lineCount for each of them. For example, 3 rows of a 500-line file give 1500,
    // and the second row's progress starts at 500.
    emit maxProgress(table->rowCount() * lineCount);
    emit maxSoftProgress(lineCount);

    for (int row = 0; row < table->rowCount(); ++row)
        updateRow(row, programFile.get(), lineCount);

    // The offset goes back to zero for the next run, and the bar is filled whatever became of each
    // row.
    progressOffset = 0;
    setOverallProgressNow(ui->progressBar->maximum());
}

bool Vexoload::programFileUsable(const QString& path)
{
    bool waiting = false;
    bool lineByLine = false;
    QTableWidget* table = ui->tableWidget_vexolist;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* status = table->item(row, StatusColumn);
        if (!status || !status->text().contains(QLatin1String("waiting"), Qt::CaseInsensitive)) continue;
        waiting = true;
        const QTableWidgetItem* card = table->item(row, CpuCardColumn);
        const QString cpuCard = card ? card->text() : QString();
        // Rows with a 712 or 718 card also need every line of the file to fit the read limit.
        lineByLine = lineByLine || cpuCard.contains(QLatin1String("712"), Qt::CaseInsensitive) ||
                     cpuCard.contains(QLatin1String("718"), Qt::CaseInsensitive);
    }
    // Nothing will be loaded: the run only ends its progress.
    if (!waiting) return true;

    QFile file(path);
    // A file that does not open or holds no lines is refused.
    if (!file.open(QIODevice::ReadOnly) || countFileLines(&file) <= 0) return false;
    return !lineByLine || (file.isOpen() && linesFitReadLimit(&file));
}

void Vexoload::updateRow(int row, QFile* programFile, int lineCount)
{
    QTableWidget* table = ui->tableWidget_vexolist;
    auto cell = [table, row](int column) {
        QTableWidgetItem* item = table->item(row, column);
        return item ? item->text() : QString();
    };
    auto setCell = [table, row](int column, const QString& text) {
        if (QTableWidgetItem* item = table->item(row, column))
            item->setText(text);
        else
            table->setItem(row, column, new QTableWidgetItem(text));
    };

    // Rows marked incompatible, updated or failed are passed over, yet their share of the progress
    // is still counted below.
    if (!cell(StatusColumn).contains(QLatin1String("waiting"), Qt::CaseInsensitive)) return;
    const bool preserve = ui->actionPreserve_VEXO_configuration->isChecked();
    // The unit as Connect found it, whatever the connection chooser shows now.
    const QString port = rowPortName(row);
    const QString address = rowAddress(row);

    // The interface is released at the end of the try block or by endByException, so each unit's
    // connection is closed before the next row.
    std::unique_ptr<ovelto::QOvInterface> unit;
    ConfigSave save;
    bool restored = false;
    // Shared by the three catch clauses: the message, any restore warning, the separator, the
    // row's status and colour, then the interface released.
    auto endByException = [&](const QString& status, const QString& details, const QColor& colour) {
        emit statusChanged(status);
        // The configuration saved before the failure is all that is left of it: say where it is.
        if (save.saved() && !restored) emit statusChanged(restoreWarning + save.path);
        emit statusChanged(separator);
        setCell(StatusColumn, details);
        colourRow(row, colour);
        unit.reset();
    };

    try {
        emit statusChanged(QStringLiteral("Updating Vexo : ") + address + QStringLiteral("\n\n"));
        // Created inside the try block, so a failed connection lands in the orange clause.
        unit = std::make_unique<ovelto::QOvInterface>(port, address, nullptr);
        unit->connect(true);
        setCell(StatusColumn, QStringLiteral("Updating ..."));
        colourRow(row, Qt::green);

        const QString cpuCard = cell(CpuCardColumn);
        const bool is719 = cpuCard.contains(QLatin1String("719"), Qt::CaseInsensitive);
        bool failed = false;
        bool saveFailed = false;
        bool restoreFailed = false;
        // 719 cards never go through the save step.
        if (preserve && !is719) {
            setCell(StatusColumn, QStringLiteral("Saving configuration ..."));
            emit statusChanged(QStringLiteral("Saving configuration ...\n"));
            // Lets the table and the status pane repaint before the configuration read holds the
            // loop.
            QCoreApplication::processEvents();
            save = readUnitConfiguration(unit.get());
            // An aborted save does not stop the load; only communication and file errors do.
            switch (save.outcome) {
            case ConfigSave::CommunicationFailed:
                emit statusChanged(QStringLiteral(
                    "Cannot save configuration : communication failed !\nOperation aborted...\n\n"));
                saveFailed = true;
                break;
            case ConfigSave::FileError:
                emit statusChanged(QStringLiteral("Cannot save configuration !\nOperation aborted...\n\n"));
                saveFailed = true;
                break;
            case ConfigSave::Aborted:
                emit statusChanged(QStringLiteral("Aborted, configuration will not be restored !\n\n"));
                break;
            case ConfigSave::Saved:
                emit statusChanged(QStringLiteral("configuration saved !\n\n"));
                break;
            }
            failed = saveFailed;
        }
        QCoreApplication::processEvents();

        if (!saveFailed) {
            // The file was closed at the end of the previous row, so it is reopened here.
            if (!programFile->isOpen()) programFile->open(QIODevice::ReadOnly);
            setCell(StatusColumn, QStringLiteral("Updating ..."));
            // SSH is used only on a TCP port with the SSH option checked.
            const bool overSsh = port.contains(QLatin1String("TCP"), Qt::CaseInsensitive) &&
                                 ui->actionUse_SSH_when_available->isChecked();
            bool loaded = false;
            // The first number the card text contains decides the loader. A card containing none
            // of these numbers leaves loaded false, so the row fails and the unit is reset.
            if (cpuCard.contains(QLatin1String("712"), Qt::CaseInsensitive))
                loaded = loadSoftware712(unit.get(), programFile);
            else if (cpuCard.contains(QLatin1String("718"), Qt::CaseInsensitive))
                loaded = loadSoftware718(unit.get(), programFile);
            else if (is719 && overSsh &&
                     ui->lineEdit_h86->text().contains(QLatin1String("modbus"), Qt::CaseInsensitive))
                loaded = load719softwareSSHModbus(unit.get(), programFile);
            else if (is719 && overSsh)
                loaded = load719softwareSSH(unit.get(), programFile);
            else if (is719)
                loaded = loadSoftware719(unit.get(), programFile);
            else if (cpuCard.contains(QLatin1String("720"), Qt::CaseInsensitive))
                loaded = loadSoftware720(unit.get(), programFile);

            if (!loaded) {
                failed = true;
                auto reset = [&] {
                    emit statusChanged(QStringLiteral("Resetting unit ...\n"));
                    if (resetUnit(unit.get()))
                        emit statusChanged(QStringLiteral("Unit reset !\n\n"));
                    else
                        emit statusChanged(
                            QStringLiteral("Vexo reset failed. Try turn it off and turn it on.\n\n"));
                };
                // After a failed load, 712, 718 and unknown cards are reset. A 720 card never is.
                // A 719 card is reset here only when preserving and its security state no longer
                // reads "Protect state".
                if (!cpuCard.contains(QLatin1String("720"), Qt::CaseInsensitive) && !is719) {
                    reset();
                } else if (is719 && preserve) {
                    // A load that failed after the card took its access code leaves it unlocked; the
                    // reset relocks it. (Without the preserve choice the 719 reset below follows.)
                    const QString state = unit->query(QStringLiteral("syst:sec:state ?"), false);
                    if (!state.contains(QLatin1String("Protect state"), Qt::CaseInsensitive)) {
                        emit statusChanged(
                            QStringLiteral("The card was left unlocked by the failed load.\n"));
                        reset();
                    }
                }
            }
            programFile->close();

            // The version is read again whether the load succeeded or not, so the table shows what
            // the unit now runs.
            setCell(VersionColumn,
                    vexoload::cleanCellText(unit->query(QStringLiteral("syst:vers ?"), false)));

            if (save.saved()) {
                setCell(StatusColumn, QStringLiteral("Restoring configuration ..."));
                emit statusChanged(QStringLiteral("Restoring configuration ...\n"));
                QCoreApplication::processEvents();
                // Waits 11000 ms with events processed before the configuration is written back.
                wait(11000);
                if (restoreConfiguration(unit.get(), save.path, false)) {
                    restored = true;
                    emit statusChanged(QStringLiteral("Configuration restored !\n\n"));
                } else {
                    restoreFailed = true;
                    emit statusChanged(QStringLiteral("Restoring configuration failed !\n\n"));
                }
                QCoreApplication::processEvents();
            }

            // Without the preserve choice, a 719 card is reset after every load, and the outcome
            // of this reset is not checked.
            if (is719 && !preserve) {
                setCell(StatusColumn, QStringLiteral("Resetting unit ..."));
                emit statusChanged(QStringLiteral("Resetting unit ...\n"));
                QCoreApplication::processEvents();
                resetUnit(unit.get());
                emit statusChanged(QStringLiteral("Unit reset\n\n"));
                QCoreApplication::processEvents();
            }
        }

        emit statusChanged(QStringLiteral("End\n"));
        if (failed) {
            setCell(StatusColumn, QStringLiteral("Update failed ..."));
            colourRow(row, Qt::red);
        } else {
            setCell(StatusColumn, QStringLiteral("Updated !"));
            colourRow(row, Qt::cyan);
        }
        // The file is removed only after a successful restore with "Don't save" checked. Otherwise
        // it stays.
        if (restoreFailed) {
            // The file is all that is left of the configuration: it stays whatever the options say.
            emit statusChanged(restoreWarning + save.path);
        } else if (restored && ui->actionDon_t_save->isChecked()) {
            QFile::remove(save.path);
        }
        emit statusChanged(separator);
        QCoreApplication::processEvents();
        unit.reset();
    } catch (const ovelto::ovConnectExcept&) {
        endByException(QStringLiteral("Connection failed, update aborted.\n"),
                       QStringLiteral("Connection failed."), QColor(255, 127, 0, 255));
        QCoreApplication::processEvents();
    } catch (const std::exception& e) {
        endByException(QStringLiteral("Update failed : ") + QString::fromLocal8Bit(e.what()) +
                           QStringLiteral("\n"),
                       QStringLiteral("Update failed."), Qt::red);
    } catch (...) {
        endByException(QStringLiteral("Update failed\n"), QStringLiteral("Update failed."), Qt::red);
    }
    // Advanced for every row, skipped or failed, so the next row's progress starts after this
    // row's share.
    progressOffset += lineCount;
}
