// The module CPU programming against simulated modules on loopback TCP (127.0.13.1 to .19 and .100):
// the commands of a whole update, the keys, the loader versions, the migration of the loader parameters,
// a module already in its loader, the files the loop takes, and the module's refusals.
#include "flowtest.h"

#include "exceptions.h"
#include "modalscript.h"
#include "testenvironment.h"

#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>

using Step = vexosim::ModuleLoader::Step;

namespace {

// Every status of a successful update from the boot to the lock, in the order they are reported.
const QStringList successStatuses{"Changing system mode ...\n",
                                  "System in loader mode !\n\n",
                                  "Unlocking system ...\n",
                                  "System unlocked !\n\nErasing flash ...\n",
                                  "Flash erased !\n\nLoading file ...",
                                  "\nFile loaded !\n\n",
                                  "Reseting ...\n",
                                  "Module reset !\n\n",
                                  "Locking system ...\n",
                                  "System locked !\n\n",
                                  "Update successful !\n\n"};

} // namespace

class TestSlotloadCpuLoad : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<SlotloadFolders> folders;

    // Runs the CPU programming of the module in `slot` on a unit connected to `address`.
    bool load(TestWindow& window, LoaderChassis& chassis, const QString& address, int slot,
              const QString& path)
    {
        ovelto::QOvInterface unit("TCP", address);
        unit.connect(true);
        chassis.mark();
        QFile file(path);
        // A missing file is left unopened and handed over as it is, so loadCpuFile has to refuse
        // it on its own.
        if (QFile::exists(path)) file.open(QIODevice::ReadOnly);
        return window.loadCpuFile(&unit, slot, &file);
    }

