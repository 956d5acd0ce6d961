/*
 * Tests the TCP server that hands each received line to a shared simulated unit and writes back
 * its answers. The tests check answers, the line log, connection handling, injected faults and
 * restarts. Each test binds its own loopback address, so servers in different tests never share a
 * socket. Most tests pass port 0 and read the chosen port back through port(). Faults set on the
 * unit change how the server reads and writes until a default Faults is set again.
 */
#include "client.h"
#include "simchassis.h"

#include <gtest/gtest.h>

using namespace vexosim;
using vexosim::testing::Client;
using namespace std::chrono_literals;

namespace {

// Every test gets a fresh unit whose cpu answer is "712" and version answer is "2.10".
struct TcpFixture : ::testing::Test {
    std::shared_ptr<Unit> unit = std::make_shared<Unit>("712", "2.10");
};

TEST_F(TcpFixture, QueryGetsOneAnswerInOneWriteCommandsNothing)
{
    TcpServer server(unit, "127.0.2.1");
    // With no port argument, the server listens on 5025.
    EXPECT_EQ(server.port(), 5025);
    Client client = Client::tcp("127.0.2.1", 5025);
    ASSERT_TRUE(client.ok());
    // This is a command, so nothing is written back; if it answered, the next readChunk would get
    // that reply before "712\n".
    client.send("syst:verb 0\n");
    client.send("syst:cpu ?\n");
    // readChunk returns what one read delivers, so this also checks that the whole answer arrives
    // in one write.
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("712\n"));
    client.send("SYST:VERS?\n");
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("2.10\n"));
    client.send("syst:err?\n");
    // Every header sent so far was known, so the error queue is empty.
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("0,\"No Error\"\n"));
    // The log keeps each line as sent, without its line end.
    EXPECT_EQ(unit->log().lines(),
              (std::vector<std::string>{"syst:verb 0", "syst:cpu ?", "SYST:VERS?", "syst:err?"}));
    EXPECT_FALSE(unit->verbose());
}

TEST_F(TcpFixture, LinesSplitAcrossWritesAndSeveralInOneWrite)
{
    TcpServer server(unit, "127.0.2.2", 0);
    Client client = Client::tcp("127.0.2.2", server.port());
    // Half a header in one write: the server must keep it until the rest arrives.
    client.send("syst:c");
    // The "\r\n" ending is stripped before logging, and three lines arrive in one write.
    client.send("pu ?\r\nbogus?\nsyst:err ?\n");
    EXPECT_EQ(client.readLine(), std::optional<std::string>("712\n"));
    // "bogus?" has no handler, so it answers nothing and queues -113; the next reply is that
    // error.
    EXPECT_EQ(client.readLine(), std::optional<std::string>("-113,\"Undefined header\"\n"));
    EXPECT_EQ(unit->log().lines(), (std::vector<std::string>{"syst:cpu ?", "bogus?", "syst:err ?"}));
}

TEST_F(TcpFixture, ClientsInTurnAndAtOnce)
{
    TcpServer server(unit, "127.0.2.3", 0);
    for (int round = 0; round < 3; ++round) {
        Client client = Client::tcp("127.0.2.3", server.port());
        ASSERT_TRUE(client.ok());
        EXPECT_EQ(client.query("syst:cpu ?"), std::optional<std::string>("712\n"));
        client.close();
        // The count of peer closes accumulates, so round + 1 confirms the server noticed this
        // client's close.
        EXPECT_TRUE(server.waitPeerClosed(round + 1, 2s));
    }
    Client a = Client::tcp("127.0.2.3", server.port());
    Client b = Client::tcp("127.0.2.3", server.port());
    // b is served before a, although a was accepted first.
    EXPECT_EQ(b.query("syst:vers ?"), std::optional<std::string>("2.10\n"));
    EXPECT_EQ(a.query("syst:cpu ?"), std::optional<std::string>("712\n"));
    // Three clients in turn plus two at once make five.
    EXPECT_EQ(server.accepted(), 5u);
}

