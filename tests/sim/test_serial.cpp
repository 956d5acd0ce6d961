/*
 * Tests SerialLine, the simulated multi-drop serial line, through a client on its device. It
 * covers handshakes selecting one of several units, reopening the device, speed reporting and a
 * speed mismatch, greeting answers, handshake faults, and restarts that remove and restore the COM
 * name link. It also covers hang-ups and ComName on its own. Most tests use a fixture with units
 * at addresses 01 and 0A.
 */
#include "client.h"
#include "simchassis.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vexosim;
using vexosim::testing::Client;
using namespace std::chrono_literals;

namespace {

using Line = std::optional<std::string>;

struct SerialFixture : ::testing::Test {
    std::shared_ptr<Unit> first = std::make_shared<Unit>("712", "2.10");
    std::shared_ptr<Unit> second = std::make_shared<Unit>("KX1234 rev B", "3.04");
    SerialLine line;

    void SetUp() override
    {
        line.add(first, 0x01);
        line.add(second, 0x0A);
    }
};

TEST_F(SerialFixture, HandshakeAddressesOneUnitOfTheLine)
{
    Client client = Client::device(line.devicePath());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.query("> 0A"), Line("A0A\n"));
    EXPECT_EQ(line.selected(), 0x0A);
    EXPECT_EQ(client.query("syst:cpu ?"), Line("KX1234 rev B\n"));
    EXPECT_EQ(client.query("> 01"), Line("A01\n"));
    EXPECT_EQ(client.query("syst:cpu ?"), Line("712\n"));
    // an address nobody has: silence, and nobody handles what follows
    client.send("> 05\nsyst:verb 0\n");
    // A lower-case address is accepted; the answer carries it in upper case.
    EXPECT_EQ(client.query(">0a"), Line("A0A\n"));
    EXPECT_EQ(client.query("syst:vers?"), Line("3.04\n"));

    EXPECT_EQ(first->log().lines(), (std::vector<std::string>{"> 01", "syst:cpu ?"}));
    EXPECT_EQ(second->log().lines(), (std::vector<std::string>{"> 0A", "syst:cpu ?", ">0a", "syst:vers?"}));
    EXPECT_TRUE(first->verbose());
    EXPECT_TRUE(second->verbose());
    // The line's own log records every received line, including those no unit handled.
    EXPECT_EQ(line.log().lines(), (std::vector<std::string>{"> 0A", "syst:cpu ?", "> 01", "syst:cpu ?",
                                                            "> 05", "syst:verb 0", ">0a", "syst:vers?"}));
}

TEST_F(SerialFixture, ClientsMayCloseAndReopenTheDevice)
{
    for (int round = 0; round < 3; ++round) {
        Client client = Client::device(line.devicePath());
        EXPECT_EQ(client.query("> 01"), Line("A01\n"));
        EXPECT_EQ(client.query("syst:err ?"), Line("0,\"No Error\"\n"));
    }
    EXPECT_TRUE(line.running());
}

TEST_F(SerialFixture, ReportsTheSpeedTheClientSet)
{
    // Opening the device at a speed sets it on the terminal, and speed() reports the most recent
    // setting.
    Client client = Client::device(line.devicePath(), B19200);
    EXPECT_EQ(line.speed(), 19200);
    Client other = Client::device(line.devicePath(), B115200);
    EXPECT_EQ(line.speed(), 115200);
}

TEST_F(SerialFixture, BytesAtAnotherSpeedAreLost)
{
    line.setExpectedSpeed(57600);
    {
        Client wrong = Client::device(line.devicePath(), B9600);
        wrong.send("> 01\n");
        // Waiting on the line's log makes sure the bytes were read before the wrong-speed client
        // closes. They are logged by the line but reach no unit, so the first unit's log stays
        // empty.
        ASSERT_TRUE(line.log().waitForLine("> 01", 2s));
    }
    Client right = Client::device(line.devicePath(), B57600);
    EXPECT_EQ(right.query("> 0A"), Line("A0A\n"));
    EXPECT_EQ(line.log().lines(), (std::vector<std::string>{"> 01", "> 0A"}));
    EXPECT_EQ(first->log().size(), 0u);
}

TEST_F(SerialFixture, GreetingAnsweredAndFirstUnitAddressed)
{
    Client client = Client::device(line.devicePath());
    EXPECT_EQ(client.query(">FF"), Line("AFF\n"));
    EXPECT_EQ(client.query("syst:cpu ?"), Line("712\n"));
    line.setAnswerGreeting(false);
    client.send(">FF\n");
    // With greeting answers off, ">FF" gets no answer, so the next line read is the handshake's
    // answer.
    EXPECT_EQ(client.query("> 0A"), Line("A0A\n")); // nothing came before it
}

