/*
 * Runs a COM port through the platform serial layer: open configures the speed and purges input,
 * write sends the whole text under the time-out, and read collects bytes one at a time up to a
 * line end. Connect opens on demand and, unless the handshake is skipped, checks that the
 * addressed unit answers with its address.
 */
#include "serial.h"

#include "exceptions.h"
#include "platform/errors.h"
#include "platform/serialdevice.h"
#include "program.h"
#include "trace.h"

#include <cstdlib>
#include <cstring>

namespace ovelto {

namespace {

[[noreturn]] void throwLastError()
{
    unsigned long e = platform::lastError();
    throw ovCommExcept(static_cast<int>(e), windowsErrorText(e));
}

[[noreturn]] void throwNoListener()
{
    throw ovConnectExcept(-1, "No listener responded");
}

} // namespace

// The device keeps its Windows path text, which the traces show; the platform layer maps the COM
// number to the device file.
Serial::Serial(int number) : comNumber(number), device("\\\\.\\COM" + std::to_string(number))
{
    trace("serial " + device + " constructed");
}

Serial::~Serial()
{
    if (opened) close();
    trace("serial " + device + " destructed");
}

// Supported rates pass through, two are raised to another device rate and anything else falls
// back: 125000 gives 128000, 9600 stays 9600, 115200 gives 57600.
int Serial::mapBaudRate(int requested)
{
    switch (requested) {
    case 56000:
    case 9600:
    case 19200:
    case 38400:
    case 57600:
        return requested;
    case 125000:
        return 128000;
    case 208000:
        return 256000;
    default:
        return 57600;
    }
}

void Serial::open()
{
    traceSerial("serial open : " + device);
    // A device still held is let go first, so that a second open does not leak it.
    if (handle != platform::InvalidDevice) closeDevice();

    bool ready = false;
    handle = platform::serialOpen(comNumber);
    if (handle != platform::InvalidDevice && platform::serialConfigure(handle, mapBaudRate(baudRate))) {
        opened = true;
        ready = setTimeOut(timeOut);
    }
    if (!ready) {
        // The error is read before closeDevice runs, so the one thrown is that of the open or the
        // configure.
        unsigned long e = platform::lastError();
        std::string text = windowsErrorText(e);
        closeDevice();
        throw ovCommExcept(static_cast<int>(e), text);
    }
    platform::serialPurge(handle);
}

void Serial::close()
{
    traceSerial("serial close : " + device);
    closeDevice();
}

void Serial::closeDevice()
{
    // Cleared even without a device, so a failed open leaves the port marked closed.
    opened = false;
    if (handle == platform::InvalidDevice) return;
    bool closed = platform::serialClose(handle);
    traceSerial("serial CloseHandle " + std::to_string(handle) +
                (closed ? " returns true" : " returns false"));
    handle = platform::InvalidDevice;
}

void Serial::disconnect()
{
    // Only traces: the device stays open for the next unit on the line.
    traceSerial("serial disconnect : " + device);
}

bool Serial::setBaudRate(int rate)
{
    baudRate = rate;
    // A closed port only stores the rate; open applies it through mapBaudRate.
    if (!opened) return true;
    return platform::serialSetSpeed(handle, mapBaudRate(rate));
}

bool Serial::setPort(int)
{
    return true;
}

bool Serial::setTimeOut(int ms)
{
    // Each read waits for its byte through poll with this time-out; nothing to apply to the device.
    timeOut = ms;
    return true;
}

int Serial::getTimeOut()
{
    return timeOut;
}

void Serial::write(const char* text)
{
    if (!opened) throw ovCommExcept(1, "Port is not open");
    const char* data = text ? text : "";
    tracePort(std::string("Serial write : ") + data);
    if (!platform::serialWriteAll(handle, data, std::strlen(data), timeOut)) {
        unsigned long e = platform::lastError();
        if (e == platform::winerr::Timeout) throw ovTimeOutExcept(static_cast<int>(e), windowsErrorText(e));
        throwLastError();
    }
}

const char* Serial::read()
{
    if (!opened) throw ovCommExcept(1, "Port is not open");
    std::size_t count = 0;
    // Reads until a line end, a full buffer or a byte time-out; a time-out after some bytes
    // returns them, one before any byte throws ovTimeOutExcept with code 1460.
    while (count < RECEIVE_BUFFER_SIZE - 1) {
        int got = platform::serialReadByte(handle, buffer + count, timeOut);
        if (got < 0) throwLastError();
        if (got == 0) {
            if (count == 0) throw ovTimeOutExcept(1460, windowsErrorText(1460));
            break;
        }
        if (buffer[count++] == '\n') break;
    }
    buffer[count] = '\0';
    tracePort(std::string("Serial read : ") + buffer);
    return buffer;
}

void Serial::connect(const char* address)
{
    std::string unit = address ? address : "";
    if (!opened) open();
    // Other programs skip the handshake for an empty address; Vexoload still sends "> \n" and
    // expects code 0 back.
    if (unit.empty() && program() != Program::Vexoload) return;

    std::string sent = "> " + unit + "\n";
    std::string answer;
    try {
        write(sent.c_str());
        answer = read();
    } catch (const ovTimeOutExcept&) {
        traceSerial("serial connection timed out");
        throwNoListener();
    }
    traceSerial("serial connect " + device + " : sent = " + sent + ", received = " + answer);

    // The reply must be 'A' and three hex digits equal to the address: address "1F" sends "> 1F\n"
    // and accepts "A01F", since both parse to 31.
    if (answer.size() < 4 || answer[0] != 'A') throwNoListener();
    std::string digits = answer.substr(1, 3);
    if (std::strtol(digits.c_str(), nullptr, 16) != std::strtol(unit.c_str(), nullptr, 16)) throwNoListener();
}

} // namespace ovelto
