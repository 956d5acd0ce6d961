#pragma once

#include "port.h"

#include <mutex>
#include <string>
#include <vector>

namespace ovelto {

// The scoped lock of a unit's port. It keeps the locked Port alive for as long as it holds its mutex:
// re-addressing may replace the interface's port while the lock is held. The Port_ptr is declared
// before the lock, so the mutex is always released before the Port can go.
class PortLock {
public:
    PortLock() = default;
    explicit PortLock(Port_ptr port);
    PortLock(PortLock&& other) noexcept = default;
    PortLock& operator=(PortLock&& other) noexcept;
    ~PortLock() = default;

    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    bool ownsLock() const { return lock.owns_lock(); }
    explicit operator bool() const { return ownsLock(); }
    // The Port whose mutex this lock holds; null after release().
    const Port_ptr& port() const { return locked; }
    // Unlocks, then lets go of the Port.
    void release();

private:
    Port_ptr locked;
    std::unique_lock<std::recursive_mutex> lock;
};

// One SCPI unit: an instrument at one address on one named port. Adds the line end on each command,
// the unit's error queue (drained on connect, read again after commands), a connect under its own
// short time-out, re-addressing of a shared port and one uniform "is disconnected" failure.
class ScpiPeriph {
public:
    ScpiPeriph(const char* portDesc, const char* address);
    virtual ~ScpiPeriph();

    ScpiPeriph(const ScpiPeriph&) = delete;
    ScpiPeriph& operator=(const ScpiPeriph&) = delete;

    // Takes the port, opens it or addresses the unit, drains the error queue; returns the non-zero
    // error answers that were pending.
    virtual std::vector<std::string> connect();
    // Lets go of the port; nothing is sent.
    virtual void disconnect();

    void send(const char* command);
    // The answer lives in the port's receive area until the next read on that port: copy it at once.
    const char* query(const char* command);
    std::vector<std::string> clearErrors(int max);
    void checkForScpiErrors(const char* command);
    void purgeRx();
    PortLock lock();

    void setCheckErrors(bool on) { checkErrors = on; }
    void setConnectTimeout(int ms) { connectTimeoutMs = ms; }
    int connectTimeout() const { return connectTimeoutMs; }
    // The caller supplies the line end.
    void setErrorQuery(const std::string& query) { errorQuery = query; }

    const char* portName() const { return portDesc.c_str(); }
    const char* address() const { return unitAddress.c_str(); }
    void setAddress(const char* address);

    bool isConnected() const { return port != nullptr; }
    bool isConnectedToAddress() const;
    bool isTcp() const;
    bool isSerial() const;
    bool isGpib() const;

protected:
    // Throws the "is disconnected" failure when no port is held.
    void requirePort() const;

    Port_ptr port;

private:
    // Writes the command and one line end.
    void writeLine(const char* command);
    // Writes the error query and reads its answer.
    const char* readErrorEntry();

    std::string portDesc;
    std::string unitAddress;
    int connectTimeoutMs = 500;
    bool checkErrors = true;
    std::string errorQuery = "syst:error?\n";
};

// The decimal code before the first comma of an error-queue answer, read like atoi: leading white
// space and a sign allowed, reading stops at the first non-digit, no digits gives 0. Out-of-range
// values are clamped.
int scpiErrorCode(const char* text);

} // namespace ovelto
