/*
 * Reaches a USB instrument through a VISA library that is loaded once for the whole process and
 * shared by every Usb link. The constructor fills a table of model names with vendor and product
 * ids. connect opens the resource manager when needed and turns the address into two ids, from
 * that table or from "vendor,product" text. It then searches for a matching resource, first with
 * hexadecimal ids and then with decimal ones, and opens the first match. Writes and reads then
 * pass through the VisaSession member, and the opened flag records whether the resource manager is
 * open.
 */
#include "usb.h"

#include "exceptions.h"
#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ovelto {

namespace {

// Bound before main; the links hold the table too, so the library stays mapped while one lives.
const bool usbTableBound = (usbVisaLibrary(), true);

std::string searchExpression(const std::string& vendor, const std::string& product)
{
    // With the hex texts of 0x0CE9 and 0x1009 this gives "USB[0-9]*::0x0ce9::0x1009::?*INSTR".
    return "USB[0-9]*::" + vendor + "::" + product + "::?*INSTR";
}

} // namespace

SharedVisaLibrary usbVisaLibrary()
{
    // A function-local static: the library is loaded on the first call only, and each call hands
    // out the same shared table.
    static const SharedVisaLibrary table = loadSharedVisaLibrary(u"agvisa32.dll");
    return table;
}

unsigned hexStringToUInt(const char* text)
{
    std::istringstream stream(text ? text : "");
    unsigned value = 0;
    stream >> std::hex >> value;
    // Reading stops at the first character that is not a hex digit, so "1A,2B" gives 26; text with
    // no hex digit at its start fails and gives 0.
    return stream.fail() ? 0 : value;
}

std::string toHexString(std::uint16_t value)
{
    char text[8];
    // 0x0CE9 becomes "0x0ce9": six characters and a zero in the eight-byte area.
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

Usb::Usb() : link(usbVisaLibrary())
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

std::uint32_t Usb::parseDeviceId(const char* text)
{
    const std::string id = text ? text : "";
    const std::size_t comma = id.find(',');
    // Text without a comma throws ovCommExcept; ids that read as zero below throw ovConnectExcept
    // instead.
    if (comma == std::string::npos) throw ovCommExcept(-1, "Invalid device Id");
    const std::string first = id.substr(0, comma);
    const std::string second = id.substr(comma + 1);

    // Decimal first, so "3305,4105" gives 3305 and 4105. When either half reads as 0, as "0x0CE9"
    // does because atoi stops at the x, both halves are read again as hex. A decimal prefix
    // counts, so "5E6,2100" reads as 5 and 2100.
    unsigned vendor = static_cast<unsigned>(std::atoi(first.c_str()));
    unsigned product = static_cast<unsigned>(std::atoi(second.c_str()));
    if (vendor == 0 || product == 0) {
        vendor = hexStringToUInt(first.c_str());
        product = hexStringToUInt(second.c_str());
    }
    if (vendor == 0 || product == 0) throw ovConnectExcept(-1, "Invalid device Id");
    // Vendor 0x05E6 and product 0x2100 pack to 0x210005E6; connect splits them again.
    return (vendor & 0xFFFFu) | (product << 16);
}

void Usb::open()
{
    if (opened) return;
    traceUsb("USB open");
    opened = false;
    link.openResourceManager();
    // Set only once openResourceManager has returned, so after a throw the flag stays false and
    // the next open tries again.
    opened = true;
}

void Usb::close()
{
    traceUsb("USB close");
    // The instrument session is closed before the resource manager it was opened from.
    disconnect();
    // The resource manager is only closed while it is open.
    if (opened) link.closeResourceManager();
    opened = false;
}

ViStatus Usb::find(const std::string& expression, char* description, ViUInt32& count)
{
    ViFindList list = visa::VI_NULL;
    count = 0;
    ViStatus status =
        link.library().viFindRsrc(link.resourceManager, expression.c_str(), &list, &count, description);
    // Only the first description is used, so the find list is closed at once; count still tells
    // how many resources matched.
    if (status == visa::VI_SUCCESS) link.library().viClose(list);
    return status;
}

void Usb::connect(const char* address)
{
    if (!opened) open();
    // A new connect first drops any session still held.
    if (link.instrument != visa::VI_NULL) disconnect();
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
        // Retried with the same ids written in decimal, such as "USB[0-9]*::3305::4105::?*INSTR";
        // a second failure throws with the library's text for that status.
        expression = searchExpression(std::to_string(vendor), std::to_string(product));
        traceUsb("USB find failed, try decimal base : " + expression);
        status = find(expression, description, count);
        if (status != visa::VI_SUCCESS) throw ovConnectExcept(status, statusText(status, visa::VI_NULL));
    }
    if (count > 1)
        traceUsb(std::to_string(count) +
                 " corresponding instruments found !!! try to connect to the first one found ...");

    // Makes sure the description is zero-terminated before viOpen receives it.
    description[sizeof description - 1] = '\0';
    ViSession session = visa::VI_NULL;
    status = link.library().viOpen(link.resourceManager, description, visa::VI_NO_LOCK, 0, &session);
    if (status != visa::VI_SUCCESS) {
        link.instrument = visa::VI_NULL;
        throw ovConnectExcept(status, statusText(status, visa::VI_NULL));
    }
    link.instrument = session;
    // The stored time-out, which setTimeOut may have received before any session existed, is
    // applied to the new session.
    setTimeOut(timeOut);
    traceUsb("USB connected !");
}

void Usb::disconnect()
{
    traceUsb("USB disconnect");
    // Only with an open resource manager; closeInstrument is given the USB trace channel and the
    // prefix for its failure message.
    if (opened) link.closeInstrument(traceUsb, "USB disconnect failed : ");
}

bool Usb::setTimeOut(int ms)
{
    timeOut = ms;
    return link.setTimeOut(ms);
}

void Usb::write(const char* text)
{
    if (!opened) throw ovCommExcept(1, "Port is not open");
    traceUsb(std::string("USB write : ") + text);
    link.write(text);
}

const char* Usb::read()
{
    if (!opened) throw ovCommExcept(1, "Port is not open");
    // Open but not connected gives an empty answer rather than an error.
    if (link.instrument == visa::VI_NULL) {
        buffer[0] = '\0';
        return buffer;
    }
    link.read(buffer);
    traceUsb(std::string("USB read : ") + buffer);
    return buffer;
}

} // namespace ovelto
