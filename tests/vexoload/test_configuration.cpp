// Configuration save and restore against simulated chassis: the save on demand, the automatic save
// with its file names and "File error !", the restore with its exact command sequence, the prompt on
// a refused line, the reset and reconnection, the SD-card save, and a byte-exact round trip.
#include "vexoloadtest.h"

#include "connectwidget.h"
#include "modalscript.h"
#include "qovinterface.h"
#include "testenvironment.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Builds the exact wire sequence a restore is expected to send: each command is followed by one
// "syst:error?" query, so {"a", "b"} becomes {"a", "syst:error?", "b", "syst:error?"}, and an
// empty list stays empty.
std::vector<std::string> withErrorChecks(const std::vector<std::string>& commands)
{
    std::vector<std::string> lines;
    for (const std::string& command : commands) {
        lines.push_back(command);
        lines.push_back("syst:error?");
    }
    return lines;
}

} // namespace

// Each slot gets fresh folders from init() and loses them in cleanup(), so files written under
// folders->home() never carry over to the next slot. Every slot that starts a SimChassis gives it
// an address no other slot uses.
class TestVexoloadConfiguration : public QObject {
    Q_OBJECT

private slots:
    // Set once before the first slot runs, so every slot starts with this value in its
    // environment.
    void initTestCase() { qputenv("OVELTO_WAIT_SCALE", "20"); }
    // A new VexoloadFolders for each slot, made before the slot body runs.
    void init() { folders = std::make_unique<VexoloadFolders>(); }
    // Destroying the folders after each slot keeps the next slot's init() from finding a previous
    // slot's files.
    void cleanup() { folders.reset(); }

    void saveOnDemandWritesTheDumpOfTheRowsUnit()
    {
        SimChassis chassis("127.0.8.10");
        folders->seedTcpUnits("127.0.8.10", "10");
        TestWindow window;
        listUnits(window);
        // The chooser now shows another network: the row keeps its own unit.
        window.ui->connection->setConnection("TCP", "10.9.9.9");

        // The file sits in a subfolder so the defaultPath check below can tell the remembered
        // folder ("/saved") from home itself.
        const QString path = folders->home() + "/saved/bench.cgi";
        QDir().mkpath(folders->home() + "/saved");
        window.table()->setCurrentCell(0, 0);
        ModalScript script;
        // The script answers the dialogs in the order they appear: first the file dialog with this
        // path, then the result box.
        script.fileDialog(path).messageBox();
        const std::size_t mark = chassis.markAfter(4);
        window.saveConfigAction->trigger();
        MODAL_SCRIPT_DONE(script);

        QCOMPARE(script.titles().last(), QString("Unit 127.0.8.10 : "));
        QCOMPARE(script.texts().last(), QString("Configuration successfully saved !"));
        // The file must match the chassis's own rendering of its settings byte for byte.
        QCOMPARE(TestFolders::readAll(path), chassis.dumpFile());
        QCOMPARE(window.defaultPath, folders->home() + "/saved");
        // The save's connect (error queue, verbose off), then one "syst:set ?" and one
        // "syst:set:next ?" per setting; with 5 settings that makes 3 + 5 = 8 lines.
        std::vector<std::string> expected{"syst:error?", "syst:verb 0", "syst:set ?"};
        for (std::size_t i = 0; i < chassis.card.settings().size(); ++i)
            expected.push_back("syst:set:next ?");
        QCOMPARE(chassis.linesSince(mark), expected);
    }

