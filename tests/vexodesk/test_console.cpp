// The console: connecting over every link kind to the simulated chassis, the incoming-text filter,
// the line and stream senders, failures, stale reading threads and UTF-8 text.
#include "consoletest.h"

#include "testenvironment.h"

#include <linkpeers.h>
#include <portfactory.h>
#include <simchassis.h>
#include <standin.h>
#include <standin_control.h>

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using linkpeers::TcpListener;

namespace {
// The lines the simulated unit logged as received, in order, as QStrings so they compare directly
// against a QStringList.
QStringList logOf(vexosim::Unit& unit)
{
    QStringList lines;
    for (const std::string& line : unit.log().lines())
        lines << QString::fromStdString(line);
    return lines;
}
} // namespace
using namespace std::chrono_literals;

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before each test function, so every test gets new library objects and a
    // unit of its own.
    void init()
    {
        ovelto::setProgram(ovelto::Program::Vexodesk);
        ni = std::make_unique<StandIn>();
        visa = std::make_unique<ovelto::test::VisaStandIn>();
        // The unit answers "712" to "syst:cpu ?" and "2.10" to "syst:vers ?", the values the tests
        // look for in the view.
        unit = std::make_shared<vexosim::Unit>("712", "2.10");
    }
    // Servers and serial lines are cleared first, while the library objects and the unit they were
    // set up against still exist.
    void cleanup()
    {
        servers.clear();
        lines.clear();
        ni.reset();
        visa.reset();
        unit.reset();
    }

    void constructionLook();
    void filter_data();
    void filter();
    void streamStartOverTcpAndStop();
    void startFailures_data();
    void startFailures();
    void lineModeLinks_data();
    void lineModeLinks();
    void serialLineWithAddressAndOpenedEmpty();
    void serialOverTcpThroughTheBridge();
    void startWithAnOpenPortReportsItsError();
    void startWithAnEmptyPortHandleIsRefused();
    void lineModeSenders();
    void lineModeTimeOutGoesOnWithTheNextLine();
    void lineModeDeadLinkDisconnects();
    void streamWriteTextSendsEachLineWithItsDelay();
    void streamWriteTextWaitsAfterEveryLine_data();
    void streamWriteTextWaitsAfterEveryLine();
    void streamDeadLinkDisconnects();
    void staleThreadErrorLeavesTheNewConnectionAlone();
    void utf8BothWays();
    void destroyingAConnectedConsole();
    void clearConsoleKeepsTheLook();
    void longLineGoesOnInBlocksOfItsOwn();
    void floodInsertsOnlyWhatTheViewKeeps_data();
    void floodInsertsOnlyWhatTheViewKeeps();

private:
    // Returns the port the server listens on; the tests that pass 0 build their endpoints from
    // this returned number, as serveGpibAg does.
    int serve(const char* ip, int port = 5025)
    {
        servers.push_back(std::make_unique<vexosim::TcpServer>(unit, ip, port));
        return servers.back()->port();
    }
    // A GPIB-through-VISA unit at primary address 5.
    void serveGpibAg(const char* ip)
    {
        const int port = serve(ip, 0);
        visa->setResources({{"GPIB0::5::INSTR", std::string(ip) + ":" + std::to_string(port)}});
    }
    static QString text(const QTextEdit& console) { return console.toPlainText(); }

    std::unique_ptr<StandIn> ni;
    std::unique_ptr<ovelto::test::VisaStandIn> visa;
    std::shared_ptr<vexosim::Unit> unit;
    // Each server is held through a unique_ptr, so it stays in place when the vector grows.
    std::vector<std::unique_ptr<vexosim::TcpServer>> servers;
    // Held through unique_ptr so a reference to a line, taken after push_back, stays valid when
    // more lines are added.
    std::vector<std::unique_ptr<vexosim::SerialLine>> lines;
};

// A new console is read-only, gray (230, 230, 230) in both active and inactive palettes, in
// fixed-pitch Courier, keeps 1024 blocks and waits 50 ms between lines.
void TestConsole::constructionLook()
{
    ProbedConsole console;
    QCOMPARE(console.readOnlyBase(), QColor(230, 230, 230));
    QVERIFY(console.isReadOnly());
    QCOMPARE(console.palette().color(QPalette::Active, QPalette::Base), QColor(230, 230, 230));
    QCOMPARE(console.palette().color(QPalette::Inactive, QPalette::Base), QColor(230, 230, 230));
    QCOMPARE(console.document()->defaultFont().family(), QStringLiteral("Courier"));
    QVERIFY(console.document()->defaultFont().fixedPitch());
    QVERIFY(!console.document()->defaultFont().italic());
    QCOMPARE(console.currentFont().family(), QStringLiteral("Courier"));
    QVERIFY(!console.acceptRichText());
    QCOMPARE(console.document()->maximumBlockCount(), 1024);
    QCOMPARE(console.delay(), 50);
    // Switching the read-only look off makes the console editable and its base white.
    console.setReadOnlyLook(false);
    QVERIFY(!console.isReadOnly());
    QCOMPARE(console.palette().color(QPalette::Active, QPalette::Base), QColor(Qt::white));
}

