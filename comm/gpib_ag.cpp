#include "gpib_ag.h"

#include "exceptions.h"
#include "trace.h"

#include <cstring>

namespace ovelto
{

namespace
{

// Bound before main; the links hold the table too, so the library stays mapped while one lives.
const bool gpibAgTableBound = (gpibAgVisaLibrary(), true);

} // namespace

SharedVisaLibrary gpibAgVisaLibrary()
{
    static const SharedVisaLibrary table = loadSharedVisaLibrary(u"agvisa32.dll");
    return table;
}

Gpib_ag::Gpib_ag(const std::string& board) : library(gpibAgVisaLibrary()), boardName(board)
{
    (void)gpibAgTableBound;
    trace("AG gpib " + boardName + " constructed");
}

Gpib_ag::~Gpib_ag()
{
    if (opened) close();
    trace("AG gpib " + boardName + " destructed");
}

std::string Gpib_ag::statusText(ViStatus status, ViSession session)
{
    std::memset(statusArea, 0, sizeof statusArea);
    library->viStatusDesc(session, status, statusArea);
    statusArea[sizeof statusArea - 1] = '\0';
    if (statusArea[0] == '\0') return visaFallbackStatusText(status);
    return statusArea;
}

void Gpib_ag::open()
{
    traceGpibAg("AG gpib open");
    opened = false;
    ViSession manager = visa::VI_NULL;
    ViStatus status = library->viOpenDefaultRM(&manager);
    if (status != visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, visa::VI_NULL));
    resourceManager = manager;
    opened = true;
}

void Gpib_ag::close()
{
    traceGpibAg("AG gpib close");
    disconnect();
    // The resource manager is only closed while it is open.
    if (opened) library->viClose(resourceManager);
    resourceManager = visa::VI_NULL;
    opened = false;
}

void Gpib_ag::connect(const char* address)
{
    const std::string unit = address ? address : "";
    traceGpibAg("AG gpib connect on " + unit);
    if (!opened) open();
    if (instrument != visa::VI_NULL) disconnect();

    resourceName =
        boardName.find("::") != std::string::npos ? boardName : boardName + "::" + unit + "::INSTR";
    traceGpibAg("Visa name : " + resourceName);

    ViSession session = visa::VI_NULL;
    ViStatus status = library->viOpen(resourceManager, resourceName.c_str(), visa::VI_NO_LOCK,
                                      static_cast<ViUInt32>(timeOut), &session);
    if (status < visa::VI_SUCCESS) {
        instrument = visa::VI_NULL;
        const std::string text = statusText(status, visa::VI_NULL);
        if (status == visa::VI_ERROR_RSRC_NFOUND) throw ovConnectExcept(status, text);
        throw ovCommExcept(status, text);
    }
    instrument = session;
    library->viSetAttribute(instrument, visa::VI_ATTR_RD_BUF_OPER_MODE, visa::VI_FLUSH_ON_ACCESS);
    if (boardName.find("tcp") != std::string::npos)
        library->viSetAttribute(instrument, visa::VI_ATTR_TERMCHAR_EN, visa::VI_TRUE);
    setTimeOut(timeOut);
}

void Gpib_ag::disconnect()
{
    traceGpibAg("AG gpib disconnect");
    if (!opened || instrument == visa::VI_NULL) return;
    ViStatus status = library->viClose(instrument);
    instrument = visa::VI_NULL;
    if (status < visa::VI_SUCCESS)
        traceGpibAg("AG gpib disconnect failed : " + statusText(status, visa::VI_NULL));
}

bool Gpib_ag::setTimeOut(int ms)
{
    timeOut = ms;
    if (instrument == visa::VI_NULL) return true;
    return library->viSetAttribute(instrument, visa::VI_ATTR_TMO_VALUE, static_cast<ViUInt32>(ms)) >=
           visa::VI_SUCCESS;
}

void Gpib_ag::write(const char* text)
{
    traceGpibAg(std::string("GPIB AG write : ") + text);
    ViStatus status = library->viWrite(instrument, reinterpret_cast<ViConstBuf>(text),
                                       static_cast<ViUInt32>(std::strlen(text)), &writeCount);
    if (status < visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, instrument));
}

const char* Gpib_ag::read()
{
    if (instrument == visa::VI_NULL) {
        buffer[0] = '\0';
        return buffer;
    }
    readCount = 0;
    ViStatus status = library->viRead(instrument, reinterpret_cast<ViPBuf>(buffer),
                                      static_cast<ViUInt32>(RECEIVE_BUFFER_SIZE), &readCount);
    if (status == visa::VI_ERROR_TMO) throw ovTimeOutExcept(status, statusText(status, instrument));
    if (status < visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, instrument));
    // The receive area holds one byte more than RECEIVE_BUFFER_SIZE for this zero.
    buffer[std::min<std::size_t>(readCount, RECEIVE_BUFFER_SIZE)] = '\0';
    traceGpibAg(std::string("GPIB AG read : ") + buffer);
    return buffer;
}

} // namespace ovelto
