// The crash-state wait against a simulated module: success after one pause, the maximum time,
// Cancel, the error states, tolerated and passed-on query failures, answers that are no number.
#include "slotloadtest.h"

#include "exceptions.h"
#include "modalscript.h"
#include "qlogger.h"
#include "qovinterface.h"
#include "testenvironment.h"

#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using vexosim::SimModule;

namespace {

using Script = std::deque<std::optional<std::string>>;

// A unit whose reads give up after a short time, so that a module answering nothing costs little.
class ShortUnit : public ovelto::QOvInterface {
public:
    using QOvInterface::QOvInterface;
    // Connects, then sets the read timeout on the inherited port, so each unanswered query costs
    // only ms milliseconds.
    void connectWithReadTimeOut(int ms)
    {
        QOvInterface::connect(false);
        port->setTimeOut(ms);
    }
};

// A script entry with no answer: the module stays silent for that poll.
const std::optional<std::string> silence = std::nullopt;

// A script of times copies of one answer; for example, repeated(silence, 10) gives ten silent
// polls.
Script repeated(const std::optional<std::string>& answer, int times)
{
    return Script(std::size_t(times), answer);
}

// Joins two scripts in order; a is taken by value, so the caller's script is left unchanged.
Script operator+(Script a, const Script& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Registers Script so that QTest data columns can hold it.
Q_DECLARE_METATYPE(Script)

class TestSlotloadWaits : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        folders = std::make_unique<SlotloadFolders>();
        chassis = std::make_unique<SimModuleChassis>("127.0.12.100");
        // The module goes in slot 3, matching the "i3" the unit sends below.
        module = chassis->insert(3, 832);
        window = std::make_unique<TestWindow>();
        unit = std::make_unique<ShortUnit>("TCP", "127.0.12.100");
        // A 60 ms read timeout keeps each silent poll short.
        unit->connectWithReadTimeOut(60);
        unit->send("i3", false);
        dialog = std::make_unique<QProgressDialog>("Loading", "Cancel", 0, 100);
        // Shown at once with no minimum duration, so that later visibility checks reflect only
        // what the wait did to the dialog.
        dialog->setMinimumDuration(0);
        dialog->show();
    }
    void cleanup()
    {
        dialog.reset();
        unit.reset();
        window.reset();
        chassis.reset();
        module.reset();
        folders.reset();
    }

    void outcomes_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("steady"); // the answer once the script is used up
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("result");
        // A polls value of -1 skips the poll count, which is used for the rows that end at the
        // maximum time.
        QTest::addColumn<int>("polls");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<QString>("logged");

