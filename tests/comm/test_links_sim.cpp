// The three stream links against the simulated chassis: TCP units, a multi-drop serial line on a
// pseudo-terminal, and the same line behind Debian's socat as a TCP-to-serial bridge.
#include "exceptions.h"
#include "expectthrows.h"
#include "port.h"
#include "portfactory.h"
#include "program.h"
#include "simchassis.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace ovelto;
using namespace std::chrono_literals;
using vexosim::Faults;
using vexosim::Unit;

namespace {

using Lines = std::vector<std::string>;

// Sends the command with a line end and returns one read's text copied into a std::string. The
// copy matters because read hands back the port's receive area, which the next read overwrites.
// Every expected answer here keeps its "\n".
std::string query(Port& port, const std::string& command)
{
    port.write((command + "\n").c_str());
    return port.read();
}

// A multi-drop line with units 0A and 0B, reachable as COM<number> through the override folder.
class SimLine : public ::testing::Test {
protected:
    // Must match the "COM21" names the tests pass to getPort; changing it alone leaves those names
    // pointing at no line.
    static constexpr int comNumber = 21;

    void SetUp() override
    {
        // The variant tests switch the program themselves, so each test starts again from Vexoload
        // whatever the previous one left.
        setProgram(Program::Vexoload);
        // These addresses are what connect("0A") and connect("0B") select; each selection shows in
        // the unit's log as "> 0A" or "> 0B".
        line.add(unitA, 0x0A);
        line.add(unitB, 0x0B);
        // The line registers its device under COM21 in the temporary folder, and the variable set
        // next points port lookups there, overwriting any earlier value.
        line.setComName(folder.path(), comNumber);
        ::setenv("OVELTO_COM_DIR", folder.path().c_str(), 1);
    }

    // Each unit answers "syst:cpu ?" with its first argument and "syst:vers ?" with its second, as
    // the expectations below show.
    std::shared_ptr<Unit> unitA = std::make_shared<Unit>("712", "2.10");
    std::shared_ptr<Unit> unitB = std::make_shared<Unit>("KX1234 rev B", "3.04");
    // Declared before line, so the line is destroyed first and the folder holding its COM name
    // outlives it.
    vexosim::TempDir folder;
    vexosim::SerialLine line;
};

// Feeds both the failure printout and the parameterized test names, so each result must stay a
// valid test-name identifier; "?" covers values outside the three enumerators.
std::string programName(Program program)
{
    switch (program) {
    case Program::Vexoload:
        return "Vexoload";
    case Program::Slotload:
        return "Slotload";
    case Program::Vexodesk:
        return "Vexodesk";
    }
    return "?";
}

} // namespace

namespace ovelto {
// Defined in Program's namespace so googletest finds it by argument-dependent lookup and prints
// the name instead of the raw value.
void PrintTo(Program program, std::ostream* os)
{
    *os << programName(program);
}
} // namespace ovelto

TEST(SimTcp, QueriesAndTheErrorQueue)
{
    auto unit = std::make_shared<Unit>("712", "2.10");
    // The queued error comes out on the first "syst:error?"; the second finds the queue empty and
    // gets "0,\"No Error\"".
    unit->pushError(-113, "Undefined header");
    // Every TCP test binds its own loopback address, so servers from different tests never share
    // one.
    vexosim::TcpServer server(unit, "127.0.1.50");

    Port_ptr port = getPort("TCP");
    port->connect("127.0.1.50");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "712\n");
    EXPECT_EQ(query(*port, "syst:error?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(query(*port, "syst:error?"), "0,\"No Error\"\n");
    // A write with no answer still reaches the log, which keeps each command without its line end.
    port->write("syst:verb 0\n");
    EXPECT_EQ(query(*port, "syst:verb?"), "0\n");
    EXPECT_EQ(unit->log().lines(),
              (Lines{"syst:cpu ?", "syst:error?", "syst:error?", "syst:verb 0", "syst:verb?"}));
    port->close();
    EXPECT_TRUE(server.waitPeerClosed(1, 2s));
}

