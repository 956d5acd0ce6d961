// vexoload-sim: simulated chassis with their CPU card on loopback TCP, for trying Vexoload without
// an instrument (scripts/run vexoload --sim starts it).

#include "heximage.h"
#include "simchassis.h"
#include "simcpucard.h"
#include "simcpuloader.h"
#include "stopsignals.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace vexosim;

namespace {

// Printed for --help and after an unknown option. The three default units it lists match the
// setups that main falls back to.
const char* const usage =
    "usage: vexoload-sim [--unit ADDRESS[,CPU[,VERSION]]]...\n"
    "Starts simulated Vexo chassis on loopback TCP (port 5025), each with the CPU card commands that\n"
    "Vexoload uses (identification, settings dump and restore, *rst restart, relock, SD-card save)\n"
    "and the software-load commands that START drives (unlock, program lines, flash write, restart).\n"
    "After a flash write a unit reports its version with the last number raised by one.\n"
    "Prints \"ready\" once every unit listens; SIGINT or SIGTERM stops.\n"
    "  vexoload-sim --write-programs FOLDER  writes a sample program file for each card instead:\n"
    "  vexo712-demo.h86 and vexo718-demo.hex (Intel-HEX).\n"
    "Without --unit: 127.0.100.1 KX7120 3.12, 127.0.100.2 KX7180 4.02, 127.0.100.3 KX7120 3.10.\n";

// One --unit argument. Any field it leaves out keeps these defaults.
struct UnitSetup {
    std::string address;
    std::string cpu = "KX7120 rev C";
    std::string version = "3.12";
};

UnitSetup parseUnit(const std::string& text)
{
    UnitSetup setup;
    std::size_t first = text.find(',');
    setup.address = text.substr(0, first);
    if (first != std::string::npos) {
        std::size_t second = text.find(',', first + 1);
        setup.cpu =
            text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) setup.version = text.substr(second + 1);
    }
    return setup;
}

// The version a card reports once it runs new software: the last number raised by one
// ("3.12" gives "3.13"), or ".1" added when the version ends in no number.
std::string nextVersion(const std::string& version)
{
    std::size_t digits = version.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(version[digits - 1])))
        --digits;
    // A version with no trailing digits gets ".1" appended, and so does a run of more than nine
    // digits, which keeps the number given to stoull small enough to fit.
    if (digits == version.size() || version.size() - digits > 9) return version + ".1";
    const std::string number = version.substr(digits);
    std::string raised = std::to_string(std::stoull(number) + 1);
    // Leading zeros keep the width: "1.09" gives "1.10" and "1.007" gives "1.008", while "1.99"
    // grows to "1.100".
    if (raised.size() < number.size()) raised.insert(0, number.size() - raised.size(), '0');
    return version.substr(0, digits) + raised;
}

// A sample program's bytes, the same for the same seed.
std::string demoImage(std::size_t size, unsigned seed)
{
    // Each byte is bits 16 to 23 of a running value updated by a fixed multiply and add, so a seed
    // gives the same bytes on every run.
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (char& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = char((value >> 16) & 0xff);
    }
    return bytes;
}

// Writes both sample programs as Intel-HEX text of 8192 bytes each, seeded 712 and 718 so the two
// differ. Returns 1 at the first file that cannot be opened, written in full or closed, and 0
// otherwise.
int writePrograms(const std::string& folder)
{
    const struct {
        const char* name;
        unsigned seed;
    } programs[] = {{"vexo712-demo.h86", 712}, {"vexo718-demo.hex", 718}};
    for (const auto& program : programs) {
        const std::string path = folder + "/" + program.name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const std::string text = intelHexText(intelHexLines(demoImage(8192, program.seed)));
        if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
            std::fclose(file) != 0) {
            std::fprintf(stderr, "vexoload-sim: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<UnitSetup> setups;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --write-programs acts at once and ignores any later arguments. An option without its
        // value falls through to the unknown-option branch and exit code 2.
        if (arg == "--write-programs" && i + 1 < argc) {
            return writePrograms(argv[i + 1]);
        } else if (arg == "--unit" && i + 1 < argc) {
            setups.push_back(parseUnit(argv[++i]));
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "vexoload-sim: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    // With no --unit given, three units are set up on distinct loopback addresses: two KX7120
    // revisions and one KX7180.
    if (setups.empty())
        setups = {{"127.0.100.1", "KX7120 rev C", "3.12"},
                  {"127.0.100.2", "KX7180", "4.02"},
                  {"127.0.100.3", "KX7120 rev B", "3.10"}};

    StopSignals stop;

    std::vector<std::shared_ptr<Unit>> units;
    std::vector<std::unique_ptr<CpuCard>> cards;
    std::vector<std::unique_ptr<CpuLoader>> loaders;
    std::vector<std::unique_ptr<TcpServer>> servers;
    try {
        for (const UnitSetup& setup : setups) {
            // The card, its loader and the server share the unit. The loader is told the raised
            // version that the unit reports after a flash write.
            auto unit = std::make_shared<Unit>(setup.cpu, setup.version);
            cards.push_back(std::make_unique<CpuCard>(unit));
            loaders.push_back(std::make_unique<CpuLoader>(unit, *cards.back()));
            loaders.back()->setNewVersion(nextVersion(setup.version));
            servers.push_back(std::make_unique<TcpServer>(unit, setup.address));
            units.push_back(unit);
            std::printf("unit %s:5025  cpu \"%s\"  version \"%s\"\n", setup.address.c_str(),
                        setup.cpu.c_str(), setup.version.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexoload-sim: %s\n", e.what());
        return 1;
    }
    // Per the usage text, "ready" is printed once every unit listens, and the call returns on
    // SIGINT or SIGTERM. The servers are then destroyed before the loaders, cards and units.
    stop.readyThenWait();
    servers.clear();
    return 0;
}
