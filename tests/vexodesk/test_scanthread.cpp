// The port reading thread against raw peers: a TCP listener and a pseudo-terminal serial line.
#include "consoletest.h"
#include "ptyport.h"

#include "testenvironment.h"

#include <linkpeers.h>
#include <portfactory.h>

#include <QtTest>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using linkpeers::Fd;
using linkpeers::PtyLine;
using linkpeers::TcpListener;

namespace {

// A TCP port at the console's time-out, connected to a raw peer on `address`:5025.
struct TcpPair {
    explicit TcpPair(const char* address) : listener(address, 5025)
    {
        port = ovelto::getPort("TCP");
        port->setTimeOut(50);
        port->connect(address);
        peer = listener.accept();
    }
    TcpListener listener;
    ovelto::Port_ptr port;
    Fd peer;
};

// Asks the thread to stop and tells whether its loop ended. The stop waits three of the port's
// time-outs; at 50 ms a loaded machine may not give the loop its turn in time, so the port first
// gets a longer time-out, set under its mutex between two of the loop's reads.
bool stopAndSeeItEnd(ScanPortThread& thread, const ovelto::Port_ptr& port)
{
    {
        std::lock_guard<std::recursive_mutex> lock(port->getMutex());
        port->setTimeOut(1000);
    }
    return thread.stop();
}

} // namespace

class TestScanThread : public QObject {
    Q_OBJECT

private slots:
    void silentPortEmitsNothingUntilTextComes()
    {
        TcpPair pair("127.0.14.1");
        ThreadRecorder record;
        ScanPortThread thread(pair.port);
        record.attach(&thread);
        thread.start();
        QVERIFY(record.waitFor([](const ThreadRecorder& r) { return !r.started.isEmpty(); }));
        // Several time-outs pass without a byte, and nothing is said.
        QVERIFY(!record.waitFor(
            [](const ThreadRecorder& r) { return !r.received.isEmpty() || !r.errors.isEmpty(); }, 300));
        QVERIFY(pair.peer.writeAll("hello\n"));
        QVERIFY(record.waitFor([](const ThreadRecorder& r) { return !r.received.isEmpty(); }));
        // Every read before the text timed out, and none of them said anything.
        QCOMPARE(record.receivedNow(), QStringList{"hello\n"});
        QCOMPARE(record.errorsNow(), QStringList{});
        QVERIFY(stopAndSeeItEnd(thread, pair.port));
    }

    void characterSplitBetweenReadsStaysWhole()
    {
        TcpPair pair("127.0.14.2");
        ThreadRecorder record;
        ScanPortThread thread(pair.port);
        record.attach(&thread);
        thread.start();
        QVERIFY(pair.peer.writeAll("a\xc3"));
        QVERIFY(record.waitFor([](const ThreadRecorder& r) { return !r.received.isEmpty(); }));
        QCOMPARE(record.receivedNow(), QStringList{"a"});
        QVERIFY(pair.peer.writeAll("\xa9!"));
        QVERIFY(record.waitFor(
            [](const ThreadRecorder& r) { return r.received.join("") == QString::fromUtf8("aé!"); }));
    }

    void deadLinkIsReportedOnEachPassUntilStopped()
    {
        TcpPair pair("127.0.14.3");
        ThreadRecorder record;
        ScanPortThread thread(pair.port);
        record.attach(&thread);
        thread.start();
        pair.peer.reset();
        QVERIFY(record.waitFor([](const ThreadRecorder& r) { return r.errors.size() >= 3; }));
        QVERIFY(stopAndSeeItEnd(thread, pair.port));
        const QStringList errors = record.errorsNow();
        const QStringList received = record.receivedNow();
        QCOMPARE(received.size(), errors.size());
        QVERIFY(!errors.first().isEmpty());
        for (int i = 0; i < errors.size(); ++i) {
            QCOMPARE(errors.at(i), errors.first());
            QCOMPARE(received.at(i), "\n" + errors.at(i) + "\n");
        }
    }

    void withoutPortEndsAtOnceAndSaysNothing()
    {
        ThreadRecorder record;
        auto thread = std::make_unique<ScanPortThread>(ovelto::Port_ptr());
        record.attach(thread.get());
        thread->start();
        QVERIFY(thread->wait(eventWaitMs));
        QVERIFY(thread->stop());
        thread.reset();
        QCOMPARE(record.receivedNow(), QStringList{});
        QCOMPARE(record.errorsNow(), QStringList{});
    }

