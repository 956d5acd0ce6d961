/*
 * Supplies the trace helpers: a wrapper for Windows error texts, a reentrant time stamp, eight
 * trace channels that drop their line, and debugTrace, the only one that prints.
 */
#include "trace.h"

#include "platform/errors.h"

#include <QDebug>
#include <ctime>

namespace ovelto {

std::string windowsErrorText(unsigned long code)
{
    return platform::errorText(code);
}

std::string traceTimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // asctime_r writes at most 26 bytes, so 32 is room enough; a null result gives an empty
    // string.
    return asctime_r(&local, text) ? std::string(text) : std::string();
}

void trace(const std::string&) {}
void tracePort(const std::string&) {}
void traceSerial(const std::string&) {}
void traceTcp(const std::string&) {}
void traceGpibNi(const std::string&) {}
void traceGpibAg(const std::string&) {}
void traceUsb(const std::string&) {}
void traceVisa(const std::string&) {}

void debugTrace(const std::string& text)
{
    // Decodes the bytes in the local 8-bit encoding; noquote keeps Qt from wrapping the text in
    // quotes.
    qDebug().noquote() << QString::fromLocal8Bit(text.data(), qsizetype(text.size()));
}

} // namespace ovelto