TEST_F(TcpFixture, PortZeroPicksAFreePortAndBusyAddressThrows)
{
    TcpServer server(unit, "127.0.2.4", 0);
    EXPECT_GT(server.port(), 0);
    // A second server on the same address and port cannot bind and throws.
    EXPECT_THROW(TcpServer(unit, "127.0.2.4", server.port()), std::system_error);
    Client client = Client::tcp("127.0.2.4", server.port());
    EXPECT_EQ(client.query("syst:cpu?"), std::optional<std::string>("712\n"));
}

TEST_F(TcpFixture, AnswerNothingStillLogsAndHandles)
{
    TcpServer server(unit, "127.0.2.5", 0);
    Faults faults;
    faults.answerNothing = true;
    unit->setFaults(faults);
    Client client = Client::tcp("127.0.2.5", server.port());
    client.send("syst:cpu ?\nsyst:verb 0\n");
    // No reply can be awaited, so the test waits on the log; lines are logged after handling, so
    // verbose is already cleared here.
    EXPECT_TRUE(unit->log().waitForLine("syst:verb 0", 2s));
    EXPECT_FALSE(unit->verbose());
    unit->setFaults(Faults());
    EXPECT_EQ(client.query("syst:vers ?"), std::optional<std::string>("2.10\n"));
}

TEST_F(TcpFixture, ReadNothingLeavesBytesUnreadUntilLifted)
{
    TcpServer server(unit, "127.0.2.6", 0);
    Faults faults;
    faults.readNothing = true;
    unit->setFaults(faults);
    Client client = Client::tcp("127.0.2.6", server.port());
    // Waiting for the accept makes sure the fault applies to a live connection.
    ASSERT_TRUE(server.waitAccepted(1, 2s));
    client.send("syst:cpu ?\n");
    EXPECT_EQ(client.readChunk(100ms), std::nullopt);
    // An empty log shows the server did not read the bytes at all.
    EXPECT_EQ(unit->log().size(), 0u);
    unit->setFaults(Faults());
    // Once the fault is lifted, the bytes still queued in the socket are read and answered.
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("712\n"));
}

TEST_F(TcpFixture, SplitAnswerArrivesInPieces)
{
    TcpServer server(unit, "127.0.2.7", 0);
    Faults faults;
    faults.answerPieces = 3;
    // The pause between pieces lets each piece arrive as its own chunk, giving exactly three
    // reads.
    faults.piecePause = 60ms;
    // A longer answer gives enough bytes to split into three pieces.
    unit->setCpu("KX1234 rev B");
    unit->setFaults(faults);
    Client client = Client::tcp("127.0.2.7", server.port());
    client.send("syst:cpu ?\n");
    std::vector<std::string> pieces;
    // The loop reads chunks until one ends with the line end.
    while (auto chunk = client.readChunk()) {
        pieces.push_back(*chunk);
        if (chunk->back() == '\n') break;
    }
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], "KX1234 rev B\n");
}

TEST_F(TcpFixture, ClientGoneBeforeItsAnswerLeavesTheServerServing)
{
    TcpServer server(unit, "127.0.2.12", 0);
    Faults faults;
    faults.answerPieces = 4; // all due at once: written back to back into a connection reset by the peer
    faults.answerDelay = 100ms;
    unit->setFaults(faults);
    {
        Client client = Client::tcp("127.0.2.12", server.port());
        client.send("syst:cpu ?\n");
        // Once the query is logged, its answer is waiting out the 100ms delay while the client
        // goes away.
        ASSERT_TRUE(unit->log().waitForCount(1, 2s));
        faults.readNothing = true; // so the server does not see the close before it writes
        unit->setFaults(faults);
    }
    // The client was destroyed at the end of the scope above, which closed the connection.
    ASSERT_TRUE(server.waitPeerClosed(1, 2s));
    unit->setFaults(Faults());
    Client client = Client::tcp("127.0.2.12", server.port());
    // A new connection is still accepted and answered after the failed writes.
    EXPECT_EQ(client.query("syst:vers ?"), std::optional<std::string>("2.10\n"));
}

