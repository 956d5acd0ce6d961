// A fast module's CPU programming (no pause between the lines' polls) through Slotload's flow
// (progress dialog, status pane, overall bar) beside a bare client that sends the same commands to
// the same kind of simulated module, waits for the same crash states and makes the same pauses.
// Prints the whole flow's time and the lines phase's time both ways and their ratios, best of five
// runs each.
//   bench_cpuload [lines]
// Runs offscreen with the waits shortened twenty times; the simulated chassis listen on 127.0.22.250
// and 127.0.22.251.

#include "benchphase.h"
#include "flowtest.h"

#include "exceptions.h"
#include "program.h"
#include "qovinterface.h"
#include "waits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int slot = 2;

struct Times {
    Phase whole;
    Phase lines;

    void keepBest(const Times& run)
    {
        whole.keepBest(run.whole);
        lines.keepBest(run.lines);
    }
};

// A module that the CPU flow polls back to back for its lines: CPU type above 4, software above
// 4.501, loader above 300.
std::unique_ptr<LoaderChassis> fastModule(const std::string& host)
{
    auto chassis = std::make_unique<LoaderChassis>(host);
    chassis->insert(slot, 512, false, "5")->update([](vexosim::SimModule::State& s) {
        s.loaderVersion = "301";
    });
    chassis->unit->setAnswer("SYSTem:VERSion", "KX512 4.502 build");
    return chassis;
}

// The window's flow, from the call to its return; the lines from the status that announces them to
// the one that reports them loaded.
Times windowRun(const std::string& host, const QString& path, int lineCount)
{
    auto chassis = fastModule(host);
    TestWindow window;
    window.show();
    // As START sets it for one module.
    emit window.maxProgress(lineCount);
    ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
    unit.connect(true);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    Times run;
    QObject::connect(&window, &Slotload::statusChanged, &window, [&](const QString& text) {
        if (text == "Flash erased !\n\nLoading file ...") run.lines.start();
        if (text == "\nFile loaded !\n\n") run.lines.stop();
    });
    run.whole.start();
    const bool loaded = window.loadCpuFile(&unit, slot, &file);
    run.whole.stop();
    if (!loaded) {
        std::fprintf(stderr, "bench_cpuload: the window's load failed\n");
        return {};
    }
    return run;
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ovelto::scaledWait(ms)));
}

// Polls the crash state as the flow does: a query, the poll period, until the expected state.
void waitFor(ovelto::QOvInterface& unit, int expected, int period)
{
    for (;;) {
        const int state = unit.query("z:crash ?", false).toInt();
        pause(period);
        if (state == expected) return;
        if (state >= 1 && state <= 3) throw ovelto::ovCommExcept(state, "error state");
    }
}

// The same commands from a bare client, with the flow's pauses and polls.
Times bareRun(const std::string& host, const QStringList& lines)
{
    auto chassis = fastModule(host);
    ovelto::QOvInterface unit("TCP", QString::fromStdString(host));
    unit.connect(true);
    Times run;
    run.whole.start();
    const int period = 10;
    unit.query("i:l?", false);
    unit.clearErrors(50);
    unit.setCheckErrors(false);
    unit.send("syst:verb 0", true);
    unit.send("i" + QString::number(slot), true);
    pause(50);
    unit.query("*idn ?", false);
    unit.query("z?", false);
    unit.query("z:vl ?", false);
    unit.send("z:unlock 7316", true);
    pause(50);
    unit.send("z:boot 7316", true);
    waitFor(unit, 9, period);
    unit.send("z:crash 0x5831", true);
    waitFor(unit, 0, period);
    unit.send("z:crash:erase 0x5831", true);
    pause(3000);
    waitFor(unit, 0, period);
    run.lines.start();
    unit.query("syst:vers ?", false);
    for (const QString& line : lines) {
        unit.send("z:crash:prg \"" + line + "\"", true);
        waitFor(unit, 0, 0);
    }
    run.lines.stop();
    unit.send("z:crash:valid 0x5831", true);
    waitFor(unit, 9, period);
    unit.send("z:noboot", true);
    pause(1000);
    waitFor(unit, 9, period);
    unit.query("z:vl ?", false);
    unit.send("z:lock", true);
    waitFor(unit, 9, period);
    unit.setCheckErrors(true);
    run.whole.stop();
    return run;
}

// Intel-HEX lines of about `count` lines, end record included.
QStringList programLines(int count)
{
    int bytes = 16 * std::max(count - 1, 1);
    for (;;) {
        const std::vector<std::string> lines = vexosim::intelHexLines(programBytes(bytes));
        if (int(lines.size()) <= count || bytes <= 16) return toQStringList(lines);
        bytes -= 16 * (int(lines.size()) - count);
    }
}

} // namespace

int main(int argc, char** argv)
{
    ovelto::setProgram(ovelto::Program::Slotload);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("OVELTO_WAIT_SCALE", "20");
    const int wanted = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 16000;
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    SlotloadFolders folders;

    const QStringList lines = programLines(wanted);
    const int count = int(lines.size());
    const QString path = folders.work() + "/bench.hex";
    if (!TestFolders::writeAll(path, lines.join("\r\n").toLatin1() + "\r\n")) return 1;

    // Each way five times, in turn, keeping the best of each: the machine may be busy.
    Times bare;
    Times windowed;
    for (int round = 0; round < 5; ++round) {
        bare.keepBest(bareRun("127.0.22.250", lines));
        const Times run = windowRun("127.0.22.251", path, count);
        if (run.whole.wall < 0) return 1;
        windowed.keepBest(run);
    }
    std::printf("fast module, %d lines\n", count);
    std::printf("  whole flow: window %.3f s, bare client %.3f s, ratio %.2f\n", windowed.whole.wall,
                bare.whole.wall, windowed.whole.wall / bare.whole.wall);
    std::printf("  lines: window %.1f us/line, bare client %.1f us/line, ratio %.2f\n",
                windowed.lines.wall * 1e6 / count, bare.lines.wall * 1e6 / count,
                windowed.lines.wall / bare.lines.wall);
    std::printf(
        "  client processor in the lines: window %.1f us/line, bare client %.1f us/line, ratio %.2f\n",
        windowed.lines.processor * 1e6 / count, bare.lines.processor * 1e6 / count,
        windowed.lines.processor / bare.lines.processor);
    return 0;
}
