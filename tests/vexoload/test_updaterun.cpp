// The update run behind START against simulated chassis over loopback TCP and a serial line.
#include "loadtest.h"

#include "exceptions.h"
#include "modalscript.h"
#include "qovinterface.h"
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Each unit's report ends with this separator, as the status checks below expect.
const QString separator = "\n---------------------------------------------------------\n\n";
// The configuration file's path is appended to this warning whenever a saved configuration could
// not be restored.
const QString warning = "WARNING : Configuration hasn't been restored ! You must do it "
                        "manually...\nConfiguration file path is :\n";

// Settings that differ from the card's factory ones, so that a restore shows.
std::vector<std::string> customSettings()
{
    // Entries 2 and 3 differ from the factory list. After a flash, a card that was restored reads
    // back this list, while one that was not restored reads back the defaults.
    std::vector<std::string> settings = vexosim::CpuCard::defaultSettings();
    settings[2] = ":TRIG:SOUR INT";
    settings[3] = ":TRIG:DEL 1.5";
    return settings;
}

void prepare(LoadChassis& chassis)
{
    // The card starts with the custom settings, and the loader puts back the factory ones after
    // flashing. So the custom list afterwards can only come from a restore.
    chassis.card.setSettings(customSettings());
    chassis.loader.setSettingsAfterFlash(vexosim::CpuCard::defaultSettings());
}

QColor rowColour(TestWindow& window, int row)
{
    // The row colour is read from the background of column 0.
    return window.table()->item(row, 0)->background().color();
}

} // namespace

