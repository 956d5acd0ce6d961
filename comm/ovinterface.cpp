/*
 * Traces each unit's creation and destruction with its port and address, and after the base
 * connect writes syst:verb 0 to the port unless setVerboseOff(false) was called.
 */
#include "ovinterface.h"

#include "trace.h"

namespace ovelto {

OvInterface::OvInterface(const char* portDesc, const char* address) : ScpiPeriph(portDesc, address)
{
    // this-> reaches the member function, which the constructor's parameter named address hides.
    trace(std::string("OvInterface ") + portName() + ", " + this->address() + " created");
}

OvInterface::~OvInterface()
{
    trace(std::string("OvInterface ") + portName() + ", " + address() + " destructed");
}

std::vector<std::string> OvInterface::connect()
{
    std::vector<std::string> pending = ScpiPeriph::connect();
    if (verboseOff) port->write("syst:verb 0\n");
    return pending;
}

} // namespace ovelto
