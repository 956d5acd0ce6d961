#pragma once

// Test-side control of the stand-in VISA library: its resource file and its call log.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ovelto::test {

struct VisaResource {
    std::string name;     // e.g. "GPIB0::5::INSTR"
    std::string endpoint; // "127.0.4.1:5025"
};

// Points the stand-in at a resource file and a call log of this test's own, in a fresh directory.
class VisaStandIn {
public:
    VisaStandIn()
    {
        char pattern[] = "/tmp/ovelto-visa-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        directory = pattern;
        resourcesPath = directory + "/resources";
        logPath = directory + "/calls.log";
        setResources({});
        setenv("OVELTO_VISA_RESOURCES", resourcesPath.c_str(), 1);
        setenv("OVELTO_VISA_LOG", logPath.c_str(), 1);
    }

    ~VisaStandIn()
    {
        unsetenv("OVELTO_VISA_RESOURCES");
        unsetenv("OVELTO_VISA_LOG");
        std::remove(resourcesPath.c_str());
        std::remove(logPath.c_str());
        std::remove((resourcesPath + ".new").c_str());
        rmdir(directory.c_str());
    }

    VisaStandIn(const VisaStandIn&) = delete;
    VisaStandIn& operator=(const VisaStandIn&) = delete;

    // Replaces the resource file in one step (rename), so that a library reading it meanwhile
    // sees the old list or the new one, never half of one.
    void setResources(const std::vector<VisaResource>& resources, bool refuseResourceManager = false)
    {
        const std::string temporary = resourcesPath + ".new";
        {
            std::ofstream file(temporary, std::ios::trunc);
            file << "# written by the test\n";
            if (refuseResourceManager) file << "@fail viOpenDefaultRM\n";
            for (const VisaResource& resource : resources)
                file << resource.name << ' ' << resource.endpoint << '\n';
        }
        if (std::rename(temporary.c_str(), resourcesPath.c_str()) != 0)
            throw std::runtime_error("cannot write the VISA resource file");
    }

    // Every logged call, "<library> <function> <details>", in order.
    std::vector<std::string> log() const
    {
        std::vector<std::string> lines;
        std::ifstream file(logPath);
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // The details of every call of one function ("viOpen"), from any library.
    std::vector<std::string> calls(const std::string& function) const
    {
        std::vector<std::string> details;
        for (const std::string& line : log()) {
            std::size_t blank = line.find(' ');
            if (blank == std::string::npos) continue;
            std::string rest = line.substr(blank + 1);
            if (rest == function)
                details.emplace_back();
            else if (rest.compare(0, function.size() + 1, function + " ") == 0)
                details.push_back(rest.substr(function.size() + 1));
        }
        return details;
    }

    void clearLog() const { std::ofstream(logPath, std::ios::trunc); }

    std::string directory;
    std::string resourcesPath;
    std::string logPath;
};

// The lines of a log file whose name holds "%p" for the process id (set before main by CTest).
inline std::vector<std::string> processLog()
{
    const char* pattern = std::getenv("OVELTO_VISA_LOG");
    std::vector<std::string> lines;
    if (!pattern) return lines;
    std::string path = pattern;
    if (std::size_t at = path.find("%p"); at != std::string::npos)
        path.replace(at, 2, std::to_string(getpid()));
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

} // namespace ovelto::test
