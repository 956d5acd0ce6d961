// The console's keyboard: the stream key table byte by byte against a raw peer, typing against the
// simulated chassis in terminal mode over TCP, serial and serial over TCP, line editing and history
// in line mode, paste and drop, and a full view.
#include "consoletest.h"

#include "testenvironment.h"

#include <linkpeers.h>
#include <portfactory.h>
#include <simchassis.h>
#include <standin.h>
#include <standin_control.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QtTest>

#include <memory>
#include <vector>

using linkpeers::TcpListener;
using namespace std::chrono_literals;

namespace {

void press(QWidget* widget, int key, const QString& text = QString(),
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &event);
}

// Types each character as its own key.
void type(QWidget* widget, const QString& text)
{
    for (QChar c : text) {
        const int key = c.isLetter() && c.unicode() < 0x80 ? c.toUpper().unicode() : c.unicode();
        press(widget, key, QString(c));
    }
}

QStringList logOf(vexosim::Unit& unit)
{
    QStringList lines;
    for (const std::string& line : unit.log().lines())
        lines << QString::fromStdString(line);
    return lines;
}

bool waitForEnd(ProbedConsole& console, const QString& end)
{
    return waitUntil(&console, &QTextEdit::textChanged, [&] { return console.toPlainText().endsWith(end); });
}

} // namespace

class TestKeys : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { listener = std::make_unique<TcpListener>("127.0.14.50", 5025); }
    void init()
    {
        ovelto::setProgram(ovelto::Program::Vexodesk);
        visa = std::make_unique<ovelto::test::VisaStandIn>();
        unit = std::make_shared<vexosim::Unit>("712", "2.10");
        QApplication::clipboard()->clear();
    }
    void cleanup()
    {
        servers.clear();
        visa.reset();
        unit.reset();
    }

    void withoutPortEveryKeyIsDropped();
    void streamKeyTable_data();
    void streamKeyTable();
    void streamControlKeysPasteAndDrop();
    void streamTypingOnATerminalChassis_data();
    void streamTypingOnATerminalChassis();
    void lineModeEditingAndReturn();
    void lineModeHistory();
    void lineModePasteAndDrop();
    void fullLineModeViewKeepsItsInputLine();
    void fullStreamViewKeepsItsInputLine();
    void lineModeLongInputLine();

private:
    // A console in line mode on a GPIB-through-VISA unit at address 5.
    void startLineMode(ProbedConsole& console, const char* ip)
    {
        servers.push_back(std::make_unique<vexosim::TcpServer>(unit, ip, 0));
        visa->setResources(
            {{"GPIB0::5::INSTR", std::string(ip) + ":" + std::to_string(servers.back()->port())}});
        console.setLineDelay(0);
        QVERIFY(console.start(QStringLiteral("GPIB0:AG"), QStringLiteral("5")));
        QVERIFY(giveAnswersTime(console));
    }
    // A console in stream mode on the raw peer.
    linkpeers::Fd startOnPeer(ProbedConsole& console)
    {
        if (!console.start(QStringLiteral("TCP"), QStringLiteral("127.0.14.50"))) return linkpeers::Fd();
        return listener->accept(eventWait);
    }

    std::unique_ptr<TcpListener> listener;
    std::unique_ptr<ovelto::test::VisaStandIn> visa;
    std::shared_ptr<vexosim::Unit> unit;
    std::vector<std::unique_ptr<vexosim::TcpServer>> servers;
};

