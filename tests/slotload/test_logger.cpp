// The file logger: line and time-stamp formats, rotation at 1 MiB, registration of destinations and
// the manager's idle thread.
#include "qlogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace QLogger;

namespace {

// An unreadable or missing file reads as empty, so tests can check that nothing was written.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets a log file to an exact size before its destination is added, to put it just below, at or
// above the rotation limit. A failing QVERIFY here returns from this helper only.
void writeSize(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(QByteArray(size, 'x')) == size);
}

// Pattern of the dd-MM-yyyy hh:mm:ss.zzz stamp, 23 characters long.
const QString stamp = QStringLiteral("\\d{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}");

} // namespace

// The manager is one instance for all tests, and its destinations stay registered from test to
// test. That is why every test, and every row of rotatesAFullFile, logs under a module name of its
// own.
class TestLogger : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A new temporary folder per test. Replacing the old one removes it with its files, so
        // each test starts with an empty folder.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void levelsHaveTheirNames_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("name");
        QTest::newRow("trace") << 0 << "Trace";
        QTest::newRow("debug") << 1 << "Debug";
        QTest::newRow("info") << 2 << "Info";
        QTest::newRow("warning") << 3 << "Warning";
        QTest::newRow("error") << 4 << "Error";
        QTest::newRow("fatal") << 5 << "Fatal";
        // Values outside 0 to 5 give a null string, not just an empty one, as the second check
        // below tells apart.
        QTest::newRow("beyond") << 6 << QString();
        QTest::newRow("negative") << -1 << QString();
    }
    void levelsHaveTheirNames()
    {
        QFETCH(int, level);
        QFETCH(QString, name);
        const QString text = QLoggerManager::levelToText(static_cast<LogLevel>(level));
        QCOMPARE(text, name);
        QCOMPARE(text.isNull(), name.isNull());
    }

    void everyLevelWritesOneStampedLine()
    {
        const QString path = dir->filePath("levels.txt");
        QVERIFY(QLoggerManager::instance()->addDestination(path, {"Levels"}, FatalLevel));
        logTrace("Levels", "trace");
        logDebug("Levels", "debug");
        logInfo("Levels", "info");
        logWarning("Levels", "warning");
        logError("Levels", "error");
        // The percent signs and %1 %2 must come out literally, not taken as format arguments.
        logFatal("Levels", "fatal 100% %1 %2 done");
        // A value outside the named levels is still written.
        log("Levels", static_cast<LogLevel>(9), "any level");
        const QStringList lines = QString::fromLatin1(readAll(path)).split('\n');
        const QStringList messages{"trace",     "debug", "info", "warning", "error", "fatal 100% %1 %2 done",
                                   "any level", ""};
        QCOMPARE(lines.size(), messages.size());
        // Stops before the last entry, the empty one after the final newline.
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QRegularExpression form("^\\[" + stamp + "\\] \\{Levels\\} " +
                                          QRegularExpression::escape(messages[i]) + "$");
            QVERIFY2(form.match(lines[i]).hasMatch(), qPrintable(lines[i]));
        }
        // The stamp is the local time now.
        const QDateTime written =
            QDateTime::fromString(lines[0].mid(1, 23), QStringLiteral("dd-MM-yyyy hh:mm:ss.zzz"));
        QVERIFY(written.isValid());
        QVERIFY(qAbs(written.secsTo(QDateTime::currentDateTime())) < 60);
    }

    void aModuleWithoutDestinationWritesNothing()
    {
        log("NeverRegistered", InfoLevel, "lost");
        logError("NeverRegistered", "lost");
        // No file is created for a module without a destination. The per-test folder makes an
        // empty list a sufficient check.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
    }

    void everyModuleOfTheListIsRegistered()
    {
        QLoggerManager* manager = QLoggerManager::instance();
        const QString first = dir->filePath("first.txt");
        const QString second = dir->filePath("second.txt");
        QVERIFY(manager->addDestination(first, {"RegA", "RegB"}, InfoLevel));
        // Refused, since both modules already have a destination.
        QVERIFY(!manager->addDestination(second, {"RegA", "RegB"}, InfoLevel));
        // Accepted because RegC is new. Only RegC goes to the second file: RegA keeps writing to
        // the first.
        QVERIFY(manager->addDestination(second, {"RegA", "RegC"}, WarnLevel));
        logInfo("RegA", "a");
        logInfo("RegB", "b");
        logInfo("RegC", "c");
        const QString one = QString::fromLatin1(readAll(first));
        const QString two = QString::fromLatin1(readAll(second));
        QVERIFY(one.contains("{RegA} a\n"));
        QVERIFY(one.contains("{RegB} b\n"));
        QVERIFY(two.contains("{RegC} c\n"));
        QVERIFY(!two.contains("RegA"));
        QCOMPARE(manager->getLogWriter("RegC")->getLevel(), WarnLevel);
    }

    void rotatesAFullFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // Rotation starts at 1048576 bytes inclusive. A name without a dot takes the whole name as
        // the base of the rotated file.
        QTest::newRow("exactly 1 MiB") << "full.txt" << qint64(1048576) << true;
        QTest::newRow("one byte less") << "almost.txt" << qint64(1048575) << false;
        QTest::newRow("larger") << "larger.txt" << qint64(1048576 + 4000) << true;
        QTest::newRow("name without dot") << "plainlog" << qint64(1048576) << true;
    }
    void rotatesAFullFile()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        // The module name includes the row's file name, since a module registered in an earlier
        // row would keep its old file.
        const QString module = "Rotate " + name;
        const QString path = dir->filePath(name);
        writeSize(path, size);
        QVERIFY(QLoggerManager::instance()->addDestination(path, {module}, InfoLevel));
        logInfo(module, "next line");

        // The part before the last dot, as the rotated name keeps it.
        const QString base = name.contains('.') ? name.left(name.lastIndexOf('.')) : name;
        const QStringList aside = QDir(dir->path()).entryList({base + "_*.log"}, QDir::Files);
        if (!rotated) {
            QVERIFY(aside.isEmpty());
            // Not rotated: the line is appended to the same file, right after the existing bytes.
            QCOMPARE(QFileInfo(path).size(), size + qint64(readAll(path).mid(size).size()));
            QVERIFY(readAll(path).mid(size).startsWith('['));
            return;
        }
        QCOMPARE(aside.size(), 1);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(base) +
                                    "_\\d{2}_\\d{2}_\\d{2}__\\d{2}_\\d{2}_\\d{2}\\.log$")
                     .match(aside[0])
                     .hasMatch(),
                 qPrintable(aside[0]));
        // The file set aside keeps exactly the old content.
        QCOMPARE(QFileInfo(dir->filePath(aside[0])).size(), size);
        const QStringList lines = QString::fromLatin1(readAll(path)).split('\n');
        // The new file holds the line naming the previous log, the new line, and the empty entry
        // after the final newline.
        QCOMPARE(lines.size(), 3);
        // That first line has a stamp without brackets, followed by the full path of the file set
        // aside.
        QVERIFY2(QRegularExpression("^" + stamp + " - Previous log " +
                                    QRegularExpression::escape(dir->filePath(aside[0])) + "$")
                     .match(lines[0])
                     .hasMatch(),
                 qPrintable(lines[0]));
        QVERIFY(lines[1].endsWith("} next line"));
    }

    void rotatedNameFollowsDateAndTime()
    {
        const QDateTime when(QDate(2026, 12, 9), QTime(8, 15, 30));
        // Day, month and two-digit year, then hours, minutes and seconds, joined with underscores;
        // the extension always becomes ".log".
        QCOMPARE(QLoggerWriter::rotatedName("log.txt", when), QString("log_09_12_26__08_15_30.log"));
        // The name is cut at the last dot even when that dot is in a folder name, so ".y/log" is
        // dropped.
        QCOMPARE(QLoggerWriter::rotatedName("/var/x.y/log", when), QString("/var/x_09_12_26__08_15_30.log"));
    }

    void aRenameThatFailsKeepsAppending()
    {
        const QString path = dir->filePath("blocked.txt");
        writeSize(path, 1048576);
        // Rotated files of this second and the next ones are in the way.
        const QDateTime now = QDateTime::currentDateTime();
        // Opening for writing creates the files. Five seconds covers the time between taking now
        // and the write, so every name the rename could try is taken.
        for (int s = 0; s < 5; ++s)
            QVERIFY(QFile(QLoggerWriter::rotatedName(path, now.addSecs(s))).open(QIODevice::WriteOnly));
        QVERIFY(QLoggerManager::instance()->addDestination(path, {"Blocked"}, InfoLevel));
        logInfo("Blocked", "still written");
        const QByteArray content = readAll(path);
        QCOMPARE(content.size() > 1048576, true);
        QVERIFY(content.mid(1048576).startsWith('['));
        // Once the rename fails, the line is appended to the full file instead of being lost.
        QVERIFY(content.endsWith("{Blocked} still written\n"));
    }

    // The line is lost, and the failure handler hears of every such line with the file and the reason.
    void aFileThatCannotBeOpenedIsReportedForEachLine()
    {
        // The folders do not exist, so the file can never be opened.
        const QString path = dir->filePath("no/such/folder/log.txt");
        QVERIFY(QLoggerManager::instance()->addDestination(path, {"Unwritable"}, InfoLevel));
        QStringList reports;
        QLoggerManager::instance()->setWriteFailureHandler(
            [&reports](const QString& fileName, const QString& reason) {
                reports << fileName + " : " + reason;
            });
        logInfo("Unwritable", "lost");
        logError("Unwritable", "lost again");
        // Reset here, because the handler holds a reference to this function's local list.
        QLoggerManager::instance()->setWriteFailureHandler(nullptr);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(reports.size(), 2);
        // The reason after the file name must not be empty.
        QVERIFY2(reports.first().startsWith(path + " : ") && reports.first().size() > path.size() + 3,
                 qPrintable(reports.first()));
    }

    void closingTheLoggerStartsAfresh()
    {
        const QString path = dir->filePath("closed.txt");
        QVERIFY(QLoggerManager::instance()->addDestination(path, {"Closed"}, InfoLevel));
        QLoggerManager::instance()->closeLogger();
        // Delivers the pending deferred deletes, so the closed manager is gone before instance is
        // called again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QLoggerManager* fresh = QLoggerManager::instance();
        QVERIFY(fresh->isRunning());
        // The new manager has none of the old destinations, and a line for the old module creates
        // no file.
        QVERIFY(!fresh->getLogWriter("Closed"));
        logInfo("Closed", "nowhere");
        QVERIFY(!QFile::exists(path));
    }

    // Last: the application quits here.
    void theIdleThreadEndsWhenTheApplicationQuitsAndLinesStillGetWritten()
    {
        QLoggerManager* manager = QLoggerManager::instance();
        QVERIFY(manager->isRunning());
        // The zero timer posts the quit, so exec returns as soon as its event loop starts.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        // Once the application has quit, the manager's thread has finished.
        QVERIFY(manager->isFinished());
        const QString path = dir->filePath("after.txt");
        QVERIFY(manager->addDestination(path, {"AfterQuit"}, InfoLevel));
        logInfo("AfterQuit", "written in the caller's thread");
        // Read right after logInfo returns: with the thread finished, the line is written before
        // the call returns.
        QVERIFY(readAll(path).endsWith("{AfterQuit} written in the caller's thread\n"));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
