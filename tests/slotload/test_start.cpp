// START over the module table against simulated chassis on loopback TCP (127.0.13.40 to .59,
// 127.0.21.2) and a serial line on a pseudo-terminal: the rows it programs, their outcomes, the
// progress, the list of chassis to power-cycle, the files it refuses, and the controls held back while
// it runs.
#include "flowtest.h"

#include "modalscript.h"
#include "testenvironment.h"

#include <QProgressBar>
#include <QRadioButton>

using Step = vexosim::ModuleLoader::Step;

// Qt Test calls init before and cleanup after each test function, so every test gets fresh
// SlotloadFolders.
class TestSlotloadStart : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SlotloadFolders> folders;

    void search(TestWindow& window, const QString& first, const QString& lastFields, const QString& model)
    {
        ModalScript script;
        searchTcp(window, *folders, first, lastFields, model);
        MODAL_SCRIPT_DONE(script);
    }

    // The program file as "..." chooses it.
    void chooseFile(TestWindow& window, const QString& path)
    {
        ModalScript script;
        // Answers the file dialog that the "..." button opens with the given path.
        script.fileDialog(path);
        window.ui->pushButton_h86->click();
        MODAL_SCRIPT_DONE(script);
    }

private slots:
    void init() { folders = std::make_unique<SlotloadFolders>(); }
    void cleanup() { folders.reset(); }

    // Two chassis of two modules each; the last module's loader never comes: the others are updated,
    // it fails, and its chassis is to be power-cycled.
    void programsEveryWaitingModule()
    {
        LoaderChassis first("127.0.13.41");
        LoaderChassis second("127.0.13.42");
        for (LoaderChassis* chassis : {&first, &second}) {
            for (int slot : {2, 5}) {
                chassis->insert(slot, 512, false, "3");
                chassis->loader(slot)->setNewAppVersion("0300");
            }
        }
        // A boot that never ends keeps this module from reaching its loader.
        second.loader(5)->setOutcome(Step::Boot, std::nullopt);
        const std::string image = programBytes(100);
        // The returned records set the progress counts checked below.
        const QStringList lines = writeHexFile(folders->work() + "/KX512.hex", image);

        TestWindow window;
        search(window, "127.0.13.41", "41;42", "512");
        QCOMPARE(window.rowCount(), 4);
        chooseFile(window, folders->work() + "/KX512.hex");
        QVERIFY(window.ui->pushButton_start->isEnabled());

        Reports reports(window);
        QSignalSpy maxima(&window, &Slotload::maxProgress);
        QList<int> bar;
        connect(window.ui->progressBar, &QProgressBar::valueChanged, this, [&](int value) { bar << value; });
        ModalScript script;
        // One progress dialog per module, then the message box listing units to power-cycle.
        script.progress().progress().progress().progress().messageBox();
        window.ui->pushButton_start->click();
        MODAL_SCRIPT_DONE(script);

        for (int row : {0, 1, 2}) {
            QCOMPARE(window.rowStatus(row), QString("Updated"));
            QCOMPARE(window.table()->item(row, 7)->background().color(), QColor(Qt::cyan));
            // "0300" read as hex is 768, so the VZ column shows the version read back after the
            // update.
            QCOMPARE(window.rowVZ(row), QString::number(0x300)); // refreshed
        }
        QCOMPARE(window.rowStatus(3), QString("Loading failed !"));
        QCOMPARE(window.table()->item(3, 0)->background().color(), QColor(Qt::red));
        QCOMPARE(window.rowVL(3), QString("."));
        for (auto [chassis, slot] : {std::pair{&first, 2}, {&first, 5}, {&second, 2}})
            QCOMPARE(QByteArray::fromStdString(chassis->loader(slot)->flashed()),
                     QByteArray::fromStdString(image));
        // The module that failed was never validated.
        QCOMPARE(second.loader(5)->validations(), 0);

        // With N records per file and four modules, the maximum is 4N.
        QCOMPARE(maxima.first().first().toInt(), 4 * lines.size());
        // Each module's lines move the bar on from where the modules before it ended.
        QVERIFY(bar.contains(2 * lines.size()));
        QVERIFY(bar.contains(3 * lines.size() - 1));
        QCOMPARE(window.ui->progressBar->value(), window.ui->progressBar->maximum());
        // The offset is back at zero when the run ends.
        QCOMPARE(window.progressOffset, 0);
        QCOMPARE(script.windows().last().title, QString("Slotload"));
        QCOMPARE(
            script.windows().last().text,
            QString("Some modules are in bad state !\nYou must shut down and turn on the following units "
                    ":\n - 127.0.13.42\n"));
        QVERIFY(reports.all().startsWith("Start loading on Module KX512.\n\n"));
        QVERIFY(!window.ui->pushButton_start->isEnabled());
        QVERIFY(!window.ui->bootToLoader->isEnabled());
        const QString log = folders->log();
        QVERIFY(log.contains("{Slotload} Connect unit : TCP/127.0.13.41\n"));
        QVERIFY(log.contains("{Slotload} Loading done !\n"));
        QVERIFY(log.contains("{Slotload} Loading failed !\n"));
    }

    // A module that returns false ends the run; one that cannot be reached does not.
    void stopsAfterAFailedModuleOnly()
    {
        LoaderChassis first("127.0.13.43");
        LoaderChassis second("127.0.13.44");
        first.insert(2, 512, false, "3");
        second.insert(2, 512, false, "3");
        second.insert(3, 512, false, "3");
        second.loader(2)->refuseLine(0);
        writeHexFile(folders->work() + "/KX512.hex", programBytes(40));
        TestWindow window;
        search(window, "127.0.13.43", "43;44", "512");
        QCOMPARE(window.rowCount(), 3);
        chooseFile(window, folders->work() + "/KX512.hex");
        first.stop();
        // Clearing the log leaves only START's commands, so the "i3" check below sees whether slot
        // 3 was reached.
        second.unit->log().clear();

        Reports reports(window);
        ModalScript script;
        // Only the one reached module opens a progress dialog, and there is no message box.
        script.progress(); // a refused line is no reason to power-cycle
        window.ui->pushButton_start->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.rowStatus(0), QString("Connection failed !"));
        // An unreachable row is coloured orange (255,127,0).
        QCOMPARE(window.table()->item(0, 7)->background().color(), QColor(255, 127, 0));
        QCOMPARE(window.rowStatus(1), QString("Loading failed !"));
        QCOMPARE(window.rowStatus(2), QString("Waiting ..."));
        for (const std::string& line : second.unit->log().lines())
            QVERIFY2(line != "i3", "the module after the failed one was reached");
        QVERIFY(reports.all().contains(
            "Connection failed !\n\n---------------------------------------------------"
            "------\n\n"));
        QVERIFY(folders->log().contains("{Slotload} Device connection failed : "));
    }

    // Two modules of one chassis found in their loader: the chassis is listed once.
    void listsAChassisToPowerCycleOnce()
    {
        LoaderChassis chassis("127.0.13.45");
        for (int slot : {2, 5})
            chassis.insert(slot, 512, false, "3")->update([](vexosim::SimModule::State& s) {
                s.inLoader = true;
            });
        writeHexFile(folders->work() + "/KX300.hex", programBytes(40));
        TestWindow window;
        search(window, "127.0.13.45", "45", "300");
        QCOMPARE(window.rowCount(), 2);
        chooseFile(window, folders->work() + "/KX300.hex");
        // Marks the row so that any read-back after the run would overwrite it.
        window.setRowVZ(0, "old");

        ModalScript script;
        script.progress().progress().messageBox();
        window.ui->pushButton_start->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.rowStatus(0), QString("Updated"));
        QCOMPARE(window.rowStatus(1), QString("Updated"));
        QCOMPARE(window.rowVZ(0), QString("old")); // a module name holding 300: rows not read again
        QCOMPARE(
            script.windows().last().text,
            QString("Some modules are in bad state !\nYou must shut down and turn on the following units "
                    ":\n - 127.0.13.45\n"));
        // Two modules in one chassis give a single entry.
        QCOMPARE(window.unitsToRestart, QStringList{"127.0.13.45"});
    }

    // Each row is reached where the search found it, with the flow and the module name of the run's
    // start, whatever the connection chooser shows; the controls that would change them are held back
    // and the window stays open.
    void holdsTheControlsWhileItRuns()
    {
        LoaderChassis found("127.0.13.46");
        LoaderChassis other("127.0.13.47");
        found.insert(2, 512, false, "3");
        found.insert(4, 512, false, "3");
        other.insert(2, 512, false, "3");
        // Each record on slot 2 stays busy for 5 ms.
        found.loader(2)->setBusyTime(Step::Line, 5ms);
        const std::string image = programBytes(60);
        writeHexFile(folders->work() + "/KX512.hex", image);
        TestWindow window;
        window.show();
        search(window, "127.0.13.46", "46", "512");
        chooseFile(window, folders->work() + "/KX512.hex");
        // The chooser now shows another chassis.
        window.ui->connection->setConnection("TCP", "127.0.13.47");

        QStringList held;
        bool closed = true;
        bool menuPolicy = false;
        int searches = 0;
        connect(window.ui->pushButton_search, &QPushButton::clicked, this, [&] { ++searches; });
        connect(&window, &Slotload::currentSoftProgress, this, [&](int value) {
            // Acts once, on the first soft-progress value of 1: it records which controls are
            // disabled, then tries each one and tries to close the window.
            if (value != 1 || !held.isEmpty()) return;
            for (QWidget* control : std::initializer_list<QWidget*>{
                     window.ui->pushButton_search, window.ui->lineEdit_moduleName, window.ui->radioButton_cpu,
                     window.ui->radioButton_FPGA, window.ui->pushButton_h86, window.ui->connection})
                if (!control->isEnabled()) held << control->objectName();
            // A disabled QPushButton ignores click(), so the clicked counter stays at zero.
            window.ui->pushButton_search->click();
            QTest::keyClick(window.ui->lineEdit_moduleName, Qt::Key_Return);
            window.ui->radioButton_FPGA->click();
            menuPolicy = window.table()->contextMenuPolicy() == Qt::NoContextMenu;
            closed = window.close();
        });
        ModalScript script;
        script.progress().progress();
        window.ui->pushButton_start->click();
        MODAL_SCRIPT_DONE(script);

        QCOMPARE(held, (QStringList{"pushButton_search", "lineEdit_moduleName", "radioButton_cpu",
                                    "radioButton_FPGA", "pushButton_h86", "connection"}));
        QCOMPARE(searches, 0);
        QVERIFY(menuPolicy);
        QVERIFY(!closed);
        QVERIFY(window.isVisible());
        QCOMPARE(window.rowStatus(0), QString("Updated"));
        QCOMPARE(window.rowStatus(1), QString("Updated"));
        QCOMPARE(QByteArray::fromStdString(found.loader(4)->flashed()), QByteArray::fromStdString(image));
        QCOMPARE(other.unit->log().size(), std::size_t(0));
        // The FPGA click during the run was ignored, so CPU mode stays checked.
        QVERIFY(window.ui->radioButton_cpu->isChecked());
        for (QWidget* control : std::initializer_list<QWidget*>{
                 window.ui->pushButton_search, window.ui->lineEdit_moduleName, window.ui->radioButton_cpu,
                 window.ui->radioButton_FPGA, window.ui->pushButton_h86, window.ui->connection})
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        // After the run the table's menu policy is back to CustomContextMenu.
        QCOMPARE(window.table()->contextMenuPolicy(), Qt::CustomContextMenu);
        QVERIFY(window.close());
    }

    void programsCoresInFpgaMode()
    {
        LoaderChassis chassis("127.0.13.48");
        chassis.insert(6, 832, true)->update([](vexosim::SimModule::State& s) { s.coreVersion = "011"; });
        const std::string core = programBytes(64, 5);
        writeHexFile(folders->work() + "/832v014.cor", core);
        // The seeded setting opens the window in FPGA mode, which the check below confirms.
        folders->seedProgramSettings("type", "FPGA");
        TestWindow window;
        search(window, "127.0.13.48", "48", "832");
        chooseFile(window, folders->work() + "/832v014.cor");
        QVERIFY(window.ui->radioButton_FPGA->isChecked());
        ModalScript script;
        script.progress();
        window.ui->pushButton_start->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.rowStatus(0), QString("Updated"));
        QCOMPARE(window.rowVC(0), QString("014"));
        QCOMPARE(QByteArray::fromStdString(chassis.loader(6)->core()), QByteArray::fromStdString(core));
    }

    // A module on a serial line, reached at its address on the line's COM port.
    void programsOverASerialLine()
    {
        vexosim::TempDir comDir;
        // The scope guard unsets the variable however the test function exits.
        qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
        auto restoreComDir = qScopeGuard([] { qunsetenv("OVELTO_COM_DIR"); });
        auto unit = std::make_shared<vexosim::Unit>("712", "2.10");
        vexosim::ModuleChassis chassis(unit);
        vexosim::ModuleLoaders loaders(chassis);
        chassis.insert(3, 512)->update([](vexosim::SimModule::State& s) { s.cpuType = "2"; });
        vexosim::SerialLine line;
        // Address 0x0A on the line matches the row's unit field "0A".
        line.add(unit, 0x0A);
        // The name number 13 gives COM13, the port set on the row.
        line.setComName(comDir.path(), 13);
        const std::string image = programBytes(80);
        writeHexFile(folders->work() + "/KX512.hex", image);

        TestWindow window;
        window.ui->lineEdit_moduleName->setText("512");
        // The row is added by hand, since no TCP search applies to a serial line.
        window.addModuleRow("0A", "3", "Z8", "Application", "1", "3.2", ".", "Waiting ...");
        window.setRowUnit(0, "COM13", "0A");
        chooseFile(window, folders->work() + "/KX512.hex");
        ModalScript script;
        script.progress();
        window.ui->pushButton_start->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.rowStatus(0), QString("Updated"));
        QCOMPARE(QByteArray::fromStdString(loaders.loader(3)->flashed()), QByteArray::fromStdString(image));
    }

    // A file that no module may get is refused when START is pressed, before any row or unit is
    // touched: the rows, their colours and the bar stay as they were, and START can be pressed again.
    void leavesEverythingAsItWasOnABadFile_data() { addBadHexFileRows(false); }

    void leavesEverythingAsItWasOnABadFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        LoaderChassis chassis("127.0.21.2");
        for (int slot : {2, 5, 7})
            chassis.insert(slot, 512, false, "3");
        const QString path = folders->work() + "/KX512.hex";
        writeHexFile(path, programBytes(40));
        TestWindow window;
        search(window, "127.0.21.2", "2", "512");
        QCOMPARE(window.rowCount(), 3);
        chooseFile(window, path);
        // A prior status and bar value that must survive the refusal.
        window.setRowStatus(1, "Updated", Qt::cyan);
        window.ui->progressBar->setValue(7);
        // The file is overwritten with bad content only after it was chosen.
        TestFolders::writeAll(path, content);
        chassis.unit->log().clear();

        // A snapshot of the text and colour of all eight columns of every row.
        auto rows = [&] {
            QStringList texts;
            for (int row = 0; row < window.rowCount(); ++row)
                for (int column = 0; column < 8; ++column)
                    texts << window.table()->item(row, column)->text() + " " +
                                 window.table()->item(row, column)->background().color().name();
            return texts;
        };
        const QStringList before = rows();
        const int barMaximum = window.ui->progressBar->maximum();
        QSignalSpy maxima(&window, &Slotload::maxProgress);
        QSignalSpy softMaxima(&window, &Slotload::maxSoftProgress);
        Reports reports(window);
        ModalScript script;
        window.ui->pushButton_start->click();
        MODAL_SCRIPT_DONE(script);

        const QString text = "Intel Hex file error ...\n\n" + fault + "\n\n";
        QCOMPARE(reports.statuses, QStringList{text});
        QVERIFY(window.ui->textEdit_status->toPlainText().endsWith(text));
        QVERIFY(folders->log().contains("{Slotload} Intel Hex file error : " + fault + "\n"));
        // No command reached the unit.
        QCOMPARE(toQStringList(chassis.unit->log().lines()), QStringList());
        COMPARE_LINES(rows(), before);
        QCOMPARE(window.ui->progressBar->value(), 7);
        QCOMPARE(window.ui->progressBar->maximum(), barMaximum);
        QCOMPARE(maxima.size(), 0);
        QCOMPARE(softMaxima.size(), 0);
        // No modal window opened.
        QVERIFY(script.windows().isEmpty());
        QVERIFY(window.ui->pushButton_start->isEnabled());
        QVERIFY(window.ui->bootToLoader->isEnabled());
        QVERIFY(window.ui->pushButton_search->isEnabled());
    }

    void reportsAFileItCannotOpen()
    {
        TestWindow window;
        window.addModuleRow("9", "3", "Z8", "Application", "1", "3.2", ".", "Waiting ...");
        // This file is never created.
        window.ui->lineEdit_h86->setText(folders->work() + "/gone.hex");
        Reports reports(window);
        // The slot is called directly, without a click.
        window.on_pushButton_start_clicked();
        QCOMPARE(reports.statuses.size(), 1);
        QVERIFY(reports.statuses.first().startsWith("Can not open file " + folders->work() + "/gone.hex : "));
        QVERIFY(reports.statuses.first().endsWith("\nOperation aborted.\n\n"));
        // The row keeps its status after the abort.
        QCOMPARE(window.rowStatus(0), QString("Waiting ..."));
        QVERIFY(folders->log().contains("{Slotload} Can not open file "));
    }
};

OVELTO_QT_TEST_MAIN(TestSlotloadStart, ovelto::Program::Slotload, "Slotload")
#include "test_start.moc"
