#pragma once

#include <cstddef>
#include <memory>

namespace ovelto {

constexpr std::size_t RECEIVE_BUFFER_SIZE = 0x100000;

// The interface every link kind implements. read() returns text in the link's own receive area,
// valid until the next read on the same link.
class AbstractPort {
public:
    AbstractPort();
    virtual ~AbstractPort() = 0;

    AbstractPort(const AbstractPort&) = delete;
    AbstractPort& operator=(const AbstractPort&) = delete;

    virtual void connect(const char* address) = 0;
    virtual void disconnect() = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool setBaudRate(int rate) = 0;
    virtual bool setPort(int port) = 0;
    virtual bool setTimeOut(int ms) = 0;
    virtual int getTimeOut() = 0;
    virtual void write(const char* text) = 0;
    virtual const char* read() = 0;

protected:
    int timeOut = 1000;
    // One byte more than RECEIVE_BUFFER_SIZE, so that a link that fills the whole area can still
    // put its terminating zero behind it.
    std::unique_ptr<char[]> bufferStorage;
    char* buffer;
    bool opened = false;
};

} // namespace ovelto
