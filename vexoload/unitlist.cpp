/*
 * Builds and reads the four-column unit table. Connect queries each chooser address for its CPU
 * card and software version, and it lists only the units that answer both. For each listed unit it
 * stores the port and the full address in the data of the first cell's item. The row helpers later
 * recover the port and address from there, falling back to the chooser when the data is absent.
 * Choosing a program file marks each row waiting or incompatible, and the context menu shows the
 * unit actions and removes rows.
 */
#include "vexoload.h"

#include "plainmessage.h"

#include "ui_vexoload.h"
#include "unitrules.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QColor>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>

using vexoload::cleanCellText;

namespace {

const QStringList& headers()
{
    // The column order here is the one the update run indexes by: address 0, card 1, version 2,
    // status 3.
    static const QStringList labels{QStringLiteral("Address"), QStringLiteral("CPU Card"),
                                    QStringLiteral("Software Version"), QStringLiteral("Details / Status")};
    return labels;
}

} // namespace

void Vexoload::initUnitTable()
{
    QTableWidget* table = ui->tableWidget_vexolist;
    // clear() also drops the header labels, so they are set again below; setRowCount(0) removes
    // the rows themselves.
    table->clear();
    table->setRowCount(0);
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels(headers());
}

void Vexoload::fillUnitTable(const QString& address, const QString& cpuCard, const QString& version,
                             const QString& status)
{
    QTableWidget* table = ui->tableWidget_vexolist;
    // The row is appended last; Connect reads it back at rowCount() - 1 to attach the port and
    // address.
    int row = table->rowCount();
    table->insertRow(row);
    const QString texts[] = {address, cpuCard, version, status};
    for (int column = 0; column < 4; ++column) {
        // Every cell passes through cleanCellText: the answer ` "V 2.1"  ` is stored as "V 2.1".
        auto* item = new QTableWidgetItem(cleanCellText(texts[column]));
        item->setBackground(Qt::white);
        table->setItem(row, column, item);
    }
    table->setHorizontalHeaderLabels(headers());
}

void Vexoload::colourRow(int row, const QColor& colour)
{
    QTableWidget* table = ui->tableWidget_vexolist;
    // Cells that were never filled have no item and are skipped.
    for (int column = 0; column < table->columnCount(); ++column)
        if (QTableWidgetItem* item = table->item(row, column)) item->setBackground(colour);
}

QString Vexoload::rowPortName(int row) const
{
    QTableWidgetItem* item = ui->tableWidget_vexolist->item(row, 0);
    // Only rows listed by Connect carry PortNameRole; any other row takes the port the chooser
    // shows now.
    QVariant port = item ? item->data(PortNameRole) : QVariant();
    return port.isValid() ? port.toString() : ui->connection->port();
}

QString Vexoload::rowAddress(int row) const
{
    QTableWidgetItem* item = ui->tableWidget_vexolist->item(row, 0);
    if (!item) return QString();
    QVariant address = item->data(AddressRole);
    if (address.isValid()) return address.toString();
    // A row that Connect did not list: the cell completed from the chooser, as the cell shows it.
    if (ui->connection->port().contains(QLatin1String("TCP"), Qt::CaseInsensitive))
        return vexoload::completeTcpAddress(ui->connection->address(), item->text());
    return item->text();
}

void Vexoload::checkSoftwareCompatibility(const QString& programPath)
{
    // The compatibility test is a substring match. A "KX7181" cell contains "718", so it is
    // compatible with a ".hex" path. A row without a card item always counts as incompatible.
    const QStringList cards = vexoload::compatibleCards(programPath);
    QTableWidget* table = ui->tableWidget_vexolist;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* card = table->item(row, 1);
        bool compatible = card && vexoload::isCompatible(card->text(), cards);
        QString status = compatible ? QStringLiteral("Waiting ...") : QStringLiteral("Incompatible Software");
        if (QTableWidgetItem* item = table->item(row, 3))
            item->setText(status);
        else
            table->setItem(row, 3, new QTableWidgetItem(status));
        // The colour of an earlier outcome goes with its status.
        colourRow(row, Qt::white);
    }
}