// The view holds `shown` (output, the input line beginning at its end) and then `typed`; the text
// cursor selects `selection` characters from position 0 when given.
void TestConsole::filter_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("selection");
    QTest::addColumn<QString>("incoming");
    QTest::addColumn<QString>("view");

    // A leading CR LF is dropped and the CR LF after the word becomes a single line feed.
    QTest::newRow("line ends around a word") << ""
                                             << "" << 0 << "\r\nOK\r\n"
                                             << "OK\n";
    // Of the three leading blanks, only one is removed.
    QTest::newRow("one of three leading blanks goes") << ""
                                                      << "" << 0 << "   x"
                                                      << "  x";
    // Of 25 leading line feeds, 20 are removed and 5 remain.
    QTest::newRow("twenty of 25 line feeds go")
        << ""
        << "" << 0 << QString(25, '\n') + "x" << QString(5, '\n') + "x";
    // With 21 leading carriage returns, 20 are removed and the one left shows as a line end before
    // "y".
    QTest::newRow("twenty passes at most") << ""
                                           << "" << 0 << QString(21, '\r') + "y"
                                           << "\ny";
    // The characters up to and including the unit prefix are dropped, so only "hello" reaches the
    // view.
    QTest::newRow("unit prefix") << ""
                                 << "" << 0
                                 << QStringLiteral("x\x01"
                                                   "BAhello")
                                 << "hello";
    // After the prefix, a following blank and carriage return are dropped as well.
    QTest::newRow("prefix, a blank and a carriage return") << ""
                                                           << "" << 0
                                                           << QStringLiteral("x\x01"
                                                                             "BA \rhi")
                                                           << "hi";
    // A backspace at the start of the piece removes the last character already in the view.
    QTest::newRow("backspace takes the last character") << "abc"
                                                        << "" << 0 << "\bz"
                                                        << "abz";
    // The backspace acts at the end of the view even when the text cursor selects the first two
    // characters.
    QTest::newRow("backspace at the end, not at the selection") << "abc"
                                                                << "" << 2 << "\bz"
                                                                << "abz";
    // The erase-line code at the start of the piece removes the typed input, back to where the
    // input line begins; the output "out\n" stays.
    QTest::newRow("erase line cuts back to the input line") << "out\n"
                                                            << "typed" << 0 << "\x1b[2Knew"
                                                            << "out\nnew";
    // The cursor-up code at the start of the piece is removed and the rest is shown.
    QTest::newRow("cursor up is dropped") << ""
                                          << "" << 0 << "\x1b[Arest"
                                          << "rest";
    // Control codes that are not at the start of the piece are shown as they came.
    QTest::newRow("codes inside stay") << ""
                                       << "" << 0 << "a\bb\x1b[2K"
                                       << "a\bb\x1b[2K";
    // An empty piece leaves the view as it was.
    QTest::newRow("empty") << "keep"
                           << "" << 0 << ""
                           << "keep";
}

void TestConsole::filter()
{
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(int, selection);
    QFETCH(QString, incoming);
    QFETCH(QString, view);

    ProbedConsole console;
    console.setReadOnlyLook(false);
    // Passing false writes `shown` without the incoming-text filter, so the row's starting text
    // lands in the view exactly.
    console.writeOnConsole(shown, false);
    QTextCursor cursor = console.textCursor();
    // The typed text goes after the output, where the input line begins.
    cursor.insertText(typed);
    if (selection > 0) {
        cursor.setPosition(0);
        cursor.setPosition(selection, QTextCursor::KeepAnchor);
    }
    console.setTextCursor(cursor);
    // Here the incoming text goes through the filter, which the rows exercise.
    console.writeOnConsole(incoming);
    QCOMPARE(text(console), view);
}

// A stream start over TCP shows the "Connected" line, emits isConnected(true) and
// connected("TCP"), starts a reading thread, makes the view editable and sets the port to 50 ms.
void TestConsole::streamStartOverTcpAndStop()
{
    serve("127.0.14.10");
    ProbedConsole console;
    QSignalSpy connectedState(&console, &VexoConsole::isConnected);
    QSignalSpy connectedPort(&console, &VexoConsole::connected);
    QSignalSpy disconnected(&console, &VexoConsole::disconnected);
    console.setSpeed(9600);
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.10")));
    QCOMPARE(text(console), QStringLiteral("Connected : TCP / 127.0.14.10\n"));
    QCOMPARE(connectedState.count(), 1);
    QCOMPARE(connectedState.at(0).at(0).toBool(), true);
    QCOMPARE(connectedPort.at(0).at(0).toString(), QStringLiteral("TCP"));
    QVERIFY(console.thread() != nullptr);
    QVERIFY(!console.isReadOnly());
    QCOMPARE(console.port()->getTimeOut(), 50);

    // A second start is refused and changes nothing.
    ovelto::Port_ptr held = console.port();
    // A second start while connected returns false, keeps the same port and emits nothing.
    QVERIFY(!console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.10")));
    QCOMPARE(console.port(), held);
    QCOMPARE(connectedState.count(), 1);
    // The test gives up its own handle, so it holds no reference to the port from here on.
    held.reset();

    // The reading thread shows what the unit says.
    QVERIFY(servers.front()->waitAccepted(1, eventWait));
    // The unit prefix and the CR LF after it are dropped by the filter, so only "ready\n" is added
    // to the view.
    servers.front()->push("x\x01"
                          "BA\r\nready\r\n");
    QVERIFY(console.waitForText(QStringLiteral("ready")));
    QCOMPARE(text(console), QStringLiteral("Connected : TCP / 127.0.14.10\nready\n"));

    // Stop emits isConnected(false) and an empty disconnected message, drops the port and the
    // thread, makes the view read-only and closes the socket.
    console.stop();
    QCOMPARE(connectedState.count(), 2);
    QCOMPARE(connectedState.at(1).at(0).toBool(), false);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.at(0).at(0).toString(), QString());
    QVERIFY(!console.port());
    QVERIFY(console.thread() == nullptr);
    QVERIFY(console.isReadOnly());
    QVERIFY(servers.front()->waitPeerClosed(1, eventWait));

    // A second stop emits nothing.
    console.stop();
    QCOMPARE(connectedState.count(), 2);
    QCOMPARE(disconnected.count(), 1);
}

