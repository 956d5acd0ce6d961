#pragma once

#include "visalibrary.h"

#include <string>

namespace ovelto {

// What the GPIB-through-VISA and USB links share: their process-wide table, the resource manager,
// the instrument session, the byte counts of the last transfer and the status text area.
class VisaSession {
public:
    static constexpr std::size_t STATUS_TEXT_SIZE = 1024;
    using TraceChannel = void (*)(const std::string&);

    explicit VisaSession(SharedVisaLibrary library) : table(std::move(library)) {}

    const VisaLibrary& library() const { return *table; }

    // The library's text for the status, as it wrote it; when it wrote none, a text naming the status.
    std::string statusText(ViStatus status, ViSession session);
    // viOpenDefaultRM; any status but VI_SUCCESS throws ovCommExcept(status, text).
    void openResourceManager();
    void closeResourceManager();
    // Closes the instrument session when there is one; a failure is only traced (prefix + text).
    void closeInstrument(TraceChannel traceChannel, const std::string& failurePrefix);
    // Applies the time-out to the session; true without a session.
    bool setTimeOut(int ms);
    // viWrite of the whole text; a negative status throws ovCommExcept.
    void write(const char* text);
    // viRead of at most RECEIVE_BUFFER_SIZE bytes into the receive area (which holds one byte more),
    // closed by a zero; VI_ERROR_TMO throws ovTimeOutExcept, another negative status ovCommExcept.
    void read(char* receiveArea);

    ViSession resourceManager = visa::VI_NULL;
    ViSession instrument = visa::VI_NULL;
    ViUInt32 readCount = 0;
    ViUInt32 writeCount = 0;

private:
    SharedVisaLibrary table;
    char statusArea[STATUS_TEXT_SIZE] = {};
};

} // namespace ovelto
