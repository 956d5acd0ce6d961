// The module FPGA programming against simulated modules on loopback TCP (127.0.13.20 to .29, .103,
// 127.0.21.1): the 832 path with its core version, the path of the other modules, the states that
// stop a run, the files it refuses, and the dialog that cannot be aborted.
#include "flowtest.h"

#include "exceptions.h"
#include "modalscript.h"
#include "testenvironment.h"

#include <QProgressDialog>

using Step = vexosim::ModuleLoader::Step;

namespace {

// Commands a run on an 832 in slot 6 is expected to send before its first program line: the module
// list, verbosity off, the slot selection, the output and power queries, then the reset and the
// crash-mode sequence with its fetches and erases. The tests of the 832 path put this in front of
// the program lines and the closing commands.
const QStringList before832{"i:l?",
                            "syst:verb 0",
                            "i6",
                            "outp ?",
                            "power ?",
                            "z:crash 0",
                            "rst",
                            "z:crash 0x6927",
                            "z:vc 0",
                            "z:crash:fetch 0x20000",
                            "z:crash:erase 0x5831",
                            "z:crash:fetch 0x30000",
                            "z:crash:erase 0x5831",
                            "z:crash:fetch 0x20000"};

} // namespace

class TestSlotloadFpgaLoad : public QObject {
    Q_OBJECT

private:
    // Made anew in init and dropped in cleanup, so each test function, and each data row, starts
    // with fresh work and log folders.
    std::unique_ptr<SlotloadFolders> folders;

    // Runs one load on its own TCP connection to the simulated chassis, calling mark on the
    // chassis right before the run. The file is opened only when it exists, so a missing path
    // reaches loadFpgaFile as an unopened QFile. The connection check sits in a lambda because a
    // failing QVERIFY returns without a value, which a bool function cannot do. Only a successful
    // run checks that the connection is still open.
    bool load(TestWindow& window, LoaderChassis& chassis, const QString& address, int slot,
              const QString& path)
    {
        ovelto::QOvInterface unit("TCP", address);
        unit.connect(true);
        chassis.mark();
        QFile file(path);
        if (QFile::exists(path)) file.open(QIODevice::ReadOnly);
        const bool loaded = window.loadFpgaFile(&unit, slot, &file);
        if (loaded) [&] { QVERIFY(unit.isConnected()); }();
        return loaded;
    }

    // The core version starts at "011" so a test can tell whether a run changed it: a good 832
    // file sets it from the file name, while a refused one leaves it at "011".
    std::shared_ptr<vexosim::SimModule> insert832(LoaderChassis& chassis)
    {
        auto module = chassis.insert(6, 832, true);
        module->update([](vexosim::SimModule::State& s) { s.coreVersion = "011"; });
        return module;
    }

private slots:
    void init() { folders = std::make_unique<SlotloadFolders>(); }
    void cleanup() { folders.reset(); }

