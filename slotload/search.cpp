// Module search: every chassis of the address list is asked which modules its slots hold; the
// modules of the model typed in are identified and listed in the module table.

#include "slotload.h"

#include "qlogger.h"
#include "slotloadtext.h"
#include "ui_slotload.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QTextCursor>

#include <memory>

namespace {

// Every line logged from this file goes under this module, which the window registers with a file
// in registerLog.
const QString logModule = QStringLiteral("Slotload");

// Indexed by the number the unit returns for "z?"; the range check in exploreUnit keeps the index
// within these seven entries.
const char* const cpuTypes[] = {"COP",         "8xx",         "Z8",         "STM32F101RB",
                                "STM32F101RC", "STM32F103RE", "STM32F405RG"};

// Turns a byte string from an exception field into text, removing every newline so that it stays
// on one log line.
QString text(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes.c_str()).remove(QLatin1Char('\n'));
}

QString message(const std::exception& failure)
{
    return QString::fromLocal8Bit(failure.what());
}

// The two fields of a "z:bb?" answer; a missing field reads ".".
QStringList twoFields(const QString& answer)
{
    // "12,34" gives ["12","34"], and "12" gives ["12","."]; an empty answer gives ["","."],
    // because split yields one empty field.
    QStringList fields = answer.split(QLatin1Char(','));
    while (fields.size() < 2)
        fields.append(QStringLiteral("."));
    return fields;
}

// An application version answer, hexadecimal, written in decimal (0 when it is not a number).
QString hexToDecimal(const QString& answer)
{
    bool ok = false;
    // "1A" gives "26"; an answer that is not hexadecimal, such as an empty one, gives "0".
    const int value = answer.toInt(&ok, 16);
    return QString::number(ok ? value : 0);
}

// Empties the unit's error queue after a refused query; its list is not needed. A unit that cannot
// even be drained is failing as a whole: that failure goes on to the caller.
void drainErrors(ovelto::QOvInterface* unit)
{
    unit->clearErrors(50);
}

} // namespace

// Checks the model field and the address list, then for each address in turn opens a connection,
// explores the unit and closes it again. A failure on one address is logged and shown, and the
// loop goes on to the next. The table is cleared before any unit is asked, so a search that finds
// nothing leaves it empty.
void Slotload::on_pushButton_search_clicked()
{
    const QString model = ui->lineEdit_moduleName->text();
    if (model.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Searching Modules"),
                             QStringLiteral("No module type specified !"), QMessageBox::Ok);
        ui->lineEdit_moduleName->setFocus();
        return;
    }
    clearModuleTable();

    QStringList addresses = ui->connection->addresses();
    // The connection widget gives a single empty entry when nothing was filled in; blank entries
    // inside a longer list are skipped one by one in the loop.
    if (addresses.size() == 1 && addresses.first().isEmpty()) {
        QMessageBox::warning(
            this, QStringLiteral("Connection :"),
            QStringLiteral("No adresses specified,\nPlease specify them or try to search them."));
        return;
    }

    bool found = false;
    for (QString& address : addresses) {
        if (address.isEmpty()) continue;
        // Spaces are removed before the address reaches the interface.
        address.remove(QLatin1Char(' '));
        std::unique_ptr<ovelto::QOvInterface> unit;
        try {
            // Set before connecting, so the boot control is shown for a USB address even when the
            // connection then fails.
            setUsbLink(address.contains(QLatin1String("USB"), Qt::CaseInsensitive));
            const QString port = ui->connection->port();
            unit = std::make_unique<ovelto::QOvInterface>(port, address);
            if (usbLink)
                QLogger::logInfo(logModule, QStringLiteral("Connect device USBTMC : ") + address);
            else
                QLogger::logInfo(logModule, QStringLiteral("Connect device : ") + port +
                                                QStringLiteral(" / ") + address);
            unit->connect(true);
            // Once any unit reports the model, found stays true, so the closing warning appears
            // only when none did.
            if (exploreUnit(unit.get())) found = true;
            // The connection is closed before the next address is opened; saving the stored file
            // kind again also resets the radio buttons and the USB state from the first address.
            unit.reset();
            saveFileKind(readFileKind());
        } catch (const ovelto::ovConnectExcept& e) {
            // Each handler releases the interface first, so the connection is closed before a
            // modal box blocks the loop.
            unit.reset();
            QLogger::logWarning(logModule, QStringLiteral("Connection failed : ") + message(e));
            QMessageBox::warning(this, QStringLiteral("Connection :"),
                                 QStringLiteral("Can't connect address ") + address);
        } catch (const ovelto::ovCommExcept& e) {
            unit.reset();
            QLogger::logWarning(logModule, QStringLiteral("Communication error : ") + message(e));
            QMessageBox::warning(this, QStringLiteral("Connection :"),
                                 QStringLiteral("Communication Error : \n") + message(e));
        } catch (const ovelto::ovException& e) {
            unit.reset();
            QLogger::logError(logModule, QStringLiteral("Error : ") + message(e));
            QMessageBox::warning(this, QStringLiteral("Connection :"),
                                 QStringLiteral("Communication Error : \n") + message(e));
        } catch (...) {
            unit.reset();
            QLogger::logFatal(logModule, QStringLiteral("Unknown error !!! (Slotload, button search)"));
            qDebug() << "unknown except from  Slotload::on_pushButton_search_clicked !!!!";
        }
    }

    if (found) {
        // Runs only when some unit reported the model.
        checkFileName();
    } else {
        QLogger::logWarning(logModule, QStringLiteral("No KX") + model + QStringLiteral(" found ..."));
        QMessageBox::warning(this, QStringLiteral("Searching Modules"),
                             QStringLiteral("Can not find any KX") + model + QStringLiteral(" module !"));
    }
    // Runs after every search, whether anything was found or not.
    updateButtons();
}