// Each row gives the text the view must end with after the failed start.
void TestConsole::startFailures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a name without a link") << "nothing"
                                           << "1"
                                           << "Invalid Port\n";
    QTest::newRow("a name without a link, no address") << "nothing"
                                                       << ""
                                                       << "Invalid Port\n";
    QTest::newRow("nobody listening") << "TCP"
                                      << "127.0.14.250"
                                      << "No connection could be made because the target machine actively "
                                         "refused it.\n\n";
    QTest::newRow("a GPIB address without a unit")
        << "GPIB0:AG"
        << "9"
        << "Insufficient location information or the requested device or resource is not present in the "
           "system.\n";
}

// A failed start emits isConnected(false) and an empty disconnected message once each, and leaves
// the console read-only without a port.
void TestConsole::startFailures()
{
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(QString, shown);

    ProbedConsole console;
    QSignalSpy connectedState(&console, &VexoConsole::isConnected);
    QSignalSpy disconnected(&console, &VexoConsole::disconnected);
    QVERIFY(!console.start(port, address));
    QVERIFY2(text(console).endsWith(shown), qPrintable(text(console)));
    QCOMPARE(connectedState.count(), 1);
    QCOMPARE(connectedState.at(0).at(0).toBool(), false);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.at(0).at(0).toString(), QString());
    QVERIFY(!console.port());
    QVERIFY(console.isReadOnly());
}

// Three line-mode link kinds; each row reaches the same unit through its own library.
void TestConsole::lineModeLinks_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");

    QTest::newRow("GPIB through VISA") << "GPIB0:AG"
                                       << "5"
                                       << "Connected : GPIB0 / 5\n";
    QTest::newRow("NI-488.2") << "GPIB0"
                              << "5"
                              << "Connected : GPIB0 / 5\n";
    QTest::newRow("VISA resource") << "VISA"
                                   << "TCPIP0::127.0.14.31::INSTR"
                                   << "Connected : VISA / TCPIP0::127.0.14.31::INSTR\n";
}

void TestConsole::lineModeLinks()
{
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(QString, shown);

    // One server on a free port serves all three rows.
    const int tcpPort = serve("127.0.14.31", 0);
    const std::string endpoint = "127.0.14.31:" + std::to_string(tcpPort);
    visa->setResources({{"GPIB0::5::INSTR", endpoint}, {"TCPIP0::127.0.14.31::INSTR", endpoint}});
    ni->attach(0, 5, "127.0.14.31", tcpPort);

    ProbedConsole console;
    QSignalSpy connectedPort(&console, &VexoConsole::connected);
    // A line delay of 0 keeps these tests from waiting between lines.
    console.setLineDelay(0);
    QVERIFY(console.start(port, address));
    QCOMPARE(text(console), shown);
    QCOMPARE(connectedPort.at(0).at(0).toString(), port);
    // In line mode there is no reading thread: each answer is read right after its command is
    // written.
    QVERIFY(console.thread() == nullptr);
    // True only if the port stood at the console's 50 ms, so this also checks the time-out line
    // mode sets.
    QVERIFY(giveAnswersTime(console));

    console.write(QStringLiteral("syst:cpu ?\n"));
    // The answer "712" is already in the view when write returns, with no event loop run.
    QCOMPARE(text(console), shown + "syst:cpu ?\n712\n");
    console.write(QStringLiteral("*cls\n"));
    QVERIFY(unit->log().waitForLine("*cls", eventWait));
    QCOMPARE(text(console), shown + "syst:cpu ?\n712\n*cls\n");
    // The history holds each command without its line end.
    QCOMPARE(console.commands(), (QStringList{"syst:cpu ?", "*cls"}));
    console.stop();
}

