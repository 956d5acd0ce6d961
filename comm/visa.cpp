/*
 * Drives a single VISA resource through a library table that each Visa object loads for itself,
 * taking the first of two library files that exports every entry point. The constructor also opens
 * the default resource manager; if that fails, it unloads the library again, so every later call
 * sees no library and either throws or does nothing. connect opens the named resource and sets its
 * read buffering and termination. write, read and the attribute setters all need that session, and
 * failing VISA calls become exceptions carrying the library's text for the status.
 */
#include "visa.h"

#include "exceptions.h"
#include "trace.h"

#include <cstring>
#include <iconv.h>

namespace ovelto {

namespace {

// One MiB for status texts, zero-filled at construction, far more than VI_FIND_BUFLEN.
constexpr std::size_t STATUS_AREA_SIZE = 0x100000;
// Milliseconds that viOpen may wait while opening the resource.
constexpr ViUInt32 OPEN_TIMEOUT_MS = 1000;
// The baud rate given to each resource whose name contains ASRL or asrl.
constexpr ViAttrState ASRL_BAUD = 56000;

// Takes the library only when it exports every entry point.
std::unique_ptr<VisaLibrary> completeLibrary(const std::u16string& fileName)
{
    auto table = std::make_unique<VisaLibrary>();
    loadVisaLibrary(*table, fileName);
    // missingCount is the number of entry points not found; a table lacking any of them is
    // unloaded and refused.
    if (table->missingCount == 0) return table;
    unloadVisaLibrary(*table);
    return nullptr;
}

} // namespace

Visa::Visa() : statusArea(new char[STATUS_AREA_SIZE]())
{
    // kind becomes 0 or 1 for the file taken and stays 2 when neither file is complete.
    if ((library = completeLibrary(u"visa32.dll")))
        kind = 0;
    else if ((library = completeLibrary(u"agvisa32.dll")))
        kind = 1;

    if (!library) {
        traceVisa("No VISA found : " + libraryKind());
    } else if (ViStatus status = library->viOpenDefaultRM(&resourceManager); status != visa::VI_SUCCESS) {
        traceVisa("VISA viOpenDefaultRM error : " + statusText(status));
        resourceManager = visa::VI_NULL;
        // Without a resource manager the library is dropped too, so hasSession stays false; kind
        // keeps the file's value, so libraryKind still names it.
        unloadVisaLibrary(*library);
        library.reset();
    } else {
        traceVisa("VISA loaded : " + libraryKind());
    }
    trace("VISA constructed");
}

Visa::~Visa()
{
    // The instrument session is closed before the resource manager.
    do_disconnect();
    if (library) {
        ViStatus status = library->viClose(resourceManager);
        if (status != visa::VI_SUCCESS) traceVisa("VISA close RM error : " + statusText(status));
        unloadVisaLibrary(*library);
        library.reset();
    }
    trace("VISA destructed");
}

std::string Visa::libraryKind() const
{
    switch (kind) {
    case 0:
        return "NI VISA";
    case 1:
        return "Agilent VISA";
    default:
        return "VISA library not found";
    }
}

std::string Visa::statusText(ViStatus status)
{
    if (!library) return "VISA library not found";
    // Cleared first so that an empty answer from viStatusDesc can be seen; the last byte is then
    // forced to zero whatever the library wrote.
    std::memset(statusArea.get(), 0, STATUS_AREA_SIZE);
    library->viStatusDesc(instrument, status, statusArea.get());
    statusArea[STATUS_AREA_SIZE - 1] = '\0';
    if (statusArea[0] == '\0') return visaFallbackStatusText(status);
    return utf8FromLocale(statusArea.get());
}

std::string Visa::utf8FromLocale(const char* text)
{
    if (!text) return std::string();
    const std::size_t length = std::strlen(text);
    // An empty source name asks iconv for the character set of the current locale.
    iconv_t converter = iconv_open("UTF-8", "");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        debugTrace("Visa::utf8FromLocale, iconv_open failed: " + std::string(std::strerror(errno)));
        return text;
    }
    // Four bytes of UTF-8 at most for each input byte, and one for the terminating zero.
    std::string output(4 * length + 1, '\0');
    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    char* out = output.data();
    // One byte is held back so that the zero written at construction stays at the end.
    std::size_t outLeft = output.size() - 1;
    const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) {
        debugTrace("Visa::utf8FromLocale, iconv failed:");
        debugTrace("N1 = " + std::to_string(inLeft) + ", N2 = " + std::to_string(outLeft));
        debugTrace(text);
        debugTrace(output.c_str());
        // On any conversion failure the input is returned unchanged.
        return text;
    }
    // Cuts the zero-filled tail: 10 input bytes reserve 41, and the string keeps only the bytes
    // iconv wrote.
    output.resize(std::strlen(output.c_str()));
    return output;
}

void Visa::do_connect(const char* resource)
{
    if (!library) throw ovConnectExcept(-1, libraryKind());
    // A session still open from an earlier connect is closed first.
    do_disconnect();

    const std::string name = resource ? resource : "";
    ViStatus status =
        library->viOpen(resourceManager, name.c_str(), visa::VI_NO_LOCK, OPEN_TIMEOUT_MS, &instrument);
    // Only negative statuses fail; positive warning codes count as opened.
    if (status < visa::VI_SUCCESS) {
        // The text is taken while instrument still holds what viOpen wrote, because statusText
        // passes that value to viStatusDesc.
        const std::string text = statusText(status);
        instrument = visa::VI_NULL;
        traceVisa("Visa::do_connect error : " + text);
        throw ovConnectExcept(status, text);
    }
    // Read buffering is flushed on each access, and reads end at the termination character.
    library->viSetAttribute(instrument, visa::VI_ATTR_RD_BUF_OPER_MODE, visa::VI_FLUSH_ON_ACCESS);
    library->viSetAttribute(instrument, visa::VI_ATTR_TERMCHAR_EN, visa::VI_TRUE);
    // Serial resources such as "ASRL1::INSTR" also get ASRL_BAUD, in either case of the prefix.
    if (name.find("ASRL") != std::string::npos || name.find("asrl") != std::string::npos)
        library->viSetAttribute(instrument, visa::VI_ATTR_ASRL_BAUD, ASRL_BAUD);
}