void Vexoload::showVexoListMenu(const QPoint&)
{
    // The menu stays hidden while BusyControls has disabled it or while the table is empty.
    if (ui->tableWidget_vexolist->rowCount() > 0 && unitMenu->isEnabled()) unitMenu->exec(QCursor::pos());
}

void Vexoload::removeUnitFromVexoList()
{
    QTableWidget* table = ui->tableWidget_vexolist;
    // currentRow() is -1 when nothing is selected, and then nothing is removed.
    if (table->currentRow() >= 0) table->removeRow(table->currentRow());
}

void Vexoload::on_pushButton_connect_clicked()
{
    initUnitTable();
    QTableWidget* table = ui->tableWidget_vexolist;
    const QString port = ui->connection->port();
    const bool tcp = port.contains(QLatin1String("TCP"), Qt::CaseInsensitive);
    const QStringList addresses = ui->connection->addresses();
    // A list holding one empty entry is taken as no address entered, and the table stays empty.
    if (addresses.size() == 1 && addresses.first().isEmpty()) {
        vexoload::plainMessage(
            QMessageBox::Warning, this, QStringLiteral("Connection :"),
            QStringLiteral("No adresses specified,\nPlease specify them or try to search them"));
        return;
    }

    for (const QString& address : addresses) {
        try {
            // A fresh interface per address, destroyed at the end of each pass, so every unit gets
            // its own connection.
            ovelto::QOvInterface unit(port.toLatin1().constData(), address.toLatin1().constData(), nullptr);
            unit.connect(true);
            QString cpuCard = vexoload::cpuCardText(unit.query(QStringLiteral("syst:cpu ?"), false));
            QString version = unit.query(QStringLiteral("syst:vers ?"), false);
            // A unit that leaves either answer empty is skipped without any message.
            if (cpuCard.isEmpty() || version.isEmpty()) continue;
            fillUnitTable(tcp ? vexoload::lastAddressField(address) : address, cpuCard, version,
                          QStringLiteral("Waiting"));
            QTableWidgetItem* item = table->item(table->rowCount() - 1, 0);
            item->setData(PortNameRole, port);
            item->setData(AddressRole, address);
        } catch (const ovelto::ovConnectExcept& e) {
            vexoload::plainMessage(QMessageBox::Warning, this, QStringLiteral("Connection :"),
                                   QStringLiteral("Cannot connect Vexo on address ") + address +
                                       QStringLiteral(":\n") + QString::fromLocal8Bit(e.what()));
        } catch (const ovelto::ovScpiExcept& e) {
            // Line breaks are stripped so that the command and the answer each stay on one line of
            // the message.
            QString command = QString::fromLatin1(e.command.c_str()).remove(QLatin1Char('\n'));
            QString error = QString::fromLatin1(e.error.c_str()).remove(QLatin1Char('\n'));
            vexoload::plainMessage(QMessageBox::Critical, this, QStringLiteral("SCPI error :"),
                                   QStringLiteral("on command \"") + command +
                                       QStringLiteral("\"\nVexo answered \"") + error + QStringLiteral("\""));
        } catch (const ovelto::ovException& e) {
            vexoload::plainMessage(QMessageBox::Critical, this, QStringLiteral("Connection :"),
                                   QString::fromLocal8Bit(e.what()));
        } catch (...) {
            // Anything else costs this unit its row and nothing more.
        }
    }

    // unitsListed together with programFileChosen decides whether START is enabled.
    unitsListed = table->rowCount() > 0;
    if (unitsListed) table->resizeColumnsToContents();
    // fillUnitTable wrote "Waiting" into every row, so an already chosen program file re-marks the
    // rows incompatible where needed.
    if (programFileChosen) checkSoftwareCompatibility(ui->lineEdit_h86->text());
    updateStartButton();
}
