/*
 * Simulates plug-in modules for a chassis unit. Each SimModule is one module's state record plus
 * its fault list, guarded by its own mutex. ModuleChassis registers handlers on the Unit for the
 * module list, the identity and the module queries, plus a fallback that either records an "i<n>"
 * slot selection or hands the line to a module fallback. Every module command goes through
 * dispatchToModule: it looks up the selected slot under the chassis lock, checks that module's
 * refusals and then runs the handler with no chassis lock held. The chassis mutex guards the
 * slots, the selection, the overrides and the fallback.
 */
#include "simmodule.h"

#include <cctype>

namespace vexosim {

namespace {

// "i5" -> 5; -1 for anything that is not "i" followed by decimal digits.
int slotSelection(const std::string& header)
{
    // A bare "i" or a header starting with any other letter gives -1; upper- and lower-case 'i'
    // are both accepted.
    if (header.size() < 2 || (header[0] != 'i' && header[0] != 'I')) return -1;
    int slot = 0;
    for (std::size_t i = 1; i < header.size(); ++i) {
        // Once slot passes 10000, any further digit rejects the header, so the multiplication
        // below cannot overflow an int.
        if (!std::isdigit(static_cast<unsigned char>(header[i])) || slot > 10000) return -1;
        // Leading zeros are accepted, so "i05" gives 5 and "i0" selects slot 0.
        slot = slot * 10 + (header[i] - '0');
    }
    return slot;
}

} // namespace

// ---- SimModule ----

SimModule::SimModule(int code)
{
    state_.code = code;
}

SimModule::State SimModule::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers read a consistent snapshot after the lock is released.
    return state_;
}

void SimModule::update(const std::function<void(State&)>& change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The change runs under the module's non-recursive mutex, so it must not call state(),
    // identity() or any other locking member of the same module.
    change(state_);
}

std::string SimModule::identity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A set idn override wins over both built forms.
    if (state_.idn) return *state_.idn;
    // For example, code 832 with loader version "3.2" gives "300 LOADER,OVELTO,KX832,3.2".
    if (state_.inLoader)
        return "300 LOADER,OVELTO,KX" + std::to_string(state_.code) + "," + state_.loaderVersion;
    // For example, code 832 with a core and application "01F6" gives "OVELTO,KX832
    // VC,SN0001,01F6".
    return "OVELTO,KX" + std::to_string(state_.code) + (state_.hasCore ? " VC" : "") + ",SN0001," +
           state_.appVersion;
}

std::optional<std::string> SimModule::pollCrash()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Every poll is counted, scripted or not.
    ++state_.crashPolls;
    if (!state_.crashScript.empty()) {
        // An entry may be nullopt, and that poll answers nothing while still using up the entry.
        std::optional<std::string> answer = state_.crashScript.front();
        state_.crashScript.pop_front();
        return answer;
    }
    // Once the script is empty, every poll answers crashState in decimal.
    return std::to_string(state_.crashState);
}

void SimModule::fail(const std::string& pattern, int code, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries are only appended; refusalFor searches newest first, so a later fail or mute on the
    // same pattern overrides an earlier one.
    refusals_.push_back({pattern, Refusal{false, code, text}});
}

void SimModule::mute(const std::string& pattern)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_.push_back({pattern, Refusal{true, 0, {}}});
}

void SimModule::clearFaults()
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_.clear();
}

std::optional<SimModule::Refusal> SimModule::refusalFor(const std::string& header) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Newest first: after fail("z") and then mute("z"), a matching header gets the silent refusal.
    for (auto entry = refusals_.rbegin(); entry != refusals_.rend(); ++entry)
        if (headerMatches(entry->first, header)) return entry->second;
    return std::nullopt;
}

// ---- ModuleChassis ----

