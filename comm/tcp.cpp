/*
 * Runs a TCP connection through the platform socket layer on a non-blocking socket, waiting with
 * socketWait in place of blocking calls. Connect makes a new socket each time and waits up to the
 * time-out for it to become writable; write loops until every byte is sent under the send
 * time-out; read and readPiece wait up to the read time-out for the first bytes. The object keeps
 * one receive buffer, so each answer lasts until the next read.
 */
#include "tcp.h"

#include "exceptions.h"
#include "platform/errors.h"
#include "platform/socket.h"
#include "trace.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace ovelto {

namespace {

using platform::lastError;

[[noreturn]] void throwWinsockError(unsigned long code)
{
    throw ovCommExcept(static_cast<int>(code), windowsErrorText(code));
}

} // namespace

Tcp::Tcp(int port) : tcpPort(port)
{
    trace("tcp constructed");
}

Tcp::~Tcp()
{
    if (opened) close();
    trace("tcp destructed");
}

void Tcp::startUp()
{
    // Sockets need no start-up here; the step keeps its place and its trace.
    traceTcp("tcp start up");
}

bool Tcp::cleanUp()
{
    traceTcp("tcp clean up");
    return true;
}

void Tcp::createSocket()
{
    traceTcp("tcp create socket");
    // A socket still held (after a disconnect or a failed connect) is closed first.
    if (socket != platform::InvalidSocket) closeSocket();
    socket = platform::socketCreate();
    if (socket == platform::InvalidSocket) throwWinsockError(lastError());
}

bool Tcp::closeSocket()
{
    traceTcp("tcp close socket");
    if (socket == platform::InvalidSocket) return false;
    bool closed = platform::socketClose(socket);
    socket = platform::InvalidSocket;
    return closed;
}

void Tcp::setNonBlocking()
{
    traceTcp("tcp set non blocking");
    if (!platform::socketSetNonBlocking(socket)) throwWinsockError(lastError());
    // Only the non-blocking switch is required; a failed send-buffer or no-delay setting is traced
    // and the connect goes on.
    if (!platform::socketSetSendBuffer(socket, 0))
        debugTrace("TCP, set buff = 0 failed : " + windowsErrorText(lastError()));
    if (!platform::socketSetNoDelay(socket, true))
        debugTrace("TCP, disable nagle failed : " + windowsErrorText(lastError()));
}

void Tcp::open()
{
    traceTcp("tcp open");
    // open marks the port usable without touching a socket; sockets come from each connect.
    opened = false;
    startUp();
    opened = true;
}

void Tcp::close()
{
    traceTcp("tcp close");
    closeSocket();
    opened = false;
    if (!cleanUp()) traceTcp("TCP cleanup failed");
}

void Tcp::connect(const char* ip)
{
    std::string address = ip ? ip : "";
    traceTcp("tcp connect on " + address);
    if (!opened) open();
    createSocket();
    setNonBlocking();

    if (platform::socketConnect(socket, address.c_str(), tcpPort) != 0) {
        unsigned long code = lastError();
        if (code == platform::winerr::WsaEWouldBlock || code == platform::winerr::WsaEInProgress) {
            // A pending connect is bounded by this wait for writability up to timeOut; no answer
            // in time throws code 10060.
            int ready = platform::socketWait(socket, platform::SocketWait::Writable, timeOut);
            if (ready == 0) throw ovConnectExcept(10060, windowsErrorText(10060));
            if (ready < 0) {
                unsigned long e = lastError();
                throw ovConnectExcept(static_cast<int>(e), windowsErrorText(e));
            }
            // Writable also means refused or unreachable: the outcome is the pending error.
            unsigned long e = platform::socketPendingError(socket);
            if (e != 0) throw ovConnectExcept(static_cast<int>(e), windowsErrorText(e));
        } else if (code != 0) {
            throw ovConnectExcept(static_cast<int>(code), windowsErrorText(code));
        }
    }

    // Every connect resets the send time-out to 500 ms whatever timeOut holds; only a later
    // setTimeOut makes it follow timeOut.
    sendTimeOut = 500;
    if (!platform::socketSetSendTimeOut(socket, sendTimeOut))
        debugTrace("TCP, set send time out failed : " + windowsErrorText(lastError()));
}

void Tcp::disconnect()
{
    traceTcp("tcp disconnect");
    // Shutdown leaves the socket open; it is closed by the next connect or by close.
    if (socket == platform::InvalidSocket || !platform::socketShutdown(socket))
        traceTcp("TCP shutdown failed");
}

