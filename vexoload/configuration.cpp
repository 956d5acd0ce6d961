/*
 * Moves a unit's settings between the unit and .cgi text files. readSettingsDump collects the
 * settings lines, and two methods write them through writeLines: saveConfigIntoFile writes to a
 * file the user picks, and readUnitConfiguration writes to a file that createConfigFile names from
 * the port and address. restoreConfiguration reads a file back and sends its lines to the unit one
 * by one behind a progress dialog, and loadConfigFromFile runs it for the selected table row.
 * defaultPath is shared state: each file dialog opens there, and each chosen file moves it to that
 * file's folder. save719ConfigInSdCard starts a save to the unit's SD card and polls it until it
 * is done.
 */
#include "vexoload.h"

#include "plainmessage.h"

#include "ui_vexoload.h"
#include "unitrules.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <memory>

namespace {

// Writes the lines, each with a line feed, and reports whether every byte reached the file.
bool writeLines(QFile& file, const QStringList& lines)
{
    // Any short write counts as a failure, so a full disk or a closed device stops the loop at the
    // first line it cuts.
    for (const QString& line : lines) {
        QByteArray bytes = line.toLatin1();
        bytes.append('\n');
        if (file.write(bytes) != bytes.size()) return false;
    }
    // Flushing before close lets a buffered write error show up as a failure. The error state
    // checked after close then covers what close itself wrote.
    if (!file.flush()) return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}

// The folder part of a chosen file path (the whole path when it holds no "/").
QString folderOf(const QString& path)
{
    // For example, "/home/u/a.cgi" has its last "/" at index 7, so left(7) gives "/home/u".
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

} // namespace

QStringList Vexoload::readSettingsDump(ovelto::QOvInterface* unit, bool processEvents)
{
    QStringList lines;
    // The first line comes from a different query than the ones after it. Empty answers are
    // dropped, but they do not end the loop.
    QString answer = unit->query(QStringLiteral("syst:set ?"), false);
    if (!answer.isEmpty()) lines << answer;
    int queries = 0;
    // The answer that holds "END" is kept as the last line. maxSettingsLines caps the follow-up
    // queries, so a unit that never sends "END" leads to ovCommExcept instead of an endless loop.
    while (!answer.contains(QLatin1String("END"))) {
        if (++queries > maxSettingsLines)
            throw ovelto::ovCommExcept(-1, "The unit did not end its settings list");
        answer = unit->query(QStringLiteral("syst:set:next ?"), false);
        if (!answer.isEmpty()) lines << answer;
        // readUnitConfiguration passes true so the GUI stays live. saveConfigIntoFile passes false
        // and shows a wait cursor instead.
        if (processEvents) QCoreApplication::processEvents();
    }
    return lines;
}

void Vexoload::saveConfigIntoFile()
{
    const int row = ui->tableWidget_vexolist->currentRow();
    // With no row selected, currentRow is -1 and nothing is saved.
    if (row < 0) return;
    QString fileName =
        QFileDialog::getSaveFileName(dialogParent, QStringLiteral("Configuration text file :"), defaultPath,
                                     QStringLiteral("Vexo configuration files (*.cgi)"));
    if (fileName.isEmpty()) return;
    // The next dialog opens in this folder even if the save fails later.
    defaultPath = folderOf(fileName);

    const QString port = rowPortName(row);
    const QString address = rowAddress(row);
    const QString title = QStringLiteral("Unit ") + address + QStringLiteral(" : ");

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QStringList lines;
    try {
        // The interface lives only inside the try. Failures to connect and failures while reading
        // both reach the catches, and each catch restores the cursor before it reports.
        ovelto::QOvInterface unit(port, address, nullptr);
        unit.connect(true);
        lines = readSettingsDump(&unit, false);
    } catch (const std::exception& e) {
        QGuiApplication::restoreOverrideCursor();
        vexoload::plainMessage(QMessageBox::Information, dialogParent, title,
                               QStringLiteral("Saving configuration failed :\n") +
                                   QString::fromLocal8Bit(e.what()));
        return;
    } catch (...) {
        QGuiApplication::restoreOverrideCursor();
        vexoload::plainMessage(QMessageBox::Information, dialogParent, title,
                               QStringLiteral("Saving configuration failed !"));
        return;
    }

    // The file is opened only after the whole dump has been read, so a failed read leaves an
    // existing file as it was.
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QGuiApplication::restoreOverrideCursor();
        vexoload::plainMessage(QMessageBox::Information, dialogParent, title,
                               QStringLiteral("Cannot open file !"));
        return;
    }
    bool written = writeLines(file, lines);
    QGuiApplication::restoreOverrideCursor();
    if (!written) {
        // The reason is read before remove, because remove can change the file's error state. The
        // cut file is deleted so it cannot pass for a saved configuration.
        QString reason = file.errorString();
        file.remove();
        vexoload::plainMessage(QMessageBox::Information, dialogParent, title,
                               QStringLiteral("Saving configuration failed :\n") + reason);
        return;
    }
    vexoload::plainMessage(QMessageBox::Information, dialogParent, title,
                           QStringLiteral("Configuration successfully saved !"));
}