void TestConsole::serialLineWithAddressAndOpenedEmpty()
{
    vexosim::TempDir comDir;
    // Points the serial ports at a temporary directory, where the line is published as COM61.
    qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
    auto other = std::make_shared<vexosim::Unit>("718", "3.00");
    // Two units share one line: "718" at address 0x01 and the test's unit "712" at 0x0A.
    lines.push_back(std::make_unique<vexosim::SerialLine>());
    vexosim::SerialLine& line = *lines.back();
    line.add(other, 0x01);
    line.add(unit, 0x0A);
    line.setComName(comDir.path(), 61);

    {
        ProbedConsole console;
        console.setSpeed(19200);
        // The address "0A" selects the unit at 0x0A, so "syst:cpu ?" is answered with "712".
        QVERIFY2(console.start(QStringLiteral("COM61"), QStringLiteral("0A")), qPrintable(text(console)));
        QCOMPARE(text(console), QStringLiteral("Connected : COM61 / 0A\n"));
        QVERIFY(console.thread() != nullptr);
        // The line runs at the speed set on the console before the start.
        QCOMPARE(line.speed(), 19200);
        console.write(QStringLiteral("syst:cpu ?\n"));
        QVERIFY(console.waitForText(QStringLiteral("712")));
        // The command gets a blank line before it because the view is not empty.
        QCOMPARE(text(console), QStringLiteral("Connected : COM61 / 0A\n\nsyst:cpu ?\n712\n"));
    }
    {
        // Opened without an address: no handshake; the line's own choice answers.
        line.select(0x01);
        // Started without an address, the console shows "Opened" instead of "Connected", and the
        // unit already selected on the line, "718", answers.
        ProbedConsole console;
        QVERIFY(console.start(QStringLiteral("COM61"), QString()));
        QCOMPARE(text(console), QStringLiteral("Opened : COM61\n"));
        console.write(QStringLiteral("syst:cpu ?\n"));
        QVERIFY(console.waitForText(QStringLiteral("718")));
        // The line's log records the command without its line end.
        QCOMPARE(line.log().lines().back(), std::string("syst:cpu ?"));
    }
    // Unset so later tests do not look for serial ports in the removed directory.
    qunsetenv("OVELTO_COM_DIR");
}

void TestConsole::serialOverTcpThroughTheBridge()
{
    lines.push_back(std::make_unique<vexosim::SerialLine>());
    vexosim::SerialLine& line = *lines.back();
    line.add(unit, 0x03);
    vexosim::SocatBridge bridge("127.0.14.40", 5025, line.devicePath());

    ProbedConsole console;
    QVERIFY2(console.start(QStringLiteral("SerialOverTcp"), QStringLiteral("127.0.14.40")),
             qPrintable(text(console)));
    QCOMPARE(text(console), QStringLiteral("Connected : SerialOverTcp / 127.0.14.40\n"));
    QVERIFY(console.thread() != nullptr);
    console.write(QStringLiteral("syst:vers ?\n"));
    QVERIFY(console.waitForText(QStringLiteral("2.10")));
    QCOMPARE(text(console), QStringLiteral("Connected : SerialOverTcp / 127.0.14.40\n\nsyst:vers ?\n2.10\n"));
    console.stop();
}

// The test connects a TCP port itself and hands it to the console.
void TestConsole::startWithAnOpenPortReportsItsError()
{
    TcpListener listener("127.0.14.41", 5025);
    ovelto::Port_ptr port = ovelto::getPort("TCP");
    port->setTimeOut(50);
    port->connect("127.0.14.41");
    linkpeers::Fd peer = listener.accept(eventWait);

    ProbedConsole console;
    QSignalSpy connectedPort(&console, &VexoConsole::connected);
    QSignalSpy disconnected(&console, &VexoConsole::disconnected);
    QVERIFY(console.start(port));
    // Starting with a given port writes no "Connected" line, though connected("TCP") is still
    // emitted.
    QCOMPARE(text(console), QString());
    QCOMPARE(connectedPort.at(0).at(0).toString(), QStringLiteral("TCP"));
    QVERIFY(!console.start(port));
    // From here on only the console holds the port.
    port.reset();

    // Closing the peer makes the reading thread fail, which disconnects the console with a
    // non-empty message.
    peer.reset();
    QVERIFY(waitUntil(&console, &VexoConsole::disconnected, [&] { return disconnected.count() > 0; }));
    const QString message = disconnected.at(0).at(0).toString();
    QVERIFY(!message.isEmpty());
    // The view shows the message trimmed and followed by an empty line.
    QVERIFY(text(console).contains(message.trimmed() + "\n\n"));
    QVERIFY(!console.port());
}

// A start with an empty handle has no port to hold: it is refused like a start while connected.
void TestConsole::startWithAnEmptyPortHandleIsRefused()
{
    ProbedConsole console;
    QSignalSpy connectedState(&console, &VexoConsole::isConnected);
    QSignalSpy connectedPort(&console, &VexoConsole::connected);
    // Unlike a failed start by name, an empty handle emits neither isConnected nor connected.
    QVERIFY(!console.start(ovelto::Port_ptr()));
    QCOMPARE(connectedState.count(), 0);
    QCOMPARE(connectedPort.count(), 0);
    QVERIFY(!console.port());
    QVERIFY(console.thread() == nullptr);
    QVERIFY(console.isReadOnly());

    // The console still takes a real port afterwards.
    serve("127.0.14.100");
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.100")));
    QCOMPARE(connectedState.count(), 1);
    console.stop();
}

