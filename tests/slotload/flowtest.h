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

// Program and core files that no module may get, with what the flows say is wrong with them: the
// QTest columns "content" (a null array: no file, when asked for) and "fault".
inline void addBadHexFileRows(bool withoutFile = true)
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fault");
    const QByteArray end = ":00000001FF\n";
    const QString notARecord = "not a record (':' and an even number of hexadecimal digits).";
    // Eighteen good records, then one whose checksum digit is changed.
    QStringList lines = toQStringList(vexosim::intelHexLines(programBytes(20 * 16)));
    lines[18].back() = lines[18].back() == QChar('0') ? QChar('1') : QChar('0');
    QTest::newRow("bad checksum on line 19")
        << lines.join("\r\n").toLatin1() << "Line 19: the checksum is wrong.";
    QTest::newRow("empty data record, bad checksum")
        << ":00000000FF\n" + end << "Line 1: the checksum is wrong.";
    QTest::newRow("length byte above the data")
        << ":03000000010203F7\n:100000000102030405060708090A0B0C0D0E0F78\n" + end
        << "Line 2: the length byte says 16 data bytes, the record holds 15.";
    QTest::newRow("length byte below the data")
        << ":02000000010203F8\n" + end << "Line 1: the length byte says 2 data bytes, the record holds 3.";
    QTest::newRow("type 06") << ":00000006FA\n" + end << "Line 1: record type 06 is unknown.";
    QTest::newRow("type 07") << ":03000000010203F7\n\n:020000070000F7\n" + end
                             << "Line 3: record type 07 is unknown.";
    QTest::newRow("type 08") << ":03000008010203EF\n" + end << "Line 1: record type 08 is unknown.";
    QTest::newRow("type FF") << ":000000FF01\n" + end << "Line 1: record type FF is unknown.";
    QTest::newRow("odd digits") << ":03000000010203F\n" + end << "Line 1: " + notARecord;
    QTest::newRow("blank in a record") << ":03000000 010203F7\n" + end << "Line 1: " + notARecord;
    QTest::newRow("lone colon")
        << ":\n" + end << "Line 1: the record is too short for its length, address, type and checksum.";
    QTest::newRow("end record in small letters") << QByteArray(":03000000010203F7\n:00000001ff\n")
                                                 << "Line 2: an end record other than ':00000001FF'.";
    QTest::newRow("no end record") << QByteArray(":03000000010203F7\n:0100010044BA\n")
                                   << "The file has no end record.";
    QTest::newRow("empty lines only") << QByteArray("\n\r\n") << "The file has no end record.";
    QTest::newRow("text file") << "program\n" + end << "Line 1: " + notARecord;
    QTest::newRow("empty file") << QByteArray("") << "The file is empty.";
    if (withoutFile) QTest::newRow("no file") << QByteArray() << "The file cannot be read.";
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

// What a flow shows for a file it refuses: the file error and its fault in the status pane and the
// log, and not one command to the module.
inline void checkRefusedFile(const QStringList& statuses, const LoaderChassis& chassis, const QString& log,
                             const QString& fault)
{
    QCOMPARE(statuses, QStringList{"Intel Hex file error ...\n\n" + fault + "\n\n"});
    QVERIFY(log.contains("{Slotload} Intel Hex file error : " + fault + "\n"));
    COMPARE_LINES(chassis.flowCommands(), QStringList());
}
