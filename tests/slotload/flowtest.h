#pragma once

// Shared by the tests of the module flows: a chassis whose modules take programs, program files, and
// what a flow reports.

#include "slotloadtest.h"

#include "simloader.h"

#include "qovinterface.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// A chassis on loopback TCP whose modules take programs.
struct LoaderChassis : SimModuleChassis {
    explicit LoaderChassis(const std::string& address, const std::string& cpu = "712")
        : SimModuleChassis(address, cpu), loaders(chassis)
    {}

    std::shared_ptr<vexosim::ModuleLoader> loader(int slot) { return loaders.loader(slot); }

    // Where the flow's own commands start: after the connection's, whose last command gets no answer
    // and may arrive after the connect has returned.
    void mark()
    {
        QVERIFY(unit->log().waitForLine("syst:verb 0", 5s));
        marked = unit->log().size();
    }

    // The commands since the mark, without the error-queue and crash-state polls.
    QStringList flowCommands() const
    {
        QStringList lines = toQStringList(unit->log().linesSince(marked));
        lines.removeIf([](const QString& line) { return line == "syst:error?" || line == "z:crash ?"; });
        return lines;
    }

    vexosim::ModuleLoaders loaders;
    std::size_t marked = 0;
};

// The close that the title bar's button sends: a spontaneous close event.
inline void closeFromTitleBar(QWidget* widget)
{
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    static_cast<QObject*>(widget)->event(&event);
}

// Searches the TCP chassis from `first` with these last address fields for the model; the search's
// dialogs are the caller's to answer.
inline void searchTcp(TestWindow& window, TestFolders& folders, const QString& first,
                      const QString& lastFields, const QString& model)
{
    folders.seedTcpUnits(first, lastFields);
    window.ui->lineEdit_moduleName->setText(model);
    window.ui->connection->setUseSettings(true);
    window.ui->pushButton_search->click();
}

// Intel-HEX lines of `bytes`, written to `path` with the line end given.
inline QStringList writeHexFile(const QString& path, const std::string& bytes, uint32_t base = 0,
                                const char* lineEnd = "\r\n")
{
    const std::vector<std::string> lines = vexosim::intelHexLines(bytes, base);
    TestFolders::writeAll(path, QByteArray::fromStdString(vexosim::intelHexText(lines, lineEnd)));
    return toQStringList(lines);
}

inline std::string programBytes(int size, char seed = 1)
{
    std::string bytes;
    for (int i = 0; i < size; ++i)
        bytes.push_back(char(seed + i * 7));
    return bytes;
}

inline QStringList prgCommands(const QStringList& lines)
{
    QStringList commands;
    for (const QString& line : lines)
        commands << "z:crash:prg \"" + line + "\"";
    return commands;
}

// What a window reports during a flow.
struct Reports {
    explicit Reports(Slotload& window)
    {
        QObject::connect(&window, &Slotload::statusChanged,
                         [this](const QString& text) { statuses << text; });
        QObject::connect(&window, &Slotload::currentSoftProgress, [this](int value) { progress << value; });
        QObject::connect(&window, &Slotload::vexoMustBeRestarted,
                         [this](const QString& address) { restart << address; });
    }
    QString all() const { return statuses.join(QString()); }

    QStringList statuses;
    QList<int> progress;
    QStringList restart;
};

// The progress dialog that is open now, if any.
inline QProgressDialog* openProgressDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Compares two lists of lines as texts, so that a failure shows both.
#define COMPARE_LINES(actual, ...)                                                                           \
    QCOMPARE((actual).join(QLatin1Char('\n')), (__VA_ARGS__).join(QLatin1Char('\n')))
