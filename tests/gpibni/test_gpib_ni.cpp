// The NI-488.2 GPIB link through the stand-in library to units of the simulated chassis, which the
// stand-in reaches over loopback TCP (127.0.5.x, one address per test).

#include "exceptions.h"
#include "expectthrows.h"
#include "gpib32.h"
#include "gpib_ni.h"
#include "portfactory.h"
#include "simchassis.h"
#include "standin.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace ovelto;
using namespace ovelto::ni488;
using namespace std::chrono_literals;

namespace {

// Whether part occurs anywhere in text.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The calls logged by the stand-in from the first one that contains `from` on.
std::string logFrom(const StandIn& standIn, const std::string& from)
{
    std::string log = standIn.log();
    std::size_t at = log.find(from);
    // An empty result when `from` was never logged, so a later contains check fails instead of
    // matching calls made before it.
    return at == std::string::npos ? std::string() : log.substr(at);
}

class GpibNiLink : public ::testing::Test {
protected:
    // A unit of the simulated chassis at a board and primary address, served on its own address.
    std::shared_ptr<vexosim::Unit> serve(const std::string& ip, int board, int pad, const char* cpu = "712")
    {
        // The unit answers "syst:cpu ?" with cpu and "syst:vers ?" with "2.10", as the tests below
        // read.
        auto unit = std::make_shared<vexosim::Unit>(cpu, "2.10");
        servers.push_back(std::make_unique<vexosim::TcpServer>(unit, ip, 0));
        standIn.attach(board, pad, ip.c_str(), servers.back()->port());
        return unit;
    }

    StandIn standIn;
    std::vector<std::unique_ptr<vexosim::TcpServer>> servers;
};

} // namespace

TEST_F(GpibNiLink, ConnectsAndQueriesAUnitAtItsAddress)
{
    auto unit = serve("127.0.5.1", 0, 5);
    Port_ptr port = getPort("GPIB0");
    ASSERT_TRUE(port->isGpib());
    ASSERT_NE(dynamic_cast<Gpib_ni*>(port->getLink()), nullptr);

    port->connect("5");
    EXPECT_STREQ(port->getAddress(), "5");
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
    EXPECT_TRUE(unit->log().waitForLine("syst:cpu ?", 2s));

    // Opened at address 0 with the factory's time-out (1000 ms: T1s), then moved to the unit.
    EXPECT_EQ(standIn.log(), "ibdev(0,0,0,11,1,0)\n"
                             "ibpad(32,5)\n"
                             "ibln(32,5,0)\n"
                             "ibclr(32)\n"
                             "ibwrt(32,11)\n"
                             "ibrda(32,1048576)\n"
                             "ibwait(32,0x6100)\n");
}

TEST_F(GpibNiLink, FollowsTheAddressFromUnitToUnit)
{
    auto first = serve("127.0.5.2", 0, 5, "712");
    auto second = serve("127.0.5.3", 0, 9, "718");
    auto elsewhere = serve("127.0.5.4", 1, 12, "720"); // on another board

    Port_ptr port = getPort("GPIB0");
    const struct {
        const char* address;
        const char* answer;
    } steps[] = {{"5", "712\n"}, {"9", "718\n"}, {"5", "712\n"}};
    for (const auto& step : steps) {
        port->connect(step.address);
        port->write("syst:cpu ?\n");
        EXPECT_STREQ(port->read(), step.answer) << "address " << step.address;
    }
    EXPECT_EQ(first->log().lines().size(), 2u);
    EXPECT_EQ(second->log().lines().size(), 1u);

    // Address 12 listens on board 1 only.
    auto e = expectThrows<ovConnectExcept>([&] { port->connect("12"); });
    EXPECT_STREQ(e.what(), nierrorText(e.code));
    // A separate port on board 1 reaches the unit at 12.
    Port_ptr board1 = getPort("GPIB1");
    board1->connect("12");
    board1->write("syst:cpu ?\n");
    EXPECT_STREQ(board1->read(), "720\n");
}

