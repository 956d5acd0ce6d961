#pragma once

#include "abstractport.h"

#include <cstddef>
#include <string_view>

namespace ovelto {

// A unit reached over a TCP connection (port 5025 for instruments); the address is dotted IPv4.
class Tcp : public AbstractPort {
public:
    explicit Tcp(int tcpPort);
    ~Tcp() override;

    void connect(const char* ip) override;
    void disconnect() override;
    void open() override;
    void close() override;
    bool setBaudRate(int rate) override;
    bool setPort(int port) override;
    bool setTimeOut(int ms) override;
    int getTimeOut() override;
    void write(const char* text) override;
    // One answer: pieces are taken until one holds a line end, the receive area is full
    // (RECEIVE_BUFFER_SIZE - 1 bytes) or a whole time-out passes without a further byte.
    const char* read() override;

    // What one receive delivers, at most `most` bytes (at least 1, at most RECEIVE_BUFFER_SIZE - 1),
    // after a wait of up to the time-out for its first byte; zero-terminated in the receive area,
    // valid until the next read. Throws as read() does for the first piece.
    std::string_view readPiece(std::size_t most);

private:
    void startUp();
    bool cleanUp();
    void createSocket();
    bool closeSocket();
    void setNonBlocking();
    void waitReadable();
    // Waits for the first byte, then one receive of at most `most` bytes into the receive area.
    std::size_t receiveFirst(std::size_t most);

    int socket = -1;
    int tcpPort;
    // The send time-out, which the link keeps itself: the socket is non-blocking.
    int sendTimeOut = 500;
};

} // namespace ovelto
