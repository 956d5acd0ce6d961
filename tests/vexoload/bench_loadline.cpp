// Sends the same Intel-HEX program lines to a simulated 712 and 718 card twice: once through
// Vexoload's line load (progress dialog, status pane, progress bar) and once by a bare client that
// only sends them, and prints the time of one line both ways and their ratio.
//   bench_loadline [lines]
// Runs offscreen; the simulated chassis listen on 127.0.17.250 and 127.0.17.251.

#include "loadtest.h"

#include "program.h"
#include "qovinterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct Timing {
    double windowSeconds = 0;
    double bareSeconds = 0;
    int lines = 0;
};

// The line phase of the window's load: from the first line's progress to the last one's.
double windowLinePhase(bool card712, const std::string& host, const QString& path, int lineCount)
{
    LoadChassis chassis(host, card712 ? "KX7120 rev C" : "KX7180");
    TestWindow window;
    window.show();
    // As START sets it: the overall bar spans the unit's lines.
    emit window.maxProgress(lineCount);
    ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
    unit.connect(true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    QElapsedTimer clock;
    double seconds = -1;
    QObject::connect(&window, &Vexoload::currentSoftProgress, &window, [&](int value) {
        if (value == 0 && !clock.isValid()) clock.start();
    });
    QObject::connect(&window, &Vexoload::statusChanged, &window, [&](const QString& text) {
        if (text.startsWith("\nSoftware Loaded !") && clock.isValid()) seconds = clock.nsecsElapsed() / 1e9;
    });
    const bool loaded = card712 ? window.loadSoftware712(&unit, &file) : window.loadSoftware718(&unit, &file);
    if (!loaded) std::fprintf(stderr, "bench_loadline: the window's load failed\n");
    return seconds;
}

// The same lines from a bare client: unlocked by hand, then only the lines.
double bareLinePhase(bool card712, const std::string& host, const QList<QByteArray>& lines)
{
    LoadChassis chassis(host, card712 ? "KX7120 rev C" : "KX7180");
    ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
    unit.connect(true);
    unit.send(card712 ? "syst:sec:code 7316" : "syst:sec:code 5823", true);
    QElapsedTimer clock;
    if (card712) {
        unit.setCheckErrors(false);
        unit.send("syst:loadcode", true);
        clock.start();
        for (const QByteArray& line : lines)
            unit.send(QString::fromLatin1(line), true);
        // The last line has arrived once the unit answers.
        unit.query("syst:sec:state ?", false);
    } else {
        clock.start();
        for (const QByteArray& line : lines)
            unit.query("syst:loadcode \"" + QString::fromLatin1(line) + "\" ?", false);
    }
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Vexoload);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OVELTO_WAIT_SCALE", "20");
    const int imageLines = argc > 1 ? std::atoi(argv[1]) : 20000;
    QApplication app(argc, argv);
    // The load's debug lines would drown the comparison.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    VexoloadFolders folders;

    const QList<QByteArray> lines = programs::hexLines(programs::image(16 * std::max(imageLines, 1), 1));
    for (const bool card712 : {true, false}) {
        const QString path = folders.home() + (card712 ? "/bench.h86" : "/bench.hex");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(programs::hexFile(lines)) < 0) return 1;
        file.close();
        // Each way three times, in turn (the machine may be busy), keeping the better time of each.
        double bare = 1e9;
        double windowed = 1e9;
        for (int round = 0; round < 3; ++round) {
            bare = std::min(bare, bareLinePhase(card712, "127.0.17.250", lines));
            const double seconds = windowLinePhase(card712, "127.0.17.251", path, int(lines.size()));
            if (seconds < 0) return 1;
            windowed = std::min(windowed, seconds);
        }
        const int count = int(lines.size());
        std::printf("%s: %d lines  window %.1f us/line  bare client %.1f us/line  ratio %.2f\n",
                    card712 ? "712" : "718", count, windowed * 1e6 / count, bare * 1e6 / count,
                    windowed / bare);
    }
    return 0;
}
