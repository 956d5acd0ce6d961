#include "serialovertcp.h"

#include "exceptions.h"
#include "program.h"
#include "trace.h"

#include <string_view>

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

// Gathers pieces up to a line end, at most RECEIVE_BUFFER_SIZE - 1 bytes (the rest stays in the
// socket for the next read); bytes behind the line end in the same piece stay in the answer.
const char* SerialOverTcp::read()
{
    const std::size_t most = RECEIVE_BUFFER_SIZE - 1;
    answer.clear();
    bool lineEnd = false;
    for (int pieces = 0; !lineEnd && pieces < maxPiecesPerAnswer && answer.size() < most; ++pieces) {
        std::string_view piece;
        try {
            piece = tcp->readPiece(most - answer.size());
        } catch (const ovTimeOutExcept&) {
            // Vexodesk's console shows prompts and key replies, which end without a line end.
            if (program() == Program::Vexodesk && !answer.empty()) break;
            throw;
        }
        lineEnd = piece.find('\n') != std::string_view::npos;
        answer.append(piece);
    }
    return answer.c_str();
}

} // namespace ovelto
