#pragma once

#include "scpiperiph.h"

namespace ovelto {

// The SCPI unit as the chassis programs use it: connect also turns the unit's verbose mode off.
class OvInterface : public ScpiPeriph {
public:
    OvInterface(const char* portDesc, const char* address);
    ~OvInterface() override;

    void setVerboseOff(bool on) { verboseOff = on; }

    std::vector<std::string> connect() override;

private:
    bool verboseOff = true;
};

} // namespace ovelto