private slots:
    void init() { folders = std::make_unique<SlotloadFolders>(); }
    void cleanup() { folders.reset(); }

    // before and after surround the "z:crash:prg" commands built from the file's lines.
    // abortButton tells whether the progress dialog must offer a button.
    void updatesAModule_data()
    {
        QTest::addColumn<QString>("cpuType");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("loaderVersion");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("abortButton");

        // Rows for types 0 and 1 erase with the three-command sequence, including "z:crash:fetch
        // 0x10000". Types 2 and 6 and the slot-0 card use the two-command sequence.
        const QStringList erase6927{"z:crash 0x6927", "z:crash:fetch 0x10000", "z:crash:erase 0x5831"};
        const QStringList erase5831{"z:crash 0x5831", "z:crash:erase 0x5831"};
        // Loader 301 is unlocked before the boot and locked again after the reset's version query.
        // The dialog for type 0 shows no button.
        QTest::newRow("type 0, loader 301")
            << "0" << 3 << "301" << 512
            << (QStringList{"i:l?", "syst:verb 0", "i3", "*idn ?", "z?", "z:vl ?", "z:unlock 7316",
                            "z:boot 7316"} +
                erase6927 + QStringList{"syst:vers ?"})
            << QStringList{"z:crash:valid 0x5831", "z:noboot", "z:vl ?", "z:lock"} << false;
        QTest::newRow("type 1, slot 11")
            << "1" << 11 << "400" << 512
            << (QStringList{"i:l?", "syst:verb 0", "i11", "*idn ?", "z?", "z:vl ?", "z:unlock 7316",
                            "z:boot 7316"} +
                erase6927 + QStringList{"syst:vers ?"})
            << QStringList{"z:crash:valid 0x5831", "z:noboot", "z:vl ?", "z:lock"} << false;
        // Loader 300 is booted without "z:unlock", and no "z:lock" follows the version query at
        // the end.
        QTest::newRow("type 2, loader 300")
            << "2" << 5 << "300" << 512
            << (QStringList{"i:l?", "syst:verb 0", "i5", "*idn ?", "z?", "z:vl ?", "z:boot 7316"} +
                erase5831 + QStringList{"syst:vers ?"})
            << QStringList{"z:crash:valid 0x5831", "z:noboot", "z:vl ?"} << true;
        // A 719 CPU card in slot 0 skips "i:l?", the identity, the version query, the unlock,
        // "syst:vers ?" and the closing version query and lock.
        QTest::newRow("CPU card at slot 0")
            << "1" << 0 << "301" << 719 << (QStringList{"syst:verb 0", "i0", "z?", "z:boot 7316"} + erase5831)
            << QStringList{"z:crash:valid 0x5831", "z:noboot"} << true;
        // The 4281 with loader 301 first moves its parameters, as in the migration test, and then
        // goes through the usual version query, unlock and boot.
        QTest::newRow("4281, loader 301: parameters moved")
            << "6" << 2 << "301" << 4281
            << (QStringList{"i:l?", "syst:verb 0", "i2", "*idn ?", "z?", "z:vl?", "z:float 5a?",
                            "z:float 5e?", "z:unlock 7316", "z:float 64,1.25", "z:float 68,-3.5e-2", "bb11",
                            "z:vl ?", "z:unlock 7316", "z:boot 7316"} +
                erase5831 + QStringList{"syst:vers ?"})
            << QStringList{"z:crash:valid 0x5831", "z:noboot", "z:vl ?", "z:lock"} << true;
        // At loader 507 the migration stops after "z:vl?" and writes nothing.
        QTest::newRow("4281, loader 507: nothing moved")
            << "6" << 2 << "507" << 4281
            << (QStringList{"i:l?", "syst:verb 0", "i2", "*idn ?", "z?", "z:vl?", "z:vl ?", "z:unlock 7316",
                            "z:boot 7316"} +
                erase5831 + QStringList{"syst:vers ?"})
            << QStringList{"z:crash:valid 0x5831", "z:noboot", "z:vl ?", "z:lock"} << true;
    }

    void updatesAModule()
    {
        QFETCH(QString, cpuType);
        QFETCH(int, slot);
        QFETCH(QString, loaderVersion);
        QFETCH(int, code);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, abortButton);

        // A slot-0 module sits in a chassis whose CPU is "719"; any other slot gets "712".
        LoaderChassis chassis("127.0.13.1", slot == 0 ? "719" : "712");
        // The neighbour in slot 7 must see no validation, which shows the update reached only the
        // selected slot.
        chassis.insert(7, 512); // a neighbour that stays as it is
        auto module = chassis.insert(slot, code, false, cpuType.toStdString());
        module->update([&](vexosim::SimModule::State& s) { s.loaderVersion = loaderVersion.toStdString(); });
        chassis.loader(slot)->setNewAppVersion("0200");
        // 300 bytes written as Intel hex. The returned lines set both the expected "prg" commands
        // and the dialog's maximum.
        const std::string image = programBytes(300);
        const QStringList lines = writeHexFile(folders->work() + "/module.hex", image);

        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        bool abortShown = false;
        QString maximum;
        // At progress 0 the dialog is open. The handler records whether it holds any push button,
        // and its maximum.
        connect(&window, &Slotload::currentSoftProgress, this, [&](int value) {
            if (value != 0) return;
            if (QProgressDialog* dialog = openProgressDialog()) {
                abortShown = !dialog->findChildren<QPushButton*>().isEmpty();
                maximum = QString::number(dialog->maximum());
            }
        });

        QVERIFY2(load(window, chassis, "127.0.13.1", slot, folders->work() + "/module.hex"),
                 qPrintable(reports.all()));
        MODAL_SCRIPT_DONE(script);
        COMPARE_LINES(chassis.flowCommands(), before + prgCommands(lines) + after);
        COMPARE_LINES(reports.statuses, successStatuses);
        QCOMPARE(QByteArray::fromStdString(chassis.loader(slot)->flashed()),
                 QByteArray::fromStdString(image));
        // After "z:noboot" the module has left its loader and runs the new application version
        // "0200".
        QVERIFY(!module->state().inLoader);
        QCOMPARE(module->state().appVersion, std::string("0200"));
        QCOMPARE(chassis.loader(7)->validations(), 0);
        QCOMPARE(script.titles(),
                 QStringList{"updating " + QString(slot == 0 ? "CPU card" : "KX" + QString::number(code)) +
                             " module : address is 127.0.13.1 on TCP port"});
        QCOMPARE(abortShown, abortButton);
        QCOMPARE(maximum, QString::number(lines.size()));
        // A module that was booted and reset normally does not ask for the unit to be restarted.
        QVERIFY(reports.restart.isEmpty());
        QVERIFY(chassis.unit->log().waitForLine("syst:verb 0", 1s));
    }

    // A module found already in its loader gets no boot, reset, version query or lock. A warning
    // status is reported, the unit's address is put on the restart list, and the module stays in
    // its loader.
    void leavesAModuleFoundInItsLoaderThere()
    {
        LoaderChassis chassis("127.0.13.2");
        auto module = chassis.insert(4, 512, false, "3");
        module->update([](vexosim::SimModule::State& s) { s.inLoader = true; });
        const std::string image = programBytes(64);
        const QStringList lines = writeHexFile(folders->work() + "/module.hex", image);
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();

        QVERIFY(load(window, chassis, "127.0.13.2", 4, folders->work() + "/module.hex"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(chassis.flowCommands(),
                 QStringList({"i:l?", "syst:verb 0", "i4", "*idn ?", "z?", "z:crash 0x5831",
                              "z:crash:erase 0x5831", "syst:vers ?"}) +
                     prgCommands(lines) + QStringList{"z:crash:valid 0x5831"});
        QCOMPARE(
            reports.statuses,
            QStringList({"System was already in loader mode !\n\n", "Unlocking system ...\n",
                         "System unlocked !\n\nErasing flash ...\n", "Flash erased !\n\nLoading file ...",
                         "\nFile loaded !\n\n",
                         "WARNING : System was already in loader mode !\nAt the end of processes, a pop-up "
                         "message will prompt you to shut down and turn on Vexo\n\n",
                         "Update successful !\n\n"}));
        QCOMPARE(reports.restart, QStringList{"127.0.13.2"});
        QCOMPARE(QByteArray::fromStdString(chassis.loader(4)->flashed()), QByteArray::fromStdString(image));
        QVERIFY(module->state().inLoader);
    }

    // Lines after the end record are neither checked nor sent; the progress stops at the end record.
    void stopsAtTheEndRecord()
    {
        LoaderChassis chassis("127.0.13.3");
        chassis.insert(2, 512, false, "2");
        const std::string image = programBytes(64);
        // 64 bytes make five Intel hex lines, which this test depends on.
        const QStringList lines = toQStringList(vexosim::intelHexLines(image));
        QCOMPARE(lines.size(), 5);
        // After the end record come a line with a quote and a semicolon, a short record and a
        // blank line, so the file has 8 lines. None of them is refused or sent.
        const QByteArray content = lines.join("\n").toLatin1() + "\nafter \"the\" end;syst:x\n:0100\n\n";
        TestFolders::writeAll(folders->work() + "/module.hex", content);

        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        int maximum = -1;
        connect(&window, &Slotload::currentSoftProgress, this, [&](int) {
            if (QProgressDialog* dialog = openProgressDialog()) maximum = dialog->maximum();
        });
        QVERIFY(load(window, chassis, "127.0.13.3", 2, folders->work() + "/module.hex"));
        MODAL_SCRIPT_DONE(script);
        // One position for each sent line, 0 to 4, then the last position once more at the end.
        QCOMPARE(reports.progress, (QList<int>{0, 1, 2, 3, 4, 4}));
        // The maximum counts all 8 lines of the file, including those after the end record.
        QCOMPARE(maximum, 8);
        QCOMPARE(chassis.flowCommands().filter("z:crash:prg"), prgCommands(lines));
        QCOMPARE(QByteArray::fromStdString(chassis.loader(2)->flashed()), QByteArray::fromStdString(image));
    }

    // Rows from addBadHexFileRows plus four more. A quote, a semicolon, a missing colon and text
    // after the end record each fail as "not a record", and the fault names the 1-based line.
    void refusesABadFileBeforeSendingAnything_data()
    {
        addBadHexFileRows();
        const QString notARecord = "not a record (':' and an even number of hexadecimal digits).";
        QTest::newRow("double quote")
            << QByteArray(":0100000043BC\"\n:00000001FF\n") << "Line 1: " + notARecord;
        QTest::newRow("semicolon") << QByteArray(":0100000043BC;z:crash 0\n:00000001FF\n")
                                   << "Line 1: " + notARecord;
        QTest::newRow("no colon") << QByteArray("0100000043BC\n:00000001FF\n") << "Line 1: " + notARecord;
        QTest::newRow("end record with more")
            << QByteArray(":0100000043BC\n:00000001FF\"x\n") << "Line 2: " + notARecord;
    }

    void refusesABadFileBeforeSendingAnything()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        LoaderChassis chassis("127.0.13.4");
        chassis.insert(2, 512, false, "2");
        const QString path = folders->work() + "/module.hex";
        // Content is written only when it is not null, so a row can leave no file at all.
        if (!content.isNull()) TestFolders::writeAll(path, content);
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        QVERIFY(!load(window, chassis, "127.0.13.4", 2, path));
        MODAL_SCRIPT_DONE(script);
        // The refusal comes before any dialog opens.
        QVERIFY(script.windows().isEmpty());
        checkRefusedFile(reports.statuses, chassis, folders->log(), fault);
    }

    // With no unit, loadCpuFile fails with a single status.
    void refusesWithoutAUnit()
    {
        writeHexFile(folders->work() + "/module.hex", programBytes(16));
        TestWindow window;
        Reports reports(window);
        QFile file(folders->work() + "/module.hex");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!window.loadCpuFile(nullptr, 3, &file));
        QCOMPARE(reports.statuses, QStringList{"Can't find unit ...\n\n"});
    }

    // The module of a slot is the list entry of exactly that slot.
    void findsTheEntryOfItsSlot_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("module");
        QTest::newRow("slot 1 beside 11") << "11,777;1,512" << 1 << "KX512";
        QTest::newRow("slot 11 beside 1") << "1,512;11,777" << 11 << "KX777";
        QTest::newRow("blanks around fields") << "11,777; 1 , 512" << 1 << "KX512";
        QTest::newRow("slot 1 missing, 11 listed") << "11,512" << 1 << QString();
        QTest::newRow("entry without code") << "1;11,512" << 1 << QString();
    }

    void findsTheEntryOfItsSlot()
    {
        QFETCH(QString, list);
        QFETCH(int, slot);
        QFETCH(QString, module);
        LoaderChassis chassis("127.0.13.5");
        chassis.insert(1, 512, false, "2");
        chassis.insert(11, 777, false, "2");
        chassis.chassis.setModuleList(list.toStdString());
        writeHexFile(folders->work() + "/module.hex", programBytes(16));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        // Only a found module leads to the progress dialog.
        if (!module.isEmpty()) script.progress();

        const bool loaded = load(window, chassis, "127.0.13.5", slot, folders->work() + "/module.hex");
        MODAL_SCRIPT_DONE(script);
        if (module.isEmpty()) {
            QVERIFY(!loaded);
            QCOMPARE(reports.statuses, QStringList{"Unit connection failed !"});
            // Without its slot's entry the load stops after "i:l?".
            QCOMPARE(chassis.flowCommands(), QStringList{"i:l?"});
            return;
        }
        QVERIFY(loaded);
        QCOMPARE(script.titles(),
                 QStringList{"updating " + module + " module : address is 127.0.13.5 on TCP port"});
        // Exactly the module of the selected slot gets validated.
        QCOMPARE(chassis.loader(slot)->validations(), 1);
    }

    void reportsTheLineTheModuleRefused_data()
    {
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("text");
        // refused is the 0-based index of the line the module rejects. Index 0 gives a bare
        // failure text, while index 2 gives "writing line number 1".
        QTest::newRow("first line") << 0 << "\nLoading failed\n\n";
        QTest::newRow("third line") << 2 << "\nLoading failed, (writing line number 1) :\n\n";
    }

    void reportsTheLineTheModuleRefused()
    {
        QFETCH(int, refused);
        QFETCH(QString, text);
        LoaderChassis chassis("127.0.13.6");
        chassis.insert(2, 512, false, "2");
        chassis.loader(2)->refuseLine(refused);
        const QStringList lines = writeHexFile(folders->work() + "/module.hex", programBytes(64));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        QVERIFY(!load(window, chassis, "127.0.13.6", 2, folders->work() + "/module.hex"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses.mid(reports.statuses.size() - 2), (QStringList{"write error !\n\n", text}));
        // Lines up to and including the refused one are sent and nothing more; the flash is never
        // validated and the dialog is closed.
        QCOMPARE(chassis.flowCommands().filter("z:crash:prg"), prgCommands(lines.mid(0, refused + 1)));
        QVERIFY(!chassis.flowCommands().contains("z:crash:valid 0x5831"));
        QCOMPARE(openProgressDialog(), nullptr);
    }

    void reportsWhatTheLoaderDidNot_data()
    {
        QTest::addColumn<int>("step");
        // -1 leaves the step busy for ever (std::nullopt below). Any other value is the outcome
        // the loader reports.
        QTest::addColumn<int>("outcome"); // -1: busy for ever
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("restart");
        QTest::newRow("erase error") << int(Step::Erase) << 1
                                     << QStringList{"erase error !\n\n", "Erasing flash failed !\n\n"}
                                     << false;
        QTest::newRow("validation error")
            << int(Step::Validate) << 3
            << QStringList{"validation error !\n\n", "Bad state : system is not locked !\n\n"} << false;
        // A step that never ends runs out the 10000 ms wait, and the unit is then put on the
        // restart list, as the log line checked below shows.
        QTest::newRow("loader never there")
            << int(Step::Boot) << -1 << QStringList{"Bad state : system is not locked !\n\n"} << true;
        QTest::newRow("never unlocked")
            << int(Step::Unlock) << -1 << QStringList{"Unlocking system failed !\n\n"} << true;
        QTest::newRow("never back from the reset")
            << int(Step::Noboot) << -1
            << QStringList{"Reset Failed !\nBad state : system is not locked !\n\n"} << true;
    }

    void reportsWhatTheLoaderDidNot()
    {
        QFETCH(int, step);
        QFETCH(int, outcome);
        QFETCH(QStringList, texts);
        QFETCH(bool, restart);
        LoaderChassis chassis("127.0.13.7");
        chassis.insert(2, 512, false, "2");
        chassis.loader(2)->setOutcome(Step(step), outcome < 0 ? std::nullopt : std::optional<int>(outcome));
        writeHexFile(folders->work() + "/module.hex", programBytes(64));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        QVERIFY(!load(window, chassis, "127.0.13.7", 2, folders->work() + "/module.hex"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses.mid(reports.statuses.size() - texts.size()), texts);
        QCOMPARE(reports.restart, restart ? QStringList{"127.0.13.7"} : QStringList());
        if (restart) QVERIFY(folders->log().contains("Max Time Elapsed !! (10000 ms)"));
    }

    // The parameters become commands: an answer that is no number stops the run before any write.
    void refusesLoaderParametersThatAreNoNumbers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("letters") << "abc";
        QTest::newRow("two points") << "1.2.3";
        // The answers include a command behind a number and an empty text, since an answer becomes
        // part of a later command.
        QTest::newRow("a command behind") << "1.5;z:crash 0";
        QTest::newRow("empty") << "";
    }

    void refusesLoaderParametersThatAreNoNumbers()
    {
        QFETCH(QString, answer);
        LoaderChassis chassis("127.0.13.8");
        chassis.insert(2, 4281, false, "6");
        chassis.loader(2)->setFloat("5e", answer.toStdString());
        writeHexFile(folders->work() + "/module.hex", programBytes(16));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        QVERIFY(!load(window, chassis, "127.0.13.8", 2, folders->work() + "/module.hex"));
        MODAL_SCRIPT_DONE(script);
        QVERIFY2(reports.statuses.last().startsWith("\nLoading failed :\n"),
                 qPrintable(reports.statuses.last()));
        QCOMPARE(reports.restart, QStringList{"127.0.13.8"});
        const QStringList commands = chassis.flowCommands();
        // From "z:vl?" on only the three reads appear: no unlock and no float write.
        QCOMPARE(commands.mid(commands.indexOf("z:vl?")),
                 (QStringList{"z:vl?", "z:float 5a?", "z:float 5e?"}));
        // Float 68 keeps "0", so the refused answer was never written.
        QCOMPARE(chassis.loader(2)->floats().at("68"), std::string("0"));
    }

    // Without Abort, neither the title bar's close nor Escape end or hide the dialog; with it, the
    // close is an Abort.
    void dialogWithoutAbortStaysToTheEnd_data()
    {
        QTest::addColumn<QString>("cpuType");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("type 0, no Abort") << "0" << true;
        QTest::newRow("type 2, Abort") << "2" << false;
    }

    void dialogWithoutAbortStaysToTheEnd()
    {
        QFETCH(QString, cpuType);
        QFETCH(bool, loaded);
        LoaderChassis chassis("127.0.13.9");
        chassis.insert(2, 512, false, cpuType.toStdString());
        // Each line keeps the loader busy for 20 ms, so the dialog is still up when progress
        // reaches 1.
        chassis.loader(2)->setBusyTime(Step::Line, 20ms);
        writeHexFile(folders->work() + "/module.hex", programBytes(64));
        TestWindow window;
        window.show();
        Reports reports(window);
        ModalScript script;
        script.progress();
        bool visibleAfter = false;
        // At progress 1 the dialog is closed from its title bar. For type 2 this is an Abort and
        // the run fails. For type 0 Escape follows, and the dialog must stay visible and not
        // canceled.
        connect(&window, &Slotload::currentSoftProgress, this, [&](int value) {
            if (value != 1) return;
            QProgressDialog* dialog = openProgressDialog();
            QVERIFY(dialog);
            closeFromTitleBar(dialog);
            if (!loaded) return;
            QTest::keyClick(dialog, Qt::Key_Escape);
            QCoreApplication::processEvents();
            visibleAfter = dialog->isVisible() && !dialog->wasCanceled();
        });
        QVERIFY2(load(window, chassis, "127.0.13.9", 2, folders->work() + "/module.hex") == loaded,
                 qPrintable(reports.all()));
        MODAL_SCRIPT_DONE(script);
        if (loaded) {
            QVERIFY(visibleAfter);
            QCOMPARE(reports.statuses.last(), QString("Update successful !\n\n"));
        } else {
            // The wait under way gives up, and the run fails with the text of its step.
            QCOMPARE(reports.statuses.mid(reports.statuses.size() - 2),
                     (QStringList{"\nAborted !\n\n", "\nLoading failed, (writing line number 1) :\n\n"}));
            QCOMPARE(reports.restart, QStringList{"127.0.13.9"});
            // The aborted run never validated the flash.
            QCOMPARE(chassis.loader(2)->validations(), 0);
        }
    }

    // The loader dialogue runs without the error check; the end of the run, successful or not by a
    // failure, switches it on again.
    void switchesTheErrorCheckBackOn_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("updated") << false;
        QTest::newRow("type not answered") << true;
    }

    void switchesTheErrorCheckBackOn()
    {
        QFETCH(bool, fails);
        LoaderChassis chassis("127.0.13.11");
        auto module = chassis.insert(2, 512, false, "2");
        // With "z" muted the CPU type goes unanswered and the load fails.
        if (fails) module->mute("z");
        writeHexFile(folders->work() + "/module.hex", programBytes(32));
        TestWindow window;
        ModalScript script;
        script.progress();
        ovelto::QOvInterface unit("TCP", "127.0.13.11");
        unit.connect(true);
        QFile file(folders->work() + "/module.hex");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(window.loadCpuFile(&unit, 2, &file), !fails);
        MODAL_SCRIPT_DONE(script);
        // An error queued on the unit now makes the next send throw, which shows the error check
        // is on again after both a success and a failure.
        chassis.unit->pushError(-221, "Settings conflict");
        QVERIFY_THROWS_EXCEPTION(ovelto::ovScpiExcept, unit.send("syst:verb 0", false));
    }

    // The loader gets its time after the erase (3000 ms) and after the restart (1000 ms) before it is
    // asked for its state: a step shorter than the pause is found done at the first poll. The real
    // timings.
    void pausesAfterTheEraseAndTheRestart_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("busyMs");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("next");
        // Erase busy for 1000 ms within the 3000 ms pause, restart busy for 300 ms within the 1000
        // ms pause: each is done by the first poll.
        QTest::newRow("erase") << int(Step::Erase) << 1000 << "z:crash:erase 0x5831"
                               << "syst:vers ?";
        QTest::newRow("restart") << int(Step::Noboot) << 300 << "z:noboot"
                                 << "z:vl ?";
    }

    void pausesAfterTheEraseAndTheRestart()
    {
        QFETCH(int, step);
        QFETCH(int, busyMs);
        QFETCH(QString, command);
        QFETCH(QString, next);
        // The waits run at their real lengths here.
        RUN_AT_WAIT_SCALE(nullptr);

        LoaderChassis chassis("127.0.13.100");
        chassis.insert(2, 512, false, "2")->update([](vexosim::SimModule::State& s) {
            s.loaderVersion = "301";
        });
        chassis.loader(2)->setBusyTime(Step(step), std::chrono::milliseconds(busyMs));
        writeHexFile(folders->work() + "/module.hex", programBytes(16));
        TestWindow window;
        ModalScript script;
        script.progress();
        QVERIFY(load(window, chassis, "127.0.13.100", 2, folders->work() + "/module.hex"));
        MODAL_SCRIPT_DONE(script);

        const std::vector<std::string> log = chassis.unit->log().lines();
        auto sent = std::find(log.begin(), log.end(), command.toStdString());
        auto after = std::find(sent, log.end(), next.toStdString());
        QVERIFY(after != log.end());
        // Exactly one "z:crash ?" is found between the step's command and the next command.
        QCOMPARE(std::count(sent, after, std::string("z:crash ?")), 1);
    }

    // The dialog keeps its width of 500 and grows to its label's lines: "Flash erased !" shows with
    // "Loading file ..." below it, in the CPU and the FPGA flow alike.
    void dialogShowsItsWholeLabel_data()
    {
        QTest::addColumn<bool>("fpga");
        QTest::newRow("CPU") << false;
        QTest::newRow("FPGA") << true;
    }

    void dialogShowsItsWholeLabel()
    {
        QFETCH(bool, fpga);
        // The FPGA row uses slot 6, module 832 with a core, and a ".cor" file through
        // loadFpgaFile. The CPU row uses slot 2, module 512 and a ".hex" file.
        const QString address = fpga ? "127.0.22.2" : "127.0.22.1";
        LoaderChassis chassis(address.toStdString());
        const int slot = fpga ? 6 : 2;
        chassis.insert(slot, fpga ? 832 : 512, fpga);
        const QString path = folders->work() + (fpga ? "/832v012.cor" : "/module.hex");
        writeHexFile(path, programBytes(64));
        TestWindow window;
        window.show();
        ModalScript script;
        script.progress();
        int checked = 0;
        // Looked at once the dialog has taken the text (its connection comes first).
        OnShow shown("QProgressDialog", [&](QWidget* shownDialog) {
            auto* dialog = static_cast<QProgressDialog*>(shownDialog);
            // Connected after the dialog's own handler, so the label already shows the new text
            // when the checks run.
            connect(&window, &Slotload::statusChanged, dialog, [&, dialog](const QString& text) {
                if (text != "Flash erased !\n\nLoading file ...") return;
                auto* label = dialog->findChild<QLabel*>();
                QVERIFY(label);
                QCOMPARE(label->text(), text);
                QCOMPARE(dialog->width(), 500);
                QVERIFY2(label->height() >= label->sizeHint().height(),
                         qPrintable(QString("label %1 high, needs %2")
                                        .arg(label->height())
                                        .arg(label->sizeHint().height())));
                // The label's bottom edge has to lie within the dialog, so no line of the text is
                // cut off.
                QVERIFY(label->geometry().bottom() <= dialog->height());
                ++checked;
            });
        });
        ovelto::QOvInterface unit("TCP", address);
        unit.connect(true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(fpga ? window.loadFpgaFile(&unit, slot, &file) : window.loadCpuFile(&unit, slot, &file));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(checked, 1);
    }

    // A load emits every line's position, but the dialog's bar and the overall bar take one only
    // when it shows differently from the last; both end on the last position.
    void barsTakeOnlyPositionsThatShowDifferently()
    {
        LoaderChassis chassis("127.0.22.3");
        chassis.insert(2, 512, false, "5");
        // Type "5" with version 4.502 makes the module fast, so the 3000 lines of 16 bytes are
        // loaded quickly.
        chassis.unit->setAnswer("SYSTem:VERSion", "KX512 4.502 build");
        const QStringList lines = writeHexFile(folders->work() + "/module.hex", programBytes(16 * 3000));
        const int count = int(lines.size());
        TestWindow window;
        window.show();
        // Sets the overall bar's maximum to the number of lines, so both bars cover the same
        // range.
        emit window.maxProgress(count);
        Reports reports(window);
        QList<int> overall;
        connect(window.ui->progressBar, &QProgressBar::valueChanged, this,
                [&](int value) { overall << value; });
        QList<int> dialogBar;
        OnShow shown("QProgressDialog", [&](QWidget* dialog) {
            connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this,
                    [&](int value) { dialogBar << value; });
        });
        ModalScript script;
        script.progress();
        QVERIFY2(load(window, chassis, "127.0.22.3", 2, folders->work() + "/module.hex"),
                 qPrintable(reports.all()));
        MODAL_SCRIPT_DONE(script);

        // Every position reaches the signal, as before.
        QCOMPARE(reports.progress.size(), count + 1);
        QCOMPARE(reports.progress.last(), count - 1);
        // A bar shows at most one look per pixel of its chunk and per percent of its text, and ends
        // showing what the last position shows.
        for (const auto& [bar, taken] : {std::pair{window.ui->progressBar, overall}, {nullptr, dialogBar}}) {
            // One look for each pixel of the bar's width plus 101 percent texts (0 to 100). The
            // dialog bar, standing as nullptr, is taken at the dialog's width of 500.
            const int looks = (bar ? bar->width() : 500) + 101;
            QVERIFY2(!taken.isEmpty() && taken.size() <= looks && taken.size() < count / 2,
                     qPrintable(QString::number(taken.size())));
            // The last value taken shows the same percent as the last position. With a count of
            // 3000, it must be at least 2970 to show 99, and the next check allows up to 30 below
            // 2999.
            QCOMPARE(taken.last() * 100 / count, (count - 1) * 100 / count);
            QVERIFY2(count - 1 - taken.last() <= count / 100, qPrintable(QString::number(taken.last())));
        }
        // The overall bar keeps the last value it took.
        QCOMPARE(window.ui->progressBar->value(), overall.last());
    }

    // A fast module (CPU type above 4, software above 4.501) is polled back to back for its lines;
    // the real timings throughout.
    void fastModulesArePolledWithoutPause_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("fast");
        QTest::newRow("4.502") << "KX512 4.502 build" << true;
        QTest::newRow("4.501") << "KX512 4.501 build" << false;
    }

    void fastModulesArePolledWithoutPause()
    {
        QFETCH(QString, version);
        QFETCH(bool, fast);
        RUN_AT_WAIT_SCALE(nullptr);

        LoaderChassis chassis("127.0.13.10");
        chassis.insert(2, 512, false, "5");
        chassis.unit->setAnswer("SYSTem:VERSion", version.toStdString());
        // Each line keeps the loader busy for 60 ms, so the number of polls per line shows whether
        // the load pauses between polls.
        chassis.loader(2)->setBusyTime(Step::Line, 60ms);
        const std::string image = programBytes(48);
        const QStringList lines = writeHexFile(folders->work() + "/module.hex", image);
        TestWindow window;
        ModalScript script;
        script.progress();
        QVERIFY(load(window, chassis, "127.0.13.10", 2, folders->work() + "/module.hex"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(QByteArray::fromStdString(chassis.loader(2)->flashed()), QByteArray::fromStdString(image));

        const std::vector<std::string> log = chassis.unit->log().lines();
        // The polls are counted from the first "z:crash:prg" up to the validation, then divided by
        // the number of file lines.
        auto first = std::find_if(log.begin(), log.end(),
                                  [](const std::string& line) { return line.rfind("z:crash:prg", 0) == 0; });
        auto last = std::find(first, log.end(), "z:crash:valid 0x5831");
        const auto polls = std::count(first, last, std::string("z:crash ?"));
        const auto perLine = polls / lines.size();
        // A fast module has to get more than 20 polls into each line, while the 4.501 module stays
        // at 10 or fewer.
        if (fast)
            QVERIFY2(perLine > 20, qPrintable(QString::number(polls)));
        else
            QVERIFY2(perLine <= 10, qPrintable(QString::number(polls)));
    }
};

OVELTO_QT_TEST_MAIN(TestSlotloadCpuLoad, ovelto::Program::Slotload, "Slotload")
#include "test_cpuload.moc"
