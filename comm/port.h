#pragma once

#include "abstractport.h"

#include <memory>
#include <mutex>
#include <string>

namespace ovelto {

// One link instance named by a port name ("TCP", "COM3", "GPIB0:AG", ...). Owns the link the name
// selects, remembers the unit address of its last successful connect and carries the mutex with
// which callers keep an exchange together. Obtained through the port factory.
class Port {
public:
    explicit Port(const char* name);
    ~Port();

    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    const char* getName() const { return name.c_str(); }
    const char* getAddress() const { return address.c_str(); }
    bool isSerial() const { return serialFlag; }
    bool isGpib() const { return gpibFlag; }
    bool isTcp() const { return tcpFlag; }
    bool isUsb() const { return usbFlag; }
    bool isSerialOverTcp() const { return serialOverTcpFlag; }
    bool isVisa() const { return visaFlag; }
    std::recursive_mutex& getMutex() { return mutex; }

    bool setBaudRate(int rate);
    bool setPort(int port);
    bool setTimeOut(int ms);
    int getTimeOut();
    void write(const char* text);
    const char* read();
    void connect(const char* address);
    void disconnect();
    void open();
    void close();
    void reconnect();

    // The link, for code that needs the concrete kind (explorers, tests); null without one.
    AbstractPort* getLink() const { return link.get(); }

private:
    void createCommunication();
    AbstractPort& requireLink();

    std::string name;
    std::string address;
    bool serialFlag = false;
    bool gpibFlag = false;
    bool tcpFlag = false;
    bool usbFlag = false;
    bool serialOverTcpFlag = false;
    bool visaFlag = false;
    std::unique_ptr<AbstractPort> link;
    std::recursive_mutex mutex;
};

using Port_ptr = std::shared_ptr<Port>;

} // namespace ovelto