TEST_F(GpibNiLink, UnitThatIsNotThereGivesConnectFailure)
{
    auto unit = serve("127.0.5.5", 0, 5);
    Port_ptr port = getPort("GPIB0");

    // Nobody at 6; then the unit at 5 stops listening.
    for (const char* address : {"6", "5"}) {
        // On the second pass the unit at 5 stops listening before the connect.
        if (std::string(address) == "5") standIn.setListening(0, 5, 0);
        auto e = expectThrows<ovConnectExcept>([&] { port->connect(address); });
        EXPECT_STREQ(e.what(), nierrorText(e.code)) << address;
        EXPECT_STREQ(port->getAddress(), "") << address;
    }
    // Both connects stopped at the listener check, before any clear, and the unit received
    // nothing.
    EXPECT_FALSE(contains(standIn.log(), "ibclr"));
    EXPECT_TRUE(unit->log().lines().empty());
}

TEST_F(GpibNiLink, WriteWithoutListenerIsATimeOut)
{
    serve("127.0.5.6", 0, 5);
    Port_ptr port = getPort("GPIB0");
    port->connect("5");
    // Listening stops only after the connect succeeded, so it is the write that finds no listener.
    standIn.setListening(0, 5, 0);
    auto e = expectThrows<ovTimeOutExcept>([&] { port->write("*cls\n"); });
    EXPECT_EQ(e.code, ENOL);
    EXPECT_STREQ(e.what(), "No Listeners on the GPIB");
    // The failed write was stopped after ibwrt.
    EXPECT_TRUE(contains(logFrom(standIn, "ibwrt"), "ibstop(32)"));
}

TEST_F(GpibNiLink, ShortWriteIsAnError)
{
    serve("127.0.5.7", 0, 5);
    Port_ptr port = getPort("GPIB0");
    port->connect("5");
    // A limit of 4 bytes against the 5 of "*cls\n" makes a short write, an ovCommExcept that is
    // not a time-out.
    standIn.setWriteLimit(0, 5, 4);
    auto e = expectThrowsExactly<ovCommExcept>([&] { port->write("*cls\n"); });
    EXPECT_STREQ(e.what(), nierrorText(e.code));
}

TEST_F(GpibNiLink, ReadTimesOutWithTheTimeOutCodeAndStopsTheRead)
{
    auto unit = serve("127.0.5.8", 0, 5);
    Port_ptr port = getPort("GPIB0");
    port->connect("5");
    ASSERT_TRUE(port->setTimeOut(30));
    // 30 ms reaches the library as T30ms, logged as 8.
    EXPECT_TRUE(contains(standIn.log(), "ibtmo(32,8)\n"));

    port->write("*cls\n"); // a command: no answer
    auto e = expectThrows<ovTimeOutExcept>([&] { port->read(); });
    EXPECT_EQ(e.code, EABO);
    EXPECT_STREQ(e.what(), "I/O operation aborted (timeout)");
    // The wait timed out, the read was stopped, and none is left running.
    EXPECT_TRUE(contains(logFrom(standIn, "ibwait"), "ibstop(32)"));
    EXPECT_EQ(standIn.readRunning(32), 0);

    // The link works on after the time-out.
    port->write("syst:vers ?\n");
    EXPECT_STREQ(port->read(), "2.10\n");
}

TEST_F(GpibNiLink, ReadTimeOutEndsTheReadWhicheverEndsFirst)
{
    serve("127.0.5.9", 0, 5);
    Port_ptr port = getPort("GPIB0");
    port->connect("5");
    port->setTimeOut(10);
    // 2: the read ends with the wait, and ibstop finds nothing left to abort (iberr still holds
    // what ibtmo left in it); 1: the wait times out while the read runs on, and ibstop aborts it.
    for (int timing : {2, 1}) {
        // Each pass sets the timing for the read that follows.
        standIn.setReadTiming(0, 5, timing);
        auto e = expectThrows<ovTimeOutExcept>([&] { port->read(); });
        EXPECT_EQ(e.code, EABO) << "timing " << timing;
        EXPECT_STREQ(e.what(), "I/O operation aborted (timeout)") << "timing " << timing;
        EXPECT_EQ(standIn.readRunning(32), 0) << "timing " << timing;
    }
}

