// slotload-sim: simulated chassis with plug-in modules on loopback TCP, for trying Slotload without
// an instrument (scripts/run slotload --sim starts it).

#include "simchassis.h"
#include "simloader.h"
#include "simmodule.h"
#include "stopsignals.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vexosim;

namespace {

const char* const usage =
    "usage: slotload-sim [--unit ADDRESS[,CPU] [--module SLOT,CODE[,core][,loader][,type=N]]...]...\n"
    "Starts simulated Vexo chassis on loopback TCP (port 5025) whose slots hold modules answering the\n"
    "commands of Slotload's search (module list, slot selection, CPU type, versions, identity, FPGA\n"
    "core version, crash state) and taking programs and cores from their boot loader (unlock, boot,\n"
    "erase, Intel-HEX records, validation, restart, lock), as START sends them. --module puts a module into "
    "the slots of the --unit before it; slot\n"
    "0 is the CPU card's own module (a 719). Prints \"ready\" once every unit listens; SIGINT or\n"
    "SIGTERM stops.\n"
    "Without --unit: 127.0.101.1 (KX832 in slots 2 and 5, KX512 in slot 7), 127.0.101.2 (KX832 in\n"
    "slot 4, a KX832 held in its loader in slot 3), 127.0.101.3 (a 719 card, KX832 in slot 6).\n";

// One --module value; unset flags stay false, and the type stays "2".
struct ModuleSetup {
    int slot = 0;
    int code = 0;
    bool core = false;
    bool loader = false;
    std::string type = "2";
};

struct UnitSetup {
    std::string address;
    std::string cpu = "712";
    std::vector<ModuleSetup> modules;
};

// Splits on commas and keeps empty fields: "5,832,,core" gives four fields, and an empty text
// gives one empty field.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

// For example, "5,832,core,type=3" gives slot 5, code 832, a core and type "3". An unknown or
// empty extra field fails. std::stoi reads a leading number, so "5x" counts as 5.
bool parseModule(const std::string& text, ModuleSetup* module)
{
    std::vector<std::string> fields = split(text);
    if (fields.size() < 2) return false;
    try {
        module->slot = std::stoi(fields[0]);
        // std::stoi throws invalid_argument or out_of_range, and both are caught here.
        module->code = std::stoi(fields[1]);
    } catch (const std::exception&) {
        return false;
    }
    for (std::size_t i = 2; i < fields.size(); ++i) {
        if (fields[i] == "core")
            module->core = true;
        else if (fields[i] == "loader")
            module->loader = true;
        else if (fields[i].rfind("type=", 0) == 0)
            module->type = fields[i].substr(5);
        else
            return false;
    }
    return true;
}

std::vector<UnitSetup> defaultSetups()
{
    return {
        {"127.0.101.1",
         "712",
         {{2, 832, true, false, "2"}, {5, 832, false, false, "5"}, {7, 512, false, false, "1"}}},
        {"127.0.101.2", "712", {{3, 832, false, true, "2"}, {4, 832, true, false, "2"}}},
        {"127.0.101.3", "719", {{0, 719, false, false, "5"}, {6, 832, true, false, "3"}}},
    };
}

// The loader's steps take a while, as on a module.
void takeTimeLikeAModule(ModuleLoader& loader)
{
    using Step = ModuleLoader::Step;
    // Busy time in milliseconds for each loader step.
    const std::pair<Step, int> times[] = {{Step::Boot, 400},     {Step::Noboot, 600}, {Step::Lock, 100},
                                          {Step::Unlock, 200},   {Step::Erase, 1500}, {Step::Line, 5},
                                          {Step::Validate, 300}, {Step::Reset, 400},  {Step::Reload, 500}};
    for (const auto& [step, ms] : times)
        loader.setBusyTime(step, Ms(ms));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<UnitSetup> setups;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A trailing "--unit" with no value falls through to the unknown-option error.
        if (arg == "--unit" && i + 1 < argc) {
            std::vector<std::string> fields = split(argv[++i]);
            UnitSetup setup;
            // split always yields at least one field, so fields[0] exists; fields after the CPU
            // are ignored.
            setup.address = fields[0];
            if (fields.size() > 1) setup.cpu = fields[1];
            setups.push_back(setup);
        } else if (arg == "--module" && i + 1 < argc && !setups.empty()) {
            ModuleSetup module;
            if (!parseModule(argv[++i], &module)) {
                std::fprintf(stderr, "slotload-sim: bad module %s\n%s", argv[i], usage);
                return 2;
            }
            setups.back().modules.push_back(module);
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "slotload-sim: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    // The default units are used only when no --unit was given.
    if (setups.empty()) setups = defaultSetups();

    StopSignals stop;

    std::vector<std::shared_ptr<Unit>> units;
    std::vector<std::unique_ptr<ModuleChassis>> chassis;
    std::vector<std::unique_ptr<ModuleLoaders>> loaders;
    std::vector<std::unique_ptr<TcpServer>> servers;
    // Any exception while building a unit, its modules or its server ends the program with status
    // 1.
    try {
        for (const UnitSetup& setup : setups) {
            auto unit = std::make_shared<Unit>(setup.cpu, "2.10");
            chassis.push_back(std::make_unique<ModuleChassis>(unit));
            loaders.push_back(std::make_unique<ModuleLoaders>(*chassis.back()));
            std::printf("unit %s:5025  cpu \"%s\"\n", setup.address.c_str(), setup.cpu.c_str());
            for (const ModuleSetup& m : setup.modules) {
                auto module = chassis.back()->insert(m.slot, m.code);
                // m is captured by reference, which is valid because update runs the change before
                // returning.
                module->update([&m](SimModule::State& s) {
                    s.hasCore = m.core;
                    s.inLoader = m.loader;
                    s.cpuType = m.type;
                });
                // Busy times are set only for the slots given a module.
                takeTimeLikeAModule(*loaders.back()->loader(m.slot));
                std::printf("  slot %d  KX%d%s%s\n", m.slot, m.code, m.core ? "  FPGA core" : "",
                            m.loader ? "  in its loader" : "");
            }
            // The server is created only after all of the unit's modules are inserted.
            servers.push_back(std::make_unique<TcpServer>(unit, setup.address));
            // The vectors keep every unit, chassis and loader set alive until main returns.
            units.push_back(unit);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "slotload-sim: %s\n", e.what());
        return 1;
    }
    stop.readyThenWait();
    // Stops the servers before the chassis and loaders are destroyed on return.
    servers.clear();
    return 0;
}
