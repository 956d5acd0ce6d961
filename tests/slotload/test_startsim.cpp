// Run by scripts/with-sim beside slotload-sim, in the folder and with the settings the script
// prepares: START programs the KX832 modules of the simulated chassis, first their CPU from the demo
// folder's Intel-HEX file, then their FPGA core.
#include "slotload.h"

#include "modalscript.h"
#include "program.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

class TestSlotloadStartWithSim : public QObject {
    Q_OBJECT

private:
    // Reads the text of one column over every row; each row must already have an item in that
    // column, since the item is used without a check.
    static QStringList column(QTableWidget* table, int column)
    {
        QStringList cells;
        for (int row = 0; row < table->rowCount(); ++row)
            cells << table->item(row, column)->text();
        return cells;
    }

private slots:
    void programsTheSimulatedModules()
    {
        Slotload window;
        // Widgets are found by their object names; a renamed widget gives null, which the combined
        // check below reports before any click is made.
        auto* table = window.findChild<QTableWidget*>("tableWidget_modulesList");
        auto* model = window.findChild<QLineEdit*>("lineEdit_moduleName");
        auto* search = window.findChild<QPushButton*>("pushButton_search");
        auto* choose = window.findChild<QPushButton*>("pushButton_h86");
        auto* start = window.findChild<QPushButton*>("pushButton_start");
        auto* cpu = window.findChild<QRadioButton*>("radioButton_cpu");
        auto* fpga = window.findChild<QRadioButton*>("radioButton_FPGA");
        QVERIFY(table && model && search && choose && start && cpu && fpga);

        // The CPU radio button is clicked before the first search, so this first half works with
        // the Intel-HEX image rather than a core file.
        cpu->click();
        model->setText("832");
        {
            // Nothing is queued in this script: the search is expected to open no dialog.
            ModalScript none;
            search->click();
            MODAL_SCRIPT_DONE(none);
        }
        // Model "832" matches four modules in the chassis that the script prepares.
        QCOMPARE(table->rowCount(), 4);
        {
            ModalScript files;
            // The file dialog is answered with the hex file from the current folder, which the
            // script prepares.
            files.fileDialog(QDir::currentPath() + "/KX832_v502.hex");
            choose->click();
            MODAL_SCRIPT_DONE(files);
        }
        QVERIFY(start->isEnabled());
        {
            ModalScript run;
            // Four progress dialogs are queued, one for each of the four rows.
            run.progress().progress().progress().progress();
            start->click();
            MODAL_SCRIPT_DONE(run);
        }
        // Column 7 holds each row's status, and all four rows read "Updated" after the CPU run.
        QCOMPARE(column(table, 7), QStringList({"Updated", "Updated", "Updated", "Updated"}));

        fpga->click();
        {
            ModalScript none;
            search->click();
            MODAL_SCRIPT_DONE(none);
        }
        {
            ModalScript files;
            files.fileDialog(QDir::currentPath() + "/832v021.cor");
            choose->click();
            MODAL_SCRIPT_DONE(files);
        }
        // Choosing the core file already sets the statuses: the second module is marked as having
        // no FPGA, so only three progress dialogs are queued below.
        QCOMPARE(column(table, 7),
                 QStringList({"Waiting ...", "Incompatible, no FPGA", "Waiting ...", "Waiting ..."}));
        {
            ModalScript run;
            run.progress().progress().progress();
            start->click();
            MODAL_SCRIPT_DONE(run);
        }
        QCOMPARE(column(table, 7), QStringList({"Updated", "Incompatible, no FPGA", "Updated", "Updated"}));
        // Column 6 shows 021, the number in the core file's name, on the programmed rows and "."
        // on the module without an FPGA.
        QCOMPARE(column(table, 6), QStringList({"021", ".", "021", "021"}));
    }
};

// Run in the folders and with the settings scripts/with-sim prepares, not in temporary ones.
int main(int argc, char** argv)
{
    return runQtTest<TestSlotloadStartWithSim>(argc, argv, ovelto::Program::Slotload, "Slotload");
}

#include "test_startsim.moc"
