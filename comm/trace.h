#pragma once

#include <string>

namespace ovelto {

// The system's message text for a Windows or Winsock error number, its line end included;
// empty when there is none.
std::string windowsErrorText(unsigned long code);

// The local time in asctime's layout ("Sat Dec 12 13:18:12 2026\n").
std::string traceTimeStamp();

// Trace channels: the layer composes its progress lines and hands them here; they are discarded.
void trace(const std::string& line);
void tracePort(const std::string& line);
void traceSerial(const std::string& line);
void traceTcp(const std::string& line);
void traceGpibNi(const std::string& line);
void traceGpibAg(const std::string& line);
void traceUsb(const std::string& line);
void traceVisa(const std::string& line);

// The one trace output that is kept: a message at Qt's debug level.
void debugTrace(const std::string& text);

} // namespace ovelto
