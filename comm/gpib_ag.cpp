/*
 * Drives a GPIB instrument through a VISA library by way of a VisaSession. open opens the resource
 * manager. connect opens the manager when needed, opens a session on the built resource name, and
 * applies the read-buffer mode, the termination setting and the stored time-out. read and write go
 * through the session, and close disconnects before it closes the manager.
 */
#include "gpib_ag.h"

#include "exceptions.h"
#include "trace.h"

namespace ovelto {

namespace {

// Bound before main; the links hold the table too, so the library stays mapped while one lives.
const bool gpibAgTableBound = (gpibAgVisaLibrary(), true);

} // namespace

SharedVisaLibrary gpibAgVisaLibrary()
{
    // The function-local static loads the library once; every later call returns the same table.
    static const SharedVisaLibrary table = loadSharedVisaLibrary(u"agvisa32.dll");
    return table;
}

Gpib_ag::Gpib_ag(const std::string& board) : link(gpibAgVisaLibrary()), boardName(board)
{
    (void)gpibAgTableBound;
    trace("AG gpib " + boardName + " constructed");
}

Gpib_ag::~Gpib_ag()
{
    if (opened) close();
    trace("AG gpib " + boardName + " destructed");
}

void Gpib_ag::open()
{
    traceGpibAg("AG gpib open");
    // Marked closed first, so a throwing openResourceManager leaves the port closed.
    opened = false;
    link.openResourceManager();
    opened = true;
}

void Gpib_ag::close()
{
    traceGpibAg("AG gpib close");
    disconnect();
    // The resource manager is only closed while it is open.
    if (opened) link.closeResourceManager();
    opened = false;
}

void Gpib_ag::connect(const char* address)
{
    const std::string unit = address ? address : "";
    traceGpibAg("AG gpib connect on " + unit);
    if (!opened) open();
    if (link.instrument != visa::VI_NULL) disconnect();

    // Board "GPIB0" and address "12" give "GPIB0::12::INSTR"; a board name that holds "::" is used
    // as it stands.
    resourceName =
        boardName.find("::") != std::string::npos ? boardName : boardName + "::" + unit + "::INSTR";
    traceGpibAg("Visa name : " + resourceName);

    const VisaLibrary& library = link.library();
    ViSession session = visa::VI_NULL;
    ViStatus status = library.viOpen(link.resourceManager, resourceName.c_str(), visa::VI_NO_LOCK,
                                     static_cast<ViUInt32>(timeOut), &session);
    if (status < visa::VI_SUCCESS) {
        link.instrument = visa::VI_NULL;
        const std::string text = link.statusText(status, visa::VI_NULL);
        // Only a resource that cannot be found is a connect failure; every other error is a
        // general communication failure.
        if (status == visa::VI_ERROR_RSRC_NFOUND) throw ovConnectExcept(status, text);
        throw ovCommExcept(status, text);
    }
    link.instrument = session;
    library.viSetAttribute(session, visa::VI_ATTR_RD_BUF_OPER_MODE, visa::VI_FLUSH_ON_ACCESS);
    if (boardName.find("tcp") != std::string::npos)
        library.viSetAttribute(session, visa::VI_ATTR_TERMCHAR_EN, visa::VI_TRUE);
    // Applies the time-out kept in timeOut to the new session.
    setTimeOut(timeOut);
}

void Gpib_ag::disconnect()
{
    traceGpibAg("AG gpib disconnect");
    if (opened) link.closeInstrument(traceGpibAg, "AG gpib disconnect failed : ");
}

bool Gpib_ag::setTimeOut(int ms)
{
    timeOut = ms;
    return link.setTimeOut(ms);
}

void Gpib_ag::write(const char* text)
{
    traceGpibAg(std::string("GPIB AG write : ") + text);
    link.write(text);
}

const char* Gpib_ag::read()
{
    // With no session, read gives empty text rather than failing.
    if (link.instrument == visa::VI_NULL) {
        buffer[0] = '\0';
        return buffer;
    }
    link.read(buffer);
    traceGpibAg(std::string("GPIB AG read : ") + buffer);
    return buffer;
}

} // namespace ovelto