ModuleChassis::ModuleChassis(std::shared_ptr<Unit> unit) : unit_(std::move(unit))
{
    // The override list wins when it is set. builtModuleList does not lock, so it is only called
    // here with the chassis lock held.
    unit_->onQuery("i:l", [this](Unit&, const Request&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return moduleList_ ? *moduleList_ : builtModuleList();
    });
    unit_->on("*IDN", [this](Unit& unit, const Request& request) -> Answer {
        // "*IDN" sent as a command rather than a query is refused with -113.
        if (!request.query) {
            unit.pushError(-113, "Undefined header");
            return std::nullopt;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = slots_.find(selected_);
            // An empty selected slot answers the chassis identity rather than -241. The lock is
            // dropped before dispatch because dispatchToModule takes it again; if the slot empties
            // in between, dispatch queues -241.
            if (found == slots_.end()) return identity_;
        }
        return dispatchToModule(
            [](SimModule& module, Unit&, const Request&) -> Answer { return module.identity(); }, unit,
            request);
    });
    // Wraps an answer function into a ModuleHandler that refuses the command form with -113 and
    // answers the query form.
    auto query = [](std::function<std::string(SimModule&)> answer) {
        return [answer = std::move(answer)](SimModule& module, Unit& unit, const Request& request) -> Answer {
            if (!request.query) {
                unit.pushError(-113, "Undefined header");
                return std::nullopt;
            }
            return answer(module);
        };
    };
    onModule("z", query([](SimModule& m) { return m.state().cpuType; }));
    onModule("bb", query([](SimModule& m) { return m.state().appVersion; }));
    onModule("z:vl", query([](SimModule& m) { return m.state().loaderVersion; }));
    onModule("z:vc", query([](SimModule& m) { return m.state().coreVersion; }));
    onModule("z:bb", query([](SimModule& m) {
                 SimModule::State s = m.state();
                 if (s.bbAnswer) return *s.bbAnswer;
                 // With loader "3.2", this gives "300,3.2" in the loader and "01F6,3.2" otherwise.
                 return (s.inLoader ? std::string("300") : s.appVersion) + "," + s.loaderVersion;
             }));
    onModule("z:crash", [](SimModule& module, Unit&, const Request& request) -> Answer {
        // The command form answers nothing and queues no error.
        if (!request.query) return std::nullopt; // the loader commands come with the programming flows
        return module.pollCrash();
    });

    unit_->setFallback([this](Unit& unit, const Request& request) -> Answer {
        // A query such as "i5?" never counts as a selection and falls through to the module
        // fallback. Any slot number is accepted, including an empty slot.
        const int slot = request.query ? -1 : slotSelection(request.header);
        if (slot >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            selected_ = slot;
            // Every selection is recorded, repeats included.
            selections_.push_back(slot);
            return std::nullopt;
        }
        ModuleHandler fallback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The handler is copied under the lock and run outside it, because dispatchToModule
            // locks the same mutex.
            fallback = fallback_;
        }
        // Without a fallback, or for an empty header, the line is refused with -113.
        if (!fallback || request.header.empty()) {
            unit.pushError(-113, "Undefined header");
            return std::nullopt;
        }
        return dispatchToModule(fallback, unit, request);
    });
}

std::string ModuleChassis::builtModuleList() const
{
    std::string list;
    // std::map iterates in ascending slot order. For example, 832 in slot 2 and a module in its
    // loader in slot 5 give "2,832;5,300".
    for (const auto& [slot, module] : slots_) {
        if (slot == 0) continue; // the CPU card's own module is not a slot of the list
        SimModule::State s = module->state();
        if (!list.empty()) list += ";";
        list += std::to_string(slot) + "," + std::to_string(s.inLoader ? 300 : s.code);
    }
    return list;
}

std::shared_ptr<SimModule> ModuleChassis::insert(int slot, int code)
{
    auto module = std::make_shared<SimModule>(code);
    insert(slot, module);
    return module;
}

void ModuleChassis::insert(int slot, std::shared_ptr<SimModule> module)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any module already in the slot; existing holders of the old shared_ptr keep it
    // alive.
    slots_[slot] = std::move(module);
}

void ModuleChassis::remove(int slot)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing an empty slot does nothing, and the selection is left as it is.
    slots_.erase(slot);
}

std::shared_ptr<SimModule> ModuleChassis::module(int slot) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = slots_.find(slot);
    return found == slots_.end() ? nullptr : found->second;
}

void ModuleChassis::setModuleList(std::optional<std::string> answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    moduleList_ = std::move(answer);
}

void ModuleChassis::setIdentity(std::string identity)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = std::move(identity);
}

int ModuleChassis::selected() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return selected_;
}

std::vector<int> ModuleChassis::selections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return selections_;
}

void ModuleChassis::onModule(const std::string& pattern, ModuleHandler handler)
{
    // The handler is captured by value along with this, so the chassis must outlive every request
    // the unit serves.
    unit_->on(pattern, [this, handler = std::move(handler)](Unit& unit, const Request& request) {
        return dispatchToModule(handler, unit, request);
    });
}

void ModuleChassis::setModuleFallback(ModuleHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(handler);
}

Answer ModuleChassis::dispatchToModule(const ModuleHandler& handler, Unit& unit, const Request& request)
{
    std::shared_ptr<SimModule> module;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = slots_.find(selected_);
        // The shared_ptr is held past the lock, so a concurrent remove cannot destroy the module
        // while its handler runs.
        if (found != slots_.end()) module = found->second;
    }
    if (!module) {
        unit.pushError(-241, "Hardware missing");
        return std::nullopt;
    }
    // Refusals are checked before any handler, the fallback included, so fail and mute apply
    // whatever serves the header.
    if (std::optional<SimModule::Refusal> refusal = module->refusalFor(request.header)) {
        if (!refusal->silent) unit.pushError(refusal->code, refusal->text);
        return std::nullopt;
    }
    return handler(*module, unit, request);
}

} // namespace vexosim
