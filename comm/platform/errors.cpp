/*
 * Keeps a per-thread last-error code in Windows numbering together with the message that errorText
 * returns. setLastErrorFromErrno and setLastSocketErrorFromErrno translate an errno into a file or
 * device code or into a Winsock code through store. When no case maps the errno exactly, store
 * also saves strerror's text for it. errorText prefers that saved text over the fixed table as
 * long as the queried code is still the stored one, and setLastError clears the saved text so
 * later lookups use the table.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>

namespace ovelto::platform {

namespace {

// errorText checks detail together with code, so a saved text is only returned for the code it was
// stored with.
struct LastError {
    unsigned long code = 0;
    // Set when the number stands in for an errno of its own: that errno's text.
    std::string detail;
};

// thread_local gives each thread its own record, so an error set on one thread is neither seen nor
// overwritten by calls on another.
thread_local LastError last;

// Every text ends in a carriage return and line feed. A code without an entry gives nullptr, which
// errorText turns into an empty string.
const char* tableText(unsigned long code)
{
    switch (code) {
    case 0:
        return "The operation completed successfully.\r\n";
    case 2:
        return "The system cannot find the file specified.\r\n";
    case 5:
        return "Access is denied.\r\n";
    case 6:
        return "The handle is invalid.\r\n";
    case 8:
        return "Not enough memory resources are available to process this command.\r\n";
    case 31:
        return "A device attached to the system is not functioning.\r\n";
    case 32:
        return "The process cannot access the file because it is being used by another process.\r\n";
    case 87:
        return "The parameter is incorrect.\r\n";
    case 126:
        return "The specified module could not be found.\r\n";
    case 127:
        return "The specified procedure could not be found.\r\n";
    case 1167:
        return "The device is not connected.\r\n";
    case 1460:
        return "This operation returned because the timeout period expired.\r\n";
    case 10004:
        return "A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n";
    case 10013:
        return "An attempt was made to access a socket in a way forbidden by its access permissions.\r\n";
    case 10014:
        return "The system detected an invalid pointer address in attempting to use a pointer argument in a "
               "call.\r\n";
    case 10022:
        return "An invalid argument was supplied.\r\n";
    case 10024:
        return "Too many open sockets.\r\n";
    case 10035:
        return "A non-blocking socket operation could not be completed immediately.\r\n";
    case 10036:
        return "A blocking operation is currently executing.\r\n";
    case 10037:
        return "An operation was attempted on a non-blocking socket that already had an operation in "
               "progress.\r\n";
    case 10038:
        return "An operation was attempted on something that is not a socket.\r\n";
    case 10049:
        return "The requested address is not valid in its context.\r\n";
    case 10050:
        return "A socket operation encountered a dead network.\r\n";
    case 10051:
        return "A socket operation was attempted to an unreachable network.\r\n";
    case 10053:
        return "An established connection was aborted by the software in your host machine.\r\n";
    case 10054:
        return "An existing connection was forcibly closed by the remote host.\r\n";
    case 10055:
        return "An operation on a socket could not be performed because the system lacked sufficient buffer "
               "space or because a queue was full.\r\n";
    case 10056:
        return "A connect request was made on an already connected socket.\r\n";
    case 10057:
        return "A request to send or receive data was disallowed because the socket is not connected and "
               "(when sending on a datagram socket using a sendto call) no address was supplied.\r\n";
    case 10058:
        return "A request to send or receive data was disallowed because the socket had already been shut "
               "down in that direction with a previous shutdown call.\r\n";
    case 10060:
        return "A connection attempt failed because the connected party did not properly respond after a "
               "period of time, or established connection failed because connected host has failed to "
               "respond.\r\n";
    case 10061:
        return "No connection could be made because the target machine actively refused it.\r\n";
    case 10064:
        return "A socket operation failed because the destination host was down.\r\n";
    case 10065:
        return "A socket operation was attempted to an unreachable host.\r\n";
    default:
        return nullptr;
    }
}

// exact says whether the errno has a case of its own, and the strerror text is kept only when it
// does not, so the generic code still carries the real cause. For example, ENOSPC reaches the
// default of setLastErrorFromErrno, so GenFailure is stored with ENOSPC's text and
// errorText(GenFailure) returns that text. EIO also gives GenFailure, but as an exact case, so the
// table text is used.
unsigned long store(unsigned long code, int err, bool exact)
{
    last.code = code;
    last.detail.clear();
    if (!exact) {
        char text[256];
        // The returned pointer is used rather than text because this GNU form of strerror_r may
        // return a static string without filling the buffer.
        last.detail = std::string(strerror_r(err, text, sizeof text)) + "\r\n";
    }
    return code;
}

} // namespace

unsigned long lastError()
{
    return last.code;
}

void setLastError(unsigned long code)
{
    last.code = code;
    last.detail.clear();
}

// The same errno can give different codes in the two mappings: EWOULDBLOCK gives AccessDenied here
// but WsaEWouldBlock for sockets, and EACCES gives AccessDenied here but WsaEAcces there. Callers
// therefore pick the mapping by the kind of call that failed.
unsigned long setLastErrorFromErrno(int err)
{
    switch (err) {
    case 0:
        return store(winerr::Success, err, true);
    case ENOENT:
    case ENOTDIR:
        return store(winerr::FileNotFound, err, true);
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: // the device is held by another process (flock)
        return store(winerr::AccessDenied, err, true);
    case EBADF:
        return store(winerr::InvalidHandle, err, true);
    case ENOMEM:
        return store(winerr::NotEnoughMemory, err, true);
    case EIO:
        return store(winerr::GenFailure, err, true);
    case ENXIO:
    case ENODEV:
        return store(winerr::DeviceNotConnected, err, true);
    case EINVAL:
        return store(winerr::InvalidParameter, err, true);
    case ETIMEDOUT:
        return store(winerr::Timeout, err, true);
    default:
        return store(winerr::GenFailure, err, false);
    }
}

// EINPROGRESS joins EWOULDBLOCK, so a non-blocking connect still under way reads as
// WsaEWouldBlock. EBADF counts as not a socket and EPIPE as a reset connection. Unmapped errnos
// fall to WsaENetDown and keep the errno's own text.
unsigned long setLastSocketErrorFromErrno(int err)
{
    switch (err) {
    case 0:
        return store(winerr::Success, err, true);
    case EINTR:
        return store(winerr::WsaEIntr, err, true);
    case EACCES:
    case EPERM:
        return store(winerr::WsaEAcces, err, true);
    case EFAULT:
        return store(winerr::WsaEFault, err, true);
    case EINVAL:
        return store(winerr::WsaEInval, err, true);
    case EMFILE:
    case ENFILE:
        return store(winerr::WsaEMFile, err, true);
    case EWOULDBLOCK:
    case EINPROGRESS:
        return store(winerr::WsaEWouldBlock, err, true);
    case EALREADY:
        return store(winerr::WsaEAlready, err, true);
    case ENOTSOCK:
    case EBADF:
        return store(winerr::WsaENotSock, err, true);
    case EADDRNOTAVAIL:
        return store(winerr::WsaEAddrNotAvail, err, true);
    case ENETDOWN:
        return store(winerr::WsaENetDown, err, true);
    case ENETUNREACH:
        return store(winerr::WsaENetUnreach, err, true);
    case ECONNABORTED:
        return store(winerr::WsaEConnAborted, err, true);
    case ECONNRESET:
    case EPIPE:
        return store(winerr::WsaEConnReset, err, true);
    case ENOBUFS:
    case ENOMEM:
        return store(winerr::WsaENoBufs, err, true);
    case EISCONN:
        return store(winerr::WsaEIsConn, err, true);
    case ENOTCONN:
        return store(winerr::WsaENotConn, err, true);
    case ESHUTDOWN:
        return store(winerr::WsaEShutdown, err, true);
    case ETIMEDOUT:
        return store(winerr::WsaETimedOut, err, true);
    case ECONNREFUSED:
        return store(winerr::WsaEConnRefused, err, true);
    case EHOSTDOWN:
        return store(winerr::WsaEHostDown, err, true);
    case EHOSTUNREACH:
        return store(winerr::WsaEHostUnreach, err, true);
    default:
        return store(winerr::WsaENetDown, err, false);
    }
}

// Only the code last stored on this thread can get strerror text. Other codes, and any code after
// setLastError, are answered by the table, and a code outside the table yields an empty string
// rather than null.
std::string errorText(unsigned long code)
{
    if (!last.detail.empty() && last.code == code) return last.detail;
    const char* text = tableText(code);
    return text ? text : "";
}

} // namespace ovelto::platform