// Line mode: how write, sendLines and writeText turn text into commands, and what the view and
// history keep.
void TestConsole::lineModeSenders()
{
    serveGpibAg("127.0.14.32");
    ProbedConsole console;
    console.setLineDelay(0);
    QVERIFY(console.start(QStringLiteral("GPIB0:AG"), QStringLiteral("5")));
    // The unit answers after the port's time-out is lengthened, so the "2.10" answer below is
    // read.
    QVERIFY(giveAnswersTime(console));
    const QString connected = text(console);

    // Without a line end the command is only typed.
    console.write(QStringLiteral("syst:&cpu ?"));
    // Without a line end, the command only lands in the input line and nothing is sent.
    QCOMPARE(text(console), connected + "syst:&cpu ?");
    // The edit floor moves past the typed text while the input line still begins where the output
    // ended.
    QCOMPARE(console.editFloorAt(), text(console).size());
    QCOMPARE(console.inputStartAt(), connected.size());
    console.clearInputLine();
    QCOMPARE(text(console), connected);

    // Nothing for a lone line end; a line of blanks goes as a bare line end.
    console.sendLines(QStringLiteral("\n"), true);
    // Neither a lone line end nor an empty text sends anything or changes the view.
    console.sendLines(QString(), true);
    QCOMPARE(text(console), connected);
    // A line of blanks and a tab goes out as an empty command, which the unit logs as "".
    console.writeText(QStringLiteral("  \t \n"));
    QVERIFY(unit->log().waitForCount(1, eventWait));
    QCOMPARE(logOf(*unit), QStringList{""});

    // A text of several lines: Windows line ends trimmed, empty lines skipped, blanks collapsed.
    console.writeText(QStringLiteral("*cls\r\n\n  syst:verb   0 \r\nsyst:vers?"));
    QVERIFY(unit->log().waitForCount(4, eventWait));
    // The last line has no line end and is still sent; "syst:vers?" is answered "2.10".
    QCOMPARE(logOf(*unit), (QStringList{"", "*cls", "syst:verb 0", "syst:vers?"}));
    QCOMPARE(text(console), connected + "\n*cls\nsyst:verb 0\nsyst:vers?\n2.10\n");
    // Each command once in the history, at its first place.
    console.writeText(QStringLiteral("*cls\n"));
    // Sending "*cls" again adds nothing to the history and does not move it; the empty command
    // counts as one.
    QCOMPARE(console.commands(), (QStringList{"", "*cls", "syst:verb 0", "syst:vers?"}));
    QCOMPARE(console.inputStartAt(), text(console).size());
    QCOMPARE(console.editFloorAt(), text(console).size());
}

// A late answer times out without ending the link, and the next line is still sent.
void TestConsole::lineModeTimeOutGoesOnWithTheNextLine()
{
    serveGpibAg("127.0.14.33");
    vexosim::Faults late;
    // Long past the console's 50 ms, even when the test's own thread is held up on a loaded machine.
    late.answerDelay = 3s;
    // The unit answers only after 3 s, far past the console's 50 ms time-out.
    unit->setFaults(late);
    ProbedConsole console;
    console.setLineDelay(0);
    QVERIFY(console.start(QStringLiteral("GPIB0:AG"), QStringLiteral("5")));
    // Made after the start, so it counts only what the writes emit.
    QSignalSpy connectedState(&console, &VexoConsole::isConnected);
    // The time-out on "syst:cpu ?" logs this debug message, which the test expects rather than
    // fails on.
    QTest::ignoreMessage(QtDebugMsg, "gpib time out");
    console.writeText(QStringLiteral("syst:cpu ?\n*cls\n"));
    QVERIFY(unit->log().waitForLine("*cls", eventWait));
    QVERIFY(console.port());
    // The time-out emits no isConnected, so the link stays up.
    QCOMPARE(connectedState.count(), 0);
    QVERIFY(text(console).endsWith(QStringLiteral("syst:cpu ?\n*cls\n")));
}

void TestConsole::lineModeDeadLinkDisconnects()
{
    serveGpibAg("127.0.14.34");
    ProbedConsole console;
    console.setLineDelay(0);
    QVERIFY(console.start(QStringLiteral("GPIB0:AG"), QStringLiteral("5")));
    QSignalSpy disconnected(&console, &VexoConsole::disconnected);
    // Removing the server makes the first command fail.
    servers.clear();
    console.writeText(QStringLiteral("syst:cpu ?\n*cls\n"));
    // The disconnect happens within writeText, before it returns.
    QCOMPARE(disconnected.count(), 1);
    QVERIFY2(text(console).contains(QStringLiteral("\nCommunication error : ")), qPrintable(text(console)));
    // The line after the failed one is neither sent nor shown.
    QVERIFY(!text(console).contains(QStringLiteral("*cls")));
    QVERIFY(!console.port());
}

