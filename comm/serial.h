#pragma once

#include "abstractport.h"

#include <string>

namespace ovelto {

// A COM port shared by several units; a unit is selected by the address handshake of connect.
class Serial : public AbstractPort {
public:
    explicit Serial(int comNumber);
    ~Serial() override;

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

    static int mapBaudRate(int requested);

private:
    void closeDevice();

    int comNumber;
    std::string device;
    int handle = -1;
    int baudRate = 56000;
};

} // namespace ovelto