ConfigSave Vexoload::readUnitConfiguration(ovelto::QOvInterface* unit)
{
    const QString port = QString::fromLatin1(unit->portName());
    const QString address = QString::fromLatin1(unit->address());
    QStringList lines;
    try {
        // Any failure while reading, including the line cap, becomes CommunicationFailed, and no
        // file is created.
        lines = readSettingsDump(unit, true);
    } catch (...) {
        return {ConfigSave::CommunicationFailed, QString()};
    }
    return createConfigFile(lines, vexoload::configBaseName(port, address));
}

ConfigSave Vexoload::createConfigFile(const QStringList& lines, const QString& baseName)
{
    // A missing save folder is created first. If that fails, the open below fails and the retry
    // dialog comes up.
    if (!defaultPath.isEmpty() && !QDir(defaultPath).exists()) QDir().mkpath(defaultPath);
    const QString fileName = baseName + QStringLiteral(".cgi");
    QString path = defaultPath + QLatin1Char('/') + fileName;

    // Each pass builds a new QFile from the current path. Only success, a write failure or Abort
    // leaves the loop.
    for (;;) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            if (!writeLines(file, lines)) {
                // A file that lost lines must not pass for a saved configuration.
                file.remove();
                return {ConfigSave::FileError, QString()};
            }
            // The caller gets the absolute path of the written file.
            return {ConfigSave::Saved, QFileInfo(path).absoluteFilePath()};
        }

        QMessageBox box(QMessageBox::Warning, QStringLiteral("File error !"),
                        QStringLiteral("Cannot create file :<br><i>") + path.toHtmlEscaped() +
                            QStringLiteral("</i><br>to save Vexo configuration !<br><br>") +
                            file.errorString().toHtmlEscaped(),
                        QMessageBox::NoButton, dialogParent);
        box.setTextFormat(Qt::RichText);
        // Standard buttons with the roles the choice needs: Retry and the path change accept, Abort rejects.
        QPushButton* retry = box.addButton(QMessageBox::Retry);
        QPushButton* changePath = box.addButton(QMessageBox::Ignore);
        changePath->setText(QStringLiteral("Change default save path"));
        QPushButton* abort = box.addButton(QMessageBox::Abort);
        retry->setText(QStringLiteral("Retry"));
        abort->setText(QStringLiteral("Abort"));
        box.setEscapeButton(abort);
        box.exec();
        // Retry tries the same path again, for example after the user frees the folder.
        if (box.clickedButton() == retry) continue;
        if (box.clickedButton() == changePath) {
            // The path is rebuilt from whatever defaultPath holds after the folder choice, keeping
            // the same file name. If the choice leaves defaultPath unchanged, the same path is
            // tried again.
            on_actionDefault_path_triggered();
            path = defaultPath + QLatin1Char('/') + fileName;
            continue;
        }
        // Abort, Escape (mapped to Abort) and closing the box all end here.
        return {ConfigSave::Aborted, QString()};
    }
}

