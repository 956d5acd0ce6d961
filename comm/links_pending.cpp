// Placeholder bodies until the links land.
#include "exceptions.h"
#include "serial.h"
#include "serialovertcp.h"
#include "tcp.h"

namespace ovelto {
// Tcp's connect, write and read each throw ovCommExcept with code 0 and "Invalid Port". Its
// setters only store the port or time-out and return true, so getTimeOut returns what setTimeOut
// last stored.
Tcp::Tcp(int port) : tcpPort(port) {}
Tcp::~Tcp() = default;
void Tcp::connect(const char*) { throw ovCommExcept(0, "Invalid Port"); }
void Tcp::disconnect() {}
void Tcp::open() {}
void Tcp::close() {}
bool Tcp::setBaudRate(int) { return true; }
bool Tcp::setPort(int port) { tcpPort = port; return true; }
bool Tcp::setTimeOut(int ms) { timeOut = ms; return true; }
int Tcp::getTimeOut() { return timeOut; }
void Tcp::write(const char*) { throw ovCommExcept(0, "Invalid Port"); }
const char* Tcp::read() { throw ovCommExcept(0, "Invalid Port"); }

// Serial's write and read throw code 1 with "Port is not open", while connect throws code 0 as Tcp
// does. mapBaudRate returns the rate unchanged.
Serial::Serial(int number) : comNumber(number) {}
Serial::~Serial() = default;
void Serial::connect(const char*) { throw ovCommExcept(0, "Invalid Port"); }
void Serial::disconnect() {}
void Serial::open() {}
void Serial::close() {}
bool Serial::setBaudRate(int) { return true; }
bool Serial::setPort(int) { return true; }
bool Serial::setTimeOut(int ms) { timeOut = ms; return true; }
int Serial::getTimeOut() { return timeOut; }
void Serial::write(const char*) { throw ovCommExcept(1, "Port is not open"); }
const char* Serial::read() { throw ovCommExcept(1, "Port is not open"); }
int Serial::mapBaudRate(int r) { return r; }

// The adapter owns one Tcp through a unique_ptr, and the defaulted destructor frees it. Every call
// except open, close and setBaudRate is forwarded to that Tcp, so its throws and stored values are
// Tcp's.
SerialOverTcp::SerialOverTcp(int port) : tcp(std::make_unique<Tcp>(port)) {}
SerialOverTcp::~SerialOverTcp() = default;
void SerialOverTcp::connect(const char* a) { tcp->connect(a); }
void SerialOverTcp::disconnect() { tcp->disconnect(); }
void SerialOverTcp::open() {}
void SerialOverTcp::close() {}
bool SerialOverTcp::setBaudRate(int) { return true; }
bool SerialOverTcp::setPort(int port) { return tcp->setPort(port); }
bool SerialOverTcp::setTimeOut(int ms) { return tcp->setTimeOut(ms); }
int SerialOverTcp::getTimeOut() { return tcp->getTimeOut(); }
void SerialOverTcp::write(const char* t) { tcp->write(t); }
const char* SerialOverTcp::read() { return tcp->read(); }
} // namespace ovelto
