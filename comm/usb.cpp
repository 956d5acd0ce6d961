#include "usb.h"

#include "exceptions.h"
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ovelto
{

namespace
{

// Bound before main; the links hold the table too, so the library stays mapped while one lives.
const bool usbTableBound = (usbVisaLibrary(), true);

std::string searchExpression(const std::string& vendor, const std::string& product)
{
    return "USB[0-9]*::" + vendor + "::" + product + "::?*INSTR";
}

} // namespace

SharedVisaLibrary usbVisaLibrary()
{
    static const SharedVisaLibrary table = loadSharedVisaLibrary(u"agvisa32.dll");
    return table;
}

unsigned hexStringToUInt(const char* text)
{
    std::istringstream stream(text ? text : "");
    unsigned value = 0;
    stream >> std::hex >> value;
    return stream.fail() ? 0 : value;
}

std::string toHexString(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

Usb::Usb() : library(usbVisaLibrary())
{
    (void)usbTableBound;
    models["PicoScope4262"] = {0x0CE9, 0x1009};
    models["Keithley2100"] = {0x05E6, 0x2100};
    trace("USB constructed");
}

Usb::~Usb()
{
    if (opened) close();
    trace("USB destructed");
}

std::string Usb::statusText(ViStatus status, ViSession session)
{
    std::memset(statusArea, 0, sizeof statusArea);
    library->viStatusDesc(session, status, statusArea);
    statusArea[sizeof statusArea - 1] = '\0';
    if (statusArea[0] == '\0') return visaFallbackStatusText(status);
    return statusArea;
}

std::uint32_t Usb::parseDeviceId(const char* text)
{
    const std::string id = text ? text : "";
    const std::size_t comma = id.find(',');
    if (comma == std::string::npos) throw ovCommExcept(-1, "Invalid device Id");
    const std::string first = id.substr(0, comma);
    const std::string second = id.substr(comma + 1);

    unsigned vendor = static_cast<unsigned>(std::atoi(first.c_str()));
    unsigned product = static_cast<unsigned>(std::atoi(second.c_str()));
    if (vendor == 0 || product == 0) {
        vendor = hexStringToUInt(first.c_str());
        product = hexStringToUInt(second.c_str());
    }
    if (vendor == 0 || product == 0) throw ovConnectExcept(-1, "Invalid device Id");
    return (vendor & 0xFFFFu) | (product << 16);
}

void Usb::open()
{
    if (opened) return;
    traceUsb("USB open");
    opened = false;
    ViSession manager = visa::VI_NULL;
    ViStatus status = library->viOpenDefaultRM(&manager);
    if (status != visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, visa::VI_NULL));
    resourceManager = manager;
    opened = true;
}

void Usb::close()
{
    traceUsb("USB close");
    disconnect();
    // The resource manager is only closed while it is open.
    if (opened) library->viClose(resourceManager);
    resourceManager = visa::VI_NULL;
    opened = false;
}

ViStatus Usb::find(const std::string& expression, char* description, ViUInt32& count)
{
    ViFindList list = visa::VI_NULL;
    count = 0;
    ViStatus status = library->viFindRsrc(resourceManager, expression.c_str(), &list, &count, description);
    if (status == visa::VI_SUCCESS) library->viClose(list);
    return status;
}

void Usb::connect(const char* address)
{
    if (!opened) open();
    if (instrument != visa::VI_NULL) disconnect();
    const std::string wanted = address ? address : "";
    traceUsb("USB connect : " + wanted);

    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    if (auto model = models.find(wanted); model != models.end()) {
        vendor = model->second.first;
        product = model->second.second;
    } else {
        const std::uint32_t id = parseDeviceId(wanted.c_str());
        vendor = static_cast<std::uint16_t>(id & 0xFFFFu);
        product = static_cast<std::uint16_t>(id >> 16);
    }

    std::string expression = searchExpression(toHexString(vendor), toHexString(product));
    traceUsb("USB reg exp : " + expression);
    char description[visa::VI_FIND_BUFLEN] = {};
    ViUInt32 count = 0;
    ViStatus status = find(expression, description, count);
    if (status != visa::VI_SUCCESS) {
        expression = searchExpression(std::to_string(vendor), std::to_string(product));
        traceUsb("USB find failed, try decimal base : " + expression);
        status = find(expression, description, count);
        if (status != visa::VI_SUCCESS) throw ovConnectExcept(status, statusText(status, visa::VI_NULL));
    }
    if (count > 1)
        traceUsb(std::to_string(count) +
                 " corresponding instruments found !!! try to connect to the first one found ...");

    description[sizeof description - 1] = '\0';
    ViSession session = visa::VI_NULL;
    status = library->viOpen(resourceManager, description, visa::VI_NO_LOCK, 0, &session);
    if (status != visa::VI_SUCCESS) {
        instrument = visa::VI_NULL;
        throw ovConnectExcept(status, statusText(status, visa::VI_NULL));
    }
    instrument = session;
    setTimeOut(timeOut);
    traceUsb("USB connected !");
}

void Usb::disconnect()
{
    traceUsb("USB disconnect");
    if (!opened || instrument == visa::VI_NULL) return;
    ViStatus status = library->viClose(instrument);
    instrument = visa::VI_NULL;
    if (status < visa::VI_SUCCESS) traceUsb("USB disconnect failed : " + statusText(status, visa::VI_NULL));
}

bool Usb::setTimeOut(int ms)
{
    timeOut = ms;
    if (instrument == visa::VI_NULL) return true;
    return library->viSetAttribute(instrument, visa::VI_ATTR_TMO_VALUE, static_cast<ViUInt32>(ms)) >=
           visa::VI_SUCCESS;
}

void Usb::write(const char* text)
{
    if (!opened) throw ovCommExcept(1, "Port is not open");
    traceUsb(std::string("USB write : ") + text);
    ViStatus status = library->viWrite(instrument, reinterpret_cast<ViConstBuf>(text),
                                       static_cast<ViUInt32>(std::strlen(text)), &writeCount);
    if (status < visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status, instrument));
}

const char* Usb::read()
{
    if (!opened) throw ovCommExcept(1, "Port is not open");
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
    traceUsb(std::string("USB read : ") + buffer);
    return buffer;
}

} // namespace ovelto
