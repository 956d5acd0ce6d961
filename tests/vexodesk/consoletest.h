#pragma once

// Shared by the Vexodesk tests: a recorder of a reading thread's signals on the thread itself, and
// waits on a widget's signals that end as soon as a condition holds.

#include "scanportthread.h"
#include "vexoconsole.h"

#include <QDropEvent>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Records what a reading thread emits as it emits it (a direct connection, on the thread's own
// thread), so a test can wait for a read without running the event loop.
class ThreadRecorder {
public:
    void attach(ScanPortThread* thread)
    {
        QObject::connect(thread, &ScanPortThread::received,
                         [this](const QString& text) { add(received, text); });
        QObject::connect(thread, &ScanPortThread::error, [this](const QString& text) { add(errors, text); });
        QObject::connect(thread, &QThread::started, [this] { add(started, QString()); });
    }

    bool waitFor(const std::function<bool(const ThreadRecorder&)>& condition, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return condition(*this); });
    }
    QStringList receivedNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    QStringList errorsNow()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    QStringList received;
    QStringList errors;
    QStringList started;

private:
    void add(QStringList& list, const QString& text)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            list << text;
        }
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
};

// Runs the event loop until `done` holds, looking again at each emission of the signal; false when
// the time passes first.
template <typename Sender, typename Signal>
bool waitUntil(Sender* sender, Signal signal, const std::function<bool()>& done, int ms = 5000)
{
    if (done()) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(sender, signal, &loop, [&] {
        if (done()) loop.quit();
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
    return done();
}

// The console with its state in view for the tests.
class ProbedConsole : public VexoConsole {
public:
    using VexoConsole::VexoConsole;
    ScanPortThread* thread() const { return scanThread; }
    ovelto::Port_ptr port() const { return currentPort; }
    int inputStartAt() const { return inputStart; }
    int editFloorAt() const { return editFloor; }
    const QStringList& commands() const { return history; }
    QColor readOnlyBase() const { return readOnlyColor; }
    int delay() const { return lineDelay; }
    void drop(QDropEvent* event) { dropEvent(event); }

    // Waits until the view's text holds `text`.
    bool waitForText(const QString& text, int ms = 5000)
    {
        return waitUntil(
            this, &QTextEdit::textChanged, [&] { return toPlainText().contains(text); }, ms);
    }
};
