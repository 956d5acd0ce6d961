#pragma once

// Shared by the Vexodesk tests: a recorder of a reading thread's signals on the thread itself, waits
// on a widget's signals that end as soon as a condition holds, and the console's port within reach.

#include "scanportthread.h"
#include "vexoconsole.h"

#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QStringList>
#include <QTextBlock>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// The longest a test waits for something it expects: every wait ends as soon as it happens, so
// this only needs to be long enough for a loaded machine running the sanitizer build.
constexpr int eventWaitMs = 30000;
constexpr std::chrono::milliseconds eventWait{eventWaitMs};

// The time-out a line-mode test gives the console's port when it expects answers.
constexpr int answerTimeOutMs = 10000;

// The port a console talks through, for tests that reach the console only as a VexoConsole.
inline ovelto::Port_ptr portOf(const VexoConsole& console)
{
    struct Access : VexoConsole {
        static ovelto::Port_ptr VexoConsole::*member() { return &Access::currentPort; }
    };
    return console.*Access::member();
}

// In line mode the console reads each answer at once, with the 50 ms time-out it gives its port.
// Through the stand-in libraries and the simulated chassis on a loaded machine the round trip can
// take longer, so a test that expects an answer gives the live port a longer time-out after the
// start. True when the port stood at the console's own 50 ms and now has the longer time-out.
inline bool giveAnswersTime(const VexoConsole& console)
{
    const ovelto::Port_ptr port = portOf(console);
    if (!port) return false;
    std::lock_guard<std::recursive_mutex> lock(port->getMutex());
    if (port->getTimeOut() != 50) return false;
    return port->setTimeOut(answerTimeOutMs) && port->getTimeOut() == answerTimeOutMs;
}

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

    bool waitFor(const std::function<bool(const ThreadRecorder&)>& condition, int ms = eventWaitMs)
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
bool waitUntil(Sender* sender, Signal signal, const std::function<bool()>& done, int ms = eventWaitMs)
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
    // The whole view as a copy gives it: a long line's block breaks are not in it.
    QString shown()
    {
        const QTextCursor keep = textCursor();
        selectAll();
        const std::unique_ptr<QMimeData> copied(createMimeDataFromSelection());
        setTextCursor(keep);
        return copied->text();
    }
    // True when no block of the view is longer than the console's long-line block.
    bool blocksAreShort() const
    {
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            if (block.length() - 1 > longLineBlock) return false;
        return true;
    }

    // Waits until the view's text holds `text`.
    bool waitForText(const QString& text, int ms = eventWaitMs)
    {
        return waitUntil(
            this, &QTextEdit::textChanged, [&] { return toPlainText().contains(text); }, ms);
    }
};
