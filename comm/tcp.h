#pragma once

#include "abstractport.h"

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
    const char* read() override;

private:
    void startUp();
    bool cleanUp();
    void createSocket();
    bool closeSocket();
    void setNonBlocking();
    void waitReadable();

    int socket = -1;
    int tcpPort;
    // The send time-out, which the link keeps itself: the socket is non-blocking.
    int sendTimeOut = 500;
};

} // namespace ovelto