TEST_F(GpibNiLink, FailedReadIsStoppedAndItsCountNeverUsed)
{
    serve("127.0.5.10", 0, 5);
    Port_ptr port = getPort("GPIB0");
    port->connect("5");
    // The injected count lies far beyond the 1048576 bytes ibrda asks for; the read fails with
    // EBUS, and the next query still gets its answer.
    standIn.injectReadError(0, 5, EBUS, 0x7fffffff);
    auto e = expectThrowsExactly<ovCommExcept>([&] { port->read(); });
    EXPECT_EQ(e.code, EBUS);
    EXPECT_STREQ(e.what(), "GPIB bus error");
    EXPECT_TRUE(contains(logFrom(standIn, "ibwait"), "ibstop(32)"));
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
}

TEST_F(GpibNiLink, TimeOutCodes)
{
    const struct {
        int ms;
        int code;
    } cases[] = {
        {-5, T1ms},       {0, T1ms},         {1, T1ms},       {2, T3ms},       {3, T3ms},
        {10, T10ms},      {30, T30ms},       {100, T100ms},   {300, T300ms},   {500, T1s},
        {1000, T1s},      {1001, T3s},       {2500, T3s},     {3000, T3s},     {10000, T10s},
        {30000, T30s},    {30001, T100s},    {100000, T100s}, {100001, T300s}, {300000, T300s},
        {300001, T1000s}, {INT_MAX, T1000s},
    };
    // niTimeOutCode gives the shortest code at least as long as the time: 2 ms gives T3ms, 500 ms
    // T1s, 1001 ms T3s; zero or less gives T1ms, and anything above 300000 ms gives T1000s.
    for (const auto& c : cases)
        EXPECT_EQ(niTimeOutCode(c.ms), c.code) << c.ms << " ms";
}

TEST_F(GpibNiLink, TimeOutBeforeOpenIsStoredAndUsedByOpen)
{
    serve("127.0.5.11", 0, 5);
    Gpib_ni link(0);
    EXPECT_TRUE(link.setTimeOut(30000));
    EXPECT_EQ(link.getTimeOut(), 30000);
    // Before open, setting the time-out makes no library call.
    EXPECT_EQ(standIn.log(), "");
    link.open();
    EXPECT_TRUE(link.setTimeOut(1001));
    // The stored 30000 ms reaches ibdev as 14 (T30s), and 1001 ms reaches ibtmo as 12 (T3s).
    EXPECT_EQ(standIn.log(), "ibdev(0,0,0,14,1,0)\nibtmo(32,12)\n");
}

TEST_F(GpibNiLink, ErrorTexts)
{
    const struct {
        int iberr;
        const char* text;
    } cases[] = {
        {0, "System error"},
        {1, "Function requires GPIB interface to be CIC"},
        {2, "No Listeners on the GPIB"},
        {3, "GPIB interface not addressed correctly"},
        {4, "Invalid argument to function call"},
        {5, "GPIB interface not System Controller as required"},
        {6, "I/O operation aborted (timeout)"},
        {7, "Nonexistent GPIB interface"},
        {8, "DMA error"},
        {9, "NI488.2 error"},
        {10, "Asynchronous I/O in progress"},
        {11, "No capability for operation"},
        {12, "File system error"},
        {13, "NI488.2 error"},
        {14, "GPIB bus error"},
        {15, "Serial poll status byte queue overflow"},
        {16, "SRQ stuck in ON position"},
        {17, "NI488.2 error"},
        {20, "Table problem"},
        {21, "GPIB interface is locked and cannot be accessed"},
        {22, "ibnotify callback failed to rearm"},
        {23, "Input handle is invalid"},
        {24, "NI488.2 error"},
        {26, "Wait in progress on specified input handle"},
        {27, "The event notification was cancelled due to a reset of the interface"},
        {28, "The interface lost power"},
        {29, "NI488.2 error"},
        {-1, "NI488.2 error"},
    };
    // Codes without a text of their own, negative ones included, give "NI488.2 error".
    for (const auto& c : cases)
        EXPECT_STREQ(nierrorText(c.iberr), c.text) << c.iberr;
}