TEST_F(TcpFixture, DelayAndNoLineEnd)
{
    TcpServer server(unit, "127.0.2.8", 0);
    Faults faults;
    faults.answerDelay = 150ms;
    faults.noLineEnd = true;
    unit->setFaults(faults);
    Client client = Client::tcp("127.0.2.8", server.port());
    Clock::time_point start = Clock::now();
    client.send("syst:cpu ?\n");
    // With noLineEnd, the answer comes without its "\n".
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("712"));
    // The answer must not come before the injected delay has passed.
    EXPECT_GE(Clock::now() - start, 150ms);
}

TEST_F(TcpFixture, CloseAfterLinesDropsTheConnectionOnThatLine)
{
    TcpServer server(unit, "127.0.2.9", 0);
    Faults faults;
    faults.closeAfterLines = 2;
    unit->setFaults(faults);
    Client client = Client::tcp("127.0.2.9", server.port());
    EXPECT_EQ(client.query("syst:cpu ?"), std::optional<std::string>("712\n"));
    // This second line is logged but gets no answer; the connection is closed instead.
    client.send("syst:vers ?\n");
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(unit->log().lines(), (std::vector<std::string>{"syst:cpu ?", "syst:vers ?"}));
    // a new connection counts again from 1
    Client again = Client::tcp("127.0.2.9", server.port());
    EXPECT_EQ(again.query("syst:cpu ?"), std::optional<std::string>("712\n"));
}

TEST_F(TcpFixture, RestartFromAHandlerDropsTheLinkThenComesBack)
{
    TcpServer server(unit, "127.0.2.10", 0);
    // The handler is registered as a command, so "*rst" with no '?' reaches it, matched regardless
    // of case.
    unit->onCommand("*RST", [](Unit& u, const Request&) { u.restart(300ms); });
    Client client = Client::tcp("127.0.2.10", server.port());
    EXPECT_EQ(client.query("syst:cpu ?"), std::optional<std::string>("712\n"));
    client.send("*rst\n");
    // The restart drops the link that sent the command.
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(unit->isAway());
    EXPECT_FALSE(Client::tcp("127.0.2.10", server.port()).ok()); // refused while away
    EXPECT_TRUE(unit->waitUntilBack(3s));
    Client again = Client::tcp("127.0.2.10", server.port());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.query("syst:cpu ?"), std::optional<std::string>("712\n"));
    // One *rst produces exactly one restart.
    EXPECT_EQ(unit->restartCount(), 1);
}

TEST_F(TcpFixture, RestartByTheTestDropsEveryConnection)
{
    TcpServer server(unit, "127.0.2.11", 0);
    Client a = Client::tcp("127.0.2.11", server.port());
    Client b = Client::tcp("127.0.2.11", server.port());
    ASSERT_TRUE(server.waitAccepted(2, 2s));
    unit->restart(200ms);
    // This becomes true once the server has dropped the connections for this restart.
    EXPECT_TRUE(unit->waitDropped(2s));
    EXPECT_FALSE(Client::tcp("127.0.2.11", server.port()).ok());
    EXPECT_TRUE(a.waitClosed());
    EXPECT_TRUE(b.waitClosed());
    EXPECT_TRUE(unit->waitUntilBack(3s));
    EXPECT_TRUE(unit->waitDropped(0ms)); // still true for this restart
    // After the unit is back, a fresh connection is answered normally.
    EXPECT_EQ(Client::tcp("127.0.2.11", server.port()).query("syst:cpu ?"),
              std::optional<std::string>("712\n"));
}

} // namespace