    void stopBeforeTheFirstCheckEndsTheLoop()
    {
        TcpPair pair("127.0.14.4");
        QVERIFY(pair.peer.writeAll("unread\n"));
        ThreadRecorder record;
        ScanPortThread thread(pair.port);
        record.attach(&thread);
        thread.stop();
        thread.start();
        QVERIFY(thread.wait(eventWaitMs));
        QCOMPARE(record.receivedNow(), QStringList{});
        // The loop never read: the text still waits on the port.
        QCOMPARE(QString::fromUtf8(pair.port->read()), QStringLiteral("unread\n"));
    }

    // A serial read ends at each line end. The thread reads again at once after a read that
    // brought data, so the lines come as fast as the line gives them; sleeping 10 ms after every
    // read would make 2,000 lines take at least 20 s.
    void serialLinesAreReadOneAfterTheOther()
    {
        PtyPort serial(19);
        PtyLine& line = serial.line;
        const ovelto::Port_ptr& port = serial.port;
        constexpr int lineCount = 2000;
        std::string lines;
        for (int i = 0; i < lineCount; ++i)
            lines += "line " + std::to_string(i) + "\n";
        ThreadRecorder record;
        ScanPortThread thread(port);
        record.attach(&thread);
        linkpeers::Peer writer([&line, &lines] { line.master().writeAll(lines, eventWait); });
        thread.start();
        // Well under the 20 s that a sleep after every read needs, even on a loaded machine.
        const bool all =
            record.waitFor([](const ThreadRecorder& r) { return r.received.size() >= lineCount; }, 12000);
        writer.join();
        QVERIFY2(all, qPrintable(QString::number(record.receivedNow().size())));
        QCOMPARE(record.receivedNow().join(QString()), QString::fromStdString(lines));
        QVERIFY(stopAndSeeItEnd(thread, port));
    }

    // While lines keep coming the thread reads without a pause; a key written from another thread,
    // under the port's mutex as the console writes, still gets the port before the flood ends.
    void writerGetsThePortDuringAFlood()
    {
        PtyPort serial(20);
        PtyLine& line = serial.line;
        const ovelto::Port_ptr& port = serial.port;
        std::atomic<bool> keyWritten{false};
        std::atomic<int> linesAfterKey{0};
        ThreadRecorder record;
        ScanPortThread thread(port);
        record.attach(&thread);
        // Lines for as long as the key has not come, then a few more; at most a minute's worth.
        linkpeers::Peer flood([&] {
            std::string block;
            for (int i = 0; i < 1000; ++i)
                block += "flood " + std::to_string(i) + "\n";
            for (int i = 0; i < 3000 && linesAfterKey < 100; ++i) {
                if (!line.master().writeAll(block, eventWait)) return;
                if (keyWritten) ++linesAfterKey;
            }
        });
        thread.start();
        QVERIFY(record.waitFor([](const ThreadRecorder& r) { return r.received.size() >= 100; }));
        {
            std::lock_guard<std::recursive_mutex> lock(port->getMutex());
            port->write("k");
        }
        keyWritten = true;
        QCOMPARE(QByteArray::fromStdString(line.master().readExactly(1, eventWait)), QByteArray("k"));
        flood.join();
        QCOMPARE(linesAfterKey.load(), 100);
        QVERIFY(stopAndSeeItEnd(thread, port));
    }

    // A serial read goes on while bytes keep coming without a line end, longer than the three
    // time-outs the stop waits; the thread must not go while its loop still reads.
    void destroyingWaitsForALongSerialRead()
    {
        PtyPort serial(47);
        PtyLine& line = serial.line;
        const ovelto::Port_ptr& port = serial.port;
        ThreadRecorder record;
        auto thread = std::make_unique<ScanPortThread>(port);
        record.attach(thread.get());
        linkpeers::Peer dribble([&line] {
            for (int i = 0; i < 40; ++i) {
                if (!line.master().writeAll("x")) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
            }
        });
        thread->start();
        QVERIFY(record.waitFor([](const ThreadRecorder& r) { return !r.started.isEmpty(); }));
        thread.reset();
        // The loop has let go of the port's mutex for good.
        QVERIFY(port->getMutex().try_lock());
        port->getMutex().unlock();
    }
};

OVELTO_QT_TEST_MAIN(TestScanThread, ovelto::Program::Vexodesk, "Vexodesk")
#include "test_scanthread.moc"
