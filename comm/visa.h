#pragma once

#include "abstractport.h"
#include "visalibrary.h"

#include <memory>
#include <string>
#include <vector>

namespace ovelto {

// A unit reached through a VISA resource named by the user (the address given to connect). Each
// object binds its own VISA library, "visa32.dll" or else "agvisa32.dll", and only a complete one.
class Visa : public AbstractPort {
public:
    static constexpr ViUInt32 MAX_TRANSFER_SIZE = 0x100000;

    Visa();
    ~Visa() override;

    void connect(const char* resource) override { do_connect(resource); }
    void disconnect() override { do_disconnect(); }
    void open() override {}
    void close() override {}
    bool setBaudRate(int rate) override;
    bool setPort(int) override { return true; }
    bool setTimeOut(int ms) override;
    int getTimeOut() override { return timeOut; }
    void write(const char* text) override;
    const char* read() override { return do_read(nullptr); }

    // "NI VISA", "Agilent VISA" or "VISA library not found".
    std::string libraryKind() const;
    std::string statusText(ViStatus status);
    static std::string utf8FromLocale(const char* text);
    // The byte count of each read, and of each write once changed; at most MAX_TRANSFER_SIZE.
    void setBufferSize(unsigned size);
    void setAttribute(ViAttr attribute, ViAttrState value);
    const char* do_read(unsigned* count);
    std::vector<std::string> findResourcesAs(const std::string& expression);
    // Searches with a temporary Visa of its own ("?*INSTR" lists every instrument).
    static std::vector<std::string> findResources(const std::string& expression);

private:
    void do_connect(const char* resource);
    void do_disconnect();
    bool hasSession() const { return library && instrument != visa::VI_NULL; }

    int kind = 2;
    std::unique_ptr<VisaLibrary> library;
    ViSession resourceManager = visa::VI_NULL;
    ViSession instrument = visa::VI_NULL;
    ViUInt32 transferSize = MAX_TRANSFER_SIZE;
    std::unique_ptr<char[]> statusArea;
};

} // namespace ovelto
