#pragma once

#include "abstractport.h"
#include "visasession.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace ovelto {

// The process-wide table of the USB link, bound to "agvisa32.dll" before main and kept, whatever it
// lacks, until the process exits and no link uses it any more.
SharedVisaLibrary usbVisaLibrary();

// The text read as a hexadecimal number ("0x" accepted); 0 when it does not start with one.
unsigned hexStringToUInt(const char* text);
// "0x" and exactly four lower-case hexadecimal digits.
std::string toHexString(std::uint16_t value);

// A USB test-and-measurement instrument reached through a VISA library, found by its vendor and
// product identifiers: the address is a model name of the model table or "vendor,product".
class Usb : public AbstractPort {
public:
    Usb();
    ~Usb() override;

    void connect(const char* address) override;
    void disconnect() override;
    void open() override;
    void close() override;
    bool setBaudRate(int) override { return false; }
    bool setPort(int) override { return true; }
    bool setTimeOut(int ms) override;
    int getTimeOut() override { return timeOut; }
    void write(const char* text) override;
    const char* read() override;

    // Vendor id in the low 16 bits, product id in the high 16 bits.
    static std::uint32_t parseDeviceId(const char* text);
    const std::map<std::string, std::pair<std::uint16_t, std::uint16_t>>& getModels() const { return models; }
    std::string statusText(ViStatus status, ViSession session) { return link.statusText(status, session); }

private:
    ViStatus find(const std::string& expression, char* description, ViUInt32& count);

    VisaSession link;
    std::map<std::string, std::pair<std::uint16_t, std::uint16_t>> models;
};

} // namespace ovelto
