#pragma once

#include "abstractport.h"
#include "visasession.h"

#include <string>

namespace ovelto {

// The process-wide table of the GPIB-through-VISA link, bound to "agvisa32.dll" before main and
// kept, whatever it lacks, until the process exits and no link uses it any more.
SharedVisaLibrary gpibAgVisaLibrary();

// A GPIB instrument reached through a VISA library: board name ("GPIB0") and unit address make the
// resource GPIB0::<address>::INSTR; a board name that holds "::" is a whole resource name.
class Gpib_ag : public AbstractPort {
public:
    explicit Gpib_ag(const std::string& boardName);
    ~Gpib_ag() override;

    void connect(const char* address) override;
    void disconnect() override;
    void open() override;
    void close() override;
    bool setBaudRate(int) override { return true; }
    bool setPort(int) override { return true; }
    bool setTimeOut(int ms) override;
    int getTimeOut() override { return timeOut; }
    void write(const char* text) override;
    const char* read() override;

    const std::string& getBoardName() const { return boardName; }
    const std::string& getResourceName() const { return resourceName; }
    std::string statusText(ViStatus status, ViSession session) { return link.statusText(status, session); }

private:
    VisaSession link;
    std::string boardName;
    std::string resourceName;
};

} // namespace ovelto