    // The version is the three digits after the 'v', before any suffix. The second row shows the
    // suffix may be missing. The third shows that a dot or a 'v' in the folder name does not
    // count, since the folder "cores.v2" still gives "107".
    void updates832Core_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("version");
        QTest::newRow("832v012.cor") << "832v012.cor"
                                     << "012";
        QTest::newRow("no suffix") << "832v012"
                                   << "012";
        QTest::newRow("mcs, dotted folder") << "cores.v2/RO832v107.mcs"
                                            << "107";
    }

    void updates832Core()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, version);
        LoaderChassis chassis("127.0.13.20");
        auto module = insert832(chassis);
        chassis.loader(6)->setPowerAnswer("0x0 off"); // begins with "0": off
        chassis.insert(2, 832, true);                 // a neighbour that stays as it is
        // Needed only by the row whose file lies in the dotted folder.
        QDir().mkpath(folders->work() + "/cores.v2");
        const QString path = folders->work() + "/" + fileName;
        // 112 bytes. As the next check asserts, writeHexFile puts them in 8 lines, and each of
        // those lines becomes one prg command.
        const std::string core = programBytes(7 * 16, 3);
        const QStringList lines = writeHexFile(path, core);
        QCOMPARE(lines.size(), 8);

        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        // Starts true so the final check also fails when no progress step ever found an open
        // dialog. Each step that finds one overwrites the value with whether that dialog holds any
        // push button.
        bool abortShown = true;
        connect(&window, &Slotload::currentSoftProgress, this, [&](int) {
            if (QProgressDialog* dialog = openProgressDialog())
                abortShown = !dialog->findChildren<QPushButton*>().isEmpty();
        });
        // The bar stays full at its end: no reset at the maximum.
        int valueWhenLoaded = -2;
        // -2 stays there if the "File loaded" status never comes while a progress dialog is open.
        // Reading the value at that status shows the bar at its maximum of 8, not reset.
        connect(&window, &Slotload::statusChanged, this, [&](const QString& text) {
            if (text != "\nFile loaded !\n\n") return;
            if (QProgressDialog* dialog = openProgressDialog()) valueWhenLoaded = dialog->value();
        });
        // On failure the message carries every report the window made, to show where the run
        // stopped.
        QVERIFY2(load(window, chassis, "127.0.13.20", 6, path), qPrintable(reports.all()));
        QCOMPARE(valueWhenLoaded, 8);
        MODAL_SCRIPT_DONE(script);
        // After the preamble comes one prg command per file line. Then the validation reuses the
        // erase code, the version taken from the file name is written, and "bb 2" follows.
        COMPARE_LINES(chassis.flowCommands(),
                      before832 + prgCommands(lines) +
                          QStringList{"z:crash:valid 0x5831", "z:vc " + version, "bb 2"});
        COMPARE_LINES(reports.statuses,
                      (QStringList{"Unlocking system ...\n", "System unlocked !\n\nErasing flash ...\n",
                                   "Flash erased !\n\nLoading file ...", "\nFile loaded !\n\n",
                                   "Update successful !\n\n"}));
        // One value before the first line and one after each of the 8 lines: nine values.
        QCOMPARE(reports.progress, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        QCOMPARE(QByteArray::fromStdString(chassis.loader(6)->core()), QByteArray::fromStdString(core));
        QCOMPARE(QString::fromStdString(module->state().coreVersion), version);
        // Slot 6 is reloaded once, and the 832 in slot 2 is never validated, so only the selected
        // slot is touched.
        QCOMPARE(chassis.loader(6)->reloads(), 1);
        QCOMPARE(chassis.loader(2)->validations(), 0);
        QCOMPARE(script.titles(), QStringList{"updating KX832 core : address is 127.0.13.20 on TCP port"});
        QVERIFY(!abortShown);
        // Nothing is reported on restart after a successful 832 update.
        QVERIFY(reports.restart.isEmpty());
    }

    // A module other than the 832 takes the short path. There is no output or power query, no
    // reset and no version command, the erase code differs, and the run ends with "bb2", without a
    // space.
    void updatesOtherCores()
    {
        LoaderChassis chassis("127.0.13.21");
        chassis.insert(3, 512, true);
        // The erase takes less than the pause after it: the first poll already finds it done.
        chassis.loader(3)->setBusyTime(Step::Erase, 150ms);
        const std::string core = programBytes(40, 9);
        const QStringList lines = writeHexFile(folders->work() + "/core.mcs", core);
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        QVERIFY2(load(window, chassis, "127.0.13.21", 3, folders->work() + "/core.mcs"),
                 qPrintable(reports.all()));
        MODAL_SCRIPT_DONE(script);
        COMPARE_LINES(chassis.flowCommands(),
                      QStringList({"i:l?", "syst:verb 0", "i3", "z:crash 0x3164", "z:crash:erase 0x3164"}) +
                          prgCommands(lines) + QStringList{"z:crash:valid 0x3164", "bb2"});
        QCOMPARE(QByteArray::fromStdString(chassis.loader(3)->core()), QByteArray::fromStdString(core));
        // The unit's raw log also holds the status polls, which the expected flow above leaves
        // out. Here the polls are counted between the erase and the first program line.
        const std::vector<std::string> log = chassis.unit->log().lines();
        auto erase = std::find(log.begin(), log.end(), "z:crash:erase 0x3164");
        auto firstLine = std::find_if(
            erase, log.end(), [](const std::string& line) { return line.rfind("z:crash:prg", 0) == 0; });
        // One poll only: with the erase busy for 150 ms, the first poll after the pause already
        // finds it finished.
        QCOMPARE(std::count(erase, firstLine, std::string("z:crash ?")), 1);
    }

    // Each name lacks three digits between the 'v' and the suffix.
    void needsACoreVersionInTheFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("two digits") << "832v12.cor";
        QTest::newRow("letters") << "abc.cor";
        QTest::newRow("nothing before the suffix") << ".cor";
    }

    void needsACoreVersionInTheFileName()
    {
        QFETCH(QString, fileName);
        LoaderChassis chassis("127.0.13.22");
        insert832(chassis);
        writeHexFile(folders->work() + "/" + fileName, programBytes(32));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        // With such a name the run must fail.
        QVERIFY(!load(window, chassis, "127.0.13.22", 6, folders->work() + "/" + fileName));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses,
                 QStringList{
                     "Cannot determine core version !\nThe file name must be XXXvYYY.cor where : \n-XXX is "
                     "the module name (without KX)\n-YYY is the core version !"});
        QVERIFY(chassis.unit->log().waitForLine("i6", 5s)); // a command without answer
        // The run stops after the slot selection, so the name is checked before any output or
        // power query, and no progress dialog is left open.
        COMPARE_LINES(chassis.flowCommands(), (QStringList{"i:l?", "syst:verb 0", "i6"}));
        QCOMPARE(openProgressDialog(), nullptr);
    }

    // Each row leaves one of the two on. lastCommand is the query whose answer stops the run. As
    // the first test notes, an answer beginning with "0" means off.
    void needsOutputsAndPowerOff_data()
    {
        QTest::addColumn<QString>("outputs");
        QTest::addColumn<QString>("power");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lastCommand");
        QTest::newRow("outputs on") << "1"
                                    << "0"
                                    << "Bad state : output must be off !\n\n"
                                    << "outp ?";
        QTest::newRow("power on") << "0"
                                  << "1"
                                  << "Bad state : power must be off !\n\n"
                                  << "power ?";
    }

    void needsOutputsAndPowerOff()
    {
        QFETCH(QString, outputs);
        QFETCH(QString, power);
        QFETCH(QString, text);
        QFETCH(QString, lastCommand);
        LoaderChassis chassis("127.0.13.23");
        insert832(chassis);
        chassis.loader(6)->setOutputsAnswer(outputs.toStdString());
        chassis.loader(6)->setPowerAnswer(power.toStdString());
        writeHexFile(folders->work() + "/832v012.cor", programBytes(32));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        QVERIFY(!load(window, chassis, "127.0.13.23", 6, folders->work() + "/832v012.cor"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses, QStringList{text});
        // The query that found the bad state is the last command, so nothing runs after it.
        QCOMPARE(chassis.flowCommands().last(), lastCommand);
        // The check comes before any erase.
        QCOMPARE(chassis.loader(6)->erases(), 0);
    }

    void reportsTheLineTheModuleRefused()
    {
        LoaderChassis chassis("127.0.13.24");
        chassis.insert(3, 512, true);
        // The simulated loader rejects the program line with index 2.
        chassis.loader(3)->refuseLine(2);
        const QStringList lines = writeHexFile(folders->work() + "/core.cor", programBytes(64));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        QVERIFY(!load(window, chassis, "127.0.13.24", 3, folders->work() + "/core.cor"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses.mid(reports.statuses.size() - 2),
                 (QStringList{"write error !\n\n", "Loading error : writing line number 2 failed !\n\n"}));
        // Only the first three file lines are sent as prg commands: nothing after the refused line
        // goes out.
        QCOMPARE(chassis.flowCommands().filter("z:crash:prg"), prgCommands(lines.mid(0, 3)));
        // The progress goes no further than 1.
        QCOMPARE(reports.progress, (QList<int>{0, 1}));
    }

    // A library failure names the line under way (0 outside the loop), its text and its code.
    void reportsAFailedExchange()
    {
        LoaderChassis chassis("127.0.13.25");
        insert832(chassis)->mute("outp");
        writeHexFile(folders->work() + "/832v012.cor", programBytes(32));
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        script.progress();
        QVERIFY(!load(window, chassis, "127.0.13.25", 6, folders->work() + "/832v012.cor"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses.size(), 1);
        const QString text = reports.statuses.first();
        QVERIFY2(text.startsWith("\nWriting line number 0 failed...\nRead time-out"), qPrintable(text));
        // The text between these two parts, the library's message and any detail, is not pinned
        // down.
        QVERIFY2(text.endsWith(", (error code : 0)\n\n"), qPrintable(text));
    }

    // The first row leaves slot 3 out of the module list, so the run stops after "i:l?". The other
    // two rows are refused by the file check before any command is sent. No row opens a modal
    // window.
    void failsWithoutItsSlotOrAGoodFile_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("commands");
        // One data record and the Intel Hex end record.
        const QByteArray good = ":0100000043BC\n:00000001FF\n";
        QTest::newRow("slot 3 missing beside 13")
            << "13,512" << good << "Device connection failed !" << QStringList{"i:l?"};
        QTest::newRow("no end record") << "3,512" << QByteArray(":0100000043BC\n")
                                       << "Intel Hex file error ...\n\nThe file has no end record.\n\n"
                                       << QStringList();
        // Text after a quote on a record line makes the whole line invalid, so nothing after it is
        // sent as a command.
        QTest::newRow("a quote in a line")
            << "3,512" << QByteArray(":0100000043BC\" ;rst\n:00000001FF\n")
            << "Intel Hex file error ...\n\nLine 1: not a record (':' and an even number of hexadecimal "
               "digits).\n\n"
            << QStringList();
    }

    void failsWithoutItsSlotOrAGoodFile()
    {
        QFETCH(QString, list);
        QFETCH(QByteArray, content);
        QFETCH(QString, text);
        QFETCH(QStringList, commands);
        LoaderChassis chassis("127.0.13.26");
        chassis.insert(3, 512, true);
        // Replaces the list the chassis answers to "i:l?". In the first row slot 3 is missing from
        // it, although a module sits there.
        chassis.chassis.setModuleList(list.toStdString());
        TestFolders::writeAll(folders->work() + "/core.cor", content);
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        // No progress step is scripted, since no row gets as far as the dialog.
        QVERIFY(!load(window, chassis, "127.0.13.26", 3, folders->work() + "/core.cor"));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(reports.statuses, QStringList{text});
        COMPARE_LINES(chassis.flowCommands(), commands);
        QVERIFY(script.windows().isEmpty());
    }

    // A core file with a bad record, or none that ends it, never reaches the module (127.0.21.1).
    void refusesABadCoreBeforeSendingAnything_data() { addBadHexFileRows(); }

    void refusesABadCoreBeforeSendingAnything()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        LoaderChassis chassis("127.0.21.1");
        auto module = insert832(chassis);
        const QString path = folders->work() + "/832v012.cor";
        // A null content leaves the file unwritten, so the path does not exist and load passes an
        // unopened file.
        if (!content.isNull()) TestFolders::writeAll(path, content);
        TestWindow window;
        Reports reports(window);
        ModalScript script;
        QVERIFY(!load(window, chassis, "127.0.21.1", 6, path));
        MODAL_SCRIPT_DONE(script);
        // The core version stays at "011": the refused file never touched the module.
        QCOMPARE(module->state().coreVersion, std::string("011"));
        checkRefusedFile(reports.statuses, chassis, folders->log(), fault);
    }

    // The loader dialogue runs without the error check; success and a failed exchange switch it on
    // again.
    void switchesTheErrorCheckBackOn_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("updated") << false;
        QTest::newRow("outputs not answered") << true;
    }

    // Keeps its own connection past the run. After the run, the unit is made to hold an SCPI
    // error, and the next send must throw, in the successful run and in the failed one.
    void switchesTheErrorCheckBackOn()
    {
        QFETCH(bool, fails);
        LoaderChassis chassis("127.0.13.103");
        auto module = insert832(chassis);
        if (fails) module->mute("outp");
        writeHexFile(folders->work() + "/832v012.cor", programBytes(32));
        TestWindow window;
        ModalScript script;
        script.progress();
        ovelto::QOvInterface unit("TCP", "127.0.13.103");
        unit.connect(true);
        QFile file(folders->work() + "/832v012.cor");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Succeeds when the module answers and fails when the outputs query is muted.
        QCOMPARE(window.loadFpgaFile(&unit, 6, &file), !fails);
        MODAL_SCRIPT_DONE(script);
        // Queued on the simulated unit, so the following send sees an error only if the error
        // check is on.
        chassis.unit->pushError(-221, "Settings conflict");
        QVERIFY_THROWS_EXCEPTION(ovelto::ovScpiExcept, unit.send("syst:verb 0", false));
    }

    // The run cannot be aborted: the title bar's close and Escape leave the dialog where it is.
    void dialogStaysToTheEnd()
    {
        LoaderChassis chassis("127.0.13.27");
        chassis.insert(3, 512, true);
        // Each line keeps the loader busy for 20 ms, so the dialog stays open long enough to be
        // poked.
        chassis.loader(3)->setBusyTime(Step::Line, 20ms);
        writeHexFile(folders->work() + "/core.cor", programBytes(64));
        TestWindow window;
        // The window is shown, so the dialog can take the title-bar close and the key press.
        window.show();
        Reports reports(window);
        ModalScript script;
        script.progress();
        bool visibleAfter = false;
        // Acts once, at progress value 1, in the middle of the run.
        connect(&window, &Slotload::currentSoftProgress, this, [&](int value) {
            if (value != 1) return;
            QProgressDialog* dialog = openProgressDialog();
            QVERIFY(dialog);
            closeFromTitleBar(dialog);
            QTest::keyClick(dialog, Qt::Key_Escape);
            QCoreApplication::processEvents();
            // The dialog must be both still visible and not marked as canceled; the run itself
            // must then still succeed.
            visibleAfter = dialog->isVisible() && !dialog->wasCanceled();
        });
        QVERIFY2(load(window, chassis, "127.0.13.27", 3, folders->work() + "/core.cor"),
                 qPrintable(reports.all()));
        MODAL_SCRIPT_DONE(script);
        QVERIFY(visibleAfter);
    }
};

OVELTO_QT_TEST_MAIN(TestSlotloadFpgaLoad, ovelto::Program::Slotload, "Slotload")
#include "test_fpgaload.moc"