void TestKeys::withoutPortEveryKeyIsDropped()
{
    ProbedConsole console;
    console.writeOnConsole(QStringLiteral("earlier output"), false);
    console.selectAll();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    press(&console, Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    console.setReadOnlyLook(false);
    type(&console, QStringLiteral("abc"));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    press(&console, Qt::Key_Backspace, QStringLiteral("\b"));
    QCOMPARE(console.toPlainText(), QStringLiteral("earlier output"));
}

void TestKeys::streamKeyTable_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // Whether text that arrives next moves the input line's start to its end.
    QTest::addColumn<bool>("follows");

    QTest::newRow("up") << int(Qt::Key_Up) << "" << QByteArray("\x1b[A") << "" << false;
    QTest::newRow("down") << int(Qt::Key_Down) << "" << QByteArray("\x1b[B") << "" << false;
    QTest::newRow("left") << int(Qt::Key_Left) << "" << QByteArray("\x1b[D") << "" << false;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b" << QByteArray("\x08") << "" << false;
    QTest::newRow("delete") << int(Qt::Key_Delete) << "\x7f" << QByteArray("\x7f") << "" << false;
    QTest::newRow("return") << int(Qt::Key_Return) << "\r" << QByteArray("\n") << "\n" << true;
    QTest::newRow("enter") << int(Qt::Key_Enter) << "\r" << QByteArray("\n") << "\n" << true;
    QTest::newRow("tab") << int(Qt::Key_Tab) << "\t" << QByteArray("\t") << "" << true;
    QTest::newRow("escape") << int(Qt::Key_Escape) << "\x1b" << QByteArray("\x1b") << "" << true;
    QTest::newRow("letter") << int(Qt::Key_A) << "a" << QByteArray("a") << "a" << true;
    QTest::newRow("accented letter") << int(Qt::Key_Eacute) << QString::fromUtf8("é")
                                     << QByteArray("\xc3\xa9") << QString::fromUtf8("é") << true;
    QTest::newRow("right") << int(Qt::Key_Right) << "" << QByteArray() << "" << true;
    QTest::newRow("home") << int(Qt::Key_Home) << "" << QByteArray() << "" << true;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << "" << QByteArray() << "" << true;
    QTest::newRow("function key") << int(Qt::Key_F1) << "" << QByteArray() << "" << true;
}

void TestKeys::streamKeyTable()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, follows);

    ProbedConsole console;
    linkpeers::Fd peer = startOnPeer(console);
    QVERIFY(peer.valid());
    const QString before = console.toPlainText();
    press(&console, key, text);
    QCOMPARE(console.toPlainText(), before + shown);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) QCOMPARE(console.inputStartAt(), before.size() + 1);
    const int inputStart = console.inputStartAt();
    QVERIFY(peer.writeAll("!"));
    QVERIFY(waitForEnd(console, before + shown + "!"));
    QCOMPARE(console.inputStartAt(), follows ? console.toPlainText().size() : inputStart);
    // A letter after it shows that nothing else went out.
    press(&console, Qt::Key_Z, QStringLiteral("z"));
    QCOMPARE(QByteArray::fromStdString(peer.readExactly(std::size_t(bytes.size()) + 1, eventWait)),
             bytes + "z");
}