TEST_F(SerialFixture, HandshakeFaults)
{
    Faults faults;
    faults.handshakeAnswer = "B0A\n";
    second->setFaults(faults);
    Client client = Client::device(line.devicePath());
    EXPECT_EQ(client.query("> 0A"), Line("B0A\n"));
    faults.handshakeAnswer.reset();
    faults.answerNothing = true;
    second->setFaults(faults);
    // The unit handles the line but sends nothing; the A01 answer shows that nothing else was
    // queued ahead of it.
    client.send("> 0A\nsyst:verb 0\n");
    EXPECT_EQ(client.query("> 01"), Line("A01\n"));
    EXPECT_FALSE(second->verbose()); // read and handled, not answered
    faults.answerNothing = false;
    faults.readNothing = true;
    second->setFaults(faults);
    client.send("> 0A\nsyst:cpu ?\n"); // 0A is deaf; 01 heard another address and stays quiet
    EXPECT_EQ(client.query("> 01"), Line("A01\n"));
    // The readNothing round added nothing: only the first handshake and the answerNothing round's
    // two lines are logged.
    EXPECT_EQ(second->log().lines(), (std::vector<std::string>{"> 0A", "> 0A", "syst:verb 0"}));
}

TEST_F(SerialFixture, RestartTakesTheComNameAwayAndBringsItBack)
{
    TempDir dir;
    line.setComName(dir.path(), 7, true);
    std::string com = dir.path() + "/COM7";
    EXPECT_EQ(line.comPath(), com);
    // The handler makes the unit away for 300 ms, and the line removes the COM link while the unit
    // is away.
    second->onCommand("*RST", [](Unit& unit, const Request&) { unit.restart(300ms); });
    {
        Client client = Client::device(com);
        ASSERT_TRUE(client.ok());
        EXPECT_EQ(client.query("> 0A"), Line("A0A\n"));
        client.send("*rst\n");
        ASSERT_TRUE(second->log().waitForLine("*rst", 2s));
        // the restart ran on the line's thread; the COM name went before the handler returned
        client.send("> 0A\n");
        EXPECT_EQ(client.query("> 01"), Line("A01\n")); // 0A is away: silent
    }
    struct stat info {};
    // lstat fails because the link itself is gone while the unit is away.
    EXPECT_NE(::lstat(com.c_str(), &info), 0);
    EXPECT_TRUE(second->waitUntilBack(3s));
    EXPECT_EQ(::lstat(com.c_str(), &info), 0);
    Client again = Client::device(com);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.query("> 0A"), Line("A0A\n"));
}

TEST_F(SerialFixture, RestartCalledByTheTestIsSeenAtOnce)
{
    TempDir dir;
    line.setComName(dir.path(), 3, true);
    first->restart(200ms);
    // A wait of 0 ms passes only if the drop was already recorded when restart() returned.
    EXPECT_TRUE(first->waitDropped(0ms)); // the line drops it at once
    struct stat info {};
    EXPECT_NE(::lstat((dir.path() + "/COM3").c_str(), &info), 0);
    EXPECT_TRUE(first->waitUntilBack(3s));
    EXPECT_EQ(::lstat((dir.path() + "/COM3").c_str(), &info), 0);
}

TEST(SerialLineEnd, HangUpEndsTheLoop)
{
    auto unit = std::make_shared<Unit>();
    SerialLine line;
    line.add(unit, 1);
    {
        Client client = Client::device(line.devicePath());
        EXPECT_EQ(client.query("> 01"), Line("A01\n"));
        // The line keeps running while the client still holds the device; closing the client at
        // the end of the scope ends the loop.
        line.releaseSlave();
        EXPECT_TRUE(line.running());
    }
    EXPECT_TRUE(line.waitStopped(2s));
    EXPECT_FALSE(line.running());
}

TEST(SerialLineEnd, HangUpFailsTheClientsDevice)
{
    auto unit = std::make_shared<Unit>();
    SerialLine line;
    line.add(unit, 1);
    Client client = Client::device(line.devicePath());
    EXPECT_EQ(client.query("> 01"), Line("A01\n"));
    // hangUp stops the line before returning; the client's device then reports POLLHUP, end of
    // file on read and EIO on write.
    line.hangUp();
    EXPECT_FALSE(line.running());
    pollfd p{client.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    char byte = 'x';
    EXPECT_LE(::read(client.fd(), &byte, 1), 0); // end of file
    EXPECT_EQ(::write(client.fd(), &byte, 1), -1);
    EXPECT_EQ(errno, EIO);
}

TEST(ComNameFile, MakesRemovesAndRestoresTheLink)
{
    TempDir dir;
    std::string path;
    {
        // Creates COM12 in the directory as a link to the target; remove() and restore() toggle
        // it, and destruction removes it, as checked after the scope.
        ComName name(dir.path(), 12, "/dev/null");
        path = name.path();
        EXPECT_EQ(path, dir.path() + "/COM12");
        EXPECT_TRUE(name.present());
        char target[64] = {};
        ASSERT_GT(::readlink(path.c_str(), target, sizeof target - 1), 0);
        EXPECT_STREQ(target, "/dev/null");
        name.remove();
        EXPECT_FALSE(name.present());
        name.restore();
        EXPECT_TRUE(name.present());
    }
    struct stat info {};
    EXPECT_NE(::lstat(path.c_str(), &info), 0);
}

} // namespace
