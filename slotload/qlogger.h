#pragma once

// The program's file logger: one call writes a time-stamped line to the text file registered for a
// module (a logical source such as "Slotload"); a file that has reached 1 MiB is first renamed aside.
// Lines are written in the caller's thread; the manager's own thread only idles.

#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

namespace QLogger {

enum LogLevel { TraceLevel = 0, DebugLevel, InfoLevel, WarnLevel, ErrorLevel, FatalLevel };

// A file reaching this size is renamed aside before the next line.
constexpr qint64 maxLogFileSize = 1048576;

void log(const QString& module, LogLevel level, const QString& message);
void logTrace(const QString& module, const QString& message);
void logDebug(const QString& module, const QString& message);
void logInfo(const QString& module, const QString& message);
void logWarning(const QString& module, const QString& message);
void logError(const QString& module, const QString& message);
void logFatal(const QString& module, const QString& message);

class QLoggerWriter : public QObject {
    Q_OBJECT

public:
    QLoggerWriter(const QString& fileName, LogLevel level);
    // Appends "[time stamp] {module} message" to the file, rotating it first when it is full. False
    // when the line could not be written; lastError() then says why.
    bool write(const QString& module, const QString& message);
    QString lastError() const { return error; }
    LogLevel getLevel() const { return level; }
    QString getFileName() const { return fileName; }

    // The name a file of this path is renamed to when rotated at this moment: the path up to its last
    // ".", then "_dd_MM_yy__hh_mm_ss.log".
    static QString rotatedName(const QString& path, const QDateTime& when);

private:
    QString fileName;
    LogLevel level;
    QString error;
};

class QLoggerManager : public QThread {
public:
    // The process's manager, created and started at the first call. When the application quits,
    // the manager's thread is ended and waited for; later log calls still write.
    static QLoggerManager* instance();
    static QString levelToText(LogLevel level);

    // Gives each module of the list that has no writer yet a writer for the file; true when one was
    // added.
    bool addDestination(const QString& fileName, const QStringList& modules, LogLevel level);
    QLoggerWriter* getLogWriter(const QString& module);
    // Told of every line that could not be written, with the file's name and the reason, in the
    // thread that logged it while the logger's lock is held.
    using WriteFailureHandler = std::function<void(const QString& fileName, const QString& reason)>;
    void setWriteFailureHandler(WriteFailureHandler handler) { writeFailed = std::move(handler); }
    void reportWriteFailure(const QString& fileName, const QString& reason) const;
    // Ends the thread's loop and deletes the manager later; its destinations go with it.
    void closeLogger();
    QRecursiveMutex& mutex() { return logMutex; }

private:
    QLoggerManager();
    ~QLoggerManager() override;
    void stopThread();

    QRecursiveMutex logMutex;
    QMap<QString, QLoggerWriter*> moduleDest;
    WriteFailureHandler writeFailed;
};

} // namespace QLogger
