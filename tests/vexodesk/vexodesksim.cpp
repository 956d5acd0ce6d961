// vexodesk-sim: simulated chassis in terminal mode on loopback TCP, for trying Vexodesk without an
// instrument (scripts/run vexodesk --sim starts it).

#include "simchassis.h"
#include "stopsignals.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace vexosim;

namespace {

// Printed alone for --help, and after the error line for an unknown option, so a mistyped run also
// shows the accepted form.
const char* const usage =
    "usage: vexodesk-sim [--unit ADDRESS]...\n"
    "Starts simulated Vexo chassis on loopback TCP (port 5025) in terminal mode: the line typed key by\n"
    "key is kept until its line end (Backspace edits it, the arrow keys recall earlier lines), then\n"
    "answered as a SCPI line (\"syst:cpu ?\", \"syst:vers ?\", \"syst:error?\", \"*idn?\").\n"
    "Prints \"ready\" once every unit listens; SIGINT or SIGTERM stops.\n"
    "Without --unit: 127.0.102.1.\n";

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> addresses;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A trailing "--unit" with no address after it falls through to the unknown-option branch
        // and exits with 2; each "--unit" given adds one more unit on its own address.
        if (arg == "--unit" && i + 1 < argc) {
            addresses.push_back(argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "vexodesk-sim: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    if (addresses.empty()) addresses = {"127.0.102.1"};

    StopSignals stop;

    // The units are shared with their servers; this list keeps every unit alive until main
    // returns.
    std::vector<std::shared_ptr<Unit>> units;
    std::vector<std::unique_ptr<TcpServer>> servers;
    // Any exception while building a unit or its server ends the program with 1, before
    // readyThenWait is reached, so no server keeps listening.
    try {
        for (const std::string& address : addresses) {
            auto unit = std::make_shared<Unit>("712", "2.10");
            unit->setTerminal(true);
            unit->setAnswer("*IDN", "Ovelto,Vexo simulated chassis,0," + address + ",2.10");
            servers.push_back(std::make_unique<TcpServer>(unit, address));
            units.push_back(unit);
            std::printf("unit %s:5025  terminal mode\n", address.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexodesk-sim: %s\n", e.what());
        return 1;
    }
    stop.readyThenWait();
    // Drops every server while the units they answer for are still held by the units list.
    servers.clear();
    return 0;
}
