#include "gpib_ni.h"

#include "exceptions.h"
#include "gpib32.h"
#include "trace.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace ovelto {

using namespace ni488;

namespace {

struct TimeOutRow {
    int upToMs;
    int code;
};

// Beyond T30s the interface's longer codes follow; T1000s also takes anything longer.
constexpr TimeOutRow timeOutTable[] = {
    {1, T1ms},   {3, T3ms},   {10, T10ms},   {30, T30ms},   {100, T100ms},   {300, T300ms},
    {1000, T1s}, {3000, T3s}, {10000, T10s}, {30000, T30s}, {100000, T100s}, {300000, T300s},
};

struct ErrorTextRow {
    int iberr;
    const char* text;
};

constexpr ErrorTextRow errorTexts[] = {
    {EDVR, "System error"},
    {ECIC, "Function requires GPIB interface to be CIC"},
    {ENOL, "No Listeners on the GPIB"},
    {EADR, "GPIB interface not addressed correctly"},
    {EARG, "Invalid argument to function call"},
    {ESAC, "GPIB interface not System Controller as required"},
    {EABO, "I/O operation aborted (timeout)"},
    {ENEB, "Nonexistent GPIB interface"},
    {EDMA, "DMA error"},
    {EOIP, "Asynchronous I/O in progress"},
    {ECAP, "No capability for operation"},
    {EFSO, "File system error"},
    {EBUS, "GPIB bus error"},
    {ESTB, "Serial poll status byte queue overflow"},
    {ESRQ, "SRQ stuck in ON position"},
    {ETAB, "Table problem"},
    {ELCK, "GPIB interface is locked and cannot be accessed"},
    {EARM, "ibnotify callback failed to rearm"},
    {EHDL, "Input handle is invalid"},
    {EWIP, "Wait in progress on specified input handle"},
    {ERST, "The event notification was cancelled due to a reset of the interface"},
    {EPWR, "The interface lost power"},
};

bool failed()
{
    return (ibsta & ERR) != 0;
}
bool timedOut()
{
    return (ibsta & TIMO) != 0;
}
std::string statusText()
{
    return nierrorText(iberr);
}

// After a call that timed out: stops the descriptor's I/O and throws. The code is the stop's error
// when it aborted an operation, else the timed-out call's own (EABO when it reported none): an
// operation that ended between the two leaves the stop nothing to abort and iberr unchanged.
[[noreturn]] void stopAfterTimeOut(int descriptor)
{
    const ErrorNumber callError = failed() ? iberr.load() : EABO;
    ibstop(descriptor);
    const ErrorNumber error = failed() ? iberr.load() : callError;
    throw ovTimeOutExcept(error, nierrorText(error));
}

} // namespace

int niTimeOutCode(int ms)
{
    for (const TimeOutRow& row : timeOutTable)
        if (row.upToMs >= ms) return row.code;
    return T1000s;
}

const char* nierrorText(int error)
{
    for (const ErrorTextRow& row : errorTexts)
        if (row.iberr == error) return row.text;
    return "NI488.2 error";
}

Gpib_ni::Gpib_ni(int boardIndex) : boardIndex(boardIndex)
{
    trace("NI gpib " + std::to_string(boardIndex) + " constructed");
}

Gpib_ni::~Gpib_ni()
{
    if (opened) close();
    trace("NI gpib " + std::to_string(boardIndex) + " destructed");
}

void Gpib_ni::open()
{
    traceGpibNi("NI gpib open");
    // Opening again must not leave the former descriptor online in the library.
    if (opened && descriptor != -1) ibonl(descriptor, 0);
    opened = false;
    primaryAddress = -1;
    descriptor = ibdev(boardIndex, 0, 0, niTimeOutCode(timeOut), 1, 0);
    if (!failed()) {
        opened = true;
        return;
    }
    int error = iberr;
    ibonl(descriptor, 0);
    descriptor = -1;
    throw ovCommExcept(error, nierrorText(error));
}

void Gpib_ni::close()
{
    traceGpibNi("NI gpib close");
    if (!opened) return;
    disconnect();
    ibonl(descriptor, 0);
    opened = false;
    // The library has freed the descriptor; it must not be used again (a later setTimeOut).
    descriptor = -1;
    if (failed()) traceGpibNi("NI gpib close failed : " + statusText());
}

void Gpib_ni::connect(const char* address)
{
    std::string text = address ? address : "";
    traceGpibNi("NI gpib connect on " + text);
    if (!opened) open();

    primaryAddress = std::atoi(text.c_str());
    ibpad(descriptor, primaryAddress);
    if (failed()) throw ovConnectExcept(iberr, statusText());

    short listen = 0;
    ibln(descriptor, primaryAddress, 0, &listen);
    if (failed() || listen == 0) throw ovConnectExcept(iberr, statusText());

    ibclr(descriptor);
    if (failed()) throw ovConnectExcept(iberr, statusText());
}

void Gpib_ni::disconnect()
{
    traceGpibNi("NI gpib disconnect");
    short listen = 0;
    ibln(descriptor, primaryAddress, 0, &listen);
    primaryAddress = -1;
    if (failed()) traceGpibNi("NI gpib disconnect failed : " + statusText());
}

bool Gpib_ni::setBaudRate(int)
{
    return true;
}

bool Gpib_ni::setPort(int)
{
    return true;
}

bool Gpib_ni::setTimeOut(int ms)
{
    timeOut = ms;
    if (descriptor == -1) return true;
    ibtmo(descriptor, niTimeOutCode(ms));
    return !failed();
}

int Gpib_ni::getTimeOut()
{
    return timeOut;
}

void Gpib_ni::write(const char* text)
{
    const char* data = text ? text : "";
    tracePort(std::string("GPIB NI write : ") + data);
    const std::size_t length = std::strlen(data);
    ibwrt(descriptor, data, static_cast<ByteCount>(length));

    if (timedOut() || (failed() && iberr == ENOL)) stopAfterTimeOut(descriptor);
    if (failed() || ibcntl != static_cast<Count>(length)) throw ovCommExcept(iberr, statusText());
}

const char* Gpib_ni::read()
{
    // The receive area has one byte more than RECEIVE_BUFFER_SIZE for the terminating zero.
    ibrda(descriptor, buffer, static_cast<ByteCount>(RECEIVE_BUFFER_SIZE));
    if (failed()) throw ovCommExcept(iberr, statusText());

    ibwait(descriptor, TIMO | END | CMPL);
    if (timedOut()) stopAfterTimeOut(descriptor);
    // On any other failure the read may still be running into the buffer, and ibcntl is no
    // length: stop the read, keep the wait's error.
    if (failed()) {
        int error = iberr;
        ibstop(descriptor);
        throw ovCommExcept(error, nierrorText(error));
    }
    if (!(ibsta & CMPL)) {
        ibstop(descriptor);
        throw ovCommExcept(EOIP, nierrorText(EOIP));
    }

    const Count received = ibcntl;
    if (received < 0 || received > static_cast<Count>(RECEIVE_BUFFER_SIZE))
        throw ovCommExcept(iberr, statusText());
    buffer[received] = '\0';
    tracePort(std::string("GPIB NI read : ") + buffer);
    return buffer;
}

} // namespace ovelto
