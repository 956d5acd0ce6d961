#pragma once

#include <string>

// Windows error numbers and their texts, which the links keep as their contract, on top of errno.
namespace ovelto::platform {

namespace winerr {
constexpr unsigned long Success = 0;
constexpr unsigned long FileNotFound = 2;
constexpr unsigned long AccessDenied = 5;
constexpr unsigned long InvalidHandle = 6;
constexpr unsigned long NotEnoughMemory = 8;
constexpr unsigned long GenFailure = 31;
constexpr unsigned long SharingViolation = 32;
constexpr unsigned long InvalidParameter = 87;
constexpr unsigned long ModNotFound = 126;
constexpr unsigned long ProcNotFound = 127;
constexpr unsigned long DeviceNotConnected = 1167;
constexpr unsigned long Timeout = 1460;
constexpr unsigned long WsaEIntr = 10004;
constexpr unsigned long WsaEAcces = 10013;
constexpr unsigned long WsaEFault = 10014;
constexpr unsigned long WsaEInval = 10022;
constexpr unsigned long WsaEMFile = 10024;
constexpr unsigned long WsaEWouldBlock = 10035;
constexpr unsigned long WsaEInProgress = 10036;
constexpr unsigned long WsaEAlready = 10037;
constexpr unsigned long WsaENotSock = 10038;
constexpr unsigned long WsaEAddrNotAvail = 10049;
constexpr unsigned long WsaENetDown = 10050;
constexpr unsigned long WsaENetUnreach = 10051;
constexpr unsigned long WsaEConnAborted = 10053;
constexpr unsigned long WsaEConnReset = 10054;
constexpr unsigned long WsaENoBufs = 10055;
constexpr unsigned long WsaEIsConn = 10056;
constexpr unsigned long WsaENotConn = 10057;
constexpr unsigned long WsaEShutdown = 10058;
constexpr unsigned long WsaETimedOut = 10060;
constexpr unsigned long WsaEConnRefused = 10061;
constexpr unsigned long WsaEHostDown = 10064;
constexpr unsigned long WsaEHostUnreach = 10065;
} // namespace winerr

// The calling thread's last error (GetLastError / WSAGetLastError).
unsigned long lastError();
void setLastError(unsigned long code);

// Store the Windows number for an errno of a file or device call (or of a socket call) as the
// thread's last error and return it. An errno without a Windows equivalent gets the nearest number,
// and errorText then gives the errno's own text for it on this thread.
unsigned long setLastErrorFromErrno(int err);
unsigned long setLastSocketErrorFromErrno(int err);

// The system's text for a Windows number, closing "\r\n" included; empty when there is none.
std::string errorText(unsigned long code);

} // namespace ovelto::platform
