/*
 * Exercises the socat bridge that exposes a simulated serial line on a TCP port. It covers the
 * greeting and queries, reconnecting, a line that does not answer the greeting, answers split into
 * pieces, and a device path that does not exist. Each test puts one unit at address 01 on a
 * SerialLine and points the bridge at the line's device path.
 */
#include "client.h"
#include "simchassis.h"

#include <gtest/gtest.h>

using namespace vexosim;
using vexosim::testing::Client;
using namespace std::chrono_literals;

namespace {

using Line = std::optional<std::string>;

TEST(SocatBridgeTest, GreetingAndQueriesThroughTheBridge)
{
    auto unit = std::make_shared<Unit>("719", "5.1");
    SerialLine line;
    line.add(unit, 0x01);
    SocatBridge bridge("127.0.2.20", 5025, line.devicePath());
    EXPECT_EQ(bridge.port(), 5025);
    // Two rounds show that a fresh client gets a new session; waitSessionsEnded takes a running
    // total, hence round + 1.
    for (int round = 0; round < 2; ++round) {
        Client client = Client::tcp("127.0.2.20", 5025);
        ASSERT_TRUE(client.ok());
        EXPECT_EQ(client.query(">FF"), Line("AFF\n"));
        EXPECT_EQ(client.query("syst:cpu ?"), Line("719\n"));
        EXPECT_EQ(client.query("syst:err?"), Line("0,\"No Error\"\n"));
        client.close();
        EXPECT_TRUE(bridge.waitSessionsEnded(round + 1, 2s)) << bridge.diagnostics();
    }
    // The unit logs only the commands it handled; the ">FF" greeting is answered by the line and
    // does not appear.
    EXPECT_EQ(unit->log().lines(),
              (std::vector<std::string>{"syst:cpu ?", "syst:err?", "syst:cpu ?", "syst:err?"}));
    bridge.stop();
    EXPECT_FALSE(Client::tcp("127.0.2.20", 5025).ok());
}

TEST(SocatBridgeTest, LineThatDoesNotGreetStaysSilent)
{
    auto unit = std::make_shared<Unit>();
    SerialLine line;
    line.add(unit, 0x01);
    line.setAnswerGreeting(false);
    // Port 0 lets the bridge take a free port, which port() then reports.
    SocatBridge bridge("127.0.2.21", 0, line.devicePath());
    EXPECT_GT(bridge.port(), 0);
    Client client = Client::tcp("127.0.2.21", bridge.port());
    client.send(">FF\n");
    EXPECT_TRUE(line.log().waitForLine(">FF", 2s));
    // The unanswered greeting left nothing to read, so the first line read is the handshake's
    // answer.
    EXPECT_EQ(client.query("> 01"), Line("A01\n")); // the first thing that came back
}

TEST(SocatBridgeTest, AnswerSplitIntoPiecesCrossesTheBridge)
{
    auto unit = std::make_shared<Unit>("KX1234 rev B");
    SerialLine line;
    line.add(unit, 0x01);
    SocatBridge bridge("127.0.2.22", 0, line.devicePath());
    Faults faults;
    // Three pieces with 80 ms between them, long enough for each piece to arrive as a separate
    // read.
    faults.answerPieces = 3;
    faults.piecePause = 80ms;
    unit->setFaults(faults);
    Client client = Client::tcp("127.0.2.22", bridge.port());
    EXPECT_EQ(client.query(">FF"), Line("AFF\n"));
    client.send("syst:cpu ?\n");
    std::vector<std::string> pieces;
    while (auto chunk = client.readChunk()) {
        pieces.push_back(*chunk);
        // A piece ending in a newline completes the answer; an empty chunk also stops the loop.
        if (chunk->empty() || chunk->back() == '\n') break;
    }
    EXPECT_EQ(pieces.size(), 3u);
    std::string whole;
    for (const auto& piece : pieces)
        whole += piece;
    EXPECT_EQ(whole, "KX1234 rev B\n");
}

TEST(SocatBridgeTest, MissingDeviceFailsClearly)
{
    try {
        // Both outcomes pass: the constructor throws runtime_error, or it succeeds and the
        // client's connection fails or closes.
        SocatBridge bridge("127.0.2.23", 0, "/nonexistent/device");
        Client client = Client::tcp("127.0.2.23", bridge.port());
        // socat opens the device only per client; the client sees the connection close
        EXPECT_TRUE(!client.ok() || client.waitClosed());
    } catch (const std::runtime_error&) {
        SUCCEED();
    }
}

} // namespace