TEST_F(GpibNiLink, BoardThatDoesNotExist)
{
    serve("127.0.5.12", 0, 5);
    Port_ptr port = getPort("GPIB3");
    auto e = expectThrowsExactly<ovCommExcept>([&] { port->connect("5"); });
    EXPECT_EQ(e.code, ENEB);
    EXPECT_STREQ(e.what(), "Nonexistent GPIB interface");
    auto* link = dynamic_cast<Gpib_ni*>(port->getLink());
    ASSERT_NE(link, nullptr);
    // The failed open leaves no descriptor behind.
    EXPECT_EQ(link->getDescriptor(), -1);
}

TEST_F(GpibNiLink, CloseReleasesTheDescriptorForGood)
{
    serve("127.0.5.13", 0, 5);
    Port_ptr port = getPort("GPIB0");
    auto* link = dynamic_cast<Gpib_ni*>(port->getLink());
    port->connect("5");
    EXPECT_EQ(standIn.descriptorsOnline(), 1);

    port->close();
    EXPECT_EQ(link->getDescriptor(), -1);
    EXPECT_EQ(standIn.descriptorsOnline(), 0);
    standIn.clearLog();
    // Closed, the link stores the time-out without calling the library, and the log stays empty.
    EXPECT_TRUE(port->setTimeOut(300)); // no call on the freed descriptor
    port->close();                      // closed: nothing to do
    EXPECT_EQ(standIn.log(), "");

    port->connect("5"); // opens anew
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
    // The reopened link uses the stored 300 ms as T300ms, logged as 10.
    EXPECT_TRUE(contains(standIn.log(), "ibdev(0,0,0,10,1,0)"));
}

TEST_F(GpibNiLink, DisconnectForgetsTheAddressAndKeepsTheDeviceOnline)
{
    serve("127.0.5.14", 0, 5);
    Port_ptr port = getPort("GPIB0");
    auto* link = dynamic_cast<Gpib_ni*>(port->getLink());
    port->connect("5");
    EXPECT_EQ(link->getPrimaryAddress(), 5);
    port->disconnect();
    // Disconnecting forgets the address (-1) while the descriptor stays online.
    EXPECT_EQ(link->getPrimaryAddress(), -1);
    EXPECT_EQ(standIn.descriptorsOnline(), 1);
    port->reconnect(); // empty address: disconnect and open
    EXPECT_EQ(standIn.descriptorsOnline(), 1);
    port->connect("5");
    port->open(); // opens anew at address 0: the former descriptor goes offline
    EXPECT_EQ(standIn.descriptorsOnline(), 1);
    EXPECT_EQ(link->getPrimaryAddress(), -1);
    // Dropping the last holder closes the link and takes its descriptor offline.
    port.reset(); // the last holder closes the link
    EXPECT_EQ(standIn.descriptorsOnline(), 0);
}

TEST_F(GpibNiLink, NotificationWhenTheAnswerArrives)
{
    auto unit = serve("127.0.5.15", 0, 5);
    // The binding is used directly here, at address 5 with T3s.
    int ud = ibdev(0, 5, 0, T3s, 1, 0);
    ASSERT_EQ(ibsta.load(), CMPL);
    const char query[] = "syst:vers ?\n";
    ibwrt(ud, query, sizeof query - 1);
    ASSERT_EQ(ibsta.load(), CMPL);

    char answer[64] = {};
    // The asynchronous read runs while ibnotify waits for its completion.
    ibrda(ud, answer, sizeof answer - 1);
    ASSERT_EQ(ibsta.load() & ERR, 0);
    Notifications seen;
    ibnotify(ud, CMPL, Notifications::callback, &seen);
    ASSERT_EQ(ibsta.load() & ERR, 0);
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        // With rearmTimes 0 the callback answers 0 on its first call, so it runs once.
        ASSERT_TRUE(seen.changed.wait_for(lock, 5s, [&] { return seen.calls == 1; }));
    }
    ASSERT_EQ(standIn.waitNotifyEnded(ud, 5000), 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.sta & (CMPL | END | ERR), CMPL | END);
    // Five bytes: the length of "2.10\n" that the read delivered.
    EXPECT_EQ(seen.count, 5);
    EXPECT_STREQ(answer, "2.10\n");
    ibonl(ud, 0);
}