void Visa::do_disconnect()
{
    if (!hasSession()) return;
    ViStatus status = library->viClose(instrument);
    if (status < visa::VI_SUCCESS) traceVisa("Visa::do_disconnect close error : " + statusText(status));
    instrument = visa::VI_NULL;
}

bool Visa::setBaudRate(int rate)
{
    // Without a session nothing is set and true is returned; with one, only a negative status
    // gives false.
    if (!hasSession()) return true;
    return library->viSetAttribute(instrument, visa::VI_ATTR_ASRL_BAUD, static_cast<ViAttrState>(rate)) >=
           visa::VI_SUCCESS;
}

bool Visa::setTimeOut(int ms)
{
    timeOut = ms;
    if (!hasSession()) return true;
    // A negative ms wraps in the cast, so -1 becomes 0xFFFFFFFF, VI_TMO_INFINITE.
    return library->viSetAttribute(instrument, visa::VI_ATTR_TMO_VALUE, static_cast<ViUInt32>(ms)) >=
           visa::VI_SUCCESS;
}

void Visa::setBufferSize(unsigned size)
{
    // 0x100001 or more throws; a smaller size takes effect from the next read.
    if (size > MAX_TRANSFER_SIZE) throw ovCommExcept(123, "Too large buffer size");
    transferSize = size;
}

void Visa::setAttribute(ViAttr attribute, ViAttrState value)
{
    // Without a session the call is ignored; with one, a failing status throws.
    if (!hasSession()) return;
    ViStatus status = library->viSetAttribute(instrument, attribute, value);
    if (status < visa::VI_SUCCESS) {
        const std::string text = statusText(status);
        traceVisa("Visa::setAttribute error : " + text);
        throw ovCommExcept(status, text);
    }
}

void Visa::write(const char* text)
{
    if (!hasSession()) throw ovCommExcept(1, "Port is not open");
    // text must not be null; strlen counts up to its zero, and that zero is not sent.
    const std::size_t length = std::strlen(text);
    // Once the transfer size was changed it bounds each write, but never beyond the text's end.
    const ViUInt32 count = transferSize == MAX_TRANSFER_SIZE
                               ? static_cast<ViUInt32>(length)
                               : static_cast<ViUInt32>(std::min<std::size_t>(length, transferSize));
    ViUInt32 written = 0;
    // With a transfer size of 64, a 100-byte text sends only its first 64 bytes.
    ViStatus status = library->viWrite(instrument, reinterpret_cast<ViConstBuf>(text), count, &written);
    if (status < visa::VI_SUCCESS) throw ovCommExcept(status, statusText(status));
    tracePort(std::string("VISA write : ") + text);
}

const char* Visa::do_read(unsigned* count)
{
    if (!hasSession()) {
        buffer[0] = '\0';
        if (count) *count = 0;
        return buffer;
    }
    ViUInt32 received = 0;
    // At most transferSize bytes per read, into the object's receive area.
    ViStatus status = library->viRead(instrument, reinterpret_cast<ViPBuf>(buffer), transferSize, &received);
    if (status < visa::VI_SUCCESS) {
        const std::string text = statusText(status);
        traceVisa("Visa::do_read error : " + text);
        // A time-out throws ovTimeOutExcept; every other failure throws ovCommExcept.
        if (status == visa::VI_ERROR_TMO) throw ovTimeOutExcept(status, text);
        throw ovCommExcept(status, text);
    }
    // The receive area holds one byte more than the largest transfer size.
    buffer[std::min<ViUInt32>(received, transferSize)] = '\0';
    // count gets the library's byte count: for example 5 when 5 bytes arrived and buffer[5] became
    // zero.
    if (count) *count = received;
    tracePort(std::string("VISA read : ") + buffer);
    return buffer;
}

std::vector<std::string> Visa::findResourcesAs(const std::string& expression)
{
    std::vector<std::string> found;
    // Without a library the result is empty, not an error.
    if (!library) return found;
    ViFindList list = visa::VI_NULL;
    ViUInt32 count = 0;
    char description[visa::VI_FIND_BUFLEN] = {};
    ViStatus status = library->viFindRsrc(resourceManager, expression.c_str(), &list, &count, description);
    if (status < visa::VI_SUCCESS) {
        const std::string text = statusText(status);
        traceVisa("Visa::findResourcesAs error : " + text);
        throw ovCommExcept(status, text);
    }
    traceVisa("Visa::findResourcesAs count = " + std::to_string(count));
    // The first description comes from viFindRsrc and each later one from viFindNext. With count 3
    // the loop stores three names and calls viFindNext three times, and the last of those results
    // goes unused.
    while (count != 0) {
        description[sizeof description - 1] = '\0';
        found.emplace_back(description);
        --count;
        library->viFindNext(list, description);
    }
    library->viClose(list);
    return found;
}

std::vector<std::string> Visa::findResources(const std::string& expression)
{
    // A little over 1 MiB: on the heap, never on the stack.
    auto searcher = std::make_unique<Visa>();
    // The temporary object loads its own library and resource manager, and its destructor releases
    // both when the call returns.
    return searcher->findResourcesAs(expression);
}

} // namespace ovelto