TEST(SimTcp, SilentUnitIsReadTimeOut)
{
    auto unit = std::make_shared<Unit>();
    Faults faults;
    faults.answerNothing = true;
    unit->setFaults(faults);
    vexosim::TcpServer server(unit, "127.0.1.51");

    Port_ptr port = getPort("TCP");
    // A 100 ms time-out keeps the expected failure short: the silent unit never answers, so read
    // throws ovTimeOutExcept with code 0.
    port->setTimeOut(100);
    port->connect("127.0.1.51");
    port->write("syst:cpu ?\n");
    auto e = expectThrows<ovTimeOutExcept>([&] { port->read(); });
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.what(), "Read time-out");
    // Shows the command did reach the unit, so the time-out comes from the missing answer and not
    // from a lost write.
    EXPECT_TRUE(unit->log().waitForLine("syst:cpu ?", 2s));
}

TEST(SimTcp, UnitClosingTheConnectionIs10064)
{
    auto unit = std::make_shared<Unit>();
    Faults faults;
    // The unit answers the first line and drops the connection on the second. The second read must
    // then throw plain ovCommExcept, not a subclass, with code 10064.
    faults.closeAfterLines = 2;
    unit->setFaults(faults);
    vexosim::TcpServer server(unit, "127.0.1.52");

    Port_ptr port = getPort("TCP");
    port->connect("127.0.1.52");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "712\n");
    port->write("syst:vers ?\n");
    auto e = expectThrowsExactly<ovCommExcept>([&] { port->read(); });
    EXPECT_EQ(e.code, 10064);
}

TEST(SimTcp, RestartingUnitIsReachedAgainByReconnect)
{
    auto unit = std::make_shared<Unit>();
    vexosim::TcpServer server(unit, "127.0.1.53");

    Port_ptr port = getPort("TCP");
    port->connect("127.0.1.53");
    // While the unit restarts, the open connection fails with ovCommExcept and reconnect is
    // refused with 10061.
    unit->restart(300ms);
    EXPECT_THROW(query(*port, "syst:cpu ?"), ovCommExcept);
    auto e = expectThrows<ovConnectExcept>([&] { port->reconnect(); });
    EXPECT_EQ(e.code, 10061);
    // A failed reconnect clears the address, so the later connect must name it again.
    EXPECT_STREQ(port->getAddress(), "");
    ASSERT_TRUE(unit->waitUntilBack(5s));
    port->connect("127.0.1.53");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "712\n");
}

// The port's address follows its last successful connect: open keeps it, disconnect and close
// clear it, and reconnect goes back to it (or only opens when there is none).
TEST(SimTcp, PortAddressFollowsConnectAndReconnect)
{
    auto unit = std::make_shared<Unit>("712", "2.10");
    vexosim::TcpServer server(unit, "127.0.1.58");

    Port_ptr port = getPort("TCP");
    port->connect("127.0.1.58");
    EXPECT_STREQ(port->getAddress(), "127.0.1.58");
    port->open();
    EXPECT_STREQ(port->getAddress(), "127.0.1.58");

    port->reconnect();
    EXPECT_STREQ(port->getAddress(), "127.0.1.58");
    // A new connection to the same unit; each read reuses the port's receive area.
    port->write("syst:cpu ?\n");
    const char* first = port->read();
    EXPECT_STREQ(first, "712\n");
    port->write("syst:vers ?\n");
    // Compares pointers, not text: both reads return the same area, so after the second read first
    // already shows "2.10\n". A caller that needs an answer past the next read must copy it, as
    // query does.
    EXPECT_EQ(port->read(), first);
    EXPECT_STREQ(first, "2.10\n");

    port->disconnect();
    EXPECT_STREQ(port->getAddress(), "");
    port->reconnect(); // no address: only opens, the shut connection stays shut
    EXPECT_STREQ(port->getAddress(), "");
    // With no address there is no unit to talk to, so the query throws ovCommExcept.
    EXPECT_THROW(query(*port, "syst:cpu ?"), ovCommExcept);

    port->connect("127.0.1.58");
    port->close();
    EXPECT_STREQ(port->getAddress(), "");
}