// Returns true when at least one row was added, or when a slot of the model was found but its type
// could not be read. It returns false when the model is absent, the field is not a number, or a
// failure stopped the slot loop before any row was added. A version that cannot be read shows as
// ".".
bool Slotload::exploreUnit(ovelto::QOvInterface* unit)
{
    const QString model = ui->lineEdit_moduleName->text();
    bool ok = false;
    // Text that is not a number and the number 0 both end as code 0, which is refused; "300" gives
    // 300, while "KX300" gives 0.
    int code = model.toInt(&ok, 10);
    if (!ok) code = 0;
    QLogger::logTrace(logModule, QStringLiteral("Looking for KX") + model);
    if (code == 0) {
        QLogger::logWarning(logModule, QStringLiteral("Module type error : Wrong identification code (") +
                                           model + QStringLiteral(")"));
        QMessageBox::critical(this, QStringLiteral("Module type error"),
                              QStringLiteral("Wrong identification code !"));
        return false;
    }

    // Code 300 marks every row of this search as Loader mode, and any other code as Application.
    const QString mode = code == 300 ? QStringLiteral("Loader") : QStringLiteral("Application");
    const QString port = ui->connection->port();
    const QString unitAddress = QString::fromLatin1(unit->address());
    QString address = unitAddress;
    if (port.contains(QLatin1String("TCP"), Qt::CaseInsensitive))
        address = address.mid(address.lastIndexOf(QLatin1Char('.')) + 1);

    // Each row starts with status "Waiting ..." and gets the port and full address on the row just
    // appended.
    auto addRow = [&](const QString& slot, const QString& type, const QString& vZ, const QString& vL,
                      const QString& vC) {
        addModuleRow(address, slot, type, mode, vZ, vL, vC, QStringLiteral("Waiting ..."));
        setRowUnit(rowCount() - 1, port, unitAddress);
    };

    // Code 719 has its own path: the unit itself is asked, slot 0 is used and the type is fixed.
    // This path lies outside the try below, so its exceptions reach the catch blocks of the search
    // handler.
    if (code == 719) {
        if (!unit->query(QStringLiteral("syst:cpu?"), false).contains(QLatin1String("719"))) return false;
        const QStringList fields = twoFields(unit->query(QStringLiteral("z:bb?"), false));
        addRow(QStringLiteral("0"), QStringLiteral("STM32F103RE"), fields[0], fields[1], QStringLiteral("."));
        return true;
    }

    const QString codeText = QString::number(code);
    bool added = false;
    try {
        const QString list = unit->query(QStringLiteral("i:l?"), false);
        // A quick substring test; it can also match a longer number, such as "3000" for code 300,
        // which the check on each entry rejects.
        if (!list.contains(codeText)) return false;
        QStringList entries = list.split(QLatin1Char(';'));
        // Keeps only the entries, separated by ";", that contain the code text; each is then read
        // as slot, code and further fields separated by commas.
        entries = entries.filter(codeText);
        QLogger::logTrace(logModule, QStringLiteral("found ") + entries.join(QStringLiteral(" / ")));

        for (const QString& entry : entries) {
            const QStringList fields = entry.split(QLatin1Char(','));
            if (fields.size() < 2) continue;
            bool isNumber = false;
            // The second field must parse as exactly the code. Testing isNumber after the
            // comparison still works, because toInt gives 0 on failure and code is never 0 here.
            if (fields[1].trimmed().toInt(&isNumber, 10) != code || !isNumber) continue;
            const QString slot = fields[0].trimmed();

            // Sent, with the true flag, before this slot's queries; getModuleStatus sends the same
            // command ahead of its queries.
            unit->send(QStringLiteral("i") + slot, true);

            QString type;
            try {
                const int index = slotload::leadingInt(unit->query(QStringLiteral("z?"), false));
                // Any value outside 0..6 becomes a communication exception, caught just below, so
                // cpuTypes is never read out of range.
                if (index < 0 || index > 6) {
                    const QString unknown =
                        QStringLiteral("Unknown Z type : \"z?\" return ") + QString::number(index);
                    QLogger::logError(logModule, unknown);
                    throw ovelto::ovCommExcept(-1, unknown.toStdString());
                }
                type = QLatin1String(cpuTypes[index]);
            } catch (const ovelto::ovException& e) {
                QLogger::logWarning(logModule, QStringLiteral("KX") + codeText +
                                                   QStringLiteral(" can't be updated with Slotload : ") +
                                                   message(e));
                // Straight into the pane: the search lets no events in while it runs.
                ui->textEdit_status->moveCursor(QTextCursor::End);
                ui->textEdit_status->insertPlainText(QStringLiteral("KX") + codeText +
                                                     QStringLiteral(" can't be updated with Slotload !\n"));
                drainErrors(unit);
                // Returning here ends the whole unit: later slots of the same model on this unit
                // are not listed, yet the search counts the unit as found.
                return true;
            }

            // Shown in decimal; an answer that is not hexadecimal shows as 0.
            const QString vZ = hexToDecimal(unit->query(QStringLiteral("bb 2a,2 ?"), false));

            QString vL = QStringLiteral(".");
            // Code 300 modules are not asked for this version and keep ".".
            if (code != 300) {
                try {
                    vL = unit->query(QStringLiteral("z:vl ?"), false);
                    QLogger::logTrace(logModule, QStringLiteral("\"z:vl ?\" returns ") + vL);
                } catch (const ovelto::ovScpiExcept& e) {
                    vL = QStringLiteral(".");
                    QLogger::logWarning(logModule,
                                        QStringLiteral("\"z:vl ?\" SCPI error : ") + text(e.error));
                } catch (const ovelto::ovException& e) {
                    vL = QStringLiteral(".");
                    QLogger::logWarning(logModule,
                                        QStringLiteral("\"z:vl ?\" throws exception : ") + message(e));
                }
            }

            QString vC = QStringLiteral(".");
            // Holds the query in progress, so a SCPI error in the log says whether "*idn ?" or
            // "z:vc ?" failed.
            QString command = QStringLiteral("*idn ?");
            try {
                const QString identity = unit->query(command, false);
                // The extra version is asked only of units whose identity contains one of these
                // two markers; all others keep ".".
                if (identity.contains(QLatin1String(" VC"), Qt::CaseInsensitive) ||
                    identity.contains(QLatin1String("DUDOZ"), Qt::CaseInsensitive)) {
                    command = QStringLiteral("z:vc ?");
                    vC = unit->query(command, false);
                    QLogger::logTrace(logModule, QStringLiteral("\"z:vc ?\" returns ") + vC);
                }
            } catch (const ovelto::ovScpiExcept& e) {
                vC = QStringLiteral(".");
                QLogger::logWarning(logModule, QStringLiteral("\"") + command +
                                                   QStringLiteral("\" SCPI error : ") + text(e.error));
                drainErrors(unit);
            } catch (const ovelto::ovException& e) {
                vC = QStringLiteral(".");
                QLogger::logError(logModule, QStringLiteral("\"z:vc ?\" error : ") + message(e));
                drainErrors(unit);
            }

            addRow(slot, type, vZ, vL, vC);
            added = true;
        }
    } catch (const ovelto::ovScpiExcept& e) {
        QLogger::logWarning(logModule, QStringLiteral("SCPI error : ") + text(e.command) +
                                           QStringLiteral("->") + text(e.error));
        QMessageBox::critical(this, QStringLiteral("Slotload Explorer"),
                              QStringLiteral("SCPI error :\nsent = ") + text(e.command) +
                                  QStringLiteral(", received = ") + text(e.error));
    } catch (const ovelto::ovException& e) {
        QLogger::logError(logModule, QStringLiteral("communication error : ") + message(e));
        QMessageBox::critical(this, QStringLiteral("Slotload Explorer"),
                              QStringLiteral("error : ") + message(e));
    } catch (...) {
        QLogger::logFatal(logModule, QStringLiteral("Unknown error ! (exploring unit)"));
        QMessageBox::critical(this, QStringLiteral("Slotload Explorer"), QStringLiteral("Fatal error !"));
    }
    return added;
}

