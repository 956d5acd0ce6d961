// vexosim: starts simulated chassis units on loopback and prints how to reach them.

#include "simchassis.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace vexosim;

namespace {

// Printed to stdout on --help, and to stderr after every parse error.
const char* const usage =
    "usage: vexosim [options]\n"
    "Starts simulated Vexo chassis units on loopback and prints how to reach them; Ctrl-C stops.\n"
    "\n"
    "  --tcp ADDRESS[:PORT]   a unit on TCP (port 5025 by default); may be repeated\n"
    "  --serial ADDR[,ADDR..] a pseudo-terminal serial line with units at these hexadecimal\n"
    "                         addresses (for example 01,0A)\n"
    "  --com-dir DIR          with --serial: make DIR/COM<n> point at the line (see --com)\n"
    "  --com N                the COM number for --com-dir (1 by default)\n"
    "  --speed BAUD           with --serial: the line only understands this speed\n"
    "  --bridge ADDRESS:PORT  with --serial: a socat TCP-to-serial bridge to the line\n"
    "  --cpu TEXT             answer of \"syst:cpu ?\" (712 by default)\n"
    "  --version TEXT         answer of \"syst:vers ?\" (2.10 by default)\n"
    "  --help                 this text\n"
    "\n"
    "Each unit answers \"syst:cpu ?\", \"syst:vers ?\", \"syst:err ?\" (its error queue, 0,\"No Error\"\n"
    "when empty) and takes \"syst:verb 0\"; an unknown header queues -113,\"Undefined header\".\n"
    "On the serial line \"> 0A\" addresses unit 0A, which answers \"A0A\"; \">FF\" is answered \"AFF\".\n";

struct Options {
    // One address and port pair per --tcp, in the order given.
    std::vector<std::pair<std::string, int>> tcp;
    // Unit addresses from --serial, each 0 to 0xFF; repeated --serial options add to the same
    // list.
    std::vector<int> serial;
    std::string comDir;
    int com = 1;
    // 0 when --speed is not given; it is passed to setExpectedSpeed as it is.
    int speed = 0;
    std::string bridgeAddress; // empty: no bridge
    int bridgePort = 0;        // 0: a free port
    std::string cpu = "712";
    std::string version = "2.10";
};

// Exits with status 2, so a usage error can be told apart from a start-up failure, which returns 1
// in main.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "vexosim: %s\n%s", message.c_str(), usage);
    std::exit(2);
}

std::pair<std::string, int> splitAddress(const std::string& text, int defaultPort)
{
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return {text, defaultPort};
    return {text.substr(0, colon), std::atoi(text.c_str() + colon + 1)};
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as this option's value, or stops with a usage error when
        // there is none.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (arg == "--tcp") {
            options.tcp.push_back(splitAddress(value(), 5025));
        } else if (arg == "--serial") {
            std::string list = value();
            // `start <= size` lets a trailing comma produce an empty item, which fails: "01,0A"
            // gives 1 and 10, while "01," fails.
            for (std::size_t start = 0; start <= list.size();) {
                std::size_t comma = list.find(',', start);
                std::string item =
                    list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                char* end = nullptr;
                long address = std::strtol(item.c_str(), &end, 16);
                // strtol must use up the whole item, so "1G" fails; a negative value fails the
                // range check.
                if (item.empty() || *end != '\0' || address < 0 || address > 0xFF)
                    fail("bad serial address " + item);
                options.serial.push_back(static_cast<int>(address));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (arg == "--com-dir") {
            options.comDir = value();
        } else if (arg == "--com") {
            // atoi gives 0 for text that is not a number.
            options.com = std::atoi(value().c_str());
        } else if (arg == "--speed") {
            options.speed = std::atoi(value().c_str());
        } else if (arg == "--bridge") {
            auto address = splitAddress(value(), 5025);
            options.bridgeAddress = address.first;
            options.bridgePort = address.second;
        } else if (arg == "--cpu") {
            options.cpu = value();
        } else if (arg == "--version") {
            options.version = value();
        } else {
            fail("unknown option " + arg);
        }
    }
    if (options.tcp.empty() && options.serial.empty()) options.tcp.emplace_back("127.0.0.1", 5025);
    // A speed counts as given only when nonzero, so "--speed 0" passes without --serial.
    if ((!options.comDir.empty() || !options.bridgeAddress.empty() || options.speed) &&
        options.serial.empty())
        fail("--com-dir, --speed and --bridge need --serial");
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    // parse exits by itself on --help and on bad options, before any unit starts.
    Options options = parse(argc, argv);

    // Block the stop signals before any thread starts, so that only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // These are destroyed in reverse order on return: the bridge first, then the serial line, the
    // TCP servers and the units.
    std::vector<std::shared_ptr<Unit>> units;
    std::vector<std::unique_ptr<TcpServer>> servers;
    std::unique_ptr<SerialLine> line;
    std::unique_ptr<SocatBridge> bridge;
    try {
        for (const auto& [address, port] : options.tcp) {
            // Each address gets its own Unit object with the same cpu and version answers.
            units.push_back(std::make_shared<Unit>(options.cpu, options.version));
            servers.push_back(std::make_unique<TcpServer>(units.back(), address, port));
            // The port printed comes from the server, not from the option.
            std::printf("TCP unit (cpu %s, version %s): %s:%d\n", options.cpu.c_str(),
                        options.version.c_str(), address.c_str(), servers.back()->port());
        }
        if (!options.serial.empty()) {
            line = std::make_unique<SerialLine>();
            line->setExpectedSpeed(options.speed);
            std::string list;
            for (int address : options.serial) {
                units.push_back(std::make_shared<Unit>(options.cpu, options.version));
                line->add(units.back(), address);
                char hex[8];
                // Builds a list such as "01, 0A"; hex holds at most ", " plus two digits and the
                // terminator.
                std::snprintf(hex, sizeof hex, "%s%02X", list.empty() ? "" : ", ", address);
                list += hex;
            }
            std::printf("Serial line (units %s): %s\n", list.c_str(), line->devicePath().c_str());
            if (!options.comDir.empty()) {
                // The directory is made first so that setComName can place the COM link inside it.
                std::filesystem::create_directories(options.comDir);
                line->setComName(options.comDir, options.com);
                std::printf("COM name: COM%d as %s (set OVELTO_COM_DIR=%s)\n", options.com,
                            line->comPath().c_str(), options.comDir.c_str());
            }
            if (!options.bridgeAddress.empty()) {
                // The bridge hands the line's device path to socat; its port comes from socat's
                // log, so a requested port 0 prints the port actually bound.
                bridge = std::make_unique<SocatBridge>(options.bridgeAddress, options.bridgePort,
                                                       line->devicePath());
                std::printf("Serial over TCP bridge (socat): %s:%d\n", options.bridgeAddress.c_str(),
                            bridge->port());
            }
        }
    } catch (const std::exception& error) {
        // After any failure while starting, main returns 1, and the objects made so far are
        // destroyed on the way out.
        std::fprintf(stderr, "vexosim: %s\n", error.what());
        return 1;
    }
    std::printf("Ready; Ctrl-C stops.\n");
    // Flushed so that a reader on a pipe sees the ready line before the process starts waiting.
    std::fflush(stdout);

    int signal = 0;
    // Returns when one of the blocked stop signals arrives; returning then destroys all the
    // simulators.
    sigwait(&stopSignals, &signal);
    return 0;
}
