#pragma once

// A serial port on a pseudo-terminal line, opened at the console's 50 ms time-out, with the line's
// master side for the unit.

#include <linkpeers.h>
#include <portfactory.h>

#include <string>

struct PtyPort {
    explicit PtyPort(int comNumber)
        : line(comNumber), port(ovelto::getPort(("COM" + std::to_string(comNumber)).c_str()))
    {
        port->setTimeOut(50);
        port->open();
    }
    linkpeers::PtyLine line;
    ovelto::Port_ptr port;
};
