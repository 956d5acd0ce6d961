#include "simusb.h"

#include "waits.h"

#include <algorithm>

namespace vexosim {

namespace {

// For example, "USB0::0x3C5E::0x0101::SN5::INSTR" gives five fields, and a name without "::" gives
// one field.
std::vector<std::string> fields(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = name.find("::", start);
        parts.push_back(name.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 2;
    }
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string name;
    for (std::size_t i = 0; i < parts.size(); ++i)
        name += (i ? "::" : "") + parts[i];
    return name;
}

} // namespace

// ---- UsbBus ----

UsbBus::UsbBus(std::function<void(const Listing&)> write) : write_(std::move(write)) {}

void UsbBus::addFixed(std::string name, std::string endpoint)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fixed_.emplace_back(std::move(name), std::move(endpoint));
    }
    changed();
}

UsbBus::Listing UsbBus::listing() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Listing names = fixed_;
    for (const UsbModule* module : modules_) {
        const std::string name = module->listedName();
        // Modules with an empty listed name are left out.
        if (!name.empty()) names.emplace_back(name, module->endpoint());
    }
    return names;
}

void UsbBus::attach(UsbModule* module)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        modules_.push_back(module);
    }
    changed();
}

void UsbBus::detach(UsbModule* module)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Detaching does not call changed, so the last listing written still names the module.
    modules_.erase(std::remove(modules_.begin(), modules_.end(), module), modules_.end());
}

void UsbBus::changed()
{
    // Called with no bus lock held, because listing() takes that lock.
    if (write_) write_(listing());
}

// ---- UsbModule ----

UsbModule::UsbModule(UsbBus& bus, const std::string& host, int code, std::string applicationName, int slot)
    : bus_(bus), unit_(std::make_shared<Unit>("712", "2.10")), chassis_(unit_), loaders_(chassis_),
      slot_(slot), applicationName_(std::move(applicationName))
{
    module_ = chassis_.insert(slot_, code);
    loader_ = loaders_.loader(slot_);
    loader_->setModeListener([this](bool inLoader) { modeChanged(inLoader); });
    listed_ = applicationName_;
    // The server exists before attach, since listing() calls endpoint(), which dereferences
    // server_.
    server_ = std::make_unique<TcpServer>(unit_, host);
    bus_.attach(this);
}

UsbModule::~UsbModule()
{
    // Detaches first, so no listing dereferences server_ after the reset.
    bus_.detach(this);
    server_.reset();
    // Clears the listener so that a later mode change no longer calls modeChanged on this object.
    loader_->setModeListener(nullptr);
}

void UsbModule::setLoaderVendor(std::string vendor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loaderVendor_ = std::move(vendor);
}

void UsbModule::setReenumerationDelay(std::optional<Ms> delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

std::string UsbModule::applicationName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return applicationName_;
}

std::string UsbModule::loaderName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> parts = fields(applicationName_);
    // With vendor "0x0483", "USB0::0x3C5E::0x0101::SN5::INSTR" becomes
    // "USB0::0x0483::0x012C::SN5::INSTR"; names with fewer than three fields are left unchanged.
    if (parts.size() > 2) {
        parts[1] = loaderVendor_;
        parts[2] = "0x012C";
    }
    return joined(parts);
}

std::string UsbModule::listedName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listed_;
}

std::string UsbModule::endpoint() const
{
    return server_->address() + ":" + std::to_string(server_->port());
}

void UsbModule::modeChanged(bool inLoader)
{
    // Both getters take mutex_, so the name is built before the lock below.
    const std::string name = inLoader ? loaderName() : applicationName();
    std::optional<Ms> delay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = delay_;
        // Without a delay, nothing is listed.
        listed_ = delay ? name : std::string();
    }
    bus_.changed();
    // Away for the re-enumeration; for ever (a day) when the module never shows up again.
    const Ms away = delay ? Ms(ovelto::scaledWait(int(delay->count()))) : Ms(24 * 3600 * 1000);
    unit_->restart(away);
}

} // namespace vexosim