bool Tcp::setTimeOut(int ms)
{
    traceTcp("tcp setTimeOut : " + std::to_string(static_cast<unsigned>(ms)));
    timeOut = ms;
    // Before open only the read time-out is stored; afterwards the send time-out follows it too.
    if (!opened) return true;
    sendTimeOut = ms;
    if (socket == platform::InvalidSocket) {
        // No socket yet: the error is set so the trace below reports it.
        platform::setLastError(platform::winerr::WsaENotSock);
    } else if (platform::socketSetSendTimeOut(socket, ms)) {
        return true;
    }
    debugTrace("TCP, set send time out failed : " + windowsErrorText(lastError()));
    return false;
}

int Tcp::getTimeOut()
{
    return timeOut;
}

bool Tcp::setBaudRate(int)
{
    return true;
}

bool Tcp::setPort(int port)
{
    tcpPort = port;
    return true;
}

void Tcp::write(const char* text)
{
    std::string_view rest = text ? text : "";
    std::string_view whole = rest;
    // Send the whole text; a full send buffer is waited on up to the send time-out, as a blocking
    // send would.
    while (!rest.empty()) {
        long sent = platform::socketSend(socket, rest.data(), rest.size());
        if (sent > 0) {
            rest.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // A send of zero bytes is treated like a full buffer and waited on.
        unsigned long e = sent == 0 ? platform::winerr::WsaEWouldBlock : lastError();
        if (e == platform::winerr::WsaEWouldBlock) {
            int ready = platform::socketWait(socket, platform::SocketWait::Writable, sendTimeOut);
            if (ready > 0) continue;
            e = ready == 0 ? platform::winerr::WsaETimedOut : lastError();
        }
        // An aborted link or a send that stayed blocked past the send time-out is a time-out to
        // callers; other errors become ovCommExcept.
        if (e == platform::winerr::WsaEConnAborted || e == platform::winerr::WsaETimedOut)
            throw ovTimeOutExcept(static_cast<int>(e), windowsErrorText(e));
        if (e != 0) throwWinsockError(e);
    }
    tracePort("TCP write : ");
    tracePort(std::string(whole));
}

void Tcp::waitReadable()
{
    int ready = platform::socketWait(socket, platform::SocketWait::Readable, timeOut);
    if (ready < 0) throwWinsockError(lastError());
    if (ready > 0) return;
    unsigned long e = lastError();
    std::string line = "select returns 0 ! error code = " + std::to_string(e) + " = " + windowsErrorText(e) +
                       ", time out value = " + std::to_string(static_cast<unsigned>(timeOut));
    traceTcp(line);
    // A zero error code gets a plain message; otherwise the trace line becomes the message.
    if (e == 0) throw ovTimeOutExcept(0, "Read time-out");
    throw ovTimeOutExcept(static_cast<int>(e), line);
}

std::size_t Tcp::receiveFirst(std::size_t most)
{
    waitReadable();
    long received = platform::socketReceive(socket, buffer, most);
    // Zero bytes means the peer closed, a negative count a receive error; both throw code 10064.
    if (received < 1) throwWinsockError(10064);
    return static_cast<std::size_t>(received);
}

std::string_view Tcp::readPiece(std::size_t most)
{
    // The request is kept within the buffer with room for the terminator: 0 asks for 1 byte, and
    // anything past RECEIVE_BUFFER_SIZE - 1 is cut to it.
    std::size_t count = receiveFirst(std::clamp<std::size_t>(most, 1, RECEIVE_BUFFER_SIZE - 1));
    buffer[count] = '\0';
    tracePort("TCP read : ");
    tracePort(buffer);
    return {buffer, count};
}

const char* Tcp::read()
{
    const std::size_t most = RECEIVE_BUFFER_SIZE - 1;
    std::size_t count = receiveFirst(most);
    // An answer may come in several segments (a long line, a slow unit): a piece without a line end
    // is only its beginning. An answer that came whole returns at once.
    bool lineEnd = std::memchr(buffer, '\n', count) != nullptr;
    while (!lineEnd && count < most) {
        int ready = platform::socketWait(socket, platform::SocketWait::Readable, timeOut);
        if (ready == 0) break; // the unit stopped sending: what came is the answer
        if (ready < 0) throwWinsockError(lastError());
        long received = platform::socketReceive(socket, buffer + count, most - count);
        // A peer that closes in the middle of an answer has not answered.
        if (received < 1) throwWinsockError(10064);
        // Only the new bytes are searched: "12" then "34\n" gives count 5 and returns "1234\n".
        lineEnd = std::memchr(buffer + count, '\n', static_cast<std::size_t>(received)) != nullptr;
        count += static_cast<std::size_t>(received);
    }
    // The terminator fits because count never passes RECEIVE_BUFFER_SIZE - 1.
    buffer[count] = '\0';
    tracePort("TCP read : ");
    tracePort(buffer);
    return buffer;
}

} // namespace ovelto
