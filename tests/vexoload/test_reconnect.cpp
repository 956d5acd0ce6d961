// Reconnection after a restart and the unit reset, against simulated chassis over TCP and over a
// serial line whose COM name goes away while the unit restarts.
#include "vexoloadtest.h"

#include "qovinterface.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Collects the debug lines written while it lives.
class DebugLines {
public:
    // Stores this object as the static instance and installs handle as Qt's message handler,
    // keeping the previous handler for the destructor. Only one DebugLines should live at a time,
    // since instance holds a single pointer.
    DebugLines()
    {
        instance = this;
        previous = qInstallMessageHandler(&DebugLines::handle);
    }
    // Restores the previous handler before clearing instance, so no message reaches a destroyed
    // object.
    ~DebugLines()
    {
        qInstallMessageHandler(previous);
        instance = nullptr;
    }
    // Counts the collected lines that contain text as a substring (QStringList::filter is case
    // sensitive), not exact matches.
    int count(const QString& text) const { return int(lines.filter(text).size()); }
    QStringList lines;

private:
    // Every message type is collected alike and is not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (instance) instance->lines << message;
    }
    static inline DebugLines* instance = nullptr;
    QtMessageHandler previous = nullptr;
};

} // namespace

class TestVexoloadReconnect : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        folders = std::make_unique<VexoloadFolders>();
        // Passes of 50 ms, a deadline of 1500 ms.
        qputenv("OVELTO_WAIT_SCALE", "20");
    }
    void cleanup() { folders.reset(); }

    void unitBackAfterRestart_data()
    {
        QTest::addColumn<bool>("relock");
        QTest::newRow("relock") << true;
        QTest::newRow("no relock") << false;
    }
    void unitBackAfterRestart()
    {
        QFETCH(bool, relock);
        SimChassis chassis(relock ? "127.0.8.40" : "127.0.8.41");
        TestWindow window;
        ovelto::QOvInterface unit("TCP", relock ? "127.0.8.40" : "127.0.8.41");
        unit.connect(true);
        const std::size_t mark = chassis.markAfter(2);
        // The unit is away for 400 ms while the interface disconnects, so tryReconnect has to wait
        // through the restart.
        chassis.unit->restart(400ms);
        unit.disconnect(true);

        QProgressDialog dialog("Loading software", "Abort", 0, 10, &window);
        // The reconnection relabels the given dialog to "Reconnection ...".
        QVERIFY(window.tryReconnect(&unit, &dialog, relock));
        QCOMPARE(dialog.labelText(), QString("Reconnection ..."));
        QVERIFY(unit.isConnected());
        // An error query is followed by two verb/error rounds. The relock command and its error
        // query are added only when relock is true.
        std::vector<std::string> expected{"syst:error?", "syst:verb 0", "syst:error?", "syst:verb 0",
                                          "syst:error?"};
        if (relock) {
            expected.push_back("tckp:ggd:djaw 2");
            expected.push_back("syst:error?");
        }
        QCOMPARE(chassis.linesSince(mark), expected);
        QCOMPARE(chassis.card.relockCount(), relock ? 1 : 0);
        // No QTimer is left as a direct child of the window once the wait is over.
        QVERIFY(window.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    }

    void unitNeverBack()
    {
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.42");
        DebugLines debug;
        givesUpAtTheDeadline(window, unit);
        QVERIFY(!unit.isConnected());
        QVERIFY(debug.count("Vexoload::tryReconnect except : ") >= 2);
    }

    void abortEndsTheWait()
    {
        RUN_AT_WAIT_SCALE("4"); // a deadline of 7500 ms, passes of 250 ms
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.43");
        QProgressDialog dialog("Loading software", "Abort", 0, 10, &window);
        // Cancelling at 600 ms must end the wait well under the 7500 ms deadline; the bound
        // checked is 3000 ms.
        QTimer::singleShot(600, &dialog, &QProgressDialog::cancel);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!window.tryReconnect(&unit, &dialog, true));
        QVERIFY(clock.elapsed() < 3000);
    }

    void refusedRelockIsAFailedAttempt()
    {
        SimChassis chassis("127.0.8.44");
        // The relock is answered with a -200 error. tryReconnect counts that as a failed attempt
        // and retries until the deadline, so the relock arrives at least twice and the unit ends
        // disconnected.
        chassis.unit->onCommand("tckp:ggd:djaw", [](vexosim::Unit& unit, const vexosim::Request&) {
            unit.pushError(-200, "Execution error");
        });
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.44");
        QVERIFY(!window.tryReconnect(&unit, nullptr, true));
        QVERIFY(!unit.isConnected());
        std::vector<std::string> lines = chassis.linesSince(0);
        QVERIFY(std::count(lines.begin(), lines.end(), std::string("tckp:ggd:djaw 2")) >= 2);
    }

    void serialPortGoneAndBack()
    {
        vexosim::TempDir comDir;
        // COM names are looked up in the temporary directory set through OVELTO_COM_DIR, where the
        // line is published as COM47.
        qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
        auto chassis = std::make_shared<vexosim::Unit>("KX7120 rev C", "3.12");
        vexosim::CpuCard card(chassis);
        vexosim::SerialLine line;
        // The chassis sits at address 0x12 on the line, matching the "12" given to the interface.
        line.add(chassis, 0x12);
        line.setComName(comDir.path(), 47, true);

        TestWindow window;
        ovelto::QOvInterface unit("COM47", "12");
        unit.connect(true);
        // During the 500 ms restart the COM name goes away. tryReconnect logs the missing port at
        // least once, logs its return exactly once, then relocks once.
        chassis->restart(500ms);
        unit.disconnect(true);
        DebugLines debug;
        QVERIFY(window.tryReconnect(&unit, nullptr, true));
        QVERIFY(debug.count("port doesn't exists !") >= 1);
        QCOMPARE(debug.count("port is back !"), 1);
        QCOMPARE(card.relockCount(), 1);
        unit.disconnect(true);
        // Unset here so that later tests look up COM names in the default place.
        qunsetenv("OVELTO_COM_DIR");
    }

    void serialPortThatNeverComesBackEndsAtTheDeadline()
    {
        vexosim::TempDir comDir;
        qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
        auto chassis = std::make_shared<vexosim::Unit>("KX7120 rev C", "3.12");
        vexosim::SerialLine line;
        line.add(chassis, 0x12);
        // COM48 is not there.
        TestWindow window;
        ovelto::QOvInterface unit("COM48", "12");
        DebugLines debug;
        givesUpAtTheDeadline(window, unit);
        // With COM48 never present, no connection attempt is logged, and the serial line receives
        // nothing.
        QCOMPARE(debug.count("try to connect :"), 0);
        QVERIFY(line.log().lines().empty());
        qunsetenv("OVELTO_COM_DIR");
    }

    void resetRestartsAndReconnects()
    {
        SimChassis chassis("127.0.8.45");
        // A 300 ms restart and a non-default setting. resetUnit sends "*rst" first; the card
        // restores its defaults, restarts once and is relocked once on reconnect.
        chassis.card.setRestartTime(300ms);
        chassis.card.setSettings({":SLOT1:MODE 9"});
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.45");
        unit.connect(true);
        const std::size_t mark = chassis.markAfter(2);
        DebugLines debug;
        QVERIFY(window.resetUnit(&unit));
        QCOMPARE(chassis.linesSince(mark).front(), std::string("*rst"));
        QCOMPARE(chassis.unit->restartCount(), 1);
        QCOMPARE(chassis.card.relockCount(), 1);
        QCOMPARE(chassis.card.settings(), vexosim::CpuCard::defaultSettings());
        QVERIFY(unit.isConnected());
    }

    void resetOfAUnitThatStaysAway()
    {
        SimChassis chassis("127.0.8.46");
        // A 60 s restart outlasts the scaled deadline, so resetUnit fails and leaves the unit
        // disconnected.
        chassis.card.setRestartTime(60000ms);
        TestWindow window;
        ovelto::QOvInterface unit("TCP", "127.0.8.46");
        unit.connect(true);
        QVERIFY(!window.resetUnit(&unit));
        QVERIFY(!unit.isConnected());
    }

private:
    // tryReconnect without a dialog gives up once the 1500 ms deadline (at the test's scale) is over.
    static void givesUpAtTheDeadline(TestWindow& window, ovelto::QOvInterface& unit)
    {
        // The lower bound proves the full 1500 ms wait happened, and the 10000 ms upper bound
        // catches a wait that never ends.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!window.tryReconnect(&unit, nullptr, true));
        QVERIFY(clock.elapsed() >= 1500);
        QVERIFY(clock.elapsed() < 10000);
    }

    // Created in init and reset in cleanup for every test.
    std::unique_ptr<TestFolders> folders;
};

OVELTO_QT_TEST_MAIN(TestVexoloadReconnect, ovelto::Program::Vexoload, "Vexoload")
#include "test_reconnect.moc"
