/*
 * Drives one SCPI unit through a port that other units may share: commands gain a line end, the
 * error queue is read after sends and after query time-outs, and connect drains it. lock() pairs
 * the port's recursive mutex with the Port itself and re-addresses the port when it points at
 * another unit. Without a held port each exchange fails with one ovCommExcept.
 */
#include "scpiperiph.h"

#include "exceptions.h"
#include "portfactory.h"
#include "portnames.h"
#include "program.h"
#include "trace.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace ovelto {

namespace {

constexpr int connectDrainLimit = 50;
constexpr auto lockRetryDelay = std::chrono::milliseconds(50);

// Only Slotload serializes send and query on the port mutex; the other programs exchange unlocked.
bool exchangesLockThePort()
{
    return program() == Program::Slotload;
}

} // namespace

PortLock::PortLock(Port_ptr port) : locked(std::move(port)), lock(locked->getMutex()) {}

PortLock& PortLock::operator=(PortLock&& other) noexcept
{
    if (this != &other) {
        // Our own mutex goes first, while its Port is still held.
        release();
        locked = std::move(other.locked);
        lock = std::move(other.lock);
    }
    return *this;
}

void PortLock::release()
{
    if (lock.owns_lock()) lock.unlock();
    lock = std::unique_lock<std::recursive_mutex>();
    locked.reset();
}

int scpiErrorCode(const char* text)
{
    const char* at = text;
    while (*at != '\0' && std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') {
        negative = *at == '-';
        ++at;
    }
    long long value = 0;
    // Digits stop accumulating once the value passes INT_MAX + 1, so long inputs cannot overflow:
    // "-2147483648" gives exactly INT_MIN, "99999999999" clamps to INT_MAX, " +0,No error" gives
    // 0.
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*at - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

ScpiPeriph::ScpiPeriph(const char* portDescription, const char* address)
    : portDesc(portDescription ? portDescription : ""), unitAddress(address ? address : "")
{
    trace("SCPI " + portDesc + ", " + unitAddress + " constructed");
}

ScpiPeriph::~ScpiPeriph()
{
    trace("SCPI " + portDesc + ", " + unitAddress + " destructed");
    port.reset();
}

void ScpiPeriph::requirePort() const
{
    if (!port) throw ovCommExcept(-1, "Unit " + portDesc + "/" + unitAddress + " is disconnected");
}

std::vector<std::string> ScpiPeriph::connect()
{
    port = getPort(portDesc.c_str());

    // A port without a link fails here, before its time-out is touched.
    const int saved = port->getTimeOut();
    try {
        port->setTimeOut(connectTimeoutMs);
        if (unitAddress.empty())
            port->open();
        else
            port->connect(unitAddress.c_str());
    } catch (...) {
        port->setTimeOut(saved);
        throw;
    }
    port->setTimeOut(saved);

    // Up to 50 queued errors are collected; more than that makes connect throw while the port
    // stays held.
    return clearErrors(connectDrainLimit);
}

void ScpiPeriph::disconnect()
{
    port.reset();
}

void ScpiPeriph::setAddress(const char* address)
{
    // The port goes first so the unit is not used at its old address; a later connect addresses
    // the new one.
    disconnect();
    unitAddress = address ? address : "";
}

void ScpiPeriph::writeLine(const char* command)
{
    std::string line = command ? command : "";
    line += '\n';
    port->write(line.c_str());
}

const char* ScpiPeriph::readErrorEntry()
{
    port->write(errorQuery.c_str());
    return port->read();
}

void ScpiPeriph::send(const char* command)
{
    requirePort();
    PortLock held;
    // The lock, when taken, lasts through the error check, so the command and its error read stay
    // one exchange.
    if (exchangesLockThePort()) held = lock();
    writeLine(command);
    if (checkErrors) checkForScpiErrors(command);
}

const char* ScpiPeriph::query(const char* command)
{
    requirePort();
    try {
        // The lock lives inside the try block: on a time-out it is released before the error check.
        PortLock held;
        if (exchangesLockThePort()) held = lock();
        writeLine(command);
        return port->read();
    } catch (const ovTimeOutExcept&) {
        if (checkErrors) checkForScpiErrors(command);
        throw;
    }
}

std::vector<std::string> ScpiPeriph::clearErrors(int max)
{
    requirePort();
    std::vector<std::string> pending;
    // A negative max reads nothing; a max of 0 reads nothing yet throws the overflow failure
    // below.
    if (max < 0) return pending;

    for (int answerNumber = 1; answerNumber <= max; ++answerNumber) {
        std::string answer = readErrorEntry();
        const std::size_t comma = answer.find(',');
        if (comma == std::string::npos) throw ovScpiExcept(answerNumber, errorQuery, answer);
        if (scpiErrorCode(answer.substr(0, comma).c_str()) == 0) return pending;
        pending.push_back(std::move(answer));
    }
    throw ovScpiExcept(max, "Clear error failed", "Too much SCPI errors");
}

void ScpiPeriph::checkForScpiErrors(const char* command)
{
    requirePort();
    if (errorQuery.empty()) debugTrace("ScpiPeriph::checkForScpiErrors empty error string !!!!");

    const char* answer = readErrorEntry();
    const char* comma = std::strchr(answer, ',');
    if (!comma) throw ovScpiExcept(1, errorQuery.c_str(), answer);
    const int code = scpiErrorCode(std::string(answer, comma).c_str());
    if (code == 0) return;
    throw ovScpiExcept(code, command ? command : "", comma + 1);
}

void ScpiPeriph::purgeRx()
{
    requirePort();
    try {
        port->read();
    } catch (const ovTimeOutExcept&) {
        debugTrace("ScpiPeriph::purgeRx, TIME OUT");
    }
}

PortLock ScpiPeriph::lock()
{
    requirePort();
    PortLock held(port);
    // The port already addresses this unit, so no handshake is needed.
    if (unitAddress == held.port()->getAddress()) return held;

    // Serial ports get five connect attempts 50 ms apart: count starts at 1 and the fifth failure
    // raises it to 6, past the limit; other ports fail on the first.
    const int attempts = held.port()->isSerial() ? 5 : 1;
    int count = 1;
    for (;;) {
        try {
            // connect may replace port with a Port from the factory; held keeps the one it locked
            // alive until it is released.
            connect();
            return held;
        } catch (const ovConnectExcept& failure) {
            ++count;
            debugTrace("ScpiPeriph::lock : fail reconnect : " + portDesc + "/" + unitAddress +
                       ", count = " + std::to_string(count) + ", date = " + traceTimeStamp() +
                       ", cause : " + failure.what());
            if (count > attempts) throw;
        } catch (const ovCommExcept& failure) {
            debugTrace("ScpiPeriph::lock : error on " + portDesc + "/" + unitAddress + " : " +
                       failure.what() + ", date = " + traceTimeStamp());
            throw;
        }
        std::this_thread::sleep_for(lockRetryDelay);
    }
}

bool ScpiPeriph::isConnectedToAddress() const
{
    if (!port) return false;
    return unitAddress.empty() || unitAddress == port->getAddress();
}

bool ScpiPeriph::isTcp() const
{
    return isTcpName(portDesc) || isSerialOverTcpName(portDesc);
}
bool ScpiPeriph::isSerial() const
{
    return isSerialName(portDesc);
}
bool ScpiPeriph::isGpib() const
{
    return isGpibName(portDesc);
}

} // namespace ovelto
