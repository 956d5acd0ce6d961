/*
 * Picks a port's link from its name and hands out Port objects through one process-wide factory.
 * createCommunication tests the name kinds in a fixed order, so a name that matches several kinds
 * gets the first. Each link starts with a 2500 ms time-out, which getPort then replaces with the
 * factory's current value. Serial names are shared through weak references, so each COM name has
 * at most one live Port; every other name gets a new Port on each call.
 */
#include "portfactory.h"

#include "gpib_ag.h"
#include "gpib_ni.h"
#include "portnames.h"
#include "serial.h"
#include "serialovertcp.h"
#include "tcp.h"
#include "trace.h"
#include "usb.h"
#include "visa.h"

#include <cstdlib>
#include <vector>

namespace ovelto {

namespace {

int numberAfter(const std::string& name, std::size_t skip)
{
    // atoi stops at the first non-digit: numberAfter("COM12", 3) gives 12, and a bare "COM" gives
    // 0.
    return name.size() > skip ? std::atoi(name.c_str() + skip) : 0;
}

// The name cut at the first ":AG", or where there is none at the first ":ag".
std::string withoutAgilentMarker(const std::string& name)
{
    // Example: "GPIB0:AG" gives "GPIB0"; a name with neither marker comes back unchanged.
    std::size_t at = name.find(":AG");
    if (at == std::string::npos) at = name.find(":ag");
    return at == std::string::npos ? name : name.substr(0, at);
}

// The one factory is built during static initialisation, before main.
const bool factoryBuilt = (PortFactory::instance(), true);

} // namespace

void Port::createCommunication()
{
    if (isSerialOverTcpName(name)) {
        link = std::make_unique<SerialOverTcp>(5025);
        serialOverTcpFlag = true;
    } else if (isTcpName(name)) {
        link = std::make_unique<Tcp>(5025);
        tcpFlag = true;
    } else if (isSerialName(name)) {
        link = std::make_unique<Serial>(numberAfter(name, 3));
        serialFlag = true;
    } else if (isAgilentName(name)) {
        link = std::make_unique<Gpib_ag>(withoutAgilentMarker(name));
        gpibFlag = true;
    } else if (isVisaName(name) || isUsbtmcName(name)) {
        link = std::make_unique<Visa>();
        visaFlag = true;
    } else if (isGpibName(name)) {
        link = std::make_unique<Gpib_ni>(numberAfter(name, 4));
        gpibFlag = true;
    } else if (isUsbName(name)) {
        link = std::make_unique<Usb>();
        usbFlag = true;
    }

    if (link)
        link->setTimeOut(2500);
    else
        tracePort("Port::createCommunication : invalid port name : " + name);
}

PortFactory::PortFactory()
{
    trace("constructs PortFactory");
}

PortFactory::~PortFactory()
{
    trace("destructs PortFactory");
}

PortFactory& PortFactory::instance()
{
    // A function-local static, built once even when first reached from several threads.
    static PortFactory factory;
    return factory;
}

Port_ptr PortFactory::getPort(const char* portName)
{
    std::string name = portName ? portName : "";
    trace("PortFactory::getPort " + name);
    std::lock_guard<std::mutex> guard(mutex);

    Port_ptr port;
    // Non-serial names are never stored, so each call builds a separate Port and link.
    if (!isSerialName(name)) {
        port = std::make_shared<Port>(name.c_str());
    } else {
        auto entry = ports.find(name);
        if (entry != ports.end()) {
            // lock returns null once every holder has let the Port go; the stale entry is then
            // erased and a new Port is registered.
            port = entry->second.lock();
            if (!port) ports.erase(entry);
        }
        if (!port) {
            port = std::make_shared<Port>(name.c_str());
            ports[name] = port;
        }
    }
    // This applies to shared serial ports too, so handing one out resets the time-out for its
    // other holders.
    port->setTimeOut(timeOut);
    return port;
}

void PortFactory::setTimeOut(int ms)
{
    // A Port's mutex is taken with the factory mutex released: the SCPI layer holds a Port mutex
    // while it asks for a port, so the two are never taken in this order.
    std::vector<Port_ptr> live;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Stored under the lock so ports created later get it; the loop below reaches only serial
        // ports, since only those are kept in ports.
        timeOut = ms;
        for (auto& entry : ports)
            if (Port_ptr port = entry.second.lock()) live.push_back(std::move(port));
    }
    for (Port_ptr& port : live) {
        std::lock_guard<std::recursive_mutex> portGuard(port->getMutex());
        port->setTimeOut(ms);
    }
}

int PortFactory::getTimeOut()
{
    std::lock_guard<std::mutex> guard(mutex);
    return timeOut;
}

Port_ptr getPort(const char* name)
{
    return PortFactory::instance().getPort(name);
}
void setTimeOutAll(int ms)
{
    PortFactory::instance().setTimeOut(ms);
}
int getTimeOutAll()
{
    return PortFactory::instance().getTimeOut();
}

} // namespace ovelto