// In Slotload and Vexodesk the last holder's release waits for whoever holds the port's mutex
// before the link closes.
TEST(SimTcp, ReleasedPortClosesItsLinkUnderItsMutexInSlotloadAndVexodesk)
{
    auto unit = std::make_shared<Unit>();
    vexosim::TcpServer server(unit, "127.0.1.59");

    for (Program variant : {Program::Slotload, Program::Vexodesk}) {
        SCOPED_TRACE(variant == Program::Slotload ? "Slotload" : "Vexodesk");
        setProgram(variant);
        // The server's counts run across both loop passes; counting from the closes seen so far
        // makes each pass wait for exactly its own connection.
        const std::size_t closedBefore = server.peerClosed();
        Port_ptr port = getPort("TCP");
        port->connect("127.0.1.59");
        ASSERT_TRUE(server.waitAccepted(closedBefore + 1, 2s));

        std::recursive_mutex& mutex = port->getMutex();
        std::unique_lock<std::recursive_mutex> held(mutex);
        // The Port_ptr moves into the thread, so that thread's reset drops the last holder, and
        // its release has to wait for the mutex held here.
        std::thread releaser([moved = std::move(port)]() mutable { moved.reset(); });
        // For 200 ms the server must see no close, showing the release is blocked on the mutex.
        EXPECT_FALSE(server.waitPeerClosed(closedBefore + 1, 200ms));
        // Unlocking before join is required: the releaser waits for this mutex, so joining first
        // would hang. After the unlock held owns nothing, and its destructor does not touch the
        // mutex again.
        held.unlock();
        releaser.join();
        EXPECT_TRUE(server.waitPeerClosed(closedBefore + 1, 2s));
    }
    // The program setting outlives the test, so it goes back to the default the other tests
    // expect.
    setProgram(Program::Vexoload);
}

TEST(SimTcp, AnswerInPiecesIsGatheredUpToItsLineEnd)
{
    auto unit = std::make_shared<Unit>("KX1234 rev B");
    Faults faults;
    // Four pieces 30 ms apart: read must gather them up to the "\n", or the rest would pass for
    // the next answer.
    faults.answerPieces = 4;
    faults.piecePause = 30ms;
    unit->setFaults(faults);
    vexosim::TcpServer server(unit, "127.0.16.20");

    // Each answer comes whole; no rest of it is left to pass for the next query's answer.
    Port_ptr port = getPort("TCP");
    port->connect("127.0.16.20");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "KX1234 rev B\n");
    EXPECT_EQ(query(*port, "syst:vers ?"), "2.10\n");
    EXPECT_EQ(unit->log().lines(), (Lines{"syst:cpu ?", "syst:vers ?"}));
}

TEST_F(SimLine, AddressesEachUnitOfTheLine)
{
    Port_ptr port = getPort("COM21");
    port->connect("0A");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "712\n");
    port->connect("0B");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "KX1234 rev B\n");
    EXPECT_STREQ(port->getAddress(), "0B");

    // A short time-out so the connect to the absent unit 0C fails quickly; it throws code -1 and
    // clears the address.
    port->setTimeOut(100);
    auto e = expectThrows<ovConnectExcept>([&] { port->connect("0C"); });
    EXPECT_EQ(e.code, -1);
    EXPECT_STREQ(e.what(), "No listener responded");
    EXPECT_STREQ(port->getAddress(), "");

    // Each unit logs only its own selection and the query sent while it was selected.
    EXPECT_EQ(unitA->log().lines(), (Lines{"> 0A", "syst:cpu ?"}));
    EXPECT_EQ(unitB->log().lines(), (Lines{"> 0B", "syst:cpu ?"}));
    EXPECT_EQ(line.speed(), 56000);
}

