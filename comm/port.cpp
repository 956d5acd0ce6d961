/*
 * Port passes each operation to the link that createCommunication chose. When there is no link,
 * setters return false, disconnect and close do nothing, and the other calls throw ovCommExcept.
 * The unit address is stored only after a connect returns, and it is cleared by disconnect and
 * close; reconnect replays a connect with that address, or an open when there was none.
 */
#include "port.h"

#include "exceptions.h"
#include "program.h"
#include "trace.h"

namespace ovelto {

Port::Port(const char* portName) : name(portName ? portName : "")
{
    createCommunication();
    trace("port " + name + " constructed");
}

Port::~Port()
{
    // Except in Vexoload, the link is released under the port mutex, so destruction waits for any
    // thread still holding it for an exchange.
    if (program() == Program::Vexoload) {
        link.reset();
    } else {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        link.reset();
    }
    trace("port " + name + " destructed");
}

AbstractPort& Port::requireLink()
{
    if (!link) throw ovCommExcept(0, "Invalid Port");
    return *link;
}

bool Port::setBaudRate(int rate)
{
    return link ? link->setBaudRate(rate) : false;
}
bool Port::setPort(int port)
{
    return link ? link->setPort(port) : false;
}
bool Port::setTimeOut(int ms)
{
    return link ? link->setTimeOut(ms) : false;
}
int Port::getTimeOut()
{
    return requireLink().getTimeOut();
}
void Port::write(const char* text)
{
    requireLink().write(text);
}
const char* Port::read()
{
    return requireLink().read();
}

void Port::connect(const char* unitAddress)
{
    // Cleared first, so a connect that throws leaves no stale address behind.
    address.clear();
    AbstractPort& target = requireLink();
    std::string wanted = unitAddress ? unitAddress : "";
    tracePort("port " + name + " connect on " + wanted);
    target.connect(wanted.c_str());
    address = wanted;
}

void Port::disconnect()
{
    address.clear();
    if (!link) return;
    tracePort("port " + name + " disconnect");
    link->disconnect();
}

void Port::open()
{
    AbstractPort& target = requireLink();
    tracePort("port " + name + " open");
    target.open();
}

void Port::close()
{
    address.clear();
    if (!link) return;
    tracePort("port " + name + " close");
    link->close();
}

void Port::reconnect()
{
    // Copied because disconnect clears address.
    std::string previous = address;
    disconnect();
    if (previous.empty())
        open();
    else
        connect(previous.c_str());
}

} // namespace ovelto
