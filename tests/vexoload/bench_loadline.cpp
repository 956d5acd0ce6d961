// Sends the same Intel-HEX program lines to a simulated 712 and 718 card through Vexoload's line
// load (progress dialog, status pane, progress bars) and through a bare client that only sends them,
// and prints the time of one line both ways and their ratio: the wall-clock time of the round trips
// and the client thread's own processor time (less moved by the machine's other load).
//   bench_loadline [lines]
// Runs offscreen; the simulated chassis listen on 127.0.17.250 and 127.0.17.251.

#include "benchphase.h"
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

// The line phase of the window's load: from the first line's progress to "Software Loaded".
Phase windowLinePhase(bool card712, const std::string& host, const QString& path, int lineCount)
{
    LoadChassis chassis(host, card712 ? "KX7120 rev C" : "KX7180");
    TestWindow window;
    window.show();
    // As START sets it: the overall bar spans the unit's lines.
    emit window.maxProgress(lineCount);
    ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
    unit.connect(true);
    Phase phase;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return phase;
    QObject::connect(&window, &Vexoload::currentSoftProgress, &window, [&](int value) {
        if (value == 0 && !phase.started()) phase.start();
    });
    QObject::connect(&window, &Vexoload::statusChanged, &window, [&](const QString& text) {
        if (text.startsWith("\nSoftware Loaded !") && phase.started()) phase.stop();
    });
    const bool loaded = card712 ? window.loadSoftware712(&unit, &file) : window.loadSoftware718(&unit, &file);
    if (!loaded) std::fprintf(stderr, "bench_loadline: the window's load failed\n");
    return phase;
}

// The same lines from a bare client: unlocked by hand, then only the lines.
Phase bareLinePhase(bool card712, const std::string& host, const QList<QByteArray>& lines)
{
    LoadChassis chassis(host, card712 ? "KX7120 rev C" : "KX7180");
    ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
    unit.connect(true);
    unit.send(card712 ? "syst:sec:code 7316" : "syst:sec:code 5823", true);
    Phase phase;
    if (card712) {
        unit.setCheckErrors(false);
        unit.send("syst:loadcode", true);
        phase.start();
        for (const QByteArray& line : lines)
            unit.send(QString::fromLatin1(line), true);
        // The last line has arrived once the unit answers.
        unit.query("syst:sec:state ?", false);
    } else {
        phase.start();
        for (const QByteArray& line : lines)
            unit.query("syst:loadcode \"" + QString::fromLatin1(line) + "\" ?", false);
    }
    phase.stop();
    return phase;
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
    const int count = int(lines.size());
    for (const bool card712 : {true, false}) {
        const QString path = folders.home() + (card712 ? "/bench.h86" : "/bench.hex");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(programs::hexFile(lines)) < 0) return 1;
        file.close();
        // Each way five times, in turn, keeping the best of each: the machine may be busy.
        Phase bare;
        bare.wall = bare.processor = 1e9;
        Phase windowed;
        windowed.wall = windowed.processor = 1e9;
        for (int round = 0; round < 5; ++round) {
            const Phase b = bareLinePhase(card712, "127.0.17.250", lines);
            const Phase w = windowLinePhase(card712, "127.0.17.251", path, count);
            if (w.wall < 0) return 1;
            bare.wall = std::min(bare.wall, b.wall);
            bare.processor = std::min(bare.processor, b.processor);
            windowed.wall = std::min(windowed.wall, w.wall);
            windowed.processor = std::min(windowed.processor, w.processor);
        }
        std::printf("%s: %d lines  round trips: window %.1f us/line, bare client %.1f us/line, ratio %.2f  "
                    "client processor: window %.1f us/line, bare client %.1f us/line, ratio %.2f\n",
                    card712 ? "712" : "718", count, windowed.wall * 1e6 / count, bare.wall * 1e6 / count,
                    windowed.wall / bare.wall, windowed.processor * 1e6 / count, bare.processor * 1e6 / count,
                    windowed.processor / bare.processor);
    }
    return 0;
}