class TestVexoloadUpdateRun : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        folders = std::make_unique<VexoloadFolders>();
        qputenv("OVELTO_WAIT_SCALE", "20");
    }
    void cleanup()
    {
        // serialUnit points OVELTO_COM_DIR at a temporary folder. Removing it here keeps later
        // tests from looking there.
        qunsetenv("OVELTO_COM_DIR");
        folders.reset();
    }

    // A 712, a 718 and a 719 (line by line) chassis, with and without the configuration kept, with
    // and without the files removed after the restore.
    void threeUnits_data()
    {
        // Each row gets three consecutive addresses starting at firstAddress: 230–232, 233–235 and
        // 236–238.
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<bool>("removeFiles");
        QTest::addColumn<int>("firstAddress");
        QTest::newRow("preserve, keep files") << true << false << 230;
        QTest::newRow("preserve, remove files") << true << true << 233;
        QTest::newRow("no preserve") << false << false << 236;
    }
    void threeUnits()
    {
        QFETCH(bool, preserve);
        QFETCH(bool, removeFiles);
        QFETCH(int, firstAddress);
        const QString base = "127.0.8.";
        const QString a712 = base + QString::number(firstAddress),
                      a718 = base + QString::number(firstAddress + 1),
                      a719 = base + QString::number(firstAddress + 2);
        // Each address of its own: three tests of the table may run while another test listens.
        folders->seedTcpUnits(
            a712, QString("%1;%2;%3").arg(firstAddress).arg(firstAddress + 1).arg(firstAddress + 2));
        // The three chassis are a 712, a 718 and a 719. Each starts with custom settings, and its
        // loader resets to factory settings on flash.
        LoadChassis c712(a712.toStdString(), "KX712"), c718(a718.toStdString(), "KX7180"),
            c719(a719.toStdString(), "KX719");
        for (LoadChassis* chassis : {&c712, &c718, &c719})
            prepare(*chassis);
        const QByteArray image = programs::image(3000, 42);
        const QList<QByteArray> lines = programs::hexLines(image);
        const QString path = folders->home() + "/program.hex";
        const QByteArray fileBytes = programs::hexFile(lines);
        QVERIFY(TestFolders::writeAll(path, fileBytes));
        // lineCount is the number of records in the file. It sets the progress expected for the
        // two units loaded record by record.
        const int lineCount = int(lines.size());

        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.ui->actionPreserve_VEXO_configuration->setChecked(preserve);
        // With SSH off, the 719 is loaded over the same connection. It receives the whole file as
        // a binary image, as the flash comparison below shows.
        window.ui->actionUse_SSH_when_available->setChecked(false); // the 719 line by line
        // "Don't save" makes the run remove the configuration files after a restore. The other
        // action keeps them in defaultPath.
        if (removeFiles)
            window.on_actionDon_t_save_triggered();
        else
            window.on_actionSave_automatically_in_default_path_triggered();
        window.on_pushButton_connect_clicked();
        QCOMPARE(window.table()->rowCount(), 3);
        window.ui->lineEdit_h86->setText(path);
        // START is enabled by hand, and the slot is then called directly.
        window.ui->pushButton_start->setEnabled(true);

        Reports reports(window);
        ModalScript script;
        // With the configuration kept, the 712 and 718 each show a load and a restore window, and
        // the 719 only a load window. Without it, there is one load window per unit.
        if (preserve)
            script.progress().progress().progress().progress().progress(); // load, restore, load, restore,
                                                                           // load
        else
            script.progress().progress().progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);

        for (int row = 0; row < 3; ++row) {
            QCOMPARE(window.cell(row, 3), QString("Updated !"));
            QCOMPARE(rowColour(window, row), QColor(Qt::cyan));
            QCOMPARE(window.cell(row, 2), QString("9.9"));
        }
        QCOMPARE(c712.flashed(), image);
        QCOMPARE(c718.flashed(), image);
        // The 712 and 718 receive the decoded image, while the 719 receives the file's bytes as
        // written.
        QCOMPARE(c719.flashed(), fileBytes); // the 719 takes the file as a binary image

        // The configuration file is named after the port and the address. For the first row of the
        // first data set that is configs/TCP_127.0.8.230.cgi.
        const QString file712 = window.defaultPath + "/TCP_" + a712 + ".cgi";
        const QString file718 = window.defaultPath + "/TCP_" + a718 + ".cgi";
        if (preserve) {
            QCOMPARE(c712.card.settings(), customSettings());
            QCOMPARE(c718.card.settings(), customSettings());
            // The file remains only when files are not removed after the restore.
            QCOMPARE(QFile::exists(file712), !removeFiles);
            QCOMPARE(QFile::exists(file718), !removeFiles);
            // A 719 is neither saved, reset nor restored when the configuration is kept.
            QVERIFY(!c719.received("syst:set ?"));
            QVERIFY(!c719.received("*rst"));
            // The first three statuses are the 712's opening: which unit, then the save.
            const QStringList first = reports.statuses.mid(0, 3);
            QCOMPARE(first, (QStringList{"Updating Vexo : " + a712 + "\n\n", "Saving configuration ...\n",
                                         "configuration saved !\n\n"}));
            // indexOf returns the first "End\n", which is the 712's. So this checks that unit's
            // report from the successful update through the restore to its separator.
            const int end = int(reports.statuses.indexOf("End\n"));
            QCOMPARE(reports.statuses.mid(end - 3, 5),
                     (QStringList{"Update successful !\n\n", "Restoring configuration ...\n",
                                  "Configuration restored !\n\n", "End\n", separator}));
        } else {
            QCOMPARE(c712.card.settings(), vexosim::CpuCard::defaultSettings());
            QVERIFY(!QFile::exists(file712));
            QVERIFY(!c712.received("syst:set ?"));
            QVERIFY(!c712.received("*rst"));
            // The 719 is reset after its load.
            QVERIFY(c719.received("*rst"));
            // Without a kept configuration, the last report is the 719's. It ends with the reset
            // after the load.
            QCOMPARE(reports.statuses.mid(reports.statuses.size() - 5),
                     (QStringList{"Update successful !\n\n", "Resetting unit ...\n", "Unit reset\n\n",
                                  "End\n", separator}));
        }

        // Progress: three times the file's lines; each unit counts from where the last one ended.
        QCOMPARE(reports.maxProgress, QList<int>{3 * lineCount});
        QCOMPARE(reports.maxSoftProgress, QList<int>{lineCount});
        // Each unit's values run from its start offset through its whole count, so a shared
        // boundary appears twice. With lineCount 10, the first two units give 0..10 and 10..20.
        // The 719 then counts its loader records from 20.
        QList<int> expected;
        for (int unit = 0; unit < 2; ++unit)
            for (int i = 0; i <= lineCount; ++i)
                expected << unit * lineCount + i;
        // The 719's share is its own record count, not the file's line count, because it takes the
        // file as a binary image.
        const int imageLines = int(c719.loader.records().size());
        for (int i = 0; i <= imageLines; ++i)
            expected << 2 * lineCount + i;
        QCOMPARE(reports.progress, expected);
        // After the run the bar stays full, and the offset is back at 0 for a next run.
        QCOMPARE(window.ui->progressBar->value(), window.ui->progressBar->maximum());
        QCOMPARE(window.progressOffset, 0);
        QVERIFY(!window.ui->pushButton_start->isEnabled());
        QVERIFY(window.ui->pushButton_connect->isEnabled());
    }

    // While the run works, nothing else can start an exchange or change the table.
    void controlsDisabledWhileRunning()
    {
        folders->seedTcpUnits("127.0.8.239", "239");
        LoadChassis chassis("127.0.8.239", "KX7180");
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines("abc"))));
        TestWindow window;
        window.ui->actionPreserve_VEXO_configuration->setChecked(false);
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        window.ui->pushButton_start->setEnabled(true);
        QStringList enabledDuringLoad;
        // This handler runs when the load's progress dialog shows. It records every control that
        // is still enabled at that moment.
        OnShow watch("QProgressDialog", [&](QWidget*) {
            for (QWidget* widget : {static_cast<QWidget*>(window.ui->pushButton_connect),
                                    static_cast<QWidget*>(window.ui->pushButton_h86),
                                    static_cast<QWidget*>(window.ui->pushButton_start),
                                    static_cast<QWidget*>(window.ui->connection)})
                if (widget->isEnabled()) enabledDuringLoad << widget->objectName();
            if (window.unitMenu->isEnabled()) enabledDuringLoad << "unit menu";
        });
        ModalScript script;
        script.progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        // A count of one proves the check ran exactly once, during the single load.
        QCOMPARE(watch.count, 1);
        QCOMPARE(enabledDuringLoad, QStringList());
        // After the run, everything except START is enabled again.
        QVERIFY(window.ui->pushButton_connect->isEnabled());
        QVERIFY(window.ui->pushButton_h86->isEnabled());
        QVERIFY(window.ui->connection->isEnabled());
        QVERIFY(window.unitMenu->isEnabled());
        QVERIFY(!window.ui->pushButton_start->isEnabled());
    }

    // A communication failure while saving ends the unit before its load; the next unit goes on.
    void saveFailure()
    {
        // Both units are seeded and both chassis are created before connecting. That way the first
        // one fails only during the save.
        folders->seedTcpUnits("127.0.8.240", "240;241");
        LoadChassis silent("127.0.8.240", "KX7180"), next("127.0.8.241", "KX7180");
        const QString path = folders->home() + "/program.hex";
        const QByteArray image = programs::image(100, 1);
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines(image))));
        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.on_pushButton_connect_clicked();
        // The settings list stops answering after its first line.
        silence(*silent.unit, "syst:set:next");
        window.ui->lineEdit_h86->setText(path);
        Reports reports(window);
        ModalScript script;
        script.progress().progress(); // the second unit's load and restore
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        // The failed save closes the unit's report with End and the separator, without any load.
        QCOMPARE(reports.statuses.mid(0, 5),
                 (QStringList{"Updating Vexo : 127.0.8.240\n\n", "Saving configuration ...\n",
                              "Cannot save configuration : communication failed !\nOperation aborted...\n\n",
                              "End\n", separator}));
        QCOMPARE(window.cell(0, 3), QString("Update failed ..."));
        QCOMPARE(rowColour(window, 0), QColor(Qt::red));
        // This load command never reaches the unit whose save failed.
        QVERIFY(!silent.received("syst:sec:code 5823"));
        // The second unit is still loaded and flashed with the same image.
        QCOMPARE(window.cell(1, 3), QString("Updated !"));
        QCOMPARE(next.flashed(), image);
    }

    // "Abort" in the save's file error box: no configuration to restore, the load still runs.
    void saveAbortedInTheFileErrorBox()
    {
        folders->seedTcpUnits("127.0.8.242", "242");
        LoadChassis chassis("127.0.8.242", "KX712");
        const QString path = folders->home() + "/program.h86";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines("abc"))));
        // A plain file named "blocked" prevents the folders under it from being created. So the
        // configuration cannot be written to defaultPath.
        QVERIFY(TestFolders::writeAll(folders->home() + "/blocked", "a file, not a folder"));
        TestWindow window;
        window.defaultPath = folders->home() + "/blocked/configs";
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        Reports reports(window);
        ModalScript script;
        // Abort answers the file error box. One progress window follows, for the load only, since
        // there is nothing to restore.
        script.messageBox(QMessageBox::Abort).progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().first(), QString("File error !"));
        QVERIFY(reports.statuses.contains("Aborted, configuration will not be restored !\n\n"));
        QVERIFY(!reports.statuses.contains("Restoring configuration ...\n"));
        // Nothing was saved, so the report does not end with the restore warning.
        QVERIFY(!reports.last().contains("WARNING"));
        QCOMPARE(window.cell(0, 3), QString("Updated !"));
        QCOMPARE(chassis.flashed(), QByteArray("abc"));
    }

    // A refused configuration line stops the restore: the row stays "Updated !", the warning names
    // the file, and the file stays even with "Remove configuration file after restore".
    void restoreFailure()
    {
        folders->seedTcpUnits("127.0.8.243", "243");
        LoadChassis chassis("127.0.8.243", "KX7180");
        prepare(chassis);
        // The refused line is one of the two custom entries, so the restore fails partway through
        // the list.
        chassis.card.refuse(":TRIG:DEL");
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines("abc"))));
        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        // "Don't save" is chosen, yet the checks below expect the file to stay, because the
        // restore did not finish.
        window.on_actionDon_t_save_triggered();
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        Reports reports(window);
        ModalScript script;
        // The script covers the load, the restore's window and the SCPI error box, which is
        // answered with Abort.
        script.progress().progress().messageBox(QMessageBox::Abort);
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("SCPI error while loading configuration !"));
        const QString file = window.defaultPath + "/TCP_127.0.8.243.cgi";
        // The failed restore is reported, then End, the warning with the file's path, and the
        // separator.
        QCOMPARE(reports.statuses.mid(reports.statuses.size() - 4),
                 (QStringList{"Restoring configuration failed !\n\n", "End\n", warning + file, separator}));
        QCOMPARE(window.cell(0, 3), QString("Updated !"));
        // The load itself succeeded, so the row keeps the updated status and the cyan colour.
        QCOMPARE(rowColour(window, 0), QColor(Qt::cyan));
        QVERIFY(QFile::exists(file));
    }

    // An exception after a successful save still says where the configuration is and keeps it.
    void exceptionAfterTheSave()
    {
        folders->seedTcpUnits("127.0.8.244", "244");
        LoadChassis chassis("127.0.8.244", "KX7180");
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines("abc"))));
        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.on_actionDon_t_save_triggered();
        window.on_pushButton_connect_clicked();
        // The version query after the load goes unanswered.
        silence(*chassis.unit, "SYSTem:VERSion");
        window.ui->lineEdit_h86->setText(path);
        Reports reports(window);
        ModalScript script;
        script.progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        const QString file = window.defaultPath + "/TCP_127.0.8.244.cgi";
        // The size is checked first so that reading the third-last status below stays in range.
        QCOMPARE(reports.statuses.size() >= 3, true);
        QVERIFY(reports.statuses.at(reports.statuses.size() - 3).startsWith("Update failed : "));
        // The report ends with the warning and the separator but no End. The row's "Update
        // failed." differs from the "Update failed ..." of a failed load.
        QCOMPARE(reports.statuses.mid(reports.statuses.size() - 2), (QStringList{warning + file, separator}));
        QCOMPARE(window.cell(0, 3), QString("Update failed."));
        QCOMPARE(rowColour(window, 0), QColor(Qt::red));
        QVERIFY(QFile::exists(file));
        QVERIFY(!reports.statuses.contains("End\n"));
    }

    // A unit that does not answer: orange, and the next row is updated with the progress moved on.
    void connectionFailure()
    {
        folders->seedTcpUnits("127.0.8.245", "245;246");
        // The chassis is held by a pointer so it can be destroyed after Connect. Its address then
        // has nobody listening when START runs.
        auto gone = std::make_unique<LoadChassis>("127.0.8.245", "KX7180");
        LoadChassis next("127.0.8.246", "KX7180");
        const QList<QByteArray> lines = programs::hexLines(programs::image(64, 2));
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(lines)));
        TestWindow window;
        window.ui->actionPreserve_VEXO_configuration->setChecked(false);
        window.on_pushButton_connect_clicked();
        gone.reset();
        window.ui->lineEdit_h86->setText(path);
        Reports reports(window);
        ModalScript script;
        // Only the second unit shows a load window, since the configuration is not kept.
        script.progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses.mid(0, 3),
                 (QStringList{"Updating Vexo : 127.0.8.245\n\n", "Connection failed, update aborted.\n",
                              separator}));
        QCOMPARE(window.cell(0, 3), QString("Connection failed."));
        // Orange, written as RGB, marks a unit that could not be reached.
        QCOMPARE(rowColour(window, 0), QColor(255, 127, 0, 255));
        QCOMPARE(window.cell(1, 3), QString("Updated !"));
        // The first progress value already equals lineCount. The unreachable unit's share is
        // skipped, so the next unit starts from there.
        QCOMPARE(reports.progress.first(), int(lines.size()));
    }

    // A failed 712 or 718 load is followed by a reset, the version query and the restore; a failed
    // 720 load and an unknown card are handled as the table of cards says.
    void failedLoads()
    {
        folders->seedTcpUnits("127.0.8.247", "247;248;249");
        LoadChassis unlocked("127.0.8.247", "KX712"), busy720("127.0.8.248", "KX720"),
            unknown("127.0.8.249", "KX9000");
        prepare(unlocked);
        // The 712's loader is put in a state the load does not accept, which the run reports as
        // "Bad state ...".
        unlocked.loader.setState(vexosim::CpuLoader::State::Unlocked);
        // The 720 answers its load request with a busy reply. The checks below expect "Busy"
        // reported and no reset.
        busy720.loader.setUpdateLoadAnswer("0,Busy");
        const QString path = folders->home() + "/program.h86";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines("abc"))));
        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        Reports reports(window);
        ModalScript script;
        // 712: load, restore; 720: load, restore; unknown card: restore.
        script.progress().progress().progress().progress().progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(window.cell(row, 3), QString("Update failed ..."));
            QCOMPARE(rowColour(window, row), QColor(Qt::red));
        }
        // Only the 712 reports a reset with "Unit reset !" right after "Bad state ...". The
        // unknown card's reset is checked through the received commands.
        const int reset712 = int(reports.statuses.indexOf("Resetting unit ...\n"));
        QVERIFY(reset712 > 0);
        QCOMPARE(reports.statuses.at(reset712 - 1), QString("Bad state ...\n\n"));
        QCOMPARE(reports.statuses.at(reset712 + 1), QString("Unit reset !\n\n"));
        QCOMPARE(unlocked.card.settings(), customSettings());
        QVERIFY(unlocked.received("*rst"));
        QVERIFY(!busy720.received("*rst"));
        QVERIFY(reports.statuses.contains("Busy\n\n"));
        QVERIFY(unknown.received("*rst"));
        // All three units are restored although none was loaded.
        QCOMPARE(reports.statuses.count("Configuration restored !\n\n"), 3);
    }

    // Abort in a load's dialog fails that unit only: it is reset and restored, and the run goes on.
    void abortedLoad()
    {
        folders->seedTcpUnits("127.0.8.251", "251;252");
        LoadChassis aborted("127.0.8.251", "KX7180"), next("127.0.8.252", "KX7180");
        prepare(aborted);
        const QByteArray image = programs::image(3000, 6);
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines(image))));
        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        Reports reports(window);
        ModalScript script;
        // The first load's window gets the argument 20. The checks below expect one abort, in the
        // first unit's load; the windows after it are the first unit's restore and the second
        // unit's load and restore.
        script.progress(20).progress().progress().progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        const int abortAt = int(reports.statuses.indexOf("\nAborted !\n\n"));
        QVERIFY(abortAt > 0);
        // The aborted unit is reset and restored, and its report is closed, before the next unit
        // starts.
        QCOMPARE(reports.statuses.mid(abortAt, 6),
                 (QStringList{"\nAborted !\n\n", "Resetting unit ...\n", "Unit reset !\n\n",
                              "Restoring configuration ...\n", "Configuration restored !\n\n", "End\n"}));
        QCOMPARE(reports.aborts, 1);
        QCOMPARE(window.cell(0, 3), QString("Update failed ..."));
        // This flash command never reaches the aborted unit.
        QVERIFY(!aborted.received("syst:crashflash 5823"));
        QCOMPARE(aborted.card.settings(), customSettings());
        QCOMPARE(window.cell(1, 3), QString("Updated !"));
        QCOMPARE(next.flashed(), image);
    }

    void emptyTableAndNoWaitingRow()
    {
        TestWindow window;
        Reports reports(window);
        window.ui->pushButton_start->setEnabled(true);
        // With no rows, START does nothing: it stays enabled, and no progress maximum is set.
        window.on_pushButton_start_clicked();
        QVERIFY(window.ui->pushButton_start->isEnabled());
        QVERIFY(reports.maxProgress.isEmpty());

        // A single incompatible row is enough for the run to start. It sets the maxima once,
        // reports nothing, leaves the bar full and disables START.
        window.fillUnitTable("12", "KX7180", "1.0", "Incompatible Software");
        window.on_pushButton_start_clicked();
        QVERIFY(!window.ui->pushButton_start->isEnabled());
        QCOMPARE(reports.maxProgress.size(), 1);
        QCOMPARE(reports.maxSoftProgress.size(), 1);
        QVERIFY(reports.statuses.isEmpty());
        QCOMPARE(window.ui->progressBar->value(), window.ui->progressBar->maximum());
    }

    // A serial unit whose COM name goes away while it restarts, reached by the port name and address
    // kept with its row.
    void serialUnit()
    {
        vexosim::TempDir comDir;
        // COM names are looked up in this temporary folder. cleanup unsets the variable again.
        qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
        auto unit = std::make_shared<vexosim::Unit>("KX7180", "1.0");
        vexosim::CpuCard card(unit);
        vexosim::CpuLoader loader(unit, card);
        // The short restart is when the COM name goes away, per the test's comment. The run has to
        // find the port again afterwards.
        loader.setRestartTime(300ms);
        loader.setNewVersion("9.9");
        card.setSettings(customSettings());
        loader.setSettingsAfterFlash(vexosim::CpuCard::defaultSettings());
        vexosim::SerialLine line;
        // The unit sits on the serial line at 0x21. The row stores it as the text "21", together
        // with the port name COM64.
        line.add(unit, 0x21);
        line.setComName(comDir.path(), 64, true);
        const QByteArray image = programs::image(500, 8);
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines(image))));

        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.fillUnitTable("21", "KX7180", "1.0", "Waiting ...");
        // No Connect is done for a serial unit. The port name and address are written into the
        // row's data roles by hand, where START reads them.
        window.table()->item(0, 0)->setData(Vexoload::PortNameRole, "COM64");
        window.table()->item(0, 0)->setData(Vexoload::AddressRole, "21");
        window.ui->lineEdit_h86->setText(path);
        ModalScript script;
        // Two windows are expected: the load and the restore, since the card's custom settings
        // must come back.
        script.progress().progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.cell(0, 3), QString("Updated !"));
        QCOMPARE(QByteArray::fromStdString(loader.flashed()), image);
        QCOMPARE(card.settings(), customSettings());
        QCOMPARE(window.cell(0, 2), QString("9.9"));
    }

    // One whole update at the real timings: the reconnection's passes and the 11 s before the
    // restore.
    void realTimings()
    {
        RUN_AT_WAIT_SCALE(nullptr);
        folders->seedTcpUnits("127.0.8.250", "250");
        LoadChassis chassis("127.0.8.250", "KX7180");
        prepare(chassis);
        chassis.loader.setRestartTime(2000ms);
        const QByteArray image = programs::image(1000, 9);
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines(image))));
        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        ModalScript script;
        script.progress().progress();
        QElapsedTimer clock;
        clock.start();
        window.on_pushButton_start_clicked();
        const qint64 elapsed = clock.elapsed();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.cell(0, 3), QString("Updated !"));
        QCOMPARE(chassis.flashed(), image);
        QCOMPARE(chassis.card.settings(), customSettings());
        // At least the card's 2 s away and the 500 ms settling after the reconnection, and the 11 s
        // wait before the restore.
        QVERIFY2(elapsed >= 2000 + 500 + 11000, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));
    }

    // A program file that cannot be loaded is found before any unit is touched: no save, no reset,
    // and the progress bar at rest.
    void unusableProgramFile_data()
    {
        QTest::addColumn<QString>("name");
        // A null array means the file is not written. An empty but non-null array writes a
        // zero-length file.
        QTest::addColumn<QByteArray>("content"); // written when not null
        QTest::newRow("missing") << "missing.hex" << QByteArray();
        QTest::newRow("a folder") << "folder.hex" << QByteArray();
        QTest::newRow("empty") << "empty.hex" << QByteArray("");
        // The middle line is 600 characters, placed between two valid lines.
        QTest::newRow("a line over the read limit")
            << "long.hex" << QByteArray(":00000001FF\n" + QByteArray(600, 'A') + "\n:00000001FF\n");
    }
    void unusableProgramFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        static int next = 30;
        const QString address = "127.0.17." + QString::number(next++);
        const QString path = folders->home() + "/" + name;
        if (name.startsWith("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (!content.isNull())
            QVERIFY(TestFolders::writeAll(path, content));
        folders->seedTcpUnits(address, address.section('.', 3));
        LoadChassis chassis(address.toStdString(), "KX7180");

        TestWindow window;
        window.ui->actionPreserve_VEXO_configuration->setChecked(true);
        window.on_pushButton_connect_clicked();
        QCOMPARE(window.table()->rowCount(), 1);
        // The mark is taken after Connect's exchange, so linesSince returns only what START sends.
        const std::size_t mark = chassis.markAfter(chassis.unit->log().size());
        window.ui->lineEdit_h86->setText(path);
        // checkSoftwareCompatibility is called directly so the row is marked "Waiting ..." even
        // for an unusable file. The run then must reject the file itself.
        window.checkSoftwareCompatibility(path);
        window.ui->pushButton_start->setEnabled(true);
        Reports reports(window);
        ModalScript script; // no dialog at all
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        // The whole report is a single line, so no unit was saved, reset or loaded. The row keeps
        // its waiting status.
        QCOMPARE(reports.statuses, QStringList{"Software file error ...\n\n"});
        QCOMPARE(chassis.linesSince(mark), std::vector<std::string>());
        QVERIFY(window.ui->progressBar->maximum() > 0);
        QCOMPARE(window.cell(0, 3), QString("Waiting ..."));
    }

    // The window stays while START runs: closing it would leave the run going on unseen. The refusal
    // says what the user can do at that moment: Abort while a load's progress window shows it, else
    // wait, since saving and restoring a configuration cannot be stopped.
    void closeRefusedDuringTheRun_data()
    {
        QTest::addColumn<bool>("duringTheLoad");
        QTest::addColumn<QString>("advice");
        // Each row pairs the moment of the close attempt with the advice that the refusal box must
        // contain.
        QTest::newRow("load") << true << "Press Abort in the progress window to stop the load of this unit";
        QTest::newRow("restore")
            << false << "The configuration of a unit is being saved or restored; this cannot be stopped.";
    }
    void closeRefusedDuringTheRun()
    {
        QFETCH(bool, duringTheLoad);
        QFETCH(QString, advice);
        const QString address = "127.0.17.40";
        folders->seedTcpUnits(address, "40");
        LoadChassis chassis(address.toStdString(), "KX7180");
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines(programs::image(500, 7)))));

        TestWindow window;
        window.defaultPath = folders->home() + "/configs";
        window.ui->actionPreserve_VEXO_configuration->setChecked(true);
        // The window is shown so that close() acts on a visible window, and its refusal can be
        // checked by isVisible afterwards.
        window.show();
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        window.checkSoftwareCompatibility(path);
        Reports reports(window);
        // This starts as true, so a close that is never attempted also fails the check below.
        bool closed = true;
        // Asked as the user would, once the load's progress window shows, or as the restore begins.
        int progressWindows = 0;
        // The close is posted with a zero timer. It then runs inside the load dialog's event loop
        // rather than in the show callback.
        OnShow load("QProgressDialog", [&](QWidget*) {
            if (duringTheLoad && ++progressWindows == 1)
                QTimer::singleShot(0, &window, [&] { closed = window.close(); });
        });
        connect(&window, &Vexoload::statusChanged, &window, [&](const QString& text) {
            // The restore is announced through this status, so the close is attempted right as it
            // begins.
            if (!duringTheLoad && text == "Restoring configuration ...\n") closed = window.close();
        });
        ModalScript script;
        // The refusal box comes between the load window and the restore window, and its text is
        // checked below.
        script.progress().messageBox().progress(); // the load, the refusal, the restore
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QVERIFY(!closed);
        QVERIFY2(script.texts().at(1).contains(advice), qPrintable(script.texts().at(1)));
        QVERIFY(window.isVisible());
        QCOMPARE(window.cell(0, 3), QString("Updated !"));
        // The refused close did not cut the run short: the report still ends with the separator.
        QCOMPARE(reports.last(), separator);
        // Once the run has ended, the window closes.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
    }

    // A 719 whose SSH load failed after it took its access code is reset, which locks it again.
    void failedSshLoadLeavesNoCardUnlocked()
    {
        const QString address = "127.0.17.41";
        folders->seedTcpUnits(address, "41");
        // A KX719-2 with SSH enabled takes the binary file over the SSH path.
        LoadChassis chassis(address.toStdString(), "KX719-2");
        // A name the load refuses once the card is unlocked.
        chassis.loader.setRemoteFileAnswer("\"-vexo.bin\"");
        const QString path = folders->home() + "/vexo719.bin";
        QVERIFY(TestFolders::writeAll(path, programs::image(300, 8)));

        TestWindow window;
        window.ui->actionPreserve_VEXO_configuration->setChecked(true);
        window.ui->actionUse_SSH_when_available->setChecked(true);
        window.on_pushButton_connect_clicked();
        window.ui->lineEdit_h86->setText(path);
        window.checkSoftwareCompatibility(path);
        Reports reports(window);
        ModalScript script;
        script.progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        const int unlocked =
            int(reports.statuses.indexOf("The card was left unlocked by the failed load.\n"));
        QVERIFY2(unlocked > 0, qPrintable(reports.statuses.join("|")));
        QVERIFY(reports.statuses.at(unlocked - 1).startsWith("Remote file name refused"));
        // A failed SSH load that left the card unlocked is followed by a reset and End. The loader
        // is then locked again.
        QCOMPARE(reports.statuses.mid(unlocked + 1, 3),
                 (QStringList{"Resetting unit ...\n", "Unit reset !\n\n", "End\n"}));
        QCOMPARE(chassis.loader.state(), vexosim::CpuLoader::State::Locked);
        QCOMPARE(window.cell(0, 3), QString("Update failed ..."));
    }

    // After START the version cell reads as Connect writes it, and a row's colour goes with its
    // status when the compatibility check marks it anew.
    void rowAfterTheUpdate()
    {
        const QString address = "127.0.17.42";
        folders->seedTcpUnits(address, "42");
        // Both versions are quoted, and the new one holds two spaces. The row must show them the
        // way Connect does: unquoted, with single spaces.
        LoadChassis chassis(address.toStdString(), "KX7180", "\"1.01\"");
        chassis.loader.setNewVersion("\"1.02  beta\"");
        const QString path = folders->home() + "/program.hex";
        QVERIFY(TestFolders::writeAll(path, programs::hexFile(programs::hexLines(programs::image(300, 9)))));

        TestWindow window;
        window.ui->actionPreserve_VEXO_configuration->setChecked(false);
        window.on_pushButton_connect_clicked();
        QCOMPARE(window.cell(0, 2), QString("1.01"));
        window.ui->lineEdit_h86->setText(path);
        window.checkSoftwareCompatibility(path);
        ModalScript script;
        script.progress();
        window.on_pushButton_start_clicked();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.cell(0, 3), QString("Updated !"));
        QCOMPARE(window.cell(0, 2), QString("1.02 beta"));
        QCOMPARE(rowColour(window, 0), QColor(Qt::cyan));

        // This .h86 name was never written. The check still marks the KX7180 row incompatible and
        // resets the colour from cyan to white.
        window.checkSoftwareCompatibility(folders->home() + "/program.h86");
        QCOMPARE(window.cell(0, 3), QString("Incompatible Software"));
        QCOMPARE(rowColour(window, 0), QColor(Qt::white));
        // Marking the row with the matching file again gives "Waiting ..." and keeps it white, not
        // cyan.
        window.checkSoftwareCompatibility(path);
        QCOMPARE(window.cell(0, 3), QString("Waiting ..."));
        QCOMPARE(rowColour(window, 0), QColor(Qt::white));
    }

private:
    std::unique_ptr<TestFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestVexoloadUpdateRun, ovelto::Program::Vexoload, "Vexoload")
#include "test_updaterun.moc"