// Updates an existing row's mode and versions from the unit and returns true on success. On
// failure, the reason is added to the row's current status with a colour: orange for a SCPI error,
// red for any other. It then returns false.
bool Slotload::getModuleStatus(ovelto::QOvInterface* unit, int slot, int row)
{
    try {
        // Slot 0 is read like the 719 path in exploreUnit, with no slot command and no change of
        // mode.
        if (slot == 0) {
            const QStringList fields = twoFields(unit->query(QStringLiteral("z:bb?"), false));
            setRowVZ(row, fields[0]);
            setRowVL(row, fields[1]);
            return true;
        }
        unit->send(QStringLiteral("i") + QString::number(slot), true);
        // Queued window events are handled here, before the slot's queries start.
        QCoreApplication::processEvents();
        const QString identity = unit->query(QStringLiteral("*idn ?"), false);
        // An identity starting with "300" sets Loader mode, which can differ from the mode set at
        // search time.
        setRowMode(row, identity.startsWith(QLatin1String("300")) ? QStringLiteral("Loader")
                                                                  : QStringLiteral("Application"));
        setRowVZ(row, hexToDecimal(unit->query(QStringLiteral("bb 2a,2 ?"), false)));
        setRowVL(row, unit->query(QStringLiteral("z:vl ?"), false));
        // Only rows that got this value during the search ask for it again; rows showing "." keep
        // it.
        if (rowVC(row) != QLatin1String(".")) setRowVC(row, unit->query(QStringLiteral("z:vc ?"), false));
        return true;
    } catch (const ovelto::ovScpiExcept& e) {
        QLogger::logWarning(logModule, QStringLiteral("Get module status SCPI error : ") + text(e.command) +
                                           QStringLiteral(" -> ") + text(e.error));
        setRowStatus(row,
                     rowStatus(row) + QStringLiteral("(SCPI error : ") + text(e.error) + QStringLiteral(")"),
                     QColor(255, 127, 0));
    } catch (const ovelto::ovException& e) {
        QLogger::logWarning(logModule,
                            QStringLiteral("Get module status communication error : ") + message(e));
        setRowStatus(row, rowStatus(row) + QStringLiteral(" Communication error : ") + message(e),
                     QColor(Qt::red));
    } catch (...) {
        QLogger::logFatal(logModule, QStringLiteral("Get module status Unknown error !!!"));
        setRowStatus(row, rowStatus(row) + QStringLiteral(" Unknown error !"), QColor(Qt::red));
    }
    return false;
}
