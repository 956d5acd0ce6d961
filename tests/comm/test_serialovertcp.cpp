/*
 * Tests SerialOverTcp, a serial-style link reached through a TCP bridge. A TcpListener on a
 * loopback address plays the bridge, and a Peer thread accepts the link's connection.
 * acceptGreeted checks that connect first sends ">FF\n" and answers "AFF\n". The tests cover
 * answers assembled from pieces, an endless stream without line end, greeting failures, port
 * choice, setters on an unconnected link, the factory name, per-program handling of unfinished
 * answers and streams longer than the receive buffer. Each test uses its own loopback address so
 * listeners on the shared port do not clash.
 */
#include "exceptions.h"
#include "expectthrows.h"
#include "linkpeers.h"
#include "port.h"
#include "portfactory.h"
#include "program.h"
#include "serialovertcp.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

using namespace ovelto;
using namespace linkpeers;

namespace {

// The bridge port the link is built with; the factory's SerialOverTcp link uses the same number.
constexpr int bridgePort = 5025;

// Accepts the link's connection and answers the greeting as a serial line behind a bridge does.
Fd acceptGreeted(TcpListener& listener)
{
    Fd bridge = listener.accept();
    EXPECT_TRUE(bridge.valid());
    // The greeting is ">FF\n" whatever IP address was given; "AFF\n" is the reply that lets
    // connect finish.
    EXPECT_EQ(bridge.readLine(), ">FF\n");
    bridge.writeAll("AFF\n");
    // Returning the Fd keeps the connection open for the caller's further reads and writes.
    return bridge;
}

} // namespace

