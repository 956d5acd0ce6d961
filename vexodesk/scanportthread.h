#pragma once

#include <port.h>

#include <QString>
#include <QStringDecoder>
#include <QThread>

#include <atomic>

// Reads a stream port (serial, TCP, serial over TCP, USB) in a thread of its own and hands what
// arrives on through queued signals. A read that brings data is followed at once by the next one (a
// serial read ends at each line end, and a unit at 115200 baud sends some 300 lines a second); after
// a read that brings nothing the thread sleeps 10 ms. Each read holds the port's mutex, so writers
// on another thread get the port between two reads.
class ScanPortThread : public QThread {
    Q_OBJECT
public:
    explicit ScanPortThread(const ovelto::Port_ptr& port);
    ~ScanPortThread() override;

    // Asks the loop to end and waits for it at most three port time-outs; true when it has ended.
    bool stop();

signals:
    void received(QString text);
    void error(QString text);

protected:
    void run() override;

private:
    ovelto::Port_ptr port;
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> ended{false};
    // Kept for the whole connection, so a character split between two reads comes out whole.
    QStringDecoder decoder{QStringDecoder::Utf8};
};
