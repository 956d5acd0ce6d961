// The Qt unit wrapper against the simulated chassis: its signals with the emit flag on and off, the
// QString forms, the object name and whole sessions over TCP and over the serial line.

#include "scpitestkit.h"

#include "exceptions.h"
#include "qovinterface.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

using namespace ovelto;
using namespace scpitest;

namespace {

// Address of the simulated unit, built once for all test functions.
constexpr const char* unitIp = "127.0.3.40";
constexpr const char* silentIp = "127.0.3.41"; // nothing listens here

// Every signal of one interface, in the order they came, and one spy per signal.
class SignalRecord {
public:
    // Each signal is both spied on and appended to events as "name" or "name:argument", so the
    // order across signals and the count of each can be checked together.
    explicit SignalRecord(QOvInterface& unit)
        : isConnectedSpy(&unit, SIGNAL(isConnected(bool))), connectedSpy(&unit, SIGNAL(connected())),
          disconnectedSpy(&unit, SIGNAL(disconnected())), sentSpy(&unit, SIGNAL(sent(QString))),
          receivedSpy(&unit, SIGNAL(received(QString))), errorSpy(&unit, SIGNAL(error(QString))),
          scpiErrorSpy(&unit, SIGNAL(scpiError(QString)))
    {
        // qOverload picks the bool signal, since isConnected is also called without arguments as
        // the state query.
        QObject::connect(&unit, qOverload<bool>(&QOvInterface::isConnected),
                         [this](bool on) { events << QString("isConnected:%1").arg(on ? "true" : "false"); });
        QObject::connect(&unit, &QOvInterface::connected, [this] { events << "connected"; });
        QObject::connect(&unit, &QOvInterface::disconnected, [this] { events << "disconnected"; });
        QObject::connect(&unit, &QOvInterface::sent, [this](const QString& t) { events << "sent:" + t; });
        QObject::connect(&unit, &QOvInterface::received,
                         [this](const QString& t) { events << "received:" + t; });
        QObject::connect(&unit, &QOvInterface::error, [this](const QString& t) { events << "error:" + t; });
        QObject::connect(&unit, &QOvInterface::scpiError,
                         [this](const QString& t) { events << "scpiError:" + t; });
    }

    // The spies agree with the ordered record.
    void verifySpies() const
    {
        // Counts a name exactly or with ":" after it, so "connected" does not count
        // "isConnected:true" and "error" does not count "scpiError:...".
        auto count = [this](const QString& prefix) {
            int n = 0;
            for (const QString& e : events)
                n += e == prefix || e.startsWith(prefix + ":") ? 1 : 0;
            return n;
        };
        QCOMPARE(isConnectedSpy.count(), count("isConnected"));
        QCOMPARE(connectedSpy.count(), count("connected"));
        QCOMPARE(disconnectedSpy.count(), count("disconnected"));
        QCOMPARE(sentSpy.count(), count("sent"));
        QCOMPARE(receivedSpy.count(), count("received"));
        QCOMPARE(errorSpy.count(), count("error"));
        QCOMPARE(scpiErrorSpy.count(), count("scpiError"));
    }

    QStringList events;
    QSignalSpy isConnectedSpy;
    QSignalSpy connectedSpy;
    QSignalSpy disconnectedSpy;
    QSignalSpy sentSpy;
    QSignalSpy receivedSpy;
    QSignalSpy errorSpy;
    QSignalSpy scpiErrorSpy;
};

// One action per data row; the Disconnected variants act on an interface that was never connected.
enum class Step {
    Connect,
    ConnectRefused,
    DisconnectNeverConnected,
    DisconnectConnected,
    Send,
    SendUnitError,
    SendDisconnected,
    Query,
    QueryTimeOutUnitError,
    QueryTimeOut,
    QueryDisconnected,
};

} // namespace

// Lets Step be a QTest data column.
Q_DECLARE_METATYPE(Step)

