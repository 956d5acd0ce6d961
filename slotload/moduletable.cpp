// The module table: its cells, the program file's kind, its check and the compatibility of each row
// with it, the row removal, and the list of chassis to power-cycle.

#include "slotload.h"

#include "flowsupport.h"
#include "qlogger.h"
#include "ui_slotload.h"

#include "qovinterface.h"

#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

namespace {

// Orange background for rows that cannot take the current file.
const QColor incompatibleColour(255, 127, 0, 255);
// Module name under which refused files are logged.
const QString logModule = QStringLiteral("Slotload");

} // namespace

// Rewrites all eight header labels. It is called after clearing and after each added row, because
// QTableWidget::clear() removes the header items too.
void Slotload::setupModuleTable()
{
    ui->tableWidget_modulesList->setHorizontalHeaderLabels(
        {QStringLiteral("Address"), QStringLiteral("Slot"), QStringLiteral("Type"), QStringLiteral("Mode"),
         QStringLiteral("vZ"), QStringLiteral("vL"), QStringLiteral("vC"), QStringLiteral("Status")});
}

void Slotload::clearModuleTable()
{
    // clear() drops the items and header labels but keeps the rows. setRowCount(0) then removes
    // the rows, and setupModuleTable puts the labels back.
    ui->tableWidget_modulesList->clear();
    ui->tableWidget_modulesList->setRowCount(0);
    setupModuleTable();
}

void Slotload::addModuleRow(const QString& address, const QString& slot, const QString& type,
                            const QString& mode, const QString& vZ, const QString& vL, const QString& vC,
                            const QString& status)
{
    QTableWidget* table = ui->tableWidget_modulesList;
    const int row = table->rowCount();
    table->insertRow(row);
    const QString texts[] = {address, slot, type, mode, vZ, vL, vC, status};
    // Eight cells, filled in the same order as the header labels that setupModuleTable sets.
    for (int column = 0; column < 8; ++column)
        table->setItem(row, column, new QTableWidgetItem(texts[column]));
    setupModuleTable();
}

int Slotload::rowCount() const
{
    return ui->tableWidget_modulesList->rowCount();
}

QString Slotload::cellText(int row, int column) const
{
    // Out-of-range rows and cells without an item read as an empty string, so callers need no
    // checks of their own.
    if (row < 0 || row >= rowCount()) return QString();
    QTableWidgetItem* item = ui->tableWidget_modulesList->item(row, column);
    return item ? item->text() : QString();
}

void Slotload::setCellText(int row, int column, const QString& text)
{
    if (row < 0 || row >= rowCount()) return;
    // A cell with no item is left alone, and no item is created.
    if (QTableWidgetItem* item = ui->tableWidget_modulesList->item(row, column)) item->setText(text);
}

// clang-format off
QString Slotload::rowAddress(int row) const { return cellText(row, AddressColumn); }
QString Slotload::rowSlot(int row) const { return cellText(row, SlotColumn); }
QString Slotload::rowType(int row) const { return cellText(row, TypeColumn); }
QString Slotload::rowMode(int row) const { return cellText(row, ModeColumn); }
QString Slotload::rowVZ(int row) const { return cellText(row, VZColumn); }
QString Slotload::rowVL(int row) const { return cellText(row, VLColumn); }
QString Slotload::rowVC(int row) const { return cellText(row, VCColumn); }
QString Slotload::rowStatus(int row) const { return cellText(row, StatusColumn); }
void Slotload::setRowAddress(int row, const QString& text) { setCellText(row, AddressColumn, text); }
void Slotload::setRowSlot(int row, const QString& text) { setCellText(row, SlotColumn, text); }
void Slotload::setRowType(int row, const QString& text) { setCellText(row, TypeColumn, text); }
void Slotload::setRowMode(int row, const QString& text) { setCellText(row, ModeColumn, text); }
void Slotload::setRowVZ(int row, const QString& text) { setCellText(row, VZColumn, text); }
void Slotload::setRowVL(int row, const QString& text) { setCellText(row, VLColumn, text); }
void Slotload::setRowVC(int row, const QString& text) { setCellText(row, VCColumn, text); }
// clang-format on

void Slotload::setRowStatus(int row, const QString& text, const QColor& colour)
{
    // Every cell of the row gets the colour, so the whole row shows the status.
    if (row < 0 || row >= rowCount()) return;
    setCellText(row, StatusColumn, text);
    for (int column = 0; column < 8; ++column)
        if (QTableWidgetItem* item = ui->tableWidget_modulesList->item(row, column))
            item->setBackground(colour);
}

// The unit's port and address are kept as data on the Address cell, under their own roles, beside
// the text the cell shows.
void Slotload::setRowUnit(int row, const QString& port, const QString& address)
{
    if (row < 0 || row >= rowCount()) return;
    if (QTableWidgetItem* item = ui->tableWidget_modulesList->item(row, AddressColumn)) {
        item->setData(UnitPortRole, port);
        item->setData(UnitAddressRole, address);
    }
}

QString Slotload::rowUnitPort(int row) const
{
    if (row < 0 || row >= rowCount()) return QString();
    QTableWidgetItem* item = ui->tableWidget_modulesList->item(row, AddressColumn);
    // Empty when setRowUnit was never called for this row.
    return item ? item->data(UnitPortRole).toString() : QString();
}

QString Slotload::rowUnitAddress(int row) const
{
    if (row < 0 || row >= rowCount()) return QString();
    QTableWidgetItem* item = ui->tableWidget_modulesList->item(row, AddressColumn);
    return item ? item->data(UnitAddressRole).toString() : QString();
}

