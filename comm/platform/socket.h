#pragma once

#include <cstddef>

// BSD sockets in place of Winsock. Every call that fails sets the thread's last error (errors.h) to
// the Winsock number of the failure and returns -1 or false.
namespace ovelto::platform {

constexpr int InvalidSocket = -1;

// An IPv4 stream socket, close-on-exec.
int socketCreate();
bool socketClose(int socket);
// Both directions.
bool socketShutdown(int socket);
bool socketSetNonBlocking(int socket);
bool socketSetSendBuffer(int socket, int bytes);
bool socketSetNoDelay(int socket, bool on);
bool socketSetSendTimeOut(int socket, int ms);

// 0 when connected at once; -1 otherwise, last error 10035 while a non-blocking connect is in
// progress. An address that inet_addr would not take fails with 10049.
int socketConnect(int socket, const char* ipv4, int port);

enum class SocketWait { Readable, Writable };

// Waits up to ms (poll, so any descriptor number works). 1: ready (or in error: the next call
// reports it); 0: the wait expired, and the last error is the socket's pending error, normally 0;
// -1: the wait itself failed.
int socketWait(int socket, SocketWait what, int ms);

// The socket's pending error (SO_ERROR) as a Winsock number, also stored as the last error.
unsigned long socketPendingError(int socket);

// Bytes sent or received, or -1. A send that finds no room fails with 10035; a send to a closed
// connection never raises SIGPIPE. A receive returns 0 when the peer closed the connection.
long socketSend(int socket, const char* data, std::size_t length);
long socketReceive(int socket, char* data, std::size_t length);

} // namespace ovelto::platform
