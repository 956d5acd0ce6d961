#pragma once

#include "abstractport.h"

namespace ovelto {

// A GPIB instrument reached through the NI-488.2 interface (gpib32.h) on one interface board.
// The address of connect is the instrument's primary address in decimal.
class Gpib_ni : public AbstractPort {
public:
    explicit Gpib_ni(int boardIndex);
    ~Gpib_ni() override;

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

    int getBoardIndex() const { return boardIndex; }
    int getPrimaryAddress() const { return primaryAddress; }
    int getDescriptor() const { return descriptor; }

private:
    int boardIndex;
    int primaryAddress = -1;
    int descriptor = -1;
};

// The NI-488.2 time-out code for a time-out in ms: the first code, from T1ms up, whose limit is
// not below it (0 ms gives T1ms, 1001 ms T3s). Beyond 30 s the interface's longer codes follow
// (T100s, T300s, T1000s); T1000s also takes anything longer.
int niTimeOutCode(int ms);

// The text of an NI-488.2 error number (iberr).
const char* nierrorText(int iberr);

} // namespace ovelto