bool Vexoload::restoreConfiguration(ovelto::QOvInterface* unit, const QString& filePath, bool reset)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return false;

    std::unique_ptr<QProgressDialog> dialog;
    try {
        const QStringList lines = vexoload::splitConfigLines(file.readAll());
        file.close();

        // An empty cancel text gives the dialog no cancel button. The range runs from 0 to the
        // number of lines.
        dialog = std::make_unique<QProgressDialog>(QStringLiteral("Configuration"), QString(), 0,
                                                   int(lines.size()), dialogParent);
        dialog->show();
        QCoreApplication::processEvents();

        if (reset) {
            dialog->setLabelText(QStringLiteral("Resetting Vexo !"));
            QCoreApplication::processEvents();
            // The reset happens after the dialog is shown and before any line is sent.
            resetUnit(unit);
        }

        dialog->setLabelText(QStringLiteral("Loading ..."));
        int k = 0;
        for (const QString& line : lines) {
            try {
                // The value shown is the index of the line just sent, so the bar reaches count − 1
                // and the dialog is then closed.
                unit->send(line, true);
                wait(5);
                dialog->setValue(k);
                ++k;
            } catch (const ovelto::ovScpiExcept& e) {
                QString command = QString::fromLatin1(e.command.c_str());
                QString error = QString::fromLatin1(e.error.c_str());
                command.remove(QLatin1Char('"')).remove(QLatin1Char('\n'));
                error.remove(QLatin1Char('"')).remove(QLatin1Char('\n'));
                QMessageBox::StandardButton answer = vexoload::plainMessage(
                    QMessageBox::Warning, this, QStringLiteral("SCPI error while loading configuration !"),
                    QStringLiteral("On command : \"") + command + QStringLiteral("\"\nVEXO answered : \"") +
                        error + QStringLiteral("\"\n\nContinue anyway ?"),
                    QMessageBox::Yes | QMessageBox::Abort);
                if (answer != QMessageBox::Yes) {
                    dialog->close();
                    return false;
                }
            }
        }
        dialog->close();
        return true;
    } catch (const std::exception& e) {
        if (dialog) dialog->close();
        vexoload::plainMessage(QMessageBox::Critical, this, QStringLiteral("Loading Configuration Failed !"),
                               QStringLiteral("Error occured while loading configuration :\n") +
                                   QString::fromLocal8Bit(e.what()));
    } catch (...) {
        if (dialog) dialog->close();
        vexoload::plainMessage(QMessageBox::Critical, this, QStringLiteral("Loading Configuration Failed !"),
                               QStringLiteral("Unknown Error !"));
    }
    return false;
}

void Vexoload::loadConfigFromFile()
{
    const int row = ui->tableWidget_vexolist->currentRow();
    if (row < 0) return;
    QString path =
        QFileDialog::getOpenFileName(dialogParent, QStringLiteral("Load configuration file :"), defaultPath,
                                     QStringLiteral("Vexo configuration files (*.cgi)"));
    if (path.isEmpty()) return;
    defaultPath = folderOf(path);

    {
        // This block only checks that the file can be read and then closes it again.
        // restoreConfiguration opens it once more.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            vexoload::plainMessage(
                QMessageBox::Warning, dialogParent, QStringLiteral("Load configuration file :"),
                QStringLiteral("Cannot read file :\n") + path + QStringLiteral("\n\n") + file.errorString());
            return;
        }
    }

    const QString port = rowPortName(row);
    const QString address = rowAddress(row);
    const QString title = QStringLiteral("Unit ") + address + QStringLiteral(" : ");

    // busy is held until the function returns, on every path.
    BusyControls busy(*this, BusyWork::ConfigurationLoad);
    try {
        ovelto::QOvInterface unit(port, address, nullptr);
        try {
            unit.connect(true);
        } catch (...) {
            vexoload::plainMessage(QMessageBox::Information, dialogParent, title,
                                   QStringLiteral("Connection error !"));
            return;
        }
        bool loaded = restoreConfiguration(&unit, path, true);
        // A false result, including an abort after an SCPI error, is reported as "Connection error
        // !".
        vexoload::plainMessage(QMessageBox::Information, dialogParent, title,
                               loaded ? QStringLiteral("Configuration successfully loaded !")
                                      : QStringLiteral("Connection error !"));
    } catch (...) {
        // The restore reports its own failures; nothing else is shown here.
    }
}

void Vexoload::save719ConfigInSdCard(ovelto::QOvInterface* unit)
{
    try {
        // The unit is polled once a second until it reports 100 or more. An answer that is not a
        // number reads as 0 and keeps the polling going. maxSdCardPolls bounds the wait, and every
        // error is only logged, so the caller is never told of a failure.
        unit->send(QStringLiteral("syst:sdb"), true);
        int progress = unit->query(QStringLiteral("syst:sdb:stat?"), false).toInt();
        int polls = 0;
        while (progress <= 99) {
            qDebug().noquote() << "Vexoload::save719ConfigInSdCard, progress = " << progress;
            if (++polls > maxSdCardPolls)
                throw ovelto::ovCommExcept(-1, "The unit did not complete its SD card save");
            wait(1000);
            progress = unit->query(QStringLiteral("syst:sdb:stat?"), false).toInt();
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Vexoload::save719ConfigInSdCard error : " << e.what();
    }
}