void TestKeys::streamControlKeysPasteAndDrop()
{
    ProbedConsole console;
    linkpeers::Fd peer = startOnPeer(console);
    QVERIFY(peer.valid());
    const QString before = console.toPlainText();

    // Ctrl+X copies the selection and removes nothing.
    QTextCursor cursor = console.textCursor();
    cursor.setPosition(0);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    console.setTextCursor(cursor);
    press(&console, Qt::Key_X, QStringLiteral("\x18"), Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Connected"));
    QCOMPARE(console.toPlainText(), before);

    // Ctrl+V from inside the output: the text is sent, with a line end, and shown at the end.
    cursor.setPosition(3);
    console.setTextCursor(cursor);
    QApplication::clipboard()->setText(QStringLiteral("syst:cpu ?"));
    press(&console, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    QCOMPARE(peer.readExactly(11, eventWait), std::string("syst:cpu ?\n"));
    QCOMPARE(console.toPlainText(), before + "\nsyst:cpu ?\n");

    // A drop is sent the same way.
    QMimeData dropped;
    dropped.setText(QStringLiteral("*cls\r\n\nsyst:vers ?\n"));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    console.setLineDelay(0);
    console.drop(&drop);
    QCOMPARE(peer.readExactly(17, eventWait), std::string("*cls\nsyst:vers ?\n"));
    QCOMPARE(console.toPlainText(), before + "\nsyst:cpu ?\n\n*cls\n\nsyst:vers ?\n");
}

void TestKeys::streamTypingOnATerminalChassis_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("TCP") << "TCP";
    QTest::newRow("serial line") << "serial";
    QTest::newRow("serial over TCP") << "bridge";
}

void TestKeys::streamTypingOnATerminalChassis()
{
    QFETCH(QString, link);
    unit->setTerminal(true);
    vexosim::TempDir comDir;
    std::unique_ptr<vexosim::SerialLine> line;
    std::unique_ptr<vexosim::SocatBridge> bridge;
    QString port;
    QString address;
    if (link == QLatin1String("TCP")) {
        servers.push_back(std::make_unique<vexosim::TcpServer>(unit, "127.0.14.70"));
        port = QStringLiteral("TCP");
        address = QStringLiteral("127.0.14.70");
    } else {
        line = std::make_unique<vexosim::SerialLine>();
        line->add(unit, 0x01);
        if (link == QLatin1String("serial")) {
            line->select(0x01);
            line->setComName(comDir.path(), 71);
            qputenv("OVELTO_COM_DIR", QByteArray::fromStdString(comDir.path()));
            port = QStringLiteral("COM71");
        } else {
            bridge = std::make_unique<vexosim::SocatBridge>("127.0.14.72", 5025, line->devicePath());
            port = QStringLiteral("SerialOverTcp");
            address = QStringLiteral("127.0.14.72");
        }
    }

    ProbedConsole console;
    if (bridge) {
        // Connecting through the bridge asks the line for an answer, which on a loaded machine may
        // take longer than the console's 50 ms; the port connects at a longer time-out, then reads
        // at the console's.
        ovelto::Port_ptr bridged = ovelto::getPort("SerialOverTcp");
        bridged->setTimeOut(answerTimeOutMs);
        bridged->connect(address.toUtf8().constData());
        bridged->setTimeOut(50);
        QVERIFY(console.start(bridged));
    } else {
        QVERIFY2(console.start(port, address), qPrintable(console.toPlainText()));
    }
    const QString connected = console.toPlainText();
    type(&console, QStringLiteral("syst:cpx"));
    QCOMPARE(console.toPlainText(), connected + "syst:cpx");
    // The chassis takes the character back; the console shows what it says.
    press(&console, Qt::Key_Backspace, QStringLiteral("\b"));
    QVERIFY(waitForEnd(console, QStringLiteral("syst:cp")));
    type(&console, QStringLiteral("u ?"));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    QVERIFY(waitForEnd(console, QStringLiteral("syst:cpu ?\n712\n")));
    // Up recalls the chassis' own history into the input line.
    press(&console, Qt::Key_Up);
    QVERIFY(waitForEnd(console, QStringLiteral("712\nsyst:cpu ?")));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    QVERIFY(waitForEnd(console, QStringLiteral("712\nsyst:cpu ?\n712\n")));
    QCOMPARE(console.toPlainText(), connected + "syst:cpu ?\n712\nsyst:cpu ?\n712\n");
    QCOMPARE(logOf(*unit), (QStringList{"syst:cpu ?", "syst:cpu ?"}));
    console.stop();
    qunsetenv("OVELTO_COM_DIR");
}

void TestKeys::lineModeEditingAndReturn()
{
    ProbedConsole console;
    startLineMode(console, "127.0.14.60");
    QString view = console.toPlainText();

    // Return on an empty line only starts a new one; Backspace at the line's start does nothing.
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    view += "\n";
    QCOMPARE(console.toPlainText(), view);
    QCOMPARE(console.inputStartAt(), view.size());
    press(&console, Qt::Key_Backspace, QStringLiteral("\b"));
    press(&console, Qt::Key_Left);
    QCOMPARE(console.toPlainText(), view);

    // Typed text stays in the view until Return; Left and a letter edit inside it.
    type(&console, QStringLiteral("syst:cux"));
    press(&console, Qt::Key_Backspace, QStringLiteral("\b"));
    type(&console, QStringLiteral(" ?"));
    press(&console, Qt::Key_Left);
    press(&console, Qt::Key_Left);
    press(&console, Qt::Key_Left);
    press(&console, Qt::Key_Tab, QStringLiteral("\t"));
    type(&console, QStringLiteral("p"));
    QCOMPARE(console.toPlainText(), view + "syst:cpu ?");
    QCOMPARE(unit->log().size(), std::size_t(0));

    // Return sends the whole line wherever the cursor stands; the answer comes on the next line.
    press(&console, Qt::Key_Left);
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    view += "syst:cpu ?\n712\n";
    QCOMPARE(console.toPlainText(), view);
    QCOMPARE(logOf(*unit), QStringList{"syst:cpu ?"});

    // A command without "?" is sent and a new line begins.
    type(&console, QStringLiteral("*cls"));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    view += "*cls\n";
    QCOMPARE(console.toPlainText(), view);
    QVERIFY(unit->log().waitForLine("*cls", eventWait));
    QCOMPARE(console.inputStartAt(), view.size());

    // Escape removes the typed line.
    type(&console, QStringLiteral("abc"));
    press(&console, Qt::Key_Escape, QStringLiteral("\x1b"));
    QCOMPARE(console.toPlainText(), view);

    // Typing with the cursor inside the output lands at the input line.
    QTextCursor cursor = console.textCursor();
    cursor.setPosition(2);
    console.setTextCursor(cursor);
    type(&console, QStringLiteral("x"));
    QCOMPARE(console.toPlainText(), view + "x");

    // Ctrl+X copies only.
    cursor.setPosition(0);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    console.setTextCursor(cursor);
    press(&console, Qt::Key_X, QStringLiteral("\x18"), Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Connected"));
    QCOMPARE(console.toPlainText(), view + "x");
    QCOMPARE(console.commands(), (QStringList{"syst:cpu ?", "*cls"}));
}

void TestKeys::lineModeHistory()
{
    ProbedConsole console;
    startLineMode(console, "127.0.14.61");
    const QString start = console.toPlainText();
    press(&console, Qt::Key_Up);
    QCOMPARE(console.toPlainText(), start);

    for (const char* command : {"syst:cpu ?", "syst:vers ?", "*cls"}) {
        type(&console, QString::fromLatin1(command));
        press(&console, Qt::Key_Return, QStringLiteral("\r"));
    }
    const QString view = console.toPlainText();
    const QList<QPair<int, QString>> walk = {{Qt::Key_Up, "*cls"},         {Qt::Key_Up, "syst:vers ?"},
                                             {Qt::Key_Up, "syst:cpu ?"},   {Qt::Key_Up, "*cls"},
                                             {Qt::Key_Down, "syst:cpu ?"}, {Qt::Key_Down, "syst:vers ?"}};
    for (const auto& step : walk) {
        press(&console, step.first);
        QCOMPARE(console.toPlainText(), view + step.second);
    }
    // A recalled command is sent as typed and keeps its place in the history.
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    QCOMPARE(console.toPlainText(), view + "syst:vers ?\n2.10\n");
    QCOMPARE(console.commands(), (QStringList{"syst:cpu ?", "syst:vers ?", "*cls"}));
    // After a send the first Down brings the oldest.
    press(&console, Qt::Key_Down);
    QCOMPARE(console.toPlainText(), view + "syst:vers ?\n2.10\nsyst:cpu ?");
    press(&console, Qt::Key_Backspace, QStringLiteral("\b"));
    type(&console, QStringLiteral("?"));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    QCOMPARE(console.toPlainText(), view + "syst:vers ?\n2.10\nsyst:cpu ?\n712\n");
}

void TestKeys::lineModePasteAndDrop()
{
    ProbedConsole console;
    startLineMode(console, "127.0.14.62");
    QString view = console.toPlainText();

    // Without a line end the pasted text is only typed.
    QApplication::clipboard()->setText(QStringLiteral("syst:cpu ?"));
    press(&console, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    QCOMPARE(console.toPlainText(), view + "syst:cpu ?");
    QCOMPARE(unit->log().size(), std::size_t(0));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    view += "syst:cpu ?\n712\n";
    QCOMPARE(console.toPlainText(), view);

    // Lines are echoed, sent and answered.
    QApplication::clipboard()->setText(QStringLiteral("*cls\nsyst:vers ?\n"));
    press(&console, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    view += "*cls\nsyst:vers ?\n2.10\n";
    QCOMPARE(console.toPlainText(), view);

    QMimeData dropped;
    dropped.setText(QStringLiteral("syst:verb 0\n"));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    console.drop(&drop);
    view += "syst:verb 0\n";
    QCOMPARE(console.toPlainText(), view);
    QVERIFY(unit->log().waitForLine("syst:verb 0", eventWait));
    QCOMPARE(console.commands(), (QStringList{"syst:cpu ?", "*cls", "syst:vers ?", "syst:verb 0"}));
}

// Once the view holds its 1024 lines the oldest drop with every new one; the input line must stay
// where it is, and Return must send only what was typed.
void TestKeys::fullLineModeViewKeepsItsInputLine()
{
    ProbedConsole console;
    startLineMode(console, "127.0.14.63");
    for (int i = 0; i < 1100; ++i)
        console.writeOnConsole(QStringLiteral("line %1\n").arg(i), false);
    QCOMPARE(console.document()->blockCount(), 1024);
    for (int i = 0; i < 3; ++i)
        press(&console, Qt::Key_Return, QStringLiteral("\r"));
    type(&console, QStringLiteral("*cls"));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    type(&console, QStringLiteral("syst:cpu ?"));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    QVERIFY(console.toPlainText().endsWith(QStringLiteral("line 1099\n\n\n\n*cls\nsyst:cpu ?\n712\n")));
    QCOMPARE(logOf(*unit), (QStringList{"*cls", "syst:cpu ?"}));
    QCOMPARE(console.inputStartAt(), console.toPlainText().size());
    QCOMPARE(console.editFloorAt(), console.toPlainText().size());
    QCOMPARE(console.document()->blockCount(), 1024);
}

void TestKeys::fullStreamViewKeepsItsInputLine()
{
    ProbedConsole console;
    linkpeers::Fd peer = startOnPeer(console);
    QVERIFY(peer.valid());
    std::string lines;
    for (int i = 0; i < 1100; ++i)
        lines += "line " + std::to_string(i) + "\n";
    QVERIFY(peer.writeAll(lines));
    QVERIFY(waitForEnd(console, QStringLiteral("line 1099\n")));
    type(&console, QStringLiteral("ab"));
    press(&console, Qt::Key_Backspace, QStringLiteral("\b"));
    QCOMPARE(peer.readExactly(3, eventWait), std::string("ab\x08"));
    QVERIFY(peer.writeAll("\x08"));
    QVERIFY(waitForEnd(console, QStringLiteral("line 1099\na")));
    // More lines push the oldest out while the input line stays open ...
    QVERIFY(peer.writeAll("x\ny\n"));
    QVERIFY(waitForEnd(console, QStringLiteral("line 1099\nax\ny\n")));
    // ... and the unit erases the input line and writes its own.
    QVERIFY(peer.writeAll("\x1b[2Kxyz"));
    QVERIFY(waitForEnd(console, QStringLiteral("xyz")));
    QVERIFY(console.toPlainText().endsWith(QStringLiteral("line 1099\nxyz")));
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    QCOMPARE(peer.readExactly(1, eventWait), std::string("\n"));
    QVERIFY(console.toPlainText().endsWith(QStringLiteral("line 1099\nxyz\n")));
    QCOMPARE(console.inputStartAt(), console.toPlainText().size());
}

// A long input line goes on in blocks of its own in the view; Backspace across a block break takes
// a character as anywhere else, and Return sends the line as it stands.
void TestKeys::lineModeLongInputLine()
{
    ProbedConsole console;
    startLineMode(console, "127.0.19.10");
    const QString view = console.toPlainText();
    const int block = VexoConsole::longLineBlock;
    QString line;
    for (int i = 0; i < 2 * block + 10; ++i)
        line += QChar('a' + i % 26);
    // Pasted without a line end: only typed into the input line.
    QApplication::clipboard()->setText(line);
    press(&console, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    QVERIFY(console.blocksAreShort());
    QCOMPARE(console.shown(), view + line);
    for (int i = 0; i < 12; ++i)
        press(&console, Qt::Key_Backspace, QStringLiteral("\b"));
    line.chop(12);
    type(&console, QStringLiteral("z"));
    line += "z";
    QCOMPARE(console.shown(), view + line);
    press(&console, Qt::Key_Return, QStringLiteral("\r"));
    QVERIFY(unit->log().waitForLine(line.toStdString(), eventWait));
    QCOMPARE(logOf(*unit), QStringList{line});
    QCOMPARE(console.commands(), QStringList{line});
    QVERIFY(console.shown().startsWith(view + line + "\n"));
    QCOMPARE(console.inputStartAt(), console.document()->characterCount() - 1);
}

OVELTO_QT_TEST_MAIN(TestKeys, ovelto::Program::Vexodesk, "Vexodesk")
#include "test_keys.moc"
