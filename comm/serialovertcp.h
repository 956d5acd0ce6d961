#pragma once

#include "abstractport.h"
#include "tcp.h"

#include <memory>
#include <string>

namespace ovelto {

// A serial instrument line behind a TCP bridge: greets the bridge after connecting and gathers
// answers up to a line end.
class SerialOverTcp : public AbstractPort {
public:
    explicit SerialOverTcp(int tcpPort);
    ~SerialOverTcp() override;

    void connect(const char* address) override;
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
    std::unique_ptr<Tcp> tcp;
    std::string answer;
};

} // namespace ovelto
