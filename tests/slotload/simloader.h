#pragma once

// The boot loader of the simulated modules: the commands with which a module takes a new CPU program
// or FPGA core, on top of a `ModuleChassis` (simmodule.h).
//
// `ModuleLoaders` attaches to a chassis and serves, for the selected module:
//   "z:unlock 7316"            allows the boot (and the float writes) on loaders above version 300
//   "z:boot 7316"              enters the boot loader (locked: crash state 9); refused (-221) on a
//                              module's loader above 300 without the unlock (the CPU card at "i0"
//                              needs none)
//   "z:noboot"                 leaves the loader for the application (crash state 9 afterwards)
//   "z:lock"                   locks again: the next boot needs the unlock
//   "z:crash 0"                drops any programming under way; locked (9)
//   "z:crash <key>"            from the locked state (9), unlocks the flash for programming (0): in the
//                              loader the CPU flash (key 0x6927 for CPU types 0 and 1 in a slot,
//                              0x5831 for the others and for the CPU card at "i0"), in the application
//                              the FPGA core of a module with one (0x6927 for an 832, 0x3164 others)
//   "z:crash:fetch <address>"  the flash sector the next erase works on (0x10000 must come before the
//                              CPU erase under the key 0x6927; an 832 core erases 0x20000 and 0x30000
//                              and is written from 0x20000)
//   "z:crash:erase <key>"      erases (0x5831, the 0x3164 path: 0x3164) once unlocked, also after a
//                              failed step: ready (0), or 1 when refused
//   "z:crash:prg \"<record>\"" one Intel-HEX record with its checksum (an empty one is skipped):
//                              ready (0), or 2 when refused
//   "z:crash:valid <key>"      checks the records up to the end record (same key as the erase):
//                              locked (9) with the image kept, or 3
//   "z:crash ?"                the crash state; while a command is under way the busy state (5)
//   "outp ?", "power ?"        the outputs and the power ("0" off)
//   "z:vc 0", "z:vc <text>"    clears and sets the core version
//   "rst"                      resets the module: locked (9)
//   "bb 2", "bb2"              restarts the FPGA from its core: locked (9)
//   "z:float <reg>?"           a loader parameter ("5a", "5e", "64", "68")
//   "z:float <reg>,<value>"    writes one, after "z:unlock 7316"
//   "bb11"                     stores the written parameters
// Each command has a busy time (the crash state reads 5 until it has passed), and a fault knob: the
// crash state it ends in, or none (busy for ever). Refused records, keys and sequences end in the
// loader's error states as above; SCPI errors (-221) only for the refused unlock and boot and float
// writes. `SimModule::fail` and `mute` still apply to every command.
//
//   vexosim::ModuleChassis chassis(unit);
//   vexosim::ModuleLoaders loaders(chassis);
//   chassis.insert(3, 512);
//   loaders.loader(3)->setBusyTime(vexosim::ModuleLoader::Step::Erase, vexosim::Ms(200));
//   ... program ...
//   EXPECT_EQ(loaders.loader(3)->flashed(), imageOfTheFile);

#include "heximage.h"
#include "simmodule.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexosim {

class ModuleLoader {
public:
    enum class Step { Boot, Noboot, Lock, Unlock, Erase, Line, Validate, Reset, Reload };
    static constexpr int Busy = 5;

    explicit ModuleLoader(std::shared_ptr<SimModule> module);
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Knobs.
    void setBusyTime(Step step, Ms time);
    // The crash state the step ends in, in place of its own (an error state, say); nullopt: the
    // module stays busy after that step.
    void setOutcome(Step step, std::optional<int> crashState);
    // The record at this index (from 0, empty records included) is refused: write error (2).
    void refuseLine(int index);
    void setOutputsAnswer(std::string answer);
    void setPowerAnswer(std::string answer);
    void setFloat(const std::string& reg, std::string value);
    // The application version ("bb 2a,2 ?") after the next "z:noboot" that follows a validation.
    void setNewAppVersion(std::string version);
    // Runs (on a transport's thread, no lock held) when the module enters (true) or leaves (false)
    // its loader: the USB module re-enumerates there.
    void setModeListener(std::function<void(bool inLoader)> listener);

    // What the loader did.
    std::vector<std::string> records() const; // every "z:crash:prg" record since the last erase
    std::string image() const;                // assembled from those records
    std::string flashed() const;              // the CPU image of the last validation
    std::string core() const;                 // the FPGA core of the last validation
    int validations() const;
    std::vector<std::string> fetches() const; // every fetch address, in order
    int erases() const;
    int reloads() const; // "bb 2" and "bb2"
    std::map<std::string, std::string> floats() const;
    std::map<std::string, std::string> storedFloats() const; // as of the last "bb11"
    int boots() const;                                       // accepted "z:boot"
    bool unlockedForBoot() const;

    // The command handlers, for `ModuleLoaders`.
    Answer handle(Unit& unit, const Request& request, int slot);
    // Brings the crash state up to date (a busy step that has ended).
    void settle();

private:
    enum class Target { None, Cpu, Core };
    struct Pending {
        int state = 0;
        Clock::time_point due;
        bool never = false;
    };

    void begin(Step step, int endState);
    void setCrash(int state);
    int crashNow();
    std::string cpuKey(int slot) const;
    std::string coreKey() const;
    std::string eraseKey() const;

    std::shared_ptr<SimModule> module_;
    mutable std::mutex mutex_;
    std::map<Step, Ms> busyTimes_;
    std::map<Step, std::optional<int>> outcomes_;
    std::vector<int> refusedLines_;
    std::string outputsAnswer_ = "0";
    std::string powerAnswer_ = "0";
    std::map<std::string, std::string> floats_{{"5a", "1.25"}, {"5e", "-3.5e-2"}, {"64", "0"}, {"68", "0"}};
    std::map<std::string, std::string> storedFloats_;
    std::string newAppVersion_;
    std::function<void(bool)> modeListener_;
    std::optional<Pending> pending_;
    bool bootUnlocked_ = false;
    Target target_ = Target::None;
    std::string unlockKey_;
    std::string fetch_;
    std::vector<std::string> fetches_;
    std::vector<std::string> erasedSectors_;
    bool erased_ = false;
    bool endReceived_ = false;
    int lineIndex_ = 0;
    std::vector<std::string> records_;
    HexImage image_;
    std::string flashed_;
    std::string core_;
    bool programValidated_ = false;
    int validations_ = 0;
    int erases_ = 0;
    int reloads_ = 0;
    int boots_ = 0;
};

// Gives every module of a chassis its loader (created on first use).
class ModuleLoaders {
public:
    explicit ModuleLoaders(ModuleChassis& chassis);
    ModuleLoaders(const ModuleLoaders&) = delete;
    ModuleLoaders& operator=(const ModuleLoaders&) = delete;

    // The loader of the module in this slot; null for an empty slot.
    std::shared_ptr<ModuleLoader> loader(int slot);

private:
    std::shared_ptr<ModuleLoader> loaderOf(const std::shared_ptr<SimModule>& module);

    ModuleChassis& chassis_;
    std::mutex mutex_;
    std::map<const SimModule*, std::shared_ptr<ModuleLoader>> loaders_;
};

} // namespace vexosim