// A stream link sends each line of a text, with a delay after each.
void TestConsole::streamWriteTextSendsEachLineWithItsDelay()
{
    serve("127.0.14.11");
    ProbedConsole console;
    console.setLineDelay(5);
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.11")));
    // The same text as in line mode, but here the empty line is skipped rather than sent: the unit
    // logs three commands.
    console.writeText(QStringLiteral("*cls\r\n\n  syst:verb   0 \r\nsyst:vers?"));
    QVERIFY(unit->log().waitForCount(3, eventWait));
    QCOMPARE(logOf(*unit), (QStringList{"*cls", "syst:verb 0", "syst:vers?"}));
    QVERIFY(console.waitForText(QStringLiteral("2.10")));
    // Each command is shown after a blank line; the answer comes through the reading thread.
    QCOMPARE(text(console),
             QStringLiteral("Connected : TCP / 127.0.14.11\n\n*cls\n\nsyst:verb 0\n\nsyst:vers?\n2.10\n"));
    // A command without a line end goes out as it is.
    console.write(QStringLiteral("syst:cpu ?"));
    // The unit's raw bytes show "syst:cpu ?" right after the previous line end, with no line end
    // added.
    QVERIFY(unit->rawLog().waitForBytes("syst:vers?\nsyst:cpu ?", eventWait));
}

// Each row listens on its own address.
void TestConsole::streamWriteTextWaitsAfterEveryLine_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("address");
    QTest::newRow("no delay") << 0 << "127.0.14.102";
    QTest::newRow("5 ms") << 5 << "127.0.14.103";
}

// The view as the event loop sees it between the lines: a wait follows each line, the last one too.
void TestConsole::streamWriteTextWaitsAfterEveryLine()
{
    QFETCH(int, delay);
    QFETCH(QString, address);
    TcpListener listener(address.toLatin1().constData(), 5025);
    ProbedConsole console;
    console.setLineDelay(delay);
    QVERIFY(console.start(QStringLiteral("TCP"), address));
    linkpeers::Fd peer = listener.accept(eventWait);
    const QString connected = text(console);

    // A zero-interval timer records each distinct view state, which it can do only when writeText
    // runs the event loop between lines.
    QStringList seen;
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.last() != text(console)) seen << text(console);
    });
    watcher.start();
    // The empty line yields no state of its own, so three states are expected, one after each sent
    // line, the last one included.
    console.writeText(QStringLiteral("*cls\n\nsyst:verb 0\nsyst:vers?"));
    watcher.stop();
    QCOMPARE(seen, (QStringList{connected + "\n*cls\n", connected + "\n*cls\n\nsyst:verb 0\n",
                                connected + "\n*cls\n\nsyst:verb 0\n\nsyst:vers?\n"}));
    // The last line is sent with a line end: 5 + 12 + 11 = 28 bytes for "*cls\n", "syst:verb 0\n"
    // and "syst:vers?\n".
    QCOMPARE(peer.readExactly(28, eventWait), std::string("*cls\nsyst:verb 0\nsyst:vers?\n"));
}

// When the server goes away, the reading thread's error disconnects the console, and the socket
// error is shown in the view.
void TestConsole::streamDeadLinkDisconnects()
{
    serve("127.0.14.12");
    ProbedConsole console;
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.12")));
    // Made after the start, so they count only the disconnect.
    QSignalSpy connectedState(&console, &VexoConsole::isConnected);
    QSignalSpy disconnected(&console, &VexoConsole::disconnected);
    // Removing the server drops the connection, which the reading thread reports as an error.
    servers.clear();
    QVERIFY(waitUntil(&console, &VexoConsole::isConnected, [&] { return connectedState.count() > 0; }));
    QCOMPARE(connectedState.at(0).at(0).toBool(), false);
    QCOMPARE(disconnected.at(0).at(0).toString(), QString());
    // The disconnected signal carries an empty message while the view shows the socket error.
    QVERIFY2(text(console).contains(
                 QStringLiteral("\nA socket operation failed because the destination host was down")),
             qPrintable(text(console)));
    QVERIFY(!console.port());
    QVERIFY(console.isReadOnly());
}

// The old thread's error is queued before the console reconnects; it must not end the new link.
void TestConsole::staleThreadErrorLeavesTheNewConnectionAlone()
{
    TcpListener listener("127.0.14.13", 5025);
    ProbedConsole console;
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.13")));
    linkpeers::Fd first = listener.accept(eventWait);
    // The recorder sees the old thread's error on that thread, before any queued copy reaches the
    // console.
    ThreadRecorder old;
    old.attach(console.thread());
    first.reset();
    // Waits until the old thread has emitted its error, so that error is already pending when the
    // console stops and starts again.
    QVERIFY(old.waitFor([](const ThreadRecorder& r) { return !r.errors.isEmpty(); }));

    console.stop();
    QSignalSpy connectedState(&console, &VexoConsole::isConnected);
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.13")));
    linkpeers::Fd second = listener.accept(eventWait);
    QVERIFY(second.valid());
    // Delivers whatever is queued, the old thread's error included.
    QCoreApplication::processEvents();
    // Only the new start's isConnected(true) was emitted; the old error caused no disconnect.
    QCOMPARE(connectedState.count(), 1);
    QVERIFY(console.port());
    QVERIFY(second.writeAll("still here\n"));
    QVERIFY(console.waitForText(QStringLiteral("still here")));
    // The old error's text never reaches the view.
    QVERIFY(!text(console).contains(old.errorsNow().first()));
}

