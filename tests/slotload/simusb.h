#pragma once

// A module reached on its own over USB, as the stand-in VISA library shows it: one simulated unit on
// a loopback endpoint that answers "i:l?" and "i<slot>" itself (a `ModuleChassis` holding just this
// module), with the module's loader (simloader.h), listed in the stand-in's resource file under its
// application name.
//
// On an accepted "z:boot 7316" the module re-enumerates: it drops its link (`Unit::restart`) and is
// listed under its loader name instead (product 0x012C, vendor 0x3C5E or 0x0483 as the test chooses,
// the other fields kept), on the same endpoint, so one state answers under both names; "z:noboot"
// goes back. The endpoint is back after the re-enumeration delay, divided by OVELTO_WAIT_SCALE like
// the programs' waits; without a delay (never) it stays away and no name is listed.
//
//   vexosim::UsbBus bus([&standIn](const vexosim::UsbBus::Listing& names) { ... write them ... });
//   vexosim::UsbModule module(bus, "127.0.13.5", 4281, "USB0::0x3C5E::0x0101::SN5::INSTR");
//   module.setLoaderVendor("0x0483");

#include "simloader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexosim {

class UsbModule;

// The resources listed now: each module's current name with its endpoint, in the order added.
class UsbBus {
public:
    using Listing = std::vector<std::pair<std::string, std::string>>; // name, "host:port"
    explicit UsbBus(std::function<void(const Listing&)> write);
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // A fixed resource beside the modules.
    void addFixed(std::string name, std::string endpoint);
    Listing listing() const;

private:
    friend class UsbModule;
    void attach(UsbModule* module);
    void detach(UsbModule* module);
    void changed();

    std::function<void(const Listing&)> write_;
    mutable std::mutex mutex_;
    Listing fixed_;
    std::vector<UsbModule*> modules_;
};

class UsbModule {
public:
    UsbModule(UsbBus& bus, const std::string& host, int code, std::string applicationName, int slot = 1);
    ~UsbModule();
    UsbModule(const UsbModule&) = delete;
    UsbModule& operator=(const UsbModule&) = delete;

    void setLoaderVendor(std::string vendor);
    // nullopt: the module never shows up again after a change of mode.
    void setReenumerationDelay(std::optional<Ms> delay);

    std::string applicationName() const;
    std::string loaderName() const;
    std::string listedName() const; // empty while nothing is listed
    std::string endpoint() const;

    Unit& unit() { return *unit_; }
    ModuleChassis& chassis() { return chassis_; }
    std::shared_ptr<SimModule> module() { return module_; }
    std::shared_ptr<ModuleLoader> loader() { return loader_; }
    int slot() const { return slot_; }

private:
    void modeChanged(bool inLoader);

    UsbBus& bus_;
    std::shared_ptr<Unit> unit_;
    ModuleChassis chassis_;
    ModuleLoaders loaders_;
    int slot_;
    std::shared_ptr<SimModule> module_;
    std::shared_ptr<ModuleLoader> loader_;
    mutable std::mutex mutex_;
    std::string applicationName_;
    std::string loaderVendor_ = "0x3C5E";
    std::optional<Ms> delay_{Ms(0)};
    std::string listed_;
    std::unique_ptr<TcpServer> server_;
};

} // namespace vexosim
