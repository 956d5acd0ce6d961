// The vexosim program as `scripts/run sim` starts it.

#include "client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using vexosim::testing::Client;
using namespace std::chrono_literals;

namespace {

// Runs the vexosim binary at VEXOSIM_PATH with its standard output on a pipe read through Client;
// the destructor stops the program if a test has not already done so.
struct Program {
    pid_t pid = -1;
    std::unique_ptr<Client> output;

    explicit Program(std::vector<std::string> args)
    {
        int fds[2];
        // Both ends are close-on-exec, but dup2 gives the child a stdout copy without that flag,
        // so only the write end becomes the child's output.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // argv[0] is the program path itself.
        args.insert(args.begin(), VEXOSIM_PATH);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        EXPECT_EQ(::posix_spawn(&pid, VEXOSIM_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output = std::make_unique<Client>(fds[0]);
    }

    // The lines printed up to "Ready"; empty when it does not come.
    std::vector<std::string> banner()
    {
        std::vector<std::string> lines;
        while (auto line = output->readLine(5s)) {
            lines.push_back(*line);
            // rfind with position 0 tests for a prefix; the "Ready" line is itself part of the
            // returned banner.
            if (line->rfind("Ready", 0) == 0) return lines;
        }
        return {};
    }

    int stop()
    {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        // -1 when the program ended from a signal instead of exiting, so a test that expects 0
        // requires the program to exit on SIGTERM.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~Program()
    {
        if (pid > 0) stop();
    }
};

TEST(Program, StartsUnitsAndPrintsHowToReachThem)
{
    vexosim::TempDir com;
    Program program({"--tcp", "127.0.2.30", "--cpu", "719", "--version", "3.1", "--serial", "01,0A",
                     "--com-dir", com.path(), "--com", "4", "--bridge", "127.0.2.31:0"});
    std::vector<std::string> banner = program.banner();
    // Four lines describing the units, then the Ready line.
    ASSERT_EQ(banner.size(), 5u);
    EXPECT_EQ(banner[0], "TCP unit (cpu 719, version 3.1): 127.0.2.30:5025\n");
    EXPECT_EQ(banner[1].rfind("Serial line (units 01, 0A): /dev/pts/", 0), 0u) << banner[1];
    EXPECT_EQ(banner[2],
              "COM name: COM4 as " + com.path() + "/COM4 (set OVELTO_COM_DIR=" + com.path() + ")\n");
    std::string bridgeLine = banner[3];
    ASSERT_EQ(bridgeLine.rfind("Serial over TCP bridge (socat): 127.0.2.31:", 0), 0u) << bridgeLine;
    // The bridge was started on port 0, so its real port is read from the text after the last
    // colon.
    int bridgePort = std::atoi(bridgeLine.c_str() + bridgeLine.rfind(':') + 1);

    Client tcp = Client::tcp("127.0.2.30", 5025);
    EXPECT_EQ(tcp.query("syst:cpu ?"), std::optional<std::string>("719\n"));
    Client serial = Client::device(com.path() + "/COM4");
    EXPECT_EQ(serial.query("> 0A"), std::optional<std::string>("A0A\n"));
    EXPECT_EQ(serial.query("syst:vers ?"), std::optional<std::string>("3.1\n"));
    serial.close();
    Client bridge = Client::tcp("127.0.2.31", bridgePort);
    EXPECT_EQ(bridge.query(">FF"), std::optional<std::string>("AFF\n"));
    EXPECT_EQ(bridge.query("syst:err ?"), std::optional<std::string>("0,\"No Error\"\n"));

    EXPECT_EQ(program.stop(), 0);
    EXPECT_FALSE(Client::tcp("127.0.2.31", bridgePort).ok()); // socat went with it
    EXPECT_FALSE(Client::tcp("127.0.2.30", 5025).ok());
}

TEST(Program, BadOptionsFailWithUsage)
{
    // The program exits before printing a banner; the test reaps it itself and clears pid so the
    // destructor sends no signal.
    Program program({"--serial", "1G"});
    int status = 0;
    ::waitpid(program.pid, &status, 0);
    program.pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