// UTF-8 in both directions, in stream mode and in line mode.
void TestConsole::utf8BothWays()
{
    TcpListener listener("127.0.14.14", 5025);
    ProbedConsole console;
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.14")));
    linkpeers::Fd peer = listener.accept(eventWait);
    ThreadRecorder reads;
    reads.attach(console.thread());

    // A character cut between two reads.
    QVERIFY(peer.writeAll("a\xc3"));
    // The first byte of "é" must reach the thread in a read of its own before the second byte is
    // written.
    QVERIFY(reads.waitFor([](const ThreadRecorder& r) { return !r.received.isEmpty(); }));
    // With the second byte, the view must show "aé" whole, not two broken characters.
    QVERIFY(peer.writeAll("\xa9\n"));
    QVERIFY(console.waitForText(QString::fromUtf8("aé")));

    // "µ" goes out as its two UTF-8 bytes, C2 B5.
    console.writeOnPort(QString::fromUtf8("µ"));
    QCOMPARE(peer.readExactly(2, eventWait), std::string("\xc2\xb5"));
    console.stop();

    // Line mode: the answer read at once.
    unit->setAnswer("SYST:NAME", "Kraftwerk Müller");
    // After the stop, the same console starts again, now in line mode.
    serveGpibAg("127.0.14.35");
    console.setLineDelay(0);
    QVERIFY(console.start(QStringLiteral("GPIB0:AG"), QStringLiteral("5")));
    QVERIFY(giveAnswersTime(console));
    // The command has a non-ASCII character, and so does the answer set for SYST:NAME.
    console.write(QString::fromUtf8("syst:name \"ü\" ?\n"));
    QVERIFY(text(console).endsWith(QString::fromUtf8("syst:name \"ü\" ?\nKraftwerk Müller\n")));
    // The unit received "ü" as the UTF-8 bytes C3 BC.
    QCOMPARE(unit->log().lines().back(), std::string("syst:name \"\xc3\xbc\" ?"));
}

// Destroying a connected console disconnects it as stop does.
void TestConsole::destroyingAConnectedConsole()
{
    TcpListener listener("127.0.14.15", 5025);
    auto console = std::make_unique<ProbedConsole>();
    QVERIFY(console->start(QStringLiteral("TCP"), QStringLiteral("127.0.14.15")));
    linkpeers::Fd peer = listener.accept(eventWait);
    QSignalSpy connectedState(console.get(), &VexoConsole::isConnected);
    QSignalSpy disconnected(console.get(), &VexoConsole::disconnected);
    // Destruction emits isConnected(false) and an empty disconnected message once each and closes
    // the socket.
    console.reset();
    QCOMPARE(connectedState.count(), 1);
    QCOMPARE(connectedState.at(0).at(0).toBool(), false);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(disconnected.at(0).at(0).toString(), QString());
    QVERIFY(peer.waitClosed(eventWait));
}

// clearConsole empties the view and resets the input start and edit floor to 0, but keeps the
// font, the block limit and the connection.
void TestConsole::clearConsoleKeepsTheLook()
{
    serve("127.0.14.16");
    ProbedConsole console;
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.16")));
    console.clearConsole();
    QCOMPARE(text(console), QString());
    QCOMPARE(console.inputStartAt(), 0);
    QCOMPARE(console.editFloorAt(), 0);
    QCOMPARE(console.document()->defaultFont().family(), QStringLiteral("Courier"));
    QCOMPARE(console.document()->maximumBlockCount(), 1024);
    // The first command of an empty view gets no line before it.
    console.write(QStringLiteral("*cls\n"));
    // The first command in an empty view is shown without a line before it.
    QCOMPARE(text(console), QStringLiteral("*cls\n"));
}