TEST_F(SimLine, WrongHandshakeAnswerIsNoListener)
{
    Faults faults;
    // A unit answers its selection with "A" and its address, as "A0B\n" in the bridge test shows;
    // unit A answering with B's address counts as no listener.
    faults.handshakeAnswer = "A0B\n";
    unitA->setFaults(faults);
    Port_ptr port = getPort("COM21");
    auto e = expectThrows<ovConnectExcept>([&] { port->connect("0A"); });
    EXPECT_EQ(e.code, -1);
}

TEST_F(SimLine, LineSpeedFollowsTheMapping)
{
    Port_ptr port = getPort("COM21");
    port->open();
    // Each pair is the requested speed and the speed the line ends up at: 9600 stays, 125000
    // becomes 128000, 208000 becomes 256000 and 115200 falls to 57600. setBaudRate reports success
    // in every case.
    for (auto [requested, used] :
         {std::pair{9600, 9600}, {125000, 128000}, {208000, 256000}, {115200, 57600}}) {
        EXPECT_TRUE(port->setBaudRate(requested));
        EXPECT_EQ(line.speed(), used) << requested;
    }
    // A line that runs at 128000 is only reached when the link asks for 125000.
    line.setExpectedSpeed(128000);
    port->setTimeOut(100);
    // At 57600 the selection goes unanswered and connect throws; 125000 maps to the line's 128000
    // and succeeds.
    port->setBaudRate(57600);
    EXPECT_THROW(port->connect("0A"), ovConnectExcept);
    port->setBaudRate(125000);
    port->connect("0A");
    EXPECT_EQ(query(*port, "syst:vers ?"), "2.10\n");
}

TEST_F(SimLine, HungUpLineIsADeviceError)
{
    Port_ptr port = getPort("COM21");
    port->connect("0A");
    // hangUp cuts the line under a connected port, so the next query throws exactly ovCommExcept,
    // with code 1167 and a message that keeps its "\r\n".
    line.hangUp();
    auto e = expectThrowsExactly<ovCommExcept>([&] { query(*port, "syst:cpu ?"); });
    EXPECT_EQ(e.code, 1167);
    EXPECT_EQ(e.message, "The device is not connected.\r\n");
}

TEST_F(SimLine, SharedPortRunsAtTheCommonTimeOut)
{
    Port_ptr first = getPort("COM21");
    first->setTimeOut(2500);
    Port_ptr second = getPort("COM21");
    // A second request for the same serial name returns the same Port. Handing it out re-applies
    // the common time-out, here 1000, so the 2500 set just before is gone.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getTimeOut(), 1000);

    // Two holders, one line: each exchange addresses its unit under the port's mutex.
    {
        // The lock spans both connect and query, so another holder cannot select a different unit
        // in between.
        std::lock_guard<std::recursive_mutex> lock(first->getMutex());
        first->connect("0A");
        EXPECT_EQ(query(*first, "syst:cpu ?"), "712\n");
    }
    {
        std::lock_guard<std::recursive_mutex> lock(second->getMutex());
        second->connect("0B");
        EXPECT_EQ(query(*second, "syst:cpu ?"), "KX1234 rev B\n");
    }
}

TEST_F(SimLine, EmptyAddressOnlyOpensInVexodesk)
{
    setProgram(Program::Vexodesk);
    // Unit 0B is already selected on the line. In Vexodesk an empty address only opens the port,
    // so no selection line is sent and the log holds just the query.
    line.select(0x0B);
    Port_ptr port = getPort("COM21");
    port->connect("");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "KX1234 rev B\n");
    EXPECT_EQ(line.log().lines(), (Lines{"syst:cpu ?"}));
}