class TestQOvInterface : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A 300 ms common time-out keeps the time-out rows short.
        setTimeOutAll(300);
        sim = std::make_unique<TcpUnit>(unitIp);
        // Handlers use long SCPI names whose upper-case parts are the short forms the tests send,
        // such as "conf:volt". The voltage command queues -222 for the send-error row.
        sim->unit->onCommand("CONFigure:VOLTage", [](vexosim::Unit& unit, const vexosim::Request&) {
            unit.pushError(-222, "Data out of range");
        });
        // An empty Answer means no reply, which drives the time-out row.
        sim->unit->on("MEASure:SILent",
                      [](vexosim::Unit&, const vexosim::Request&) { return vexosim::Answer(); });
        sim->unit->setAnswer("MEASure:TEXT", "  a \t  b  ");
        sim->unit->onCommand("CONFigure:NAME", [](vexosim::Unit&, const vexosim::Request&) {});
        // Split into two literals because "\xb0C" would take C as a further hex digit; the answer
        // is the byte 0xB0 followed by "C".
        sim->unit->setAnswer("MEASure:UNIT", "\xb0"
                                             "C");
    }

    void init()
    {
        // The unit and its log are shared, so each test function and each data row starts with no
        // errors and an empty log.
        sim->unit->clearErrors();
        sim->log().clear();
    }

    void cleanupTestCase() { sim.reset(); }

    void metaObjectListsSignalsThenSlots()
    {
        const QMetaObject& meta = QOvInterface::staticMetaObject;
        const QStringList expected = {"isConnected(bool)",  "connected()",       "disconnected()",
                                      "sent(QString)",      "received(QString)", "error(QString)",
                                      "scpiError(QString)", "connect(bool)",     "connect()",
                                      "disconnect(bool)",   "disconnect()",      "emitConnected()"};
        // Counts only QOvInterface's own methods, past the inherited QObject ones; the first seven
        // must be the signals.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            QCOMPARE(QString::fromLatin1(method.methodSignature()), expected[i]);
            QCOMPARE(method.methodType(), i < 7 ? QMetaMethod::Signal : QMetaMethod::Slot);
        }
        // The method at offset 7 is connect(bool), which returns the pending errors as a
        // QStringList.
        const QMetaMethod connectWithFlag = meta.method(meta.methodOffset() + 7);
        QCOMPARE(QString::fromLatin1(connectWithFlag.typeName()), QString("QStringList"));
        QCOMPARE(connectWithFlag.parameterNames(), QList<QByteArray>{"emitSignals"});
        QCOMPARE(QString::fromLatin1(meta.method(meta.methodOffset() + 9).parameterNames().value(0)),
                 QString("emitSignals"));
    }

    void objectNameIsPortSlashAddress_data()
    {
        QTest::addColumn<bool>("fromQString");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("8-bit, address") << false << "127.0.3.40"
                                        << "TCP/127.0.3.40";
        QTest::newRow("8-bit, no address") << false << ""
                                           << "TCP/";
        QTest::newRow("QString, address") << true << "127.0.3.40"
                                          << "TCP/127.0.3.40";
        QTest::newRow("QString, no address") << true << ""
                                             << "TCP/";
    }

    void objectNameIsPortSlashAddress()
    {
        QFETCH(bool, fromQString);
        QFETCH(QString, address);
        QFETCH(QString, name);
        QObject parent;
        // The bytes live in a named QByteArray, so constData stays valid through the constructor
        // call.
        const QByteArray bytes = address.toLatin1();
        QOvInterface* unit = fromQString ? new QOvInterface(QString("TCP"), address, &parent)
                                         : new QOvInterface("TCP", bytes.constData(), &parent);
        QCOMPARE(unit->objectName(), name);
        QCOMPARE(unit->parent(), &parent);
        QCOMPARE(QString::fromLatin1(unit->portName()), QString("TCP"));
        QCOMPARE(QString::fromLatin1(unit->address()), address);
        QVERIFY(!unit->isConnected());
    }

    void signalsFollowTheEmitFlag_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("emitSignals");
        QTest::addColumn<QString>("failure");    // the exception class expected, or empty
        QTest::addColumn<QStringList>("events"); // "%what" stands for the exception's message

        // The message the disconnected rows expect, naming port and address as in the object name.
        const QString gone = QString("Unit TCP/%1 is disconnected").arg(unitIp);
        // Each name appears twice, once per flag value, with ", signals on" or ", signals off"
        // appended.
        auto row = [](const char* name, Step step, bool on, const char* failure, const QStringList& events) {
            QTest::newRow(QByteArray(name).append(on ? ", signals on" : ", signals off").constData())
                << step << on << QString(failure) << events;
        };
        row("connect", Step::Connect, true, "", {"isConnected:true", "connected"});
        row("connect", Step::Connect, false, "", {});
        row("connect refused", Step::ConnectRefused, true, "ovConnectExcept",
            {"error:%what", "isConnected:false", "disconnected"});
        row("connect refused", Step::ConnectRefused, false, "ovConnectExcept", {});
        row("disconnect, never connected", Step::DisconnectNeverConnected, true, "", {});
        row("disconnect, never connected", Step::DisconnectNeverConnected, false, "", {});
        row("disconnect", Step::DisconnectConnected, true, "", {"isConnected:false", "disconnected"});
        row("disconnect", Step::DisconnectConnected, false, "", {});
        row("send", Step::Send, true, "", {"sent:*cls\n"});
        row("send", Step::Send, false, "", {});
        row("send, unit error", Step::SendUnitError, true, "ovScpiExcept",
            {"sent:conf:volt 99\n", "scpiError:\"Data out of range\"\n"});
        row("send, unit error", Step::SendUnitError, false, "ovScpiExcept", {});
        row("send, disconnected", Step::SendDisconnected, true, "ovCommExcept",
            {"sent:*cls\n", "error:" + gone});
        row("send, disconnected", Step::SendDisconnected, false, "ovCommExcept", {});
        // received carries the raw answer plus another "\n", while query itself returns just
        // "712".
        row("query", Step::Query, true, "", {"sent:syst:cpu ?\n", "received:712\n\n"});
        row("query", Step::Query, false, "", {});
        // "meas:volt ?" has no handler, so the read times out. Yet the unit's Undefined header
        // error wins, and the row expects ovScpiExcept and scpiError instead of a time-out.
        row("query time-out, unit error", Step::QueryTimeOutUnitError, true, "ovScpiExcept",
            {"sent:meas:volt ?\n", "scpiError:\"Undefined header\"\n"});
        row("query time-out, unit error", Step::QueryTimeOutUnitError, false, "ovScpiExcept", {});
        row("query time-out", Step::QueryTimeOut, true, "ovTimeOutExcept",
            {"sent:meas:sil ?\n", "error:Read time-out"});
        row("query time-out", Step::QueryTimeOut, false, "ovTimeOutExcept", {});
        // sent is emitted before the attempt fails on the unconnected port.
        row("query, disconnected", Step::QueryDisconnected, true, "ovCommExcept",
            {"sent:syst:cpu ?\n", "error:" + gone});
        row("query, disconnected", Step::QueryDisconnected, false, "ovCommExcept", {});
    }

    void signalsFollowTheEmitFlag()
    {
        QFETCH(Step, step);
        QFETCH(bool, emitSignals);
        QFETCH(QString, failure);
        QFETCH(QStringList, events);

        const bool refused = step == Step::ConnectRefused;
        QOvInterface unit("TCP", refused ? silentIp : unitIp);
        // Rows acting on a live connection connect with signals off first. They then wait for
        // "syst:verb 0", the last line of connect's exchange, so that traffic has ended before the
        // step runs.
        const bool connectFirst = step != Step::Connect && step != Step::ConnectRefused &&
                                  step != Step::DisconnectNeverConnected && step != Step::SendDisconnected &&
                                  step != Step::QueryDisconnected;
        if (connectFirst) {
            unit.connect(false);
            QVERIFY(sim->log().waitForLine("syst:verb 0", settle));
        }

        // Built after the setup connect, so only the step's own signals are recorded.
        SignalRecord record(unit);
        QString caught;
        QString what;
        try {
            switch (step) {
            case Step::Connect:
            case Step::ConnectRefused:
                QVERIFY(unit.connect(emitSignals).isEmpty());
                break;
            case Step::DisconnectNeverConnected:
            case Step::DisconnectConnected:
                unit.disconnect(emitSignals);
                QVERIFY(!unit.isConnected());
                break;
            case Step::Send:
            case Step::SendDisconnected:
                unit.send("*cls", emitSignals);
                break;
            case Step::SendUnitError:
                unit.send("conf:volt 99", emitSignals);
                break;
            case Step::Query:
            case Step::QueryDisconnected:
                // In the disconnected row, query throws before the comparison runs.
                QCOMPARE(unit.query("syst:cpu ?", emitSignals), QString("712"));
                break;
            case Step::QueryTimeOutUnitError:
                unit.query("meas:volt ?", emitSignals);
                break;
            case Step::QueryTimeOut:
                unit.query("meas:sil ?", emitSignals);
                break;
            }
        } catch (const ovScpiExcept& e) {
            caught = "ovScpiExcept";
            what = QString::fromLatin1(e.what());
        } catch (const ovConnectExcept& e) {
            caught = "ovConnectExcept";
            what = QString::fromLatin1(e.what());
        } catch (const ovTimeOutExcept& e) {
            caught = "ovTimeOutExcept";
            what = QString::fromLatin1(e.what());
        } catch (const ovCommExcept& e) {
            caught = "ovCommExcept";
            what = QString::fromLatin1(e.what());
        }
        // caught stays empty when nothing is thrown, matching the rows whose failure column is
        // empty.
        QCOMPARE(caught, failure);
        // "%what" in a row becomes the thrown message, so rows need not spell out the connect
        // failure text.
        events.replaceInStrings("%what", what);
        QCOMPARE(record.events, events);
        record.verifySpies();
    }

    void failedConnectStillCountsAsConnected()
    {
        QOvInterface unit("TCP", silentIp);
        SignalRecord record(unit);
        QVERIFY_THROWS_EXCEPTION(ovConnectExcept, unit.connect(true));
        // A failed connect leaves isConnected() true until disconnect is called.
        QVERIFY(unit.isConnected());
        // Drops the failed connect's signals, so only those of the disconnect are compared.
        record.events.clear();
        unit.disconnect(true);
        QCOMPARE(record.events, QStringList({"isConnected:false", "disconnected"}));
        QVERIFY(!unit.isConnected());
    }

    void connectReturnsThePendingErrors()
    {
        sim->unit->pushError(-113, "Undefined header");
        // Pushed raw, this error reaches connect's result unchanged as "+7,\"Seven\"\n".
        sim->unit->pushRawError("+7,\"Seven\"");
        QOvInterface unit("TCP", unitIp);
        SignalRecord record(unit);
        // Connect keeps querying "syst:error?" until the queue is empty: two errors, then a third
        // query that finds none, then "syst:verb 0".
        QCOMPARE(unit.connect(true), QStringList({"-113,\"Undefined header\"\n", "+7,\"Seven\"\n"}));
        QCOMPARE(record.events, QStringList({"isConnected:true", "connected"}));
        // "syst:verb 0" gets no answer for connect to wait on, so it may reach the log after
        // connect returns.
        QVERIFY(sim->log().waitForCount(4, settle));
        QCOMPARE(sim->log().lines(),
                 (std::vector<std::string>{"syst:error?", "syst:error?", "syst:error?", "syst:verb 0"}));
    }

    void failedDrainEmitsErrorAndKeepsThePort()
    {
        // An answer that is not an error line makes the error drain throw ovScpiExcept.
        sim->unit->pushRawError("garbage");
        QOvInterface unit("TCP", unitIp);
        SignalRecord record(unit);
        QVERIFY_THROWS_EXCEPTION(ovScpiExcept, unit.connect(true));
        // The error text is the query, " -> ", then the answer; the disconnected pair follows it.
        QCOMPARE(record.events,
                 QStringList({"error:syst:error?\n -> garbage\n", "isConnected:false", "disconnected"}));
        // The port stays open although connect failed, and the log shows no "syst:verb 0" after
        // the failed drain.
        QVERIFY(unit.isConnected());
        QCOMPARE(sim->log().lines(), std::vector<std::string>{"syst:error?"});
    }

    void slotsWithoutArgumentEmit()
    {
        QOvInterface unit("TCP", unitIp);
        SignalRecord record(unit);
        QStringList pending;
        // Called by name without arguments, invokeMethod reaches the argument-free connect slot,
        // which emits.
        QVERIFY(QMetaObject::invokeMethod(&unit, "connect", Qt::DirectConnection,
                                          Q_RETURN_ARG(QStringList, pending)));
        QVERIFY(pending.isEmpty());
        QVERIFY(QMetaObject::invokeMethod(&unit, "disconnect", Qt::DirectConnection));
        // emitConnected only emits; the interface is still disconnected afterwards.
        QVERIFY(QMetaObject::invokeMethod(&unit, "emitConnected", Qt::DirectConnection));
        QCOMPARE(record.events, QStringList({"isConnected:true", "connected", "isConnected:false",
                                             "disconnected", "isConnected:true", "connected"}));
        QVERIFY(!unit.isConnected());
    }

    void queryAnswerIsSimplifiedWhileReceivedIsRaw()
    {
        QOvInterface unit("TCP", unitIp);
        unit.connect(false);
        SignalRecord record(unit);
        // query returns the answer trimmed, with inner whitespace collapsed, as "a b" whether
        // signals are on or off; received shows the raw text with its spaces, tab and line ends.
        QCOMPARE(unit.query("meas:text ?", true), QString("a b"));
        QCOMPARE(unit.query("meas:text ?", false), QString("a b"));
        QCOMPARE(record.events, QStringList({"sent:meas:text ?\n", "received:  a \t  b  \n\n"}));
    }

    void everyBytePassesUnchanged()
    {
        QOvInterface unit("TCP", unitIp);
        unit.connect(false);
        QVERIFY(sim->log().waitForLine("syst:verb 0", settle));
        sim->log().clear();
        // Latin-1 characters travel as single bytes, é as 0xE9 and so on, and the answer byte 0xB0
        // comes back as "°".
        unit.send(QString::fromUtf8("conf:name \u00e9\u00b5\u00ff"), false);
        QCOMPARE(sim->log().lines().front(), std::string("conf:name \xe9\xb5\xff"));
        QCOMPARE(unit.query("meas:unit ?", false), QString::fromUtf8("\u00b0C"));
    }

    void sessionOverEachLink_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("TCP") << false;
        QTest::newRow("serial line") << true;
    }

    void sessionOverEachLink()
    {
        QFETCH(bool, serial);
        // For the serial row the session runs on the test kit's bus, and the bus's log replaces
        // the TCP unit's.
        std::unique_ptr<SerialBus> bus;
        vexosim::LineLog* log = &sim->log();
        if (serial) {
            bus = std::make_unique<SerialBus>();
            log = &bus->log();
        }
        // On the bus the unit sits at "02" and answers "718" and "2.00".
        QOvInterface unit(serial ? SerialBus::port : "TCP", serial ? "02" : unitIp);
        SignalRecord record(unit);
        QVERIFY(unit.connect(true).isEmpty());
        QCOMPARE(unit.query("syst:cpu ?", false), QString(serial ? "718" : "712"));
        unit.send("*cls", true);
        QCOMPARE(unit.query("syst:vers ?", true), QString(serial ? "2.00" : "2.10"));

        // Connect logs one "syst:error?" because no errors are pending. Later only send is
        // followed by an error query; the normally answered queries are not.
        std::vector<std::string> expected = {"syst:error?", "syst:verb 0", "syst:cpu ?",
                                             "*cls",        "syst:error?", "syst:vers ?"};
        // On the serial line, connect first selects unit 02.
        if (serial) expected.insert(expected.begin(), "> 02");
        QCOMPARE(log->lines(), expected);
        // Steps run with signals off leave no events, and internal error queries leave none
        // either.
        QCOMPARE(record.events,
                 QStringList({"isConnected:true", "connected", "sent:*cls\n", "sent:syst:vers ?\n",
                              QString("received:%1\n\n").arg(serial ? "2.00" : "2.10")}));
        // Disconnect comes after the comparison, so its signals are not checked.
        unit.disconnect(true);
        QVERIFY(!unit.isConnected());
    }

private:
    // Built in initTestCase and shared by every test function.
    std::unique_ptr<TcpUnit> sim;
};

// Runs the tests without a GUI application; the moc include that follows is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestQOvInterface)
#include "test_qovinterface.moc"
