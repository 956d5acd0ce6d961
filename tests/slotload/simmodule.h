#pragma once

// Plug-in modules in the slots of a simulated chassis, with the module command set Slotload uses.
//
// A `ModuleChassis` gives a `Unit` (the chassis CPU card on its link) a set of slots. Each slot may
// hold a `SimModule`, a plain record of the module's state behind a mutex. The chassis answers
//   "i:l?"            the module list: "slot,code" entries joined by ";" in slot order; a module in
//                     its loader lists 300 in place of its code
//   "i<slot>"         selects the module of that slot for the commands below; slot 0, selected at
//                     start and by "i0", is the CPU card's own module (a 719 chassis: `insert(0, 719)`
//                     and the unit's CPU "719"); slot 0 is not listed by "i:l?"
// and hands every module command to the selected module:
//   "z?"              CPU type index                          `SimModule::State::cpuType`
//   "bb 2a,2 ?"       application version, hexadecimal         `appVersion`
//   "z:vl ?"          loader version                           `loaderVersion`
//   "*idn ?"          identity: the application's (holds " VC" when the module has a core) or, in
//                     the loader, the loader's (begins "300", holds "LOADER")
//   "z:vc ?"          FPGA core version                        `coreVersion`
//   "z:bb?"           "application,loader" versions, or "300,loader" in the loader (719 modules)
//   "z:crash ?"       the loader's crash state: the scripted answers of `crashScript` first (one a
//                     poll; an entry without value answers nothing), then `crashState`
// With an empty slot selected, a module command queues
// -241,"Hardware missing" and answers nothing; "*idn ?" then answers the chassis's own identity.
//
// Extending: `ModuleChassis::onModule` adds a module command (a handler gets the selected module);
// `ModuleChassis::setModuleFallback` takes module lines that match no command (program lines).
// `SimModule::fail` makes one command of one module refuse (SCPI error queued, no answer) and
// `SimModule::mute` makes it answer nothing, whatever handler serves it.
//
//   auto unit = std::make_shared<vexosim::Unit>("712", "2.10");
//   vexosim::ModuleChassis chassis(unit);
//   auto module = chassis.insert(5, 832);            // slot 5, model KX832
//   module->update([](SimModule::State& s) { s.coreVersion = "12"; });
//   vexosim::TcpServer server(unit, "127.0.12.1");

#include "simchassis.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexosim {

class SimModule {
public:
    struct State {
        int code = 0;                                       // model code listed by "i:l?"
        bool inLoader = false;                              // runs its boot loader
        std::string cpuType = "2";                          // answer to "z?"
        std::string appVersion = "01F6";                    // answer to "bb 2a,2 ?" (hexadecimal)
        std::string loaderVersion = "3.2";                  // answer to "z:vl ?"
        bool hasCore = false;                               // has an FPGA core: identity holds " VC"
        std::string coreVersion = "12";                     // answer to "z:vc ?"
        std::optional<std::string> idn;                     // answer to "*idn ?" in place of the built one
        std::optional<std::string> bbAnswer;                // answer to "z:bb?" in place of the built one
        std::deque<std::optional<std::string>> crashScript; // next answers to "z:crash ?"
        int crashState = 9;                                 // answer once the script is used up
        int crashPolls = 0;                                 // "z:crash ?" queries so far
    };

    explicit SimModule(int code);
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    State state() const;
    // Changes the state under the module's lock.
    void update(const std::function<void(State&)>& change);

    // The identity "*idn ?" answers now.
    std::string identity() const;
    // The answer to "z:crash ?" (consumes one scripted entry, counts the poll).
    std::optional<std::string> pollCrash();

    // The command of this pattern (as `headerMatches` takes it) refuses: the line is logged, the error
    // is queued and a query gets no answer.
    void fail(const std::string& pattern, int code = -200, const std::string& text = "Execution error");
    // The command of this pattern answers nothing and queues nothing.
    void mute(const std::string& pattern);
    void clearFaults();
    // What a fault set by `fail` or `mute` does to this header: nullopt when none applies.
    struct Refusal {
        bool silent = false;
        int code = 0;
        std::string text;
    };
    std::optional<Refusal> refusalFor(const std::string& header) const;

private:
    mutable std::mutex mutex_;
    State state_;
    std::vector<std::pair<std::string, Refusal>> refusals_;
};

class ModuleChassis {
public:
    using ModuleHandler = std::function<Answer(SimModule&, Unit&, const Request&)>;

    explicit ModuleChassis(std::shared_ptr<Unit> unit);
    ModuleChassis(const ModuleChassis&) = delete;
    ModuleChassis& operator=(const ModuleChassis&) = delete;

    // Puts a new module of this model code into a slot (replacing any) and returns it.
    std::shared_ptr<SimModule> insert(int slot, int code);
    void insert(int slot, std::shared_ptr<SimModule> module);
    void remove(int slot);
    std::shared_ptr<SimModule> module(int slot) const; // null for an empty slot

    // The answer to "i:l?" in place of the built one (nullopt: built from the slots).
    void setModuleList(std::optional<std::string> answer);
    // The chassis's own "*idn ?" answer while an empty slot is selected.
    void setIdentity(std::string identity);

    int selected() const;                // 0 (the CPU card's own module) until the first "i<slot>"
    std::vector<int> selections() const; // every slot selected so far, in order

    // Adds a module command: the handler runs with the selected module; with an empty slot, the command
    // queues -241,"Hardware missing".
    void onModule(const std::string& pattern, ModuleHandler handler);
    // Lines that match no command, given to the selected module (nullopt: they queue -113).
    void setModuleFallback(ModuleHandler handler);

    Unit& unit() { return *unit_; }

private:
    Answer dispatchToModule(const ModuleHandler& handler, Unit& unit, const Request& request);
    std::string builtModuleList() const;

    std::shared_ptr<Unit> unit_;
    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<SimModule>> slots_;
    std::optional<std::string> moduleList_;
    std::string identity_ = "OVELTO,VEXO,0,1.0";
    int selected_ = 0;
    std::vector<int> selections_;
    ModuleHandler fallback_;
};

} // namespace vexosim
