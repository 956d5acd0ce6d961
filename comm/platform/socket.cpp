/*
 * Wraps BSD calls on an IPv4 stream socket and turns each errno into a Winsock number through
 * setLastSocketErrorFromErrno. Calls that can be interrupted retry on EINTR instead of failing.
 * The setters store Success when they succeed, whereas close, shutdown and setNonBlocking leave
 * the last error as it was. After a non-blocking connect, socketWait and socketPendingError report
 * how the connect turned out.
 */
#include "socket.h"

#include "deadline.h"
#include "errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ovelto::platform {

namespace {

// Must run before any call that could change errno.
bool failed()
{
    setLastSocketErrorFromErrno(errno);
    return false;
}

template <typename T> bool setOption(int socket, int level, int name, const T& value)
{
    // sizeof value takes the option's size from T, so an int option passes an int and the send
    // time-out passes a whole timeval.
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0) return failed();
    setLastError(winerr::Success);
    return true;
}

} // namespace

int socketCreate()
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On failure s is -1, the same value as InvalidSocket, and it is returned as is.
    if (s < 0) failed();
    return s;
}

bool socketClose(int socket)
{
    if (::close(socket) != 0 && errno != EINTR) return failed();
    return true;
}

bool socketShutdown(int socket)
{
    if (::shutdown(socket, SHUT_RDWR) != 0) return failed();
    return true;
}

bool socketSetNonBlocking(int socket)
{
    int flags = ::fcntl(socket, F_GETFL);
    // The flags are read first so that adding O_NONBLOCK keeps the other status flags.
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return failed();
    return true;
}

bool socketSetSendBuffer(int socket, int bytes)
{
    return setOption(socket, SOL_SOCKET, SO_SNDBUF, bytes);
}

bool socketSetNoDelay(int socket, bool on)
{
    int value = on ? 1 : 0;
    return setOption(socket, IPPROTO_TCP, TCP_NODELAY, value);
}

bool socketSetSendTimeOut(int socket, int ms)
{
    // A negative value is clamped to 0, which SO_SNDTIMEO treats as no time-out; 2500 ms becomes 2
    // s and 500000 us.
    if (ms < 0) ms = 0;
    timeval wait{};
    wait.tv_sec = ms / 1000;
    wait.tv_usec = (ms % 1000) * 1000;
    return setOption(socket, SOL_SOCKET, SO_SNDTIMEO, wait);
}

int socketConnect(int socket, const char* ipv4, int port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    // A null pointer and text that inet_aton rejects both fail with 10049, before any connect is
    // tried.
    if (!ipv4 || ::inet_aton(ipv4, &peer.sin_addr) == 0) {
        setLastError(winerr::WsaEAddrNotAvail);
        return -1;
    }
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        setLastError(winerr::Success);
        return 0;
    }
    failed();
    return -1;
}

int socketWait(int socket, SocketWait what, int ms)
{
    if (socket < 0) {
        setLastError(winerr::WsaENotSock);
        return -1;
    }
    pollfd entry{socket, static_cast<short>(what == SocketWait::Readable ? POLLIN : POLLOUT), 0};
    Deadline deadline(ms);
    for (;;) {
        // EINTR loops back here with the remaining time, so the total wait stays within ms.
        int ready = ::poll(&entry, 1, deadline.remaining());
        if (ready > 0) return 1;
        if (ready == 0) {
            // On expiry, the socket's SO_ERROR becomes the last error, so a connect that failed
            // while being waited on can be told apart from one still pending.
            socketPendingError(socket);
            return 0;
        }
        if (errno != EINTR) {
            failed();
            return -1;
        }
    }
}

unsigned long socketPendingError(int socket)
{
    int pending = 0;
    socklen_t size = sizeof pending;
    // If getsockopt itself fails, its own errno is reported instead.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
    return setLastSocketErrorFromErrno(pending);
}

long socketSend(int socket, const char* data, std::size_t length)
{
    for (;;) {
        ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
        // A partial count goes back to the caller, who must send the rest; only EINTR retries.
        if (sent >= 0) return static_cast<long>(sent);
        if (errno != EINTR) {
            failed();
            return -1;
        }
    }
}

long socketReceive(int socket, char* data, std::size_t length)
{
    for (;;) {
        ssize_t received = ::recv(socket, data, length, 0);
        // Zero is returned as is, so a closed peer and a zero-length request both give 0.
        if (received >= 0) return static_cast<long>(received);
        if (errno != EINTR) {
            failed();
            return -1;
        }
    }
}

} // namespace ovelto::platform