struct AnswerCase {
    const char* name;
    const char* address;
    const char* written; // by the bridge, in one piece
    const char* answer;  // as the link returns it
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialOverTcpAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SerialOverTcpAnswer, GreetsTheBridgeThenQueries)
{
    const AnswerCase& c = GetParam();
    TcpListener listener(c.address, bridgePort);
    Peer peer([&] {
        Fd bridge = acceptGreeted(listener);
        EXPECT_EQ(bridge.readLine(), "syst:cpu ?\n");
        bridge.writeAll(c.written);
        // Holding the connection open until the link closes keeps the link's read from seeing the
        // bridge's close.
        bridge.waitClosed();
    });

    SerialOverTcp link(bridgePort);
    link.connect(c.address);
    link.write("syst:cpu ?\n");
    // Unlike the serial line, "first\nsecond" written in one piece comes back as one answer, bytes
    // behind the line end included.
    EXPECT_STREQ(link.read(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Answers, SerialOverTcpAnswer,
                         ::testing::Values(AnswerCase{"OneLine", "127.0.1.30", "712\n", "712\n"},
                                           // bytes behind the line end stay in the answer
                                           AnswerCase{"BytesBehindTheLineEnd", "127.0.1.32", "first\nsecond",
                                                      "first\nsecond"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Spaced 30 ms apart, the pieces "2.", "1" and "0\n" reach the link in separate reads, yet read
// joins them up to the line end.
TEST(SerialOverTcp, AnswerInThreePiecesIsOneText)
{
    TcpListener listener("127.0.1.31", bridgePort);
    Peer peer([&] {
        Fd bridge = acceptGreeted(listener);
        EXPECT_EQ(bridge.readLine(), "syst:vers ?\n");
        // Each piece waits until the link has taken the one before, so each is its own read.
        for (const char* piece : {"2.", "1", "0\n"}) {
            bridge.writeAll(piece);
            std::this_thread::sleep_for(30ms);
        }
        bridge.waitClosed();
    });

    SerialOverTcp link(bridgePort);
    link.connect("127.0.1.31");
    link.write("syst:vers ?\n");
    EXPECT_STREQ(link.read(), "2.10\n");
}

// A byte every millisecond never lets the 2000 ms time-out expire and never sends a line end. Read
// still returns, with at least 500 bytes, all 'x'.
TEST(SerialOverTcp, StreamWithoutLineEndEndsAfter500Reads)
{
    TcpListener listener("127.0.1.33", bridgePort);
    std::atomic<bool> stop{false};
    Peer peer([&] {
        Fd bridge = acceptGreeted(listener);
        EXPECT_EQ(bridge.readLine(), "stream?\n");
        // One byte at a time, each well within the time-out, until the link has its answer.
        while (!stop && bridge.writeAll("x"))
            std::this_thread::sleep_for(1ms);
    });

    SerialOverTcp link(bridgePort);
    link.setTimeOut(2000);
    link.connect("127.0.1.33");
    link.write("stream?\n");
    std::string answer = link.read();
    // Stops the peer's loop; a failed writeAll once the link is gone ends it as well.
    stop = true;
    EXPECT_EQ(answer.find('\n'), std::string::npos);
    EXPECT_GE(answer.size(), 500u);
    EXPECT_EQ(answer, std::string(answer.size(), 'x'));
}

// The bridge takes the greeting but never answers, so connect fails after 100 ms with
// ovConnectExcept code 0 and "No listener found".
TEST(SerialOverTcp, SilentBridgeIsNoListenerFoundWithTheTimeOutCode)
{
    TcpListener listener("127.0.1.34", bridgePort);
    Peer peer([&] {
        Fd bridge = listener.accept();
        EXPECT_EQ(bridge.readLine(), ">FF\n");
        bridge.waitClosed();
    });

    SerialOverTcp link(bridgePort);
    link.setTimeOut(100);
    auto e = expectThrows<ovConnectExcept>([&] { link.connect("127.0.1.34"); });
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.what(), "No listener found");
    // Disconnect after the failed connect must not throw.
    link.disconnect();
}

TEST(SerialOverTcp, RefusedConnectPassesUnchanged)
{
    SerialOverTcp link(bridgePort);
    auto e = expectThrows<ovConnectExcept>([&] { link.connect("127.0.1.35"); });
    EXPECT_EQ(e.code, 10061);
    EXPECT_EQ(e.message, windowsErrorText(10061));
}

// The bridge's Fd goes out of scope right after the greeting, so connect sees the close. It throws
// exactly ovCommExcept 10064, not a connect failure.
TEST(SerialOverTcp, BridgeClosingDuringTheGreetingPassesAsCommError)
{
    TcpListener listener("127.0.1.36", bridgePort);
    Peer peer([&] {
        Fd bridge = listener.accept();
        EXPECT_EQ(bridge.readLine(), ">FF\n");
    });

    SerialOverTcp link(bridgePort);
    auto e = expectThrowsExactly<ovCommExcept>([&] { link.connect("127.0.1.36"); });
    EXPECT_EQ(e.code, 10064);
}

TEST(SerialOverTcp, SetPortChoosesTheBridgePort)
{
    TcpListener listener("127.0.1.37", 6000);
    Peer peer([&] { acceptGreeted(listener).waitClosed(); });

    SerialOverTcp link(bridgePort);
    // setPort returns true and overrides the port given to the constructor: connect reaches the
    // listener on 6000.
    EXPECT_TRUE(link.setPort(6000));
    link.connect("127.0.1.37");
}

// None of these calls connects. The setters return true and getTimeOut reads back each new value,
// even after open and close.
TEST(SerialOverTcp, TimeOutAndOpenCloseGoToTheInnerLink)
{
    SerialOverTcp link(bridgePort);
    EXPECT_TRUE(link.setTimeOut(1234));
    EXPECT_EQ(link.getTimeOut(), 1234);
    EXPECT_TRUE(link.setBaudRate(9600));
    link.open();
    link.close();
    // Neither opened the inner link: its time-out is still only stored, not applied.
    EXPECT_TRUE(link.setTimeOut(20));
    EXPECT_EQ(link.getTimeOut(), 20);
}

TEST(SerialOverTcp, FactoryNameBuildsTheLinkOnPort5025)
{
    TcpListener listener("127.0.1.38", 5025);
    Peer peer([&] {
        Fd bridge = acceptGreeted(listener);
        EXPECT_EQ(bridge.readLine(), "syst:cpu ?\n");
        bridge.writeAll("714\n");
        bridge.waitClosed();
    });

    // The factory name "SerialOverTcp" yields a link on port 5025 whose time-out starts at 1000
    // ms.
    Port_ptr port = getPort("SerialOverTcp");
    ASSERT_TRUE(port->isSerialOverTcp());
    EXPECT_EQ(port->getTimeOut(), 1000);
    port->connect("127.0.1.38");
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "714\n");
}

// An answer that ends without a line end (a prompt, the reply to a key) and then silence: Vexodesk's
// console takes what came; the other programs keep the link's time-out. Nothing at all is a time-out
// everywhere.
struct UnfinishedCase {
    const char* name;
    const char* address;
    Program program;
    std::vector<std::string> pieces;   // written by the bridge with a short pause between two
    std::optional<std::string> answer; // nullopt: the read times out
};

void PrintTo(const UnfinishedCase& c, std::ostream* os)
{
    *os << c.name;
}

class SerialOverTcpUnfinished : public ::testing::TestWithParam<UnfinishedCase> {
protected:
    // Each case sets its own program, so Vexoload is restored for the tests that follow.
    void TearDown() override { setProgram(Program::Vexoload); }
};

TEST_P(SerialOverTcpUnfinished, AnswerWithoutLineEnd)
{
    const UnfinishedCase& c = GetParam();
    setProgram(c.program);
    TcpListener listener(c.address, bridgePort);
    Peer peer([&] {
        Fd bridge = acceptGreeted(listener);
        // The escape sequence has no line end, so the bridge reads exactly its three bytes.
        EXPECT_EQ(bridge.readExactly(3), "\x1b[A");
        for (const std::string& piece : c.pieces) {
            bridge.writeAll(piece);
            std::this_thread::sleep_for(20ms);
        }
        // The link reads on in step with the bridge: its next line gets the next answer.
        EXPECT_EQ(bridge.readLine(), "syst:cpu ?\n");
        bridge.writeAll("712\n");
        bridge.waitClosed();
    });

    SerialOverTcp link(bridgePort);
    // The 300 ms time-out is far above the 20 ms pauses, so a time-out only comes after the last
    // piece.
    link.setTimeOut(300);
    link.connect(c.address);
    link.write("\x1b[A");
    if (c.answer) {
        EXPECT_EQ(std::string(link.read()), *c.answer);
    } else {
        auto e = expectThrows<ovTimeOutExcept>([&] { link.read(); });
        // Unlike the serial line's 1460, the time-out here carries code 0 and "Read time-out".
        EXPECT_EQ(e.code, 0);
        EXPECT_STREQ(e.what(), "Read time-out");
    }
    link.write("syst:cpu ?\n");
    EXPECT_STREQ(link.read(), "712\n");
}

// Vexodesk returns what came, "> " or the joined "\x1b[2Ksyst:cpu ?". Vexoload and Slotload time
// out on the same kinds of answer. In every program the next query still gets "712\n", so bytes
// left by a timed-out read do not reach the next answer.
INSTANTIATE_TEST_SUITE_P(
    Programs, SerialOverTcpUnfinished,
    ::testing::Values(UnfinishedCase{"VexodeskPrompt", "127.0.16.1", Program::Vexodesk, {"> "}, "> "},
                      UnfinishedCase{"VexodeskPieces",
                                     "127.0.16.2",
                                     Program::Vexodesk,
                                     {"\x1b[2K", "syst:cpu ?"},
                                     "\x1b[2Ksyst:cpu ?"},
                      UnfinishedCase{"VexodeskNothing", "127.0.16.3", Program::Vexodesk, {}, std::nullopt},
                      UnfinishedCase{"VexoloadPrompt", "127.0.16.4", Program::Vexoload, {"> "}, std::nullopt},
                      UnfinishedCase{
                          "SlotloadPieces", "127.0.16.5", Program::Slotload, {"A", "0A"}, std::nullopt},
                      UnfinishedCase{"SlotloadNothing", "127.0.16.6", Program::Slotload, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialOverTcp, StreamLongerThanTheBufferComesInBoundedReadsWithNothingLost)
{
    // A read returns at most RECEIVE_BUFFER_SIZE - 1 bytes.
    const std::size_t most = RECEIVE_BUFFER_SIZE - 1;
    // The stream is 2 * most + most / 2 bytes, so the reads return most, most, then most / 2 bytes
    // ending at the '\n'.
    std::string stream(2 * most + most / 2, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>('a' + i % 26);
    stream.back() = '\n';

    TcpListener listener("127.0.16.7", bridgePort);
    Peer peer([&] {
        Fd bridge = acceptGreeted(listener);
        EXPECT_EQ(bridge.readLine(), "dump?\n");
        // The 10 s limits leave room for the link to drain the long stream in three reads.
        bridge.writeAll(stream, 10s);
        bridge.waitClosed(10s);
    });

    SerialOverTcp link(bridgePort);
    link.setTimeOut(2000);
    link.connect("127.0.16.7");
    link.write("dump?\n");
    std::string received;
    for (std::size_t expected : {most, most, stream.size() - 2 * most}) {
        std::string answer = link.read();
        ASSERT_EQ(answer.size(), expected);
        received += answer;
    }
    EXPECT_TRUE(received == stream);
}
