// Shows text in the Vexodesk console as its reading thread hands it on, and prints the times beside
// their references and the ratios:
//   - 1 MiB without a line end beside the same bytes as 80-character lines, in pieces of 4 KiB
//     (as the reading thread hands on what a unit sends at its own pace);
//   - the slowest of a few keys typed after the long line;
//   - 100,000 incoming lines in pieces of one full read (1 MiB) beside a minimal Qt view (a
//     QPlainTextEdit with the same 1024-line limit) that inserts only the lines it keeps;
//   - 2,000 lines read by the reading thread from a pseudo-terminal serial line.
//   bench_console [rounds]
// Each comparison is run `rounds` times (3 unless given), keeping the best of each side. Runs
// offscreen; the console's port is a raw TCP peer on 127.0.19.250.

#include "consoletest.h"
#include "ptyport.h"

#include <linkpeers.h>
#include <portfactory.h>
#include <program.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int viewBlocks = 1024;

double seconds(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

std::vector<QString> piecesOf(const QString& text, int size)
{
    std::vector<QString> pieces;
    for (int at = 0; at < text.size(); at += size)
        pieces.push_back(text.mid(at, size));
    return pieces;
}

// `count` lines of `length` characters, each with its line end.
QString linesOf(int count, int length)
{
    QString text;
    text.reserve(count * (length + 1));
    for (int i = 0; i < count; ++i) {
        const QString number = QString::number(i);
        text += number + QString(length - int(number.size()), QLatin1Char('.')) + QLatin1Char('\n');
    }
    return text;
}

// A console in stream mode on a raw TCP peer, shown as in the window.
struct ConnectedConsole {
    ConnectedConsole() : listener("127.0.19.250", 5025)
    {
        console.resize(800, 600);
        console.show();
        if (!console.start(QStringLiteral("TCP"), QStringLiteral("127.0.19.250"))) std::exit(1);
        peer = listener.accept();
        QCoreApplication::processEvents();
    }

    // The time the console takes to show the pieces, each as one reading of the thread.
    double show(const std::vector<QString>& pieces)
    {
        QElapsedTimer clock;
        clock.start();
        for (const QString& piece : pieces) {
            console.writeOnConsole(piece);
            QCoreApplication::processEvents();
        }
        return seconds(clock);
    }

    linkpeers::TcpListener listener;
    linkpeers::Fd peer;
    // Goes first, so its reading thread never sees the peer close.
    VexoConsole console;
};

// The same pieces in a minimal view that inserts only the lines it will keep.
double showMinimal(const std::vector<QString>& pieces)
{
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.setMaximumBlockCount(viewBlocks);
    view.resize(800, 600);
    view.show();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    for (const QString& piece : pieces) {
        // The piece's last viewBlocks lines: those before them would drop out at once.
        qsizetype from = piece.size();
        for (int ends = 0; ends < viewBlocks && from > 0; ++ends)
            from = piece.lastIndexOf(QLatin1Char('\n'), from - 1);
        QTextCursor cursor(view.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(piece.mid(from + 1));
        QCoreApplication::processEvents();
    }
    return seconds(clock);
}

double slowestKey(VexoConsole& console, int keys)
{
    double slowest = 0;
    for (int i = 0; i < keys; ++i) {
        QElapsedTimer clock;
        clock.start();
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&console, &key);
        QCoreApplication::processEvents();
        slowest = std::max(slowest, seconds(clock));
    }
    return slowest;
}

// The time the reading thread takes to hand on `count` lines written at once to a serial line.
double serialLines(int count)
{
    PtyPort serial(19);
    linkpeers::PtyLine& line = serial.line;
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "line " + std::to_string(i) + "\n";
    ThreadRecorder record;
    ScanPortThread thread(serial.port);
    record.attach(&thread);
    thread.start();
    QElapsedTimer clock;
    clock.start();
    linkpeers::Peer writer([&line, &lines] { line.master().writeAll(lines, std::chrono::seconds(60)); });
    const bool all =
        record.waitFor([count](const ThreadRecorder& r) { return r.received.size() >= count; }, 60000);
    const double time = seconds(clock);
    writer.join();
    return all ? time : -1;
}

} // namespace

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Vexodesk);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    QApplication app(argc, argv);

    const int mib = 1 << 20;
    const std::vector<QString> longLine = piecesOf(QString(mib, QLatin1Char('x')), 4096);
    const std::vector<QString> shortLines = piecesOf(linesOf(mib / 80, 79), 4096);
    const std::vector<QString> flood = piecesOf(linesOf(100000, 89), mib - 1);

    const double serial = serialLines(2000);
    std::printf("2000 lines over a pseudo-terminal serial line: %.3f s (goal 2 s)\n", serial);
    std::fflush(stdout);

    double floodTime = 1e9, minimalTime = 1e9;
    for (int round = 0; round < rounds; ++round) {
        {
            ConnectedConsole lines;
            floodTime = std::min(floodTime, lines.show(flood));
        }
        minimalTime = std::min(minimalTime, showMinimal(flood));
    }
    std::printf("100000 incoming lines: console %.3f s, minimal view keeping only its lines %.3f s, "
                "ratio %.2f (goal 2)\n",
                floodTime, minimalTime, floodTime / minimalTime);
    std::fflush(stdout);

    double longTime = 1e9, linesTime = 1e9, keyTime = 1e9, linesKeyTime = 1e9;
    for (int round = 0; round < rounds; ++round) {
        {
            ConnectedConsole lines;
            linesTime = std::min(linesTime, lines.show(shortLines));
            linesKeyTime = std::min(linesKeyTime, slowestKey(lines.console, 5));
        }
        ConnectedConsole line;
        longTime = std::min(longTime, line.show(longLine));
        keyTime = std::min(keyTime, slowestKey(line.console, 5));
    }
    std::printf("1 MiB without a line end: %.3f s, as 80-character lines: %.3f s, ratio %.2f (goal 2)\n",
                longTime, linesTime, longTime / linesTime);
    std::printf("slowest of 5 keys typed after it: %.1f ms (goal 50 ms), after the lines: %.1f ms\n",
                keyTime * 1e3, linesKeyTime * 1e3);
    return 0;
}