    // Two failures, checked in order: first a path that cannot be opened while the unit is up,
    // then a stopped unit with a valid path.
    void saveOnDemandFailures()
    {
        SimChassis chassis("127.0.8.11");
        folders->seedTcpUnits("127.0.8.11", "11");
        TestWindow window;
        listUnits(window);
        window.table()->setCurrentCell(0, 0);

        // The file cannot be opened.
        const QString blocked = folders->home() + "/file-not-folder";
        // A plain file stands where the folder should be, so opening blocked + "/bench.cgi" fails
        // because its parent is not a directory.
        QVERIFY(TestFolders::writeAll(blocked, "x"));
        {
            ModalScript script;
            script.fileDialog(blocked + "/bench.cgi").messageBox();
            window.saveConfigAction->trigger();
            MODAL_SCRIPT_DONE(script);
            QCOMPARE(script.texts().last(), QString("Cannot open file !"));
        }

        // The unit is gone: no file.
        chassis.stop();
        const QString path = folders->home() + "/bench.cgi";
        ModalScript script;
        script.fileDialog(path).messageBox();
        window.saveConfigAction->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("Unit 127.0.8.11 : "));
        QVERIFY2(script.texts().last().startsWith("Saving configuration failed :\n"),
                 qPrintable(script.texts().last()));
        QVERIFY(!QFile::exists(path));
    }

    void automaticSaveNamesAndContent()
    {
        SimChassis chassis("127.0.8.12");
        // The answers at indices 0 and 3 of the dump come back empty, yet the saved file must
        // still equal the chassis's dump.
        chassis.card.setEmptyAnswersAt({0, 3});
        TestWindow window;
        // The nested folders do not exist yet; the save has to create them and name the file
        // "<transport>_<address>.cgi".
        window.defaultPath = folders->home() + "/deep/er/folder";
        ovelto::QOvInterface unit("TCP", "127.0.8.12");
        unit.connect(true);
        ConfigSave save = window.readUnitConfiguration(&unit);
        QCOMPARE(save.outcome, ConfigSave::Saved);
        QCOMPARE(save.path, folders->home() + "/deep/er/folder/TCP_127.0.8.12.cgi");
        // For a Saved outcome, text() is the saved path itself.
        QCOMPARE(save.text(), save.path);
        QCOMPARE(TestFolders::readAll(save.path), chassis.dumpFile());
    }

    void automaticSaveOfAListThatEndsAtOnce()
    {
        SimChassis chassis("127.0.8.13");
        // With no settings the list ends at the first answer, so the file holds only the end
        // record ":SYST:SET:END\n".
        chassis.card.setSettings({});
        TestWindow window;
        window.defaultPath = folders->home();
        ovelto::QOvInterface unit("TCP", "127.0.8.13");
        unit.connect(true);
        ConfigSave save = window.readUnitConfiguration(&unit);
        QCOMPARE(save.outcome, ConfigSave::Saved);
        QCOMPARE(TestFolders::readAll(save.path), QByteArray(":SYST:SET:END\n"));
    }

    void automaticSaveFailures()
    {
        SimChassis chassis("127.0.8.14");
        TestWindow window;
        window.defaultPath = folders->home();
        ovelto::QOvInterface unit("TCP", "127.0.8.14");
        unit.connect(true);

        // A list without end is cut off like a communication failure; no file.
        chassis.card.setDumpEnds(false);
        ConfigSave endless = window.readUnitConfiguration(&unit);
        QCOMPARE(endless.outcome, ConfigSave::CommunicationFailed);
        QCOMPARE(endless.text(), QString("except error"));
        QVERIFY(!QFile::exists(folders->home() + "/TCP_127.0.8.14.cgi"));

        // A unit that went away.
        chassis.card.setDumpEnds(true);
        chassis.stop();
        ConfigSave gone = window.readUnitConfiguration(&unit);
        QCOMPARE(gone.outcome, ConfigSave::CommunicationFailed);
        QVERIFY(!QFile::exists(folders->home() + "/TCP_127.0.8.14.cgi"));
    }

    // The folder name contains the outcome words "except error" and "aborted"; a saved file must
    // still report Saved, so the outcome cannot be read from the path text.
    void outcomeDoesNotDependOnTheFolderName()
    {
        TestWindow window;
        window.defaultPath = folders->home() + "/except error aborted";
        // Each given line is written followed by "\n", so {"a 1", "b 2"} becomes "a 1\nb 2\n".
        ConfigSave save = window.createConfigFile({"a 1", "b 2"}, "TCP_1.2.3.4");
        QCOMPARE(save.outcome, ConfigSave::Saved);
        QVERIFY(save.saved());
        QCOMPARE(TestFolders::readAll(save.path), QByteArray("a 1\nb 2\n"));
    }

    void fileErrorAbort()
    {
        TestWindow window;
        window.defaultPath = folders->home() + "/blocked";
        // A file at defaultPath makes creating "<defaultPath>/TCP_127.0.8.15.cgi" fail, which
        // raises the "File error !" box.
        QVERIFY(TestFolders::writeAll(window.defaultPath, "a file where the folder should be"));
        ModalScript script;
        // Answering Abort ends the save with the outcome Aborted and the text "aborted", and
        // exactly one box is shown.
        script.messageBox(QMessageBox::Abort);
        ConfigSave save = window.createConfigFile({"a 1"}, "TCP_127.0.8.15");
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(save.outcome, ConfigSave::Aborted);
        QCOMPARE(save.text(), QString("aborted"));
        QCOMPARE(script.titles(), QStringList({"File error !"}));
        // The message is rich text: the failing path is in italics between <br> breaks.
        QVERIFY(script.texts().first().startsWith(
            "Cannot create file :<br><i>" + window.defaultPath +
            "/TCP_127.0.8.15.cgi</i><br>to save Vexo configuration !<br><br>"));
    }

    void fileErrorRetryAfterTheCauseIsGone()
    {
        TestWindow window;
        window.defaultPath = folders->home() + "/blocked";
        QVERIFY(TestFolders::writeAll(window.defaultPath, "a file where the folder should be"));
        QStringList buttons;
        // OnShow runs while the box is up: it records the button texts and removes the cause, so
        // the Retry answered next succeeds on the second attempt.
        OnShow fix("QMessageBox", [&](QWidget* box) {
            for (QAbstractButton* button : static_cast<QMessageBox*>(box)->buttons())
                buttons << button->text();
            QFile::remove(window.defaultPath);
            QDir().mkpath(window.defaultPath);
        });
        ModalScript script;
        script.messageBox(QMessageBox::Retry);
        ConfigSave save = window.createConfigFile({"a 1"}, "TCP_127.0.8.16");
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(save.outcome, ConfigSave::Saved);
        QCOMPARE(TestFolders::readAll(save.path), QByteArray("a 1\n"));
        QVERIFY(buttons.contains("Retry"));
        QVERIFY(buttons.contains("Change default save path"));
        QVERIFY(buttons.contains("Abort"));
    }

    void fileErrorChangeDefaultPath()
    {
        TestWindow window;
        window.defaultPath = folders->home() + "/blocked";
        QVERIFY(TestFolders::writeAll(window.defaultPath, "x"));
        const QString other = folders->home() + "/other";
        QDir().mkpath(other);
        ModalScript script;
        // Answering Ignore leads to a folder dialog; the chosen folder becomes defaultPath, and
        // the file is written there as COM3_1A.cgi.
        script.messageBox(QMessageBox::Ignore).fileDialog(other).messageBox();
        ConfigSave save = window.createConfigFile({"a 1"}, "COM3_1A");
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(save.outcome, ConfigSave::Saved);
        QCOMPARE(save.path, other + "/COM3_1A.cgi");
        QCOMPARE(window.defaultPath, other);
    }

    void failedWriteIsNoSavedFile()
    {
        // Skipped where /dev/full does not exist, since the test depends on a device whose writes
        // always fail.
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full");
        TestWindow window;
        window.defaultPath = folders->home();
        const QString path = folders->home() + "/TCP_127.0.8.17.cgi";
        // The target name is a link to /dev/full: opening it succeeds, but writing fails with no
        // space left, which must give FileError with the text "error", not Saved.
        QVERIFY(QFile::link("/dev/full", path));
        ConfigSave save = window.createConfigFile({"a 1", "b 2"}, "TCP_127.0.8.17");
        QCOMPARE(save.outcome, ConfigSave::FileError);
        QCOMPARE(save.text(), QString("error"));
    }

    void restoreSendsEveryLineInOrder()
    {
        SimChassis chassis("127.0.8.18");
        TestWindow window;
        const QString path = folders->home() + "/mixed.cgi";
        // The line ends mix "\r\n", "\n\r", a lone "\r" and blank lines; the expected commands
        // show that lines split at any of these and that empty lines are dropped.
        QByteArray content(":TRIG:SOUR INT\r\n\r\n:SLOT1:MODE 5\n\r:CHAS:NAME \"Rack 2\"\r:TRIG:DEL 1.5\n\n");
        // Nothing from this NUL byte on is sent: ":SLOT2:MODE 7" is missing from the expected
        // commands.
        content += '\0';
        content += ":SLOT2:MODE 7\n";
        QVERIFY(TestFolders::writeAll(path, content));
        ovelto::QOvInterface unit("TCP", "127.0.8.18");
        unit.connect(true);
        // The connect: the error queue query and verbose off.
        const std::size_t mark = chassis.markAfter(2);
        ModalScript script;
        script.progress();
        // false: no reset, so no "*rst" comes before the lines and the connection stays up.
        QVERIFY(window.restoreConfiguration(&unit, path, false));
        MODAL_SCRIPT_DONE(script);
        const std::vector<std::string> commands{":TRIG:SOUR INT", ":SLOT1:MODE 5", ":CHAS:NAME \"Rack 2\"",
                                                ":TRIG:DEL 1.5"};
        QCOMPARE(chassis.linesSince(mark), withErrorChecks(commands));
        // The card must have applied each command once, in file order.
        QCOMPARE(chassis.card.applied(), commands);
        QVERIFY(unit.isConnected());
    }

    // Nothing is scripted, so the test expects no dialog at all; the unit is never connected.
    void restoreOfAMissingFileSaysNothing()
    {
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.19");
        ModalScript script;
        QVERIFY(!window.restoreConfiguration(&unit, folders->home() + "/none.cgi", false));
        MODAL_SCRIPT_DONE(script);
    }

    void restoreWithResetReconnectsFirst()
    {
        SimChassis chassis("127.0.8.20");
        // The 200 ms restart keeps the card away long enough that the reconnect after "*rst" must
        // wait for it.
        chassis.card.setRestartTime(200ms);
        TestWindow window;
        const QString path = folders->home() + "/two.cgi";
        QVERIFY(TestFolders::writeAll(path, ":TRIG:SOUR INT\n:SLOT1:MODE 5\n"));
        ovelto::QOvInterface unit("TCP", "127.0.8.20");
        unit.connect(true);
        // The connect: the error queue query and verbose off.
        const std::size_t mark = chassis.markAfter(2);
        ModalScript script;
        script.progress();
        QVERIFY(window.restoreConfiguration(&unit, path, true));
        MODAL_SCRIPT_DONE(script);
        // A single restart and a single relock show the reset ran once.
        QCOMPARE(chassis.unit->restartCount(), 1);
        QCOMPARE(chassis.card.relockCount(), 1);
        std::vector<std::string> lines = chassis.linesSince(mark);
        // After the restart: connect (error queue, verbose off), the error queue again, verbose off and
        // the relock with their error checks, then the lines.
        const std::vector<std::string> tail{"syst:error?", "syst:verb 0",     "syst:error?", "syst:verb 0",
                                            "syst:error?", "tckp:ggd:djaw 2", "syst:error?", ":TRIG:SOUR INT",
                                            "syst:error?", ":SLOT1:MODE 5",   "syst:error?"};
        // Lines between "*rst" and the tail may vary with reconnect attempts, so only the first
        // line and the last tail.size() lines are compared.
        QCOMPARE(lines.front(), std::string("*rst"));
        // Guards the iterator arithmetic below: with fewer lines, lines.end() - tail.size() would
        // go before the start.
        QVERIFY(lines.size() >= tail.size() + 1);
        QCOMPARE(std::vector<std::string>(lines.end() - tail.size(), lines.end()), tail);
    }

    void refusedLinePromptsAndGoesOnWithYes()
    {
        SimChassis chassis("127.0.8.21");
        // The refused line answers error -222 with a text that holds quotes; the prompt shows it
        // as Data out of range, with those quotes removed.
        chassis.card.refuse(":TRIG:SOUR", -222, "Data \"out\" of range");
        TestWindow window;
        const QString path = folders->home() + "/refused.cgi";
        QVERIFY(TestFolders::writeAll(path, ":SLOT1:MODE 5\n:TRIG:SOUR INT\n:SLOT2:MODE 1\n"));
        ovelto::QOvInterface unit("TCP", "127.0.8.21");
        unit.connect(true);
        ModalScript script;
        // Yes continues past the refused line; the restore still returns true.
        script.progress().messageBox(QMessageBox::Yes);
        QVERIFY(window.restoreConfiguration(&unit, path, false));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("SCPI error while loading configuration !"));
        QCOMPARE(script.texts().last(),
                 QString("On command : \":TRIG:SOUR INT\"\nVEXO answered : \"Data out of "
                         "range\"\n\nContinue anyway ?"));
        // The refused ":TRIG:SOUR INT" is not applied, but the line after it is.
        QCOMPARE(chassis.card.applied(), (std::vector<std::string>{":SLOT1:MODE 5", ":SLOT2:MODE 1"}));
    }

    void refusedLineStopsWithAbort()
    {
        SimChassis chassis("127.0.8.22");
        chassis.card.refuse(":TRIG:SOUR");
        TestWindow window;
        const QString path = folders->home() + "/refused.cgi";
        QVERIFY(TestFolders::writeAll(path, ":SLOT1:MODE 5\n:TRIG:SOUR INT\n:SLOT2:MODE 1\n"));
        ovelto::QOvInterface unit("TCP", "127.0.8.22");
        unit.connect(true);
        // The connect: the error queue query and verbose off.
        const std::size_t mark = chassis.markAfter(2);
        ModalScript script;
        script.progress().messageBox(QMessageBox::Abort);
        // Abort makes the restore return false, and nothing is sent after the refused line's error
        // check, so ":SLOT2:MODE 1" never reaches the card.
        QVERIFY(!window.restoreConfiguration(&unit, path, false));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(chassis.linesSince(mark), withErrorChecks({":SLOT1:MODE 5", ":TRIG:SOUR INT"}));
    }

    void linkFailureDuringRestore()
    {
        SimChassis chassis("127.0.8.23");
        TestWindow window;
        const QString path = folders->home() + "/two.cgi";
        QVERIFY(TestFolders::writeAll(path, ":SLOT1:MODE 5\n:SLOT2:MODE 1\n"));
        ovelto::QOvInterface unit("TCP", "127.0.8.23");
        unit.connect(true);
        // Stopped after the connect, so the first restore line fails on the link, not on a refused
        // command.
        chassis.stop();
        ModalScript script;
        script.progress().messageBox();
        QVERIFY(!window.restoreConfiguration(&unit, path, false));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("Loading Configuration Failed !"));
        QVERIFY(script.texts().last().startsWith("Error occured while loading configuration :\n"));
    }

    void saveAndRestoreGiveBackTheSameBytes()
    {
        SimChassis chassis("127.0.8.24");
        chassis.card.setRestartTime(100ms);
        // The test indexes custom[4], so the card's default settings must number at least 5.
        const std::vector<std::string> original = chassis.card.settings();
        // The settings differ from the factory ones.
        std::vector<std::string> custom = original;
        // A non-ASCII byte in the name checks that the bytes survive both the save and the restore
        // unchanged.
        custom[0] = ":CHAS:NAME \"Line 7 \xb5-test\"";
        custom[4] = ":SLOT1:MODE 9";
        chassis.card.setSettings(custom);

        TestWindow window;
        window.defaultPath = folders->home();
        ovelto::QOvInterface unit("TCP", "127.0.8.24");
        unit.connect(true);
        ConfigSave first = window.readUnitConfiguration(&unit);
        QVERIFY(first.saved());
        const QByteArray saved = TestFolders::readAll(first.path);
        QCOMPARE(saved, chassis.dumpFile());

        ModalScript script;
        script.progress();
        // true: the restore first resets and reconnects, so the card's settings afterwards come
        // only from the file.
        QVERIFY(window.restoreConfiguration(&unit, first.path, true));
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(chassis.card.settings(), custom);

        // The first file is removed so the second save writes a new file; its bytes must equal the
        // first save's.
        QVERIFY(QFile::remove(first.path));
        ConfigSave second = window.readUnitConfiguration(&unit);
        QVERIFY(second.saved());
        QCOMPARE(TestFolders::readAll(second.path), saved);
    }

    void loadFromFileThroughTheUnitMenu()
    {
        SimChassis chassis("127.0.8.25");
        // The load through the menu restarts the card, as restartCount() == 1 shows below; 100 ms
        // keeps that restart short.
        chassis.card.setRestartTime(100ms);
        folders->seedTcpUnits("127.0.8.25", "25");
        TestWindow window;
        listUnits(window);
        window.ui->connection->setConnection("TCP", "10.9.9.9");
        const QString path = folders->home() + "/cfg/one.cgi";
        QDir().mkpath(folders->home() + "/cfg");
        QVERIFY(TestFolders::writeAll(path, ":SLOT1:MODE 3\n"));

        bool controlsOff = false;
        // Checked while the progress dialog shows: the connect button, pushButton_h86, the chooser
        // and the unit menu must all be disabled during the load.
        OnShow look("QProgressDialog", [&](QWidget*) {
            controlsOff = !window.ui->pushButton_connect->isEnabled() &&
                          !window.ui->pushButton_h86->isEnabled() && !window.ui->connection->isEnabled() &&
                          !window.unitMenu->isEnabled();
        });
        window.table()->setCurrentCell(0, 0);
        ModalScript script;
        script.fileDialog(path).progress().messageBox();
        window.loadConfigAction->trigger();
        MODAL_SCRIPT_DONE(script);
        QVERIFY(controlsOff);
        // After the load, the controls must be enabled again.
        QVERIFY(window.ui->pushButton_connect->isEnabled());
        QVERIFY(window.unitMenu->isEnabled());
        QCOMPARE(script.titles().last(), QString("Unit 127.0.8.25 : "));
        QCOMPARE(script.texts().last(), QString("Configuration successfully loaded !"));
        QCOMPARE(window.defaultPath, folders->home() + "/cfg");
        QCOMPARE(chassis.unit->restartCount(), 1);
        QCOMPARE(chassis.card.applied(), std::vector<std::string>{":SLOT1:MODE 3"});
    }

    void loadFromFileOnAnAbsentUnit()
    {
        folders->seedTcpUnits("127.0.8.26", "26");
        TestWindow window;
        window.fillUnitTable("26", "KX7120", "3.12", "Waiting");
        window.table()->setCurrentCell(0, 0);
        const QString path = folders->home() + "/one.cgi";
        QVERIFY(TestFolders::writeAll(path, ":SLOT1:MODE 3\n"));
        ModalScript script;
        script.fileDialog(path).messageBox();
        window.loadConfigAction->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("Unit 127.0.8.26 : "));
        QCOMPARE(script.texts().last(), QString("Connection error !"));
    }

    void loadFromAnUnreadableFileSaysSoBeforeConnecting()
    {
        // A file that even root may not read.
        const QString unreadable = "/proc/sys/vm/compact_memory";
        QFile probe(unreadable);
        // Skipped where the file is missing or where it can be opened anyway.
        if (!probe.exists() || probe.open(QIODevice::ReadOnly)) QSKIP("no unreadable file here");
        SimChassis chassis("127.0.8.29");
        folders->seedTcpUnits("127.0.8.29", "29");
        TestWindow window;
        listUnits(window);
        window.table()->setCurrentCell(0, 0);
        const std::size_t mark = chassis.markAfter(4);
        ModalScript script;
        script.fileDialog(unreadable).messageBox();
        window.loadConfigAction->trigger();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(script.titles().last(), QString("Load configuration file :"));
        QVERIFY(script.texts().last().startsWith("Cannot read file :\n" + unreadable + "\n\n"));
        // The file is checked before any connection: the chassis receives no line after the mark,
        // and its server accepted only the one connection from listUnits().
        QCOMPARE(chassis.linesSince(mark), std::vector<std::string>{});
        QCOMPARE(chassis.server->accepted(), std::size_t(1));
    }

    void sdCardSaveWaitsForCompletion()
    {
        SimChassis chassis("127.0.8.27");
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.27");
        unit.connect(true);
        // The connect: the error queue query and verbose off.
        const std::size_t mark = chassis.markAfter(2);
        window.save719ConfigInSdCard(&unit);
        // "syst:sdb" starts the save, its error check follows, then "syst:sdb:stat?" repeats until
        // the simulated card reports completion, four polls here.
        const std::vector<std::string> expected{"syst:sdb",       "syst:error?",    "syst:sdb:stat?",
                                                "syst:sdb:stat?", "syst:sdb:stat?", "syst:sdb:stat?"};
        QCOMPARE(chassis.linesSince(mark), expected);
        QCOMPARE(chassis.card.sdCardSaves(), 1);
    }

    void sdCardSaveIsBounded()
    {
        RUN_AT_WAIT_SCALE("1000");
        SimChassis chassis("127.0.8.28");
        // A step of 0 means the save never completes, so only the poll limit ends the wait.
        chassis.card.setSdCardStep(0);
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.28");
        unit.connect(true);
        const std::size_t mark = chassis.markAfter(2);
        window.save719ConfigInSdCard(&unit);
        std::vector<std::string> lines = chassis.linesSince(mark);
        // The polls stop at maxSdCardPolls + 1 queries; with a limit of 10 that is 11.
        QCOMPARE(std::count(lines.begin(), lines.end(), std::string("syst:sdb:stat?")),
                 long(Vexoload::maxSdCardPolls + 1));
    }

    // The window stays while a configuration load runs: closing it is refused with a message.
    void closeRefusedDuringALoad()
    {
        // 100 ms keeps the load's restart short.
        SimChassis chassis("127.0.17.50");
        chassis.card.setRestartTime(100ms);
        folders->seedTcpUnits("127.0.17.50", "50");
        TestWindow window;
        window.show();
        listUnits(window);
        const QString path = folders->home() + "/one.cgi";
        QVERIFY(TestFolders::writeAll(path, ":SLOT1:MODE 3\n:SLOT2:MODE 4\n"));

        bool closed = true;
        // Asked as the user would, once the load's progress window shows.
        OnShow progress("QProgressDialog",
                        [&](QWidget*) { QTimer::singleShot(0, &window, [&] { closed = window.close(); }); });
        window.table()->setCurrentCell(0, 0);
        ModalScript script;
        // The first messageBox answers the refused close, the second the success message.
        script.fileDialog(path).progress().messageBox().messageBox();
        window.loadConfigAction->trigger();
        MODAL_SCRIPT_DONE(script);
        // close() returned false, and the window is still shown.
        QVERIFY(!closed);
        QVERIFY(window.isVisible());
        // That progress window has no Abort: the user can only wait.
        QVERIFY2(script.texts().at(2).contains("Close Vexoload once the configuration is loaded.") &&
                     !script.texts().at(2).contains("Abort"),
                 qPrintable(script.texts().at(2)));
        QCOMPARE(script.texts().last(), QString("Configuration successfully loaded !"));
        QCOMPARE(chassis.card.applied(), (std::vector<std::string>{":SLOT1:MODE 3", ":SLOT2:MODE 4"}));
        // Once the load has finished, closing is no longer refused.
        QVERIFY(window.close());
    }

private:
    // Clicks the connect button with nothing scripted, so no dialog may appear, and each caller
    // seeds exactly one unit, hence one row.
    static void listUnits(TestWindow& window)
    {
        ModalScript script;
        window.ui->pushButton_connect->click();
        MODAL_SCRIPT_DONE(script);
        QCOMPARE(window.table()->rowCount(), 1);
    }

    // Created by init() and reset by cleanup() for each slot.
    std::unique_ptr<TestFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestVexoloadConfiguration, ovelto::Program::Vexoload, "Vexoload")
#include "test_configuration.moc"
