#include "serialovertcp.h"

#include "exceptions.h"
#include "trace.h"

namespace ovelto {

namespace {
constexpr int maxPiecesPerAnswer = 500;
}

SerialOverTcp::SerialOverTcp(int tcpPort) : tcp(std::make_unique<Tcp>(tcpPort))
{
    trace("SerialOverTcp constructed");
}

SerialOverTcp::~SerialOverTcp()
{
    tcp.reset();
    trace("SerialOverTcp destructed");
}

void SerialOverTcp::connect(const char* address)
{
    try {
        tcp->connect(address);
        write(">FF\n");
        read();
    } catch (const ovTimeOutExcept& e) {
        throw ovConnectExcept(e.code, "No listener found");
    }
}

void SerialOverTcp::disconnect()
{
    tcp->disconnect();
}

void SerialOverTcp::open() {}

void SerialOverTcp::close() {}

bool SerialOverTcp::setBaudRate(int)
{
    return true;
}

bool SerialOverTcp::setPort(int port)
{
    return tcp->setPort(port);
}

bool SerialOverTcp::setTimeOut(int ms)
{
    return tcp->setTimeOut(ms);
}

int SerialOverTcp::getTimeOut()
{
    return tcp->getTimeOut();
}

void SerialOverTcp::write(const char* text)
{
    tcp->write(text);
}

// Gathers pieces up to a line end; bytes behind the line end in the same piece stay in the answer.
const char* SerialOverTcp::read()
{
    answer.clear();
    for (int pieces = 0; answer.find('\n') == std::string::npos && pieces < maxPiecesPerAnswer; ++pieces)
        answer += tcp->read();
    return answer.c_str();
}

} // namespace ovelto
