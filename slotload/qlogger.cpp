/*
 * Routes each log call to the writer registered for its module and appends a time-stamped line to
 * that writer's file, renaming the file aside first once it has reached the size limit. The six
 * level functions all go through log(), which takes the manager's recursive mutex, looks up the
 * module's writer and, when the write fails, passes the file name and reason to the manager's
 * failure handler. QLoggerManager owns the writers in a module-keyed map and runs a thread that is
 * stopped at quit or by a post routine. QLoggerWriter opens, appends to and closes its file for
 * every line, so no handle stays open between calls.
 */
#include "qlogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextStream>

namespace QLogger {

namespace {

// Created on first use by instance() and set back to null by the destructor, so after closeLogger
// the next log call builds a fresh manager.
QLoggerManager* manager = nullptr;

// Day first, with milliseconds; used both for each line's stamp and for the rotation notice.
const char* const stampFormat = "dd-MM-yyyy hh:mm:ss.zzz";

} // namespace

void log(const QString& module, LogLevel level, const QString& message)
{
    Q_UNUSED(level); // a writer takes every level
    QLoggerManager* logger = QLoggerManager::instance();
    // One lock covers the lookup and the write, so two threads logging to one file cannot
    // interleave lines or both rotate it; since the mutex is recursive, a failure handler that
    // logs again from this thread does not deadlock.
    QMutexLocker locker(&logger->mutex());
    // A module with no registered writer is dropped without a report; the failure handler is only
    // reached for a writer that exists and returned false.
    if (QLoggerWriter* writer = logger->getLogWriter(module); writer && !writer->write(module, message))
        logger->reportWriteFailure(writer->getFileName(), writer->lastError());
}

void logTrace(const QString& module, const QString& message)
{
    log(module, TraceLevel, message);
}

void logDebug(const QString& module, const QString& message)
{
    log(module, DebugLevel, message);
}

void logInfo(const QString& module, const QString& message)
{
    log(module, InfoLevel, message);
}

void logWarning(const QString& module, const QString& message)
{
    log(module, WarnLevel, message);
}

void logError(const QString& module, const QString& message)
{
    log(module, ErrorLevel, message);
}

void logFatal(const QString& module, const QString& message)
{
    log(module, FatalLevel, message);
}

// ---- QLoggerManager ----

QLoggerManager::QLoggerManager() : QThread(nullptr) {}

QLoggerManager* QLoggerManager::instance()
{
    if (!manager) {
        manager = new QLoggerManager;
        manager->start();
        // A thread still running when the process exits is not safe: end its loop and wait for it
        // when the application quits. The manager itself stays, so later lines are still written.
        // The post routine covers an application that ends without running its event loop.
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] {
                if (manager) manager->stopThread();
            });
        // A routine is registered each time a manager is created; each one tests the global when
        // it runs, so one that fires after the manager was deleted does nothing.
        qAddPostRoutine([] {
            if (manager) manager->stopThread();
        });
    }
    return manager;
}

QLoggerManager::~QLoggerManager()
{
    // After closeLogger: the next log call makes a new manager rather than reach this one.
    stopThread();
    // The global is cleared only if it still points here, so a newer manager is not lost.
    if (manager == this) manager = nullptr;
    // The writers belong to the map and are deleted with the manager, so a pointer from
    // getLogWriter must not be kept past closeLogger.
    qDeleteAll(moduleDest);
}

void QLoggerManager::stopThread()
{
    // The loop is asked to end before the caller blocks until run() returns; on a thread that has
    // already finished, wait() returns at once, so a second call does no harm.
    quit();
    QThread::wait();
}

QString QLoggerManager::levelToText(LogLevel level)
{
    switch (level) {
    case TraceLevel:
        return QStringLiteral("Trace");
    case DebugLevel:
        return QStringLiteral("Debug");
    case InfoLevel:
        return QStringLiteral("Info");
    case WarnLevel:
        return QStringLiteral("Warning");
    case ErrorLevel:
        return QStringLiteral("Error");
    case FatalLevel:
        return QStringLiteral("Fatal");
    }
    // Reached only for a value outside the enum; the result is then an empty string.
    return QString();
}

bool QLoggerManager::addDestination(const QString& fileName, const QStringList& modules, LogLevel level)
{
    bool added = false;
    for (const QString& module : modules) {
        // The first registration wins: a module already mapped keeps its file and level, and a
        // repeated call with the same list returns false.
        if (moduleDest.contains(module)) continue;
        // Each module gets a writer of its own even when several modules name the same file, so
        // each writer checks the size and rotates on its own.
        moduleDest.insert(module, new QLoggerWriter(fileName, level));
        added = true;
    }
    return added;
}

QLoggerWriter* QLoggerManager::getLogWriter(const QString& module)
{
    // Null for a module that was never added.
    return moduleDest.value(module, nullptr);
}

void QLoggerManager::reportWriteFailure(const QString& fileName, const QString& reason) const
{
    // With no handler set, the failure is dropped.
    if (writeFailed) writeFailed(fileName, reason);
}

void QLoggerManager::closeLogger()
{
    // The loop is ended without waiting; the deletion is deferred to an event loop, where the
    // destructor then waits for the thread.
    exit(0);
    deleteLater();
}

// ---- QLoggerWriter ----

QLoggerWriter::QLoggerWriter(const QString& fileName, LogLevel level)
    : QObject(nullptr), fileName(fileName), level(level)
{}

QString QLoggerWriter::rotatedName(const QString& path, const QDateTime& when)
{
    // A path with no dot keeps its whole name as base; "log.txt" becomes "log_" plus the date and
    // time fields plus ".log".
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? path : path.left(dot);
    return base + QStringLiteral("_%1__%2.log")
                      .arg(when.date().toString(QStringLiteral("dd_MM_yy")),
                           when.time().toString(QStringLiteral("hh_mm_ss")));
}

bool QLoggerWriter::write(const QString& module, const QString& message)
{
    QString rotated;
    bool renamed = false;
    // QFileInfo reports 0 for a missing file, so a first write never rotates; a file of 1048576
    // bytes or more is renamed before this line.
    if (QFileInfo(fileName).size() >= maxLogFileSize) {
        rotated = rotatedName(fileName, QDateTime::currentDateTime());
        // If the rename fails, writing goes on into the same file and no notice line is written.
        renamed = QFile::rename(fileName, rotated);
    }

    QFile file(fileName);
    // Append keeps every line at the end, and Text converts newlines for the platform; when the
    // open fails, this line is lost and error holds the reason.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Text)) {
        error = file.errorString();
        return false;
    }
    const QString stamp = QDateTime::currentDateTime().toString(QLatin1String(stampFormat));
    QTextStream out(&file);
    // The notice becomes the first line of the new file and names where the earlier content went.
    if (renamed) out << QStringLiteral("%1 - Previous log %2\n").arg(stamp, rotated);
    // One placeholder after the other, so that "%" in the message stays as it is.
    out << QStringLiteral("[%1] {%2} %3\n").arg(stamp).arg(module).arg(message);
    out.flush();
    // Both the stream status and the device error are checked after the flush, because a failed
    // write can show in either one.
    const bool written = out.status() == QTextStream::Ok && file.error() == QFileDevice::NoError;
    if (!written) error = file.errorString();
    file.close();
    return written;
}

} // namespace QLogger
