// Run by scripts/with-sim beside vexoload-sim, in the folder and with the settings the script
// prepares: the window lists the simulated chassis, and saves and loads a configuration.
#include "vexoload.h"

#include "modalscript.h"
#include "onshow.h"
#include "program.h"
#include "testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

class TestVexoloadWithSim : public QObject {
    Q_OBJECT

private slots:
    // Connects to the simulated chassis, checks the three listed cards, then saves the first
    // unit's configuration to a file and loads it back, each step driven through its modal
    // dialogs.
    void listsSavesAndLoads()
    {
        Vexoload window;
        auto* table = window.findChild<QTableWidget*>("tableWidget_vexolist");
        auto* connect = window.findChild<QPushButton*>("pushButton_connect");
        QVERIFY(table && connect);
        {
            // No dialog steps are scripted here, because the connect is expected to finish without
            // one.
            ModalScript none;
            connect->click();
            MODAL_SCRIPT_DONE(none);
        }
        QCOMPARE(table->rowCount(), 3);
        QStringList cards;
        // Column 1 holds the CPU and column 2 the version. The expected texts carry only the
        // model, not the revision the simulator is given, so "KX7120 rev C" shows as KX7120.
        for (int row = 0; row < 3; ++row)
            cards << table->item(row, 1)->text() + " " + table->item(row, 2)->text();
        QCOMPARE(cards, QStringList({"KX7120 3.12", "KX7180 4.02", "KX7120 3.10"}));

        const QString path = QDir::currentPath() + "/configs/first.cgi";
        // The file is removed first, so the open and the end check below read the file this run
        // saved and not one left from an earlier run.
        QFile::remove(path);
        table->setCurrentCell(0, 0);
        QList<QAction*> actions = window.findChildren<QAction*>();
        // Finds an action by its menu text among all of the window's actions, and gives null when
        // no text matches.
        auto action = [&](const QString& text) {
            for (QAction* candidate : actions)
                if (candidate->text() == text) return candidate;
            return static_cast<QAction*>(nullptr);
        };
        {
            ModalScript script;
            // Steps in order: the file dialog is answered with the path, then the message box,
            // whose text is checked below.
            script.fileDialog(path).messageBox();
            action("Save configuration into file ...")->trigger();
            MODAL_SCRIPT_DONE(script);
            QCOMPARE(script.texts().last(), QString("Configuration successfully saved !"));
        }
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // A whole dump ends with the end line, so a file cut short fails here.
        QVERIFY(saved.readAll().endsWith(":SYST:SET:END\n"));

        ModalScript script;
        // Loading adds a progress dialog between the file choice and the closing message.
        script.fileDialog(path).progress().messageBox();
        action("Load configuration from file ...")->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.texts().last(), QString("Configuration successfully loaded !"));
    }

    // The file chooser starts among the sample programs; START loads the 718's into the 718
    // chassis, whose version Connect then shows raised.
    void startLoadsASampleProgram()
    {
        Vexoload window;
        auto* table = window.findChild<QTableWidget*>("tableWidget_vexolist");
        auto* start = window.findChild<QPushButton*>("pushButton_start");
        QVERIFY(table && start);
        {
            ModalScript none;
            window.findChild<QPushButton*>("pushButton_connect")->click();
            MODAL_SCRIPT_DONE(none);
        }
        const QString programs = QDir::currentPath() + "/programs";
        QCOMPARE(QDir(programs).entryList(QDir::Files),
                 QStringList({"vexo712-demo.h86", "vexo718-demo.hex"}));
        QString startFolder;
        // Records the folder the file dialog opens in, so the check below can confirm that it
        // starts among the sample programs.
        OnShow chooser("QFileDialog", [&](QWidget* dialog) {
            startFolder = static_cast<QFileDialog*>(dialog)->directory().path();
        });
        {
            ModalScript script;
            script.fileDialog(programs + "/vexo718-demo.hex");
            window.findChild<QPushButton*>("pushButton_h86")->click();
            MODAL_SCRIPT_DONE(script);
        }
        QCOMPARE(startFolder, programs);
        // Row 1 is the KX7180 unit. After the program choice, its status column waits for START.
        QCOMPARE(table->item(1, 3)->text(), QString("Waiting ..."));
        QVERIFY(start->isEnabled());
        {
            ModalScript script;
            script.progress().progress(); // the load and the configuration restore
            start->click();
            MODAL_SCRIPT_DONE(script);
        }
        QCOMPARE(table->item(1, 3)->text(), QString("Updated !"));
        // The simulator raises the last number of the version after a flash write, so 4.02 becomes
        // 4.03.
        QCOMPARE(table->item(1, 2)->text(), QString("4.03"));
        {
            ModalScript none;
            window.findChild<QPushButton*>("pushButton_connect")->click();
            MODAL_SCRIPT_DONE(none);
        }
        // A second connect reads the versions again: the loaded unit keeps 4.03, and the unloaded
        // one in row 0 keeps its 3.12.
        QCOMPARE(table->item(1, 2)->text(), QString("4.03"));
        QCOMPARE(table->item(0, 2)->text(), QString("3.12"));
    }
};

// Run in the folders and with the settings scripts/with-sim prepares, not in temporary ones.
int main(int argc, char** argv)
{
    return runQtTest<TestVexoloadWithSim>(argc, argv, ovelto::Program::Vexoload, "Vexoload");
}

#include "test_withsim.moc"
