#include "scanportthread.h"

#include <exceptions.h>

#include <QDebug>

#include <exception>
#include <mutex>

ScanPortThread::ScanPortThread(const ovelto::Port_ptr& port) : port(port) {}

ScanPortThread::~ScanPortThread()
{
    if (!ended) stop();
    // A serial read goes on while bytes keep coming without a line end, so the loop may outlast
    // the three time-outs; the object must not go before it.
    QThread::wait();
    port.reset();
}

bool ScanPortThread::stop()
{
    stopRequest = true;
    if (port) {
        int timeOut = 0;
        try {
            timeOut = port->getTimeOut();
        } catch (const std::exception&) {
            // A port without a link has no time-out; the destructor still waits for the loop.
        }
        QThread::wait(QDeadlineTimer(3 * timeOut));
    }
    return ended;
}

void ScanPortThread::run()
{
    if (!port) {
        stopRequest = true;
        ended = true;
        return;
    }
    // The stop request is left as it is: a stop asked before the loop begins ends it at once.
    ended = false;
    for (;;) {
        if (stopRequest) {
            ended = true;
            return;
        }
        bool brought = false;
        try {
            std::lock_guard<std::recursive_mutex> lock(port->getMutex());
            const QByteArrayView bytes(port->read());
            brought = !bytes.isEmpty();
            const QString text = decoder(bytes);
            if (!text.isEmpty()) emit received(text);
        } catch (const ovelto::ovTimeOutExcept&) {
        } catch (const std::exception& e) {
            qDebug() << "thread : ovException";
            const QString what = QString::fromUtf8(e.what());
            emit received("\n" + what + "\n");
            emit error(what);
        } catch (...) {
            qDebug() << "!!!! unknown except from thread !!!!";
            emit received(QStringLiteral("\nUnknown communication error\n"));
            emit error(QStringLiteral("Unknown communication error"));
            stopRequest = true;
        }
        // After a read that brought data more may be waiting: the next read comes at once.
        if (!brought) QThread::msleep(10);
    }
}