// A unit that sends a long text without a line end (a waveform, a binary block): the view takes it
// in blocks of a bounded length, so showing more of it and editing the end cost the same whatever
// its length; what the view shows and a copy give is the text as it came.
void TestConsole::longLineGoesOnInBlocksOfItsOwn()
{
    // The unit sends one long text in pieces of 1000 characters, then three backspaces, and the
    // view is checked for content and block length after each.
    TcpListener listener("127.0.19.1", 5025);
    ProbedConsole console;
    QVERIFY(console.start(QStringLiteral("TCP"), QStringLiteral("127.0.19.1")));
    linkpeers::Fd peer = listener.accept(eventWait);
    const QString connected = text(console);
    std::string line;
    // The text is 3 × longLineBlock + 1 characters cycling through a to z, so it ends one
    // character into a fourth block.
    for (int i = 0; i < 3 * VexoConsole::longLineBlock + 1; ++i)
        line += char('a' + i % 26);
    // In pieces, as a slow unit sends it.
    for (std::size_t at = 0; at < line.size(); at += 1000) {
        // Each piece of up to 1000 characters is written and checked before the next one.
        QVERIFY(peer.writeAll(line.substr(at, 1000)));
        const QString expected = connected + QString::fromStdString(line.substr(0, at + 1000));
        // shown() is the view as a copy gives it, without the block breaks, so it must equal all
        // the text sent so far.
        QVERIFY(waitUntil(&console, &QTextEdit::textChanged, [&] { return console.shown() == expected; }));
        // No block may grow past longLineBlock, however much of the text has arrived.
        QVERIFY(console.blocksAreShort());
    }
    // characterCount counts the final paragraph separator, hence the -1: the input line begins at
    // the very end of the text.
    QCOMPARE(console.inputStartAt(), console.document()->characterCount() - 1);

    // The unit takes back three characters: the third one stands before a block break.
    QVERIFY(peer.writeAll("\x08\x08\x08"));
    // The text becomes 3 × longLineBlock − 2 characters: the first backspace removes the lone
    // fourth-block character, and the next two cross the break into the third block.
    line.resize(line.size() - 3);
    // The view must match the shortened text, with no break left behind by the removed block.
    QVERIFY(waitUntil(&console, &QTextEdit::textChanged,
                      [&] { return console.shown() == connected + QString::fromStdString(line); }));
    // A key shows at the end and goes out as ever.
    QTest::keyClick(&console, Qt::Key_Z);
    // The key goes out to the peer as a single "z".
    QCOMPARE(peer.readExactly(1, eventWait), std::string("z"));
    QCOMPARE(console.shown(), connected + QString::fromStdString(line) + "z");
    QVERIFY(console.blocksAreShort());

    // Copying gives the text as it came.
    console.selectAll();
    // Ctrl+C copies the text as it came, without the view's block breaks.
    QTest::keyClick(&console, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), connected + QString::fromStdString(line) + "z");
}

// Rows around the 1024-block limit: many short lines, text after a partial line, 1023 and 1024
// line ends, long lines and one long line of more blocks than the view keeps.
void TestConsole::floodInsertsOnlyWhatTheViewKeeps_data()
{
    const int block = VexoConsole::longLineBlock;
    // For example, lines(2, 5) gives "0....\n1....\n": each number padded with dots to the given
    // length, plus a line end.
    auto lines = [](int count, int length) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += QString::number(i).leftJustified(length, QLatin1Char('.')) + "\n";
        return text;
    };
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("piece");
    // 5000 lines of 20 characters, many more than the view keeps.
    QTest::newRow("5000 lines") << "Connected\n" << lines(5000, 20);
    QTest::newRow("after a partial line") << "abc" << lines(3000, 10) + "end";
    // After the two lines already in the view, 1023 more line ends are just within the 1024-block
    // limit, and 1024 are one past it.
    QTest::newRow("1023 line ends") << "x\ny\n" << lines(1023, 5);
    QTest::newRow("1024 line ends") << "x\ny\n" << lines(1024, 5);
    // Each line is two and a half blocks long, so the view breaks every line into blocks.
    QTest::newRow("long lines") << "x\n" << lines(400, block * 5 / 2);
    // One line of (1024 + 5) × longLineBlock + 7 characters, whose blocks alone are more than the
    // view keeps.
    QTest::newRow("one long line") << "x\nabc" << QString((1024 + 5) * block + 7, QLatin1Char('w'));
}

// A piece that holds more lines than the view keeps: the view shows exactly what it shows when the
// same text comes in small pieces, but lays out only what it keeps.
void TestConsole::floodInsertsOnlyWhatTheViewKeeps()
{
    // The same text goes to one console in one piece and to another in pieces of 512, and both
    // must end in the same state.
    QFETCH(QString, before);
    QFETCH(QString, piece);
    ProbedConsole whole;
    // Without the filter, which takes line ends from the beginning of each piece.
    whole.writeOnConsole(before, false);
    // Counts the characters the document takes in, so the check below can tell whether it laid out
    // text only to drop it.
    qsizetype added = 0;
    connect(whole.document(), &QTextDocument::contentsChange, this,
            [&added](int, int, int charsAdded) { added += charsAdded; });
    // One piece holding more than the view keeps.
    whole.writeOnConsole(piece, false);

    // Pieces of 512 characters, none of which makes the view drop anything at once.
    ProbedConsole small;
    // The same starting text, also without the filter.
    small.writeOnConsole(before, false);
    // Pieces of 512 characters.
    for (qsizetype at = 0; at < piece.size(); at += 512)
        small.writeOnConsole(piece.mid(at, 512), false);

    // Block count, copied text, plain text, input start and edit floor must all agree between the
    // two consoles.
    QCOMPARE(whole.document()->blockCount(), small.document()->blockCount());
    QCOMPARE(whole.shown(), small.shown());
    QCOMPARE(whole.toPlainText(), small.toPlainText());
    QCOMPARE(whole.inputStartAt(), small.inputStartAt());
    QCOMPARE(whole.editFloorAt(), small.editFloorAt());
    QVERIFY(whole.blocksAreShort());
    // The one-piece console may take in at most what it keeps, the final separator included, so
    // the lines it would drop are never inserted.
    QVERIFY2(added <= whole.document()->characterCount(),
             qPrintable(QStringLiteral("%1 characters laid out for %2 kept")
                            .arg(added)
                            .arg(whole.document()->characterCount())));
}

OVELTO_QT_TEST_MAIN(TestConsole, ovelto::Program::Vexodesk, "Vexodesk")
#include "test_console.moc"
