#pragma once

#include "port.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ovelto {

// The process-wide registry of ports: a serial port name yields the same shared Port while anyone
// holds it; every other name yields a new Port on each request. Every Port it hands out runs at the
// common time-out.
class PortFactory {
public:
    PortFactory();
    virtual ~PortFactory();

    PortFactory(const PortFactory&) = delete;
    PortFactory& operator=(const PortFactory&) = delete;

    Port_ptr getPort(const char* name);
    void setTimeOut(int ms);
    int getTimeOut();

    static PortFactory& instance();

private:
    std::map<std::string, std::weak_ptr<Port>> ports;
    std::mutex mutex;
    int timeOut = 1000;
};

Port_ptr getPort(const char* name);
void setTimeOutAll(int ms);
int getTimeOutAll();

} // namespace ovelto