        const QString none;
        QTest::newRow("ready at once") << Script() << 0 << 0 << true << 1 << none << false << none;
        // The module answers 4, 0, 0, then its steady 9; with 9 expected, the fourth poll matches,
        // giving four polls.
        QTest::newRow("locked after busy polls")
            << Script{std::string("4"), std::string("0"), std::string("0")} << 9 << 9 << true << 4 << none
            << false << none;
        QTest::newRow("erase error") << Script{std::string("9"), std::string("1")} << 0 << 0 << false << 2
                                     << "erase error !\n\n"
                                     << false << none;
        QTest::newRow("write error") << Script{std::string("2")} << 0 << 0 << false << 1
                                     << "write error !\n\n"
                                     << false << none;
        QTest::newRow("validation error")
            << Script{std::string("3")} << 9 << 9 << false << 1 << "validation error !\n\n"
            << false << none;
        // " +9 busy" counts as 9: leading spaces and a sign are accepted, and trailing text is
        // ignored.
        QTest::newRow("signed and padded")
            << Script{std::string(" +9 busy")} << 0 << 9 << true << 1 << none << false << none;
        // The four answers are not numbers and count as no state; the fifth poll gets the steady
        // 0.
        QTest::newRow("not a number is no state")
            << Script{std::string("busy"), std::string(""), std::string("  "), std::string("x0")} << 0 << 0
            << true << 5 << none << false << none;
        // One silent poll is logged as a timeout and tolerated, and the second poll gets 0.
        QTest::newRow("a first failure leaves no state") << Script{silence} << 0 << 0 << true << 2 << none
                                                         << false << "{Slotload} \"z:crash ?\" timed out !";
        QTest::newRow("ten failures tolerated") << repeated(silence, 10) << 0 << 0 << true << 11 << none
                                                << false << "{Slotload} \"z:crash ?\" timed out !";
        // Non-number answers until the 300 ms limit are logged as returns -1.
        QTest::newRow("max time while answers are no number")
            << Script(200, std::string("busy")) << 9 << 0 << false << -1 << none << true
            << "{Slotload} \"z:crash ?\" returns -1, Max Time Elapsed !! (300 ms)";
        QTest::newRow("max time") << Script() << 9 << 0 << false << -1 << none << true
                                  << "{Slotload} \"z:crash ?\" returns 9, Max Time Elapsed !! (300 ms)";
        QTest::newRow("max time in a state of no meaning")
            << Script() << -7 << 0 << false << -1 << none << true
            << "{Slotload} \"z:crash ?\" returns -7, Max Time Elapsed !! (300 ms)";
    }
    void outcomes()
    {
        QFETCH(Script, script);
        QFETCH(int, steady);
        QFETCH(int, expected);
        QFETCH(bool, result);
        QFETCH(int, polls);
        QFETCH(QString, status);
        QFETCH(bool, restart);
        QFETCH(QString, logged);
        module->update([&](SimModule::State& s) {
            s.crashScript = script;
            s.crashState = steady;
        });
        unit->setCheckErrors(false);
        QSignalSpy restarts(window.get(), &Slotload::vexoMustBeRestarted);
        QSignalSpy aborted(window.get(), &Slotload::aborted);

        // Short only where the maximum time is what ends the wait.
        const int maxTime = restart ? 300 : 10000;
        QCOMPARE(window->waitCrashState(unit.get(), expected, 5, maxTime, dialog.get(), true), result);

        // Rows that end at the maximum time do not check the poll count, since it depends on
        // timing.
        if (polls >= 0) QCOMPARE(module->state().crashPolls, polls);
        QCOMPARE(window->ui->textEdit_status->toPlainText(), status);
        QCOMPARE(restarts.size(), restart ? 1 : 0);
        if (restart) QCOMPARE(restarts.first().first().toString(), QString("127.0.12.100"));
        QCOMPARE(aborted.size(), 0);
        // The dialog stays for the next wait of a run unless the wait failed.
        QCOMPARE(dialog->isVisible(), result);
        if (!logged.isEmpty()) QVERIFY2(folders->log().contains(logged + "\n"), qPrintable(folders->log()));

        // Only the maximum time puts the error check back on.
        bool refused = false;
        try {
            unit->send("no:such:command", false);
        } catch (const ovelto::ovScpiExcept&) {
            refused = true;
        }
        // Only the rows that end at the maximum time leave error checking on, so only they see the
        // bad command refused.
        QCOMPARE(refused, restart);
    }

    void noWaitForMinusOne()
    {
        // An expected state of -1 returns true without a single poll and leaves the dialog shown.
        QVERIFY(window->waitCrashState(unit.get(), -1, 5, 300, dialog.get(), true));
        QCOMPARE(module->state().crashPolls, 0);
        QVERIFY(dialog->isVisible());
    }

    void cancelEndsTheWait()
    {
        module->update([](SimModule::State& s) { s.crashState = 9; });
        unit->setCheckErrors(false);
        QSignalSpy restarts(window.get(), &Slotload::vexoMustBeRestarted);
        QSignalSpy aborted(window.get(), &Slotload::aborted);
        // Cancel fires from the event loop after 30 ms, so the wait has to handle events between
        // polls; with a 60 s maximum, only Cancel can end it.
        QTimer::singleShot(30, dialog.get(), &QProgressDialog::cancel);
        QVERIFY(!window->waitCrashState(unit.get(), 0, 5, 60000, dialog.get(), true));
        QCOMPARE(window->ui->textEdit_status->toPlainText(), QString("\nAborted !\n\n"));
        QCOMPARE(aborted.size(), 1);
        // Cancel also asks for the unit to be restarted and records its address in unitsToRestart.
        QCOMPARE(restarts.size(), 1);
        QCOMPARE(window->unitsToRestart, QStringList({"127.0.12.100"}));
        QVERIFY(!dialog->isVisible());
        QVERIFY(folders->log().contains("{Slotload} Loading aborted by user\n"));
        // After Cancel, error checking is back on.
        QVERIFY_THROWS_EXCEPTION(ovelto::ovScpiExcept, unit->send("no:such:command", false));
    }

    // The first answer is already the expected state: the wait still pauses once (and so handles
    // the events already queued) before it says so.
    void aFirstMatchStillPausesOnce()
    {
        module->update([](SimModule::State& s) { s.crashState = 0; });
        bool handled = false;
        // This zero-delay timer is queued before the wait, so handled being set proves the wait
        // ran the event loop even on a first match.
        QTimer::singleShot(0, window.get(), [&handled] { handled = true; });
        QVERIFY(window->waitCrashState(unit.get(), 0, 5, 10000, dialog.get(), true));
        QCOMPARE(module->state().crashPolls, 1);
        QVERIFY(handled);
        QVERIFY(dialog->isVisible());
    }

    // Cancel is looked at before the error states.
    void cancelComesBeforeAnErrorState()
    {
        module->update([](SimModule::State& s) { s.crashState = 3; });
        // Cancel is already set and the module reports 3, which the outcomes table shows as a
        // validation error, yet one poll ends with Aborted.
        dialog->cancel();
        QSignalSpy aborted(window.get(), &Slotload::aborted);
        QVERIFY(!window->waitCrashState(unit.get(), 9, 5, 10000, dialog.get(), true));
        QCOMPARE(module->state().crashPolls, 1);
        QCOMPARE(window->ui->textEdit_status->toPlainText(), QString("\nAborted !\n\n"));
        QCOMPARE(aborted.size(), 1);
    }

    void eleventhFailurePassesOn_data()
    {
        QTest::addColumn<Script>("script");
        QTest::newRow("in a row") << repeated(silence, 11);
        // The answers between do not reset the count: 4 + 6 + 1 gives eleven timeouts over 13
        // polls, and neither 9 matches the expected 0.
        QTest::newRow("with answers between") << repeated(silence, 4) + Script{std::string("9")} +
                                                     repeated(silence, 6) + Script{std::string("9")} +
                                                     repeated(silence, 1);
    }
    void eleventhFailurePassesOn()
    {
        QFETCH(Script, script);
        module->update([&](SimModule::State& s) {
            s.crashScript = script;
            s.crashState = 0;
        });
        QSignalSpy restarts(window.get(), &Slotload::vexoMustBeRestarted);
        QVERIFY_THROWS_EXCEPTION(ovelto::ovTimeOutExcept,
                                 window->waitCrashState(unit.get(), 0, 1, 60000, dialog.get(), true));
        QCOMPARE(module->state().crashPolls, int(script.size()));
        QCOMPARE(restarts.size(), 0);
        // When the timeout passes on, the dialog stays shown and no restart is asked for.
        QVERIFY(dialog->isVisible());
        // Each of the eleven timeouts is logged, including the one that is passed on.
        QCOMPARE(folders->log().count("\"z:crash ?\" timed out !"), 11);
    }

private:
    // Recreated by init for each test, so module state, settings and the log start fresh each
    // time.
    std::unique_ptr<SlotloadFolders> folders;
    std::unique_ptr<SimModuleChassis> chassis;
    std::shared_ptr<SimModule> module;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<ShortUnit> unit;
    std::unique_ptr<QProgressDialog> dialog;
};

OVELTO_QT_TEST_MAIN(TestSlotloadWaits, ovelto::Program::Slotload, "Slotload")
#include "test_waits.moc"
