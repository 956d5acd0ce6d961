// Boot to Loader and the loader parameter migration against simulated modules on loopback TCP
// (127.0.13.30 to .39, .101 and .102).
#include "flowtest.h"

#include "exceptions.h"
#include "modalscript.h"
#include "testenvironment.h"

#include <QProgressBar>

using Setup = std::function<void(LoaderChassis&)>;
// Registers the std::function type with Qt's meta-type system, so a data row can carry the
// callback that places and tunes its modules on the chassis.
Q_DECLARE_METATYPE(Setup)

class TestSlotloadBoot : public QObject {
    Q_OBJECT

private:
    // Made again before every test function and every data row, and released after each, so no
    // test sees settings, logs or files that another one left behind.
    std::unique_ptr<SlotloadFolders> folders;

private slots:
    void init() { folders = std::make_unique<SlotloadFolders>(); }
    void cleanup() { folders.reset(); }

    // Each row names the slot to boot, a callback that places the module, what bootModuleToLoader
    // must return, the exact commands sent after the connection was marked, and every status text
    // reported.
    void bootsOneModule_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("booted");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("statuses");
        // The two statuses of a real switch into the loader, shared by the rows that end with the
        // boot command.
        const QStringList switched{"Changing system mode ...\n", "System in loader mode !\n\n"};
        // Loader 301 gets "z:unlock 7316" ahead of the boot, while the next row's loader 300 is
        // booted without any unlock.
        QTest::newRow("loader 301") << 3 << Setup([](LoaderChassis& c) {
            c.insert(3, 512)->update([](vexosim::SimModule::State& s) { s.loaderVersion = "301"; });
        }) << true << QStringList{"i3;*idn ?", "z:vl ?", "z:unlock 7316", "z:boot 7316"}
                                    << switched;
        QTest::newRow("loader 300") << 3 << Setup([](LoaderChassis& c) {
            c.insert(3, 512)->update([](vexosim::SimModule::State& s) { s.loaderVersion = "300"; });
        }) << true << QStringList{"i3;*idn ?", "z:vl ?", "z:boot 7316"}
                                    << switched;
        // An identity answer carrying "Loader" in mixed case counts as already in the loader, so
        // the identity query is the only command sent.
        QTest::newRow("already there, mixed case") << 3 << Setup([](LoaderChassis& c) {
            c.insert(3, 512)->update([](vexosim::SimModule::State& s) { s.idn = "300 Loader,OVELTO,KX512"; });
        }) << true << QStringList{"i3;*idn ?"} << QStringList{"System was already in loader mode !\n\n"};
        // A 719 module is asked "z:bb?" instead of its identity; the answer "300,12" counts as
        // already in the loader, while "3000,12" in the next row goes on to the version query and
        // the boot.
        QTest::newRow("719 module in its loader") << 0 << Setup([](LoaderChassis& c) {
            c.insert(0, 719)->update([](vexosim::SimModule::State& s) { s.bbAnswer = "300,12"; });
        }) << true << QStringList{"z:bb?"} << QStringList{"System was already in loader mode !\n\n"};
        QTest::newRow("719 module") << 0 << Setup([](LoaderChassis& c) {
            c.insert(0, 719)->update([](vexosim::SimModule::State& s) {
                s.bbAnswer = "3000,12";
                s.loaderVersion = "12";
            });
        }) << true << QStringList{"z:bb?", "z:vl ?", "z:boot 7316"}
                                    << switched;
        // The muted version query goes unanswered, so the method returns false with "Read
        // time-out" and no boot command follows.
        QTest::newRow("loader version not answered")
            << 3 << Setup([](LoaderChassis& c) { c.insert(3, 512)->mute("z:vl"); }) << false
            << QStringList{"i3;*idn ?", "z:vl ?"} << QStringList{"Read time-out"};
    }

    void bootsOneModule()
    {
        QFETCH(int, slot);
        QFETCH(Setup, setup);
        QFETCH(bool, booted);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, statuses);
        // Each test function here takes its own loopback address, so its simulated server stays
        // apart from the others.
        LoaderChassis chassis("127.0.13.30");
        setup(chassis);
        TestWindow window;
        Reports reports(window);
        ovelto::QOvInterface unit("TCP", "127.0.13.30");
        unit.connect(true);
        // Marked after the connection is made, so flowCommands holds only what bootModuleToLoader
        // sends and none of the connection's own commands.
        chassis.mark();
        QCOMPARE(window.bootModuleToLoader(&unit, slot), booted);
        // The simulated unit logs on its own, so the test waits up to 5 s for the last expected
        // command before comparing the whole list.
        QVERIFY(chassis.unit->log().waitForLine(commands.last().toStdString(), 5s));
        COMPARE_LINES(chassis.flowCommands(), commands);
        COMPARE_LINES(reports.statuses, statuses);
        // Only rows that send the boot command can leave the module in its loader, so only they
        // check its state.
        if (commands.contains("z:boot 7316")) QVERIFY(chassis.chassis.module(slot)->state().inLoader);
    }

    // Every waiting row in table order; a row that fails to boot ends the run, one that cannot be
    // reached does not.
    void bootsTheWaitingRows()
    {
        // Two chassis with modules of CPU type "3" in slots 2 and 5. The search lists them as four
        // rows in this order: .31 slot 2, .31 slot 5, .32 slot 2, .32 slot 5.
        LoaderChassis first("127.0.13.31");
        LoaderChassis second("127.0.13.32");
        for (LoaderChassis* chassis : {&first, &second}) {
            chassis->insert(2, 512, false, "3");
            chassis->insert(5, 512, false, "3");
        }
        TestWindow window;
        {
            ModalScript script;
            searchTcp(window, *folders, "127.0.13.31", "31;32", "512");
            MODAL_SCRIPT_DONE(script);
        }
        QCOMPARE(window.rowCount(), 4);
        // Row 1 is taken off the waiting list, so the first chassis's slot-5 module is never
        // booted, even though the next line sets a loader version for it.
        window.setRowStatus(1, "Updated", Qt::cyan);
        first.chassis.module(5)->update([](vexosim::SimModule::State& s) { s.loaderVersion = "301"; });
        // Row 3 is the last one, so its failed boot ends the run with nothing left to skip, and
        // its red address cell and failure status can be checked.
        second.chassis.module(5)->mute("z:vl");
        // The search's commands are cleared, so any later look at the logs sees only the boot run.
        first.unit->log().clear();
        second.unit->log().clear();
        Reports reports(window);
        // maxProgress must fire once for the run, carrying 4, the number of rows in the table.
        QSignalSpy maxima(&window, &Slotload::maxProgress);

        bool closed = true;
        bool searchHeld = false;
        // On the first "Changing system mode" status the run is under way. The handler checks that
        // Search and the connection choice are disabled and tries to close the window. searchHeld
        // then keeps the handler from doing this again for later rows.
        connect(&window, &Slotload::statusChanged, this, [&](const QString& text) {
            if (text != "Changing system mode ...\n" || searchHeld) return;
            searchHeld = !window.ui->pushButton_search->isEnabled() && !window.ui->connection->isEnabled();
            closed = window.close();
        });
        // The click returns only after the whole run, so the checks below see its final state.
        window.ui->bootToLoader->click();

        QVERIFY(searchHeld);
        QVERIFY(!closed);
        QVERIFY(window.ui->connection->isEnabled());
        // Column 3 holds the mode and column 7 the status. A booted row keeps the cyan background
        // that its status cell already had.
        QCOMPARE(window.row(0)[3], QString("Loader"));
        QCOMPARE(window.rowStatus(0), QString("Loader mode"));
        QCOMPARE(window.table()->item(0, 7)->background().color(), QColor(Qt::cyan));
        QCOMPARE(window.rowStatus(1), QString("Updated"));
        QCOMPARE(window.rowStatus(2), QString("Loader mode"));
        // Row 3 failed at its boot, so it shows the failure text and its address cell turns red.
        QCOMPARE(window.rowStatus(3), QString("Boot to loader  failed !"));
        QCOMPARE(window.table()->item(3, 0)->background().color(), QColor(Qt::red));
        QVERIFY(first.chassis.module(2)->state().inLoader);
        QVERIFY(!first.chassis.module(5)->state().inLoader);
        QVERIFY(second.chassis.module(2)->state().inLoader);
        // With one maxProgress of 4, the overall bar ends at its maximum.
        QCOMPARE(maxima.count(), 1);
        QCOMPARE(maxima.first().first().toInt(), 4);
        QCOMPARE(window.ui->progressBar->value(), window.ui->progressBar->maximum());
        QVERIFY(!window.ui->pushButton_start->isEnabled());
        QVERIFY(!window.ui->bootToLoader->isEnabled());
        QVERIFY(window.ui->pushButton_search->isEnabled());
        QVERIFY(
            reports.all().startsWith("Boot to Loader on Module KX512 !\nVexo address is 127.0.13.31, Module "
                                     "position is number 2.\n\n"));
        // One separator for each row the run handled: rows 0, 2 and 3. The skipped row 1 adds
        // none.
        QCOMPARE(reports.statuses.count("\n---------------------------------------------------------\n\n"),
                 3);
        QVERIFY(folders->log().contains("{Slotload} Boot to loader failed !\n"));
    }

    void goesOnAfterAChassisThatCannotBeReached()
    {
        LoaderChassis first("127.0.13.33");
        LoaderChassis second("127.0.13.34");
        first.insert(2, 512, false, "3");
        second.insert(2, 512, false, "3");
        TestWindow window;
        {
            ModalScript script;
            searchTcp(window, *folders, "127.0.13.33", "33;34", "512");
            MODAL_SCRIPT_DONE(script);
        }
        QCOMPARE(window.rowCount(), 2);
        // Stopping the first chassis's server makes its row's connection fail, and the run goes on
        // to the second chassis.
        first.stop();
        Reports reports(window);
        window.ui->bootToLoader->click();
        QCOMPARE(window.rowStatus(0), QString("Connection failed !"));
        // A row that cannot be reached gets an orange status cell, unlike the red of a failed
        // boot.
        QCOMPARE(window.table()->item(0, 7)->background().color(), QColor(255, 127, 0));
        QCOMPARE(window.rowStatus(1), QString("Loader mode"));
        QVERIFY(second.chassis.module(2)->state().inLoader);
        QVERIFY(reports.all().contains("Connection failed !\n\n-----"));
    }

    // The first of two waiting rows fails to boot: the run ends there, the second module is not
    // contacted and its row keeps its status.
    void stopsAfterARowThatFailedToBoot()
    {
        LoaderChassis first("127.0.13.101");
        LoaderChassis second("127.0.13.102");
        first.insert(2, 512, false, "3");
        second.insert(2, 512, false, "3");
        TestWindow window;
        {
            ModalScript script;
            searchTcp(window, *folders, "127.0.13.101", "101;102", "512");
            MODAL_SCRIPT_DONE(script);
        }
        QCOMPARE(window.rowCount(), 2);
        // Muting the version query makes the first row fail to boot.
        first.chassis.module(2)->mute("z:vl");
        // With the search's lines cleared, an empty log proves the second chassis was never
        // contacted.
        second.unit->log().clear();
        Reports reports(window);
        window.ui->bootToLoader->click();
        QCOMPARE(window.rowStatus(0), QString("Boot to loader  failed !"));
        QCOMPARE(window.rowStatus(1), QString("Waiting ..."));
        QVERIFY(!second.chassis.module(2)->state().inLoader);
        QCOMPARE(second.unit->log().size(), std::size_t(0));
        // The run ended after its first row, so only one separator was reported.
        QCOMPARE(reports.statuses.count("\n---------------------------------------------------------\n\n"),
                 1);
    }

    // The loader parameters are copied below loader version 507, and only when both are numbers.
    void migratesLoaderParameters_data()
    {
        QTest::addColumn<QString>("loaderVersion");
        QTest::addColumn<QString>("answer5e");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("throws");
        const QStringList reads{"z:vl?", "z:float 5a?", "z:float 5e?"};
        const QStringList writes{"z:unlock 7316", "z:float 64,1.25", "z:float 68,-3.5e-2", "bb11"};
        QTest::newRow("507") << "507"
                             << "-3.5e-2" << QStringList{"z:vl?"} << false;
        QTest::newRow("506") << "506"
                             << "-3.5e-2" << reads + writes << false;
        QTest::newRow("not a whole number") << "5.1"
                                            << "-3.5e-2" << reads + writes << false;
        QTest::newRow("answer with a command") << "506"
                                               << "1;bb11" << reads << true;
        QTest::newRow("answer with a quote") << "506"
                                             << "1\"" << reads << true;
    }

    void migratesLoaderParameters()
    {
        QFETCH(QString, loaderVersion);
        QFETCH(QString, answer5e);
        QFETCH(QStringList, commands);
        QFETCH(bool, throws);
        LoaderChassis chassis("127.0.13.35");
        chassis.insert(2, 4281)->update(
            [&](vexosim::SimModule::State& s) { s.loaderVersion = loaderVersion.toStdString(); });
        // Float 5e answers with the row's text. Float 5a keeps the simulator's own answer, which
        // later shows up as "1.25" in float 64.
        chassis.loader(2)->setFloat("5e", answer5e.toStdString());
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.13.35");
        unit.connect(true);
        // Slot 2 is selected by hand, since migrateLoaderFloats only talks to the module that is
        // already selected; the mark is set after "i2" has been logged.
        unit.send("i2", true);
        QVERIFY(chassis.unit->log().waitForLine("i2", 5s));
        chassis.marked = chassis.unit->log().size();
        bool thrown = false;
        try {
            window.migrateLoaderFloats(&unit);
        } catch (const ovelto::ovCommExcept& e) {
            thrown = true;
            // The exception's message has to carry the module's refused answer.
            QVERIFY(QString(e.what()).contains(answer5e));
        }
        QCOMPARE(thrown, throws);
        QVERIFY(chassis.unit->log().waitForLine(commands.last().toStdString(), 5s));
        COMPARE_LINES(chassis.flowCommands(), commands);
        if (commands.contains("bb11")) {
            // A completed migration leaves the 5a value in float 64 and the 5e answer in float 68.
            QCOMPARE(chassis.loader(2)->storedFloats().at("64"), std::string("1.25"));
            QCOMPARE(chassis.loader(2)->storedFloats().at("68"), std::string("-3.5e-2"));
        }
    }
};

OVELTO_QT_TEST_MAIN(TestSlotloadBoot, ovelto::Program::Slotload, "Slotload")
#include "test_boot.moc"
