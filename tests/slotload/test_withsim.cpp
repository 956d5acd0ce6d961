// Run by scripts/with-sim beside slotload-sim, in the folder and with the settings the script
// prepares: a search lists the KX832 modules of the three simulated chassis, marks them against a
// chosen program file and logs to "log.txt".
#include "slotload.h"

#include "modalscript.h"
#include "program.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>

class TestSlotloadWithSim : public QObject {
    Q_OBJECT

private slots:
    void searchesMarksAndLogs()
    {
        Slotload window;
        auto* table = window.findChild<QTableWidget*>("tableWidget_modulesList");
        auto* model = window.findChild<QLineEdit*>("lineEdit_moduleName");
        auto* search = window.findChild<QPushButton*>("pushButton_search");
        auto* choose = window.findChild<QPushButton*>("pushButton_h86");
        auto* start = window.findChild<QPushButton*>("pushButton_start");
        QVERIFY(table && model && search && choose && start);

        // The demo folder keeps the mode of an earlier run: start in CPU mode.
        auto* cpu = window.findChild<QRadioButton*>("radioButton_cpu");
        QVERIFY(cpu);
        cpu->click();
        model->setText("832");
        {
            ModalScript none;
            search->click();
            MODAL_SCRIPT_DONE(none);
        }
        QStringList rows, chassis;
        for (int row = 0; row < table->rowCount(); ++row) {
            QStringList cells;
            // The Address cell is the last field of whichever addresses the chassis listen on.
            for (int column = 1; column < 8; ++column)
                cells << table->item(row, column)->text();
            rows << cells.join(" | ");
            chassis << table->item(row, 0)->text();
        }
        QCOMPARE(rows, QStringList({"2 | Z8 | Application | 502 | 3.2 | 12 | Waiting ...",
                                    "5 | STM32F103RE | Application | 502 | 3.2 | . | Waiting ...",
                                    "4 | Z8 | Application | 502 | 3.2 | 12 | Waiting ...",
                                    "6 | STM32F101RB | Application | 502 | 3.2 | 12 | Waiting ..."}));

        QCOMPARE(chassis.size(), 4);
        QCOMPARE(chassis[0], chassis[1]);
        QVERIFY(chassis[1] != chassis[2] && chassis[2] != chassis[3]);

        ModalScript files;
        files.fileDialog(QDir::currentPath() + "/KX832_core_21.mcs");
        choose->click();
        MODAL_SCRIPT_DONE(files);
        QCOMPARE(table->item(1, 7)->text(), QString("Incompatible, no FPGA"));
        QCOMPARE(table->item(0, 7)->text(), QString("Waiting ..."));
        QVERIFY(start->isEnabled());

        QFile log("log.txt");
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(text.contains("{Slotload} Connect device : TCP / "));
        QVERIFY(text.contains("{Slotload} found 2,832 / 5,832"));
    }
};

// Run in the folders and with the settings scripts/with-sim prepares, not in temporary ones.
int main(int argc, char** argv)
{
    return runQtTest<TestSlotloadWithSim>(argc, argv, ovelto::Program::Slotload, "Slotload");
}

#include "test_withsim.moc"