TEST_F(SimLine, SerialOverTcpThroughTheBridge)
{
    vexosim::SocatBridge bridge("127.0.1.55", 5025, line.devicePath());
    Port_ptr port = getPort("SerialOverTcp");
    port->connect("127.0.1.55");
    // The greeting addressed the line's first unit.
    EXPECT_EQ(query(*port, "syst:cpu ?"), "712\n");
    // A raw selection written through the bridge comes back as the unit's handshake answer
    // "A0B\n".
    port->write("> 0B\n");
    EXPECT_EQ(std::string(port->read()), "A0B\n");
    EXPECT_EQ(query(*port, "syst:vers ?"), "3.04\n");
    // ">FF" is the greeting sent through the bridge on connect, ahead of everything the test
    // writes.
    EXPECT_EQ(line.log().lines(), (Lines{">FF", "syst:cpu ?", "> 0B", "syst:vers ?"}));
}

TEST_F(SimLine, SerialOverTcpGathersAnAnswerInThreePieces)
{
    Faults faults;
    faults.answerPieces = 3;
    faults.piecePause = 50ms;
    unitA->setFaults(faults);
    vexosim::SocatBridge bridge("127.0.1.56", 5025, line.devicePath());
    Port_ptr port = getPort("SerialOverTcp");
    port->connect("127.0.1.56");
    EXPECT_EQ(query(*port, "syst:cpu ?"), "712\n");
}

// Units behind the bridge whose answers leave without a line end: Vexodesk's console takes what came
// once the line falls silent, the other programs time out.
class SimLineProgram : public SimLine, public ::testing::WithParamInterface<Program> {
protected:
    void TearDown() override { setProgram(Program::Vexoload); }
};

TEST_P(SimLineProgram, SerialOverTcpAnswerWithoutLineEnd)
{
    const Program program = GetParam();
    setProgram(program);
    // Each program gets its own address from its enum value, so the three instances never bind the
    // same bridge address.
    const std::string address = "127.0.16." + std::to_string(21 + static_cast<int>(program));
    vexosim::SocatBridge bridge(address, 5025, line.devicePath());
    Port_ptr port = getPort("SerialOverTcp");
    port->setTimeOut(300);
    port->connect(address.c_str());
    // Faults are set only after connect, so the greeting runs normally and only the later answers
    // lose their line end.
    Faults faults;
    faults.noLineEnd = true;
    faults.answerPieces = 2;
    faults.piecePause = 30ms;
    unitA->setFaults(faults);

    if (program == Program::Vexodesk) {
        // Vexodesk returns what arrived once the line fell silent: the two pieces "712" without
        // "\n". The other programs wait for a line end until the 300 ms time-out.
        EXPECT_EQ(query(*port, "syst:cpu ?"), "712");
    } else {
        auto e = expectThrows<ovTimeOutExcept>([&] { query(*port, "syst:cpu ?"); });
        EXPECT_EQ(e.code, 0);
    }
    // A line without any answer is a time-out in every program.
    port->write("*cls\n");
    EXPECT_THROW(port->read(), ovTimeOutExcept);
    // The log holds the greeting, the query and "*cls", in that order.
    EXPECT_EQ(line.log().lines(), (Lines{">FF", "syst:cpu ?", "*cls"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, SimLineProgram,
                         ::testing::Values(Program::Vexoload, Program::Slotload, Program::Vexodesk),
                         [](const auto& info) { return programName(info.param); });

TEST_F(SimLine, SerialOverTcpToALineThatDoesNotGreetFails)
{
    // With no greeting answer, connect fails with code 0 and "No listener found" once the 200 ms
    // time-out passes; waitForLine then shows the greeting ">FF" was sent anyway.
    line.setAnswerGreeting(false);
    vexosim::SocatBridge bridge("127.0.1.57", 5025, line.devicePath());
    Port_ptr port = getPort("SerialOverTcp");
    port->setTimeOut(200);
    auto e = expectThrows<ovConnectExcept>([&] { port->connect("127.0.1.57"); });
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.what(), "No listener found");
    EXPECT_TRUE(line.log().waitForLine(">FF", 2s));
}
