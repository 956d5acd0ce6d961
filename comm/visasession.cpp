/*
 * Wraps the calls a VISA link makes through its shared VisaLibrary table: opening and closing the
 * resource manager and instrument sessions, setting the time-out, writing and reading. Each
 * failure becomes an exception that carries the status and its text. Every text comes from
 * statusText, which fills one buffer owned by the session object and returns a copy of it.
 */
#include "visasession.h"

#include "abstractport.h"
#include "exceptions.h"

#include <algorithm>
#include <cstring>

namespace ovelto {

std::string VisaSession::statusText(ViStatus status, ViSession session)
{
    // Zeroed first: a library that writes nothing leaves no earlier or uninitialised text behind.
    std::memset(statusArea, 0, sizeof statusArea);
    table->viStatusDesc(session, status, statusArea);
    // The last byte is forced to zero, so a library that fills the whole area still yields a
    // terminated string.
    statusArea[sizeof statusArea - 1] = '\0';
    // The default viStatusDesc writes nothing, so an empty area leads to the fallback text.
    if (statusArea[0] == '\0') return visaFallbackStatusText(status);
    return statusArea;
}

void VisaSession::openResourceManager()
{
    ViSession manager = visa::VI_NULL;
    ViStatus status = table->viOpenDefaultRM(&manager);
    // Positive completion codes count as failure here, unlike in write and read, which accept
    // them.
    if (status != visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, visa::VI_NULL));
    resourceManager = manager;
}

void VisaSession::closeResourceManager()
{
    if (resourceManager != visa::VI_NULL) table->viClose(resourceManager);
    resourceManager = visa::VI_NULL;
}

void VisaSession::closeInstrument(TraceChannel traceChannel, const std::string& failurePrefix)
{
    if (instrument == visa::VI_NULL) return;
    ViStatus status = table->viClose(instrument);
    // The handle is cleared before tracing, so a failed close is not retried on the next call.
    instrument = visa::VI_NULL;
    if (status < visa::VI_SUCCESS) traceChannel(failurePrefix + statusText(status, visa::VI_NULL));
}

bool VisaSession::setTimeOut(int ms)
{
    if (instrument == visa::VI_NULL) return true;
    return table->viSetAttribute(instrument, visa::VI_ATTR_TMO_VALUE, static_cast<ViUInt32>(ms)) >=
           visa::VI_SUCCESS;
}

void VisaSession::write(const char* text)
{
    ViStatus status = table->viWrite(instrument, reinterpret_cast<ViConstBuf>(text),
                                     static_cast<ViUInt32>(std::strlen(text)), &writeCount);
    if (status < visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, instrument));
}

void VisaSession::read(char* receiveArea)
{
    // Zeroed first, so a call that fails without setting a count leaves 0.
    readCount = 0;
    ViStatus status = table->viRead(instrument, reinterpret_cast<ViPBuf>(receiveArea),
                                    static_cast<ViUInt32>(RECEIVE_BUFFER_SIZE), &readCount);
    if (status == visa::VI_ERROR_TMO) throw ovTimeOutExcept(status, statusText(status, instrument));
    if (status < visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, instrument));
    // The clamp keeps the terminator inside the area even if the library reports more bytes than
    // were asked for.
    receiveArea[std::min<std::size_t>(readCount, RECEIVE_BUFFER_SIZE)] = '\0';
}

} // namespace ovelto