QString Slotload::fileKind(const QString& path)
{
    // Only the file name's own suffix counts: a folder named "old.hex" says nothing about the file.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // For example, "prog.H86" gives "8xx" and "core.mcs" gives "FPGA". Any other suffix gives an
    // empty string.
    if (suffix == QLatin1String("h86")) return QStringLiteral("8xx");
    if (suffix == QLatin1String("hex")) return QStringLiteral("Z");
    if (suffix == QLatin1String("cor") || suffix == QLatin1String("mcs")) return QStringLiteral("FPGA");
    return QString();
}

// Every row is first reset to "Waiting ..." on white, and then the rows that cannot take the file
// are marked. The result is true only when a file is chosen and at least one row is still waiting;
// updateButtons uses it to enable Start.
bool Slotload::checkCompatibility()
{
    const QString path = ui->lineEdit_h86->text();
    const QString kind = fileKind(path);
    const int rows = rowCount();
    for (int row = 0; row < rows; ++row)
        setRowStatus(row, QStringLiteral("Waiting ..."), QColor(Qt::white));

    if (ui->radioButton_FPGA->isChecked()) {
        // With no file chosen, no row is marked because of the file, but the result is still
        // false.
        const bool compatible = path.isEmpty() || kind.contains(QLatin1String("FPGA"), Qt::CaseInsensitive);
        for (int row = 0; row < rows; ++row) {
            // A vC of "." is refused whatever the file is.
            if (rowVC(row) == QLatin1String("."))
                setRowStatus(row, QStringLiteral("Incompatible, no FPGA"), incompatibleColour);
            else if (!compatible)
                setRowStatus(row, QStringLiteral("Incompatible FPGA program file"), incompatibleColour);
        }
    } else {
        for (int row = 0; row < rows; ++row) {
            const QString type = rowType(row);
            // A row fits when its type contains the file kind, ignoring case. Types containing
            // "STM" also take the "Z" kind of .hex files.
            const bool compatible = path.isEmpty() || type.contains(kind, Qt::CaseInsensitive) ||
                                    (type.contains(QLatin1String("STM"), Qt::CaseInsensitive) &&
                                     kind.contains(QLatin1String("Z"), Qt::CaseInsensitive));
            if (!compatible)
                setRowStatus(row, QStringLiteral("Incompatible CPU program file"), incompatibleColour);
        }
    }

    if (path.isEmpty()) return false;
    for (int row = 0; row < rows; ++row)
        if (rowStatus(row).contains(QLatin1String("waiting"), Qt::CaseInsensitive)) return true;
    return false;
}

void Slotload::updateButtons()
{
    ui->pushButton_start->setEnabled(checkCompatibility());
    // Boot to loader needs only a row in the table, not a file.
    ui->bootToLoader->setEnabled(rowCount() > 0);
}

void Slotload::checkFileName()
{
    const QString path = ui->lineEdit_h86->text();
    const QString model = ui->lineEdit_moduleName->text();
    // Nothing is asked when either field is empty or when the path already holds the model name,
    // ignoring case.
    if (path.isEmpty() || model.isEmpty() || path.contains(model, Qt::CaseInsensitive)) return;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("Intel Hex File"),
        QStringLiteral("File name doesn't contains module name!\nAre you sure you want to load this file?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Any answer other than Yes clears the file path, and No is the default button.
    if (answer != QMessageBox::Yes) ui->lineEdit_h86->clear();
}

bool Slotload::refusesProgramFile(QFile* file)
{
    // Opens a file that exists and is still closed. A missing or null file reaches hexFileFault
    // unreadable and is refused as "cannot be read".
    if (file && file->exists() && !file->isOpen()) file->open(QIODevice::ReadOnly);
    const std::optional<QString> fault = slotload::hexFileFault(file);
    if (!fault) return false;
    QLogger::logWarning(logModule, QStringLiteral("Intel Hex file error : ") + *fault);
    // The status text starts with hexFileError, followed by the line-numbered fault.
    emit statusChanged(slotload::hexFileError + *fault + QStringLiteral("\n\n"));
    return true;
}

void Slotload::catchVexosToRestart(const QString& address)
{
    // Addresses are appended as they arrive, so the same address can appear more than once.
    unitsToRestart.append(address);
}

void Slotload::showModulesListMenu(const QPoint&)
{
    // No menu opens without a selection. Otherwise it opens at the cursor, and only choosing the
    // remove action does anything.
    if (ui->tableWidget_modulesList->selectedItems().isEmpty()) return;
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("Remove module"));
    if (menu.exec(QCursor::pos()) == remove) removeModule();
}

void Slotload::removeModule()
{
    // The selection lists rows in the order they were selected: remove from the highest index down,
    // so that each removal leaves the indexes still to come in place.
    QList<int> rows;
    for (const QModelIndex& index : ui->tableWidget_modulesList->selectionModel()->selectedRows(0))
        rows.append(index.row());
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // unique drops repeats, which sit next to each other after the sort, so no row index is
    // removed twice.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows)
        ui->tableWidget_modulesList->removeRow(row);
}

int Slotload::readSystemVersion(ovelto::QOvInterface* unit)
{
    const QString answer = unit->query(QStringLiteral("syst:vers ?"), false);
    const int first = answer.indexOf(QLatin1Char(' '));
    if (first < 0) return 0;
    const int second = answer.indexOf(QLatin1Char(' '), first + 1);
    // Without a second space, the rest of the answer is taken. The leading space is trimmed before
    // the conversion.
    QString number = second < 0 ? answer.mid(first) : answer.mid(first, second - first);
    number.remove(QLatin1Char('.'));
    bool ok = false;
    const int version = number.trimmed().toInt(&ok, 10);
    return ok ? version : 0;
}
