// The VISA, GPIB-through-VISA and USB links against units of the simulated chassis, reached through
// the stand-in VISA library over loopback TCP. Each test has its own 127.0.4.x address.
#include "exceptions.h"
#include "expect_failure.h"
#include "gpib_ag.h"
#include "port.h"
#include "portfactory.h"
#include "simchassis.h"
#include "standin_control.h"
#include "usb.h"
#include "visa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace ovelto;
using ovelto::test::expectThrow;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

namespace {

// Statuses as the exceptions carry them, cast to int; the texts below must match the status
// descriptions word for word.
constexpr int TMO = static_cast<int>(0xBFFF0015u);
constexpr int RSRC_NFOUND = static_cast<int>(0xBFFF0011u);
const char* const TIMEOUT_TEXT = "Timeout expired before operation completed.";
const char* const NOT_FOUND_TEXT =
    "Insufficient location information or the requested device or resource is not present in the system.";

// Each test gets its own VisaStandIn and one unit that answers "syst:cpu ?" with 712 and
// "syst:vers ?" with 2.10; standIn is declared first, so it is destroyed after the server and the
// unit.
class LinkTest : public ::testing::Test {
protected:
    // Serves the unit on this test's own loopback address.
    void serve(const std::string& address)
    {
        // The server picks its own port; endpoint joins address and port into the form that
        // setResources maps a resource name to.
        server = std::make_unique<vexosim::TcpServer>(unit, address);
        endpoint = address + ":" + std::to_string(server->port());
    }

    bool logged(const std::string& function, const std::string& details) const
    {
        // Exact match only: the whole details text of one logged call must equal the argument.
        Names calls = standIn.calls(function);
        return std::find(calls.begin(), calls.end(), details) != calls.end();
    }

    // The calls of one function whose details start with the text.
    Names callsStartingWith(const std::string& function, const std::string& start) const
    {
        Names found;
        for (const std::string& call : standIn.calls(function))
            if (call.compare(0, start.size(), start) == 0) found.push_back(call);
        return found;
    }

    test::VisaStandIn standIn;
    std::shared_ptr<vexosim::Unit> unit = std::make_shared<vexosim::Unit>("712", "2.10");
    std::unique_ptr<vexosim::TcpServer> server;
    std::string endpoint;
};

} // namespace

// --- VISA link -----------------------------------------------------------------------------------

TEST_F(LinkTest, VisaConnectsAndQueriesAUnit)
{
    serve("127.0.4.1");
    const std::string resource = "TCPIP0::127.0.4.1::5025::SOCKET";
    standIn.setResources({{resource, endpoint}});
    Port_ptr port = getPort("VISA");
    ASSERT_TRUE(port->isVisa());
    port->connect(resource.c_str());
    EXPECT_STREQ(port->getAddress(), resource.c_str());
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n") << "the termination character stays in the answer";
    EXPECT_TRUE(unit->log().waitForLine("syst:cpu ?", 2s));

    // With no time-out set on the port, the open uses mode 0 and an open time-out of 1000.
    EXPECT_TRUE(logged("viOpen", resource + " mode=0 timeout=1000 -> " + resource));
    // Exactly these two attributes, in this order, are set on a SOCKET resource; the GPIB tests
    // below expect the 0x3FFF0038 setting only for a board name containing tcp.
    EXPECT_EQ(callsStartingWith("viSetAttribute", resource),
              (Names{resource + " 0x3FFF002A 1", resource + " 0x3FFF0038 1"}));
    port->disconnect();
    EXPECT_TRUE(logged("viClose", resource));
    // Disconnect closes the session, and the server sees its one peer go within two seconds.
    EXPECT_TRUE(server->waitPeerClosed(1, 2s));
}

TEST_F(LinkTest, UsbtmcNameReachesAUsbUnitThroughVisa)
{
    serve("127.0.4.2");
    const std::string resource = "USB0::0x0CE9::0x1009::SN42::INSTR";
    standIn.setResources({{resource, endpoint}});
    Port_ptr port = getPort("USBTMC");
    ASSERT_TRUE(port->isVisa());
    // The lower-case spelling still reaches the resource listed in upper case.
    port->connect("usb0::0x0ce9::0x1009::SN42::INSTR");
    port->write("syst:vers ?\n");
    EXPECT_STREQ(port->read(), "2.10\n");
}

TEST_F(LinkTest, VisaReadTimesOutWithTheVisaStatus)
{
    serve("127.0.4.3");
    const std::string resource = "TCPIP0::127.0.4.3::INSTR";
    standIn.setResources({{resource, endpoint}});
    Port_ptr port = getPort("VISA");
    // Before connect the time-out is only stored.
    EXPECT_TRUE(port->setTimeOut(150));
    EXPECT_EQ(port->getTimeOut(), 150);
    // Unlike the GPIB link, a time-out stored before connect is not sent to the new session; only
    // a later setTimeOut sets the attribute.
    port->connect(resource.c_str());
    EXPECT_TRUE(callsStartingWith("viSetAttribute", resource + " 0x3FFF001A").empty());
    EXPECT_TRUE(port->setTimeOut(200));
    EXPECT_TRUE(logged("viSetAttribute", resource + " 0x3FFF001A 200"));

    // The read waits out the 200 ms time-out; 190 ms leaves 10 ms of slack.
    const auto start = std::chrono::steady_clock::now();
    expectThrow<ovTimeOutExcept>([&] { port->read(); }, TMO, TIMEOUT_TEXT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);

    // The link stays usable after a time-out.
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
}

TEST_F(LinkTest, VisaResourceNotFoundLeavesTheLinkDisconnected)
{
    serve("127.0.4.4");
    const std::string resource = "TCPIP0::127.0.4.4::INSTR";
    standIn.setResources({{resource, endpoint}});
    Port_ptr port = getPort("VISA");
    port->connect(resource.c_str());
    // Connecting again first closes the session it holds, then the unknown name fails with the
    // not-found status and its text.
    expectThrow<ovConnectExcept>([&] { port->connect("GPIB0::9::INSTR"); }, RSRC_NFOUND, NOT_FOUND_TEXT);
    EXPECT_STREQ(port->getAddress(), "");
    // The earlier session was closed first; the failed open left no session behind.
    EXPECT_TRUE(logged("viClose", resource));
    // Without a session a write throws code 1, while a read just returns an empty text.
    expectThrow<ovCommExcept>([&] { port->write("syst:cpu ?\n"); }, 1, "Port is not open");
    EXPECT_STREQ(port->read(), "");
}

TEST_F(LinkTest, VisaSerialSpeedRule)
{
    serve("127.0.4.5");
    struct Case {
        const char* resource;
        bool baud;
    } cases[] = {
        {"ASRL1::INSTR", true},
        {"asrl2::INSTR", true},
        {"TCPIP0::bridge-ASRL::INSTR", true}, // anywhere in the name, not only at its start
        {"Asrl3::INSTR", false},              // mixed case is neither spelling
    };
    std::vector<test::VisaResource> resources;
    for (const Case& c : cases)
        resources.push_back({c.resource, endpoint});
    standIn.setResources(resources);
    // A new link per case, so the speed seen at connect comes from this name alone; 56000 is set
    // at connect only for the matching spellings, while setBaudRate works for all four.
    for (const Case& c : cases) {
        Visa link;
        link.connect(c.resource);
        const bool set = logged("viSetAttribute", std::string(c.resource) + " 0x3FFF0021 56000");
        EXPECT_EQ(set, c.baud) << c.resource;
        EXPECT_TRUE(link.setBaudRate(9600));
        EXPECT_TRUE(logged("viSetAttribute", std::string(c.resource) + " 0x3FFF0021 9600"));
    }
}

TEST_F(LinkTest, VisaTransferSizeBoundsWritesAndReads)
{
    serve("127.0.4.6");
    const std::string resource = "TCPIP0::127.0.4.6::INSTR";
    standIn.setResources({{resource, endpoint}});
    Visa link;
    link.connect(resource.c_str());

    link.write("syst:cpu ?\n");
    // The count is the text's 11 bytes; the log shows the newline escaped.
    EXPECT_TRUE(logged("viWrite", resource + " count=11 syst:cpu ?\\n"));
    EXPECT_STREQ(link.read(), "712\n");

    // 0x100001 is refused with code 123, while 0x100000 is taken below, so 0x100000 is the largest
    // transfer size.
    expectThrow<ovCommExcept>([&] { link.setBufferSize(0x100001); }, 123, "Too large buffer size");
    link.setBufferSize(10);
    standIn.clearLog();
    // With a transfer size of 10, only the first 10 of the 20 characters are written, in one call.
    link.write("0123456789ABCDEFGHIJ");
    EXPECT_EQ(standIn.calls("viWrite"), Names{resource + " count=10 0123456789"});
    // A text shorter than the transfer size is sent as it is, never beyond its end.
    link.write("*cls\n");
    EXPECT_TRUE(logged("viWrite", resource + " count=5 *cls\\n"));
    // The unit received exactly the bytes sent: the first ten, then the short text.
    EXPECT_TRUE(unit->log().waitForLine("0123456789*cls", 2s));

    unit->setAnswer("*IDN", "Vexo Chassis 712 SN0042");
    link.setBufferSize(0x100000);
    link.write("*idn?\n");
    // do_read fills count: with size 5 the 24-byte answer splits into "Vexo " (5) and the
    // remaining 19 bytes, "Chassis 712 SN0042\n", read once the size is large again.
    unsigned count = 0;
    link.setBufferSize(5);
    EXPECT_STREQ(link.do_read(&count), "Vexo ");
    EXPECT_EQ(count, 5u);
    link.setBufferSize(0x100000);
    EXPECT_STREQ(link.do_read(&count), "Chassis 712 SN0042\n");
    EXPECT_EQ(count, 19u);
}

TEST_F(LinkTest, VisaAttributesAndTerminationCharacter)
{
    serve("127.0.4.7");
    const std::string resource = "TCPIP0::127.0.4.7::INSTR";
    standIn.setResources({{resource, endpoint}});
    unit->setAnswer("*IDN", "Vexo,712,SN0042,2.10");
    Visa link;
    link.connect(resource.c_str());
    // With ',' as the termination character each read ends just after a comma and keeps it.
    link.setAttribute(visa::VI_ATTR_TERMCHAR, ',');
    link.write("*idn?\n");
    EXPECT_STREQ(link.read(), "Vexo,");
    EXPECT_STREQ(link.read(), "712,");
    // With termination disabled the comma no longer stops the read, which returns the rest up to
    // and including the newline.
    link.setAttribute(visa::VI_ATTR_TERMCHAR_EN, 0);
    EXPECT_STREQ(link.read(), "SN0042,2.10\n");
    // An attribute the library does not know fails with that status as an int and its description.
    expectThrow<ovCommExcept>(
        [&] { link.setAttribute(0x3FFF7777u, 1); }, static_cast<int>(0xBFFF001Du),
        "The specified attribute is not defined or supported by the referenced resource.");
}

TEST_F(LinkTest, VisaFindResources)
{
    serve("127.0.4.8");
    standIn.setResources({
        {"GPIB0::5::INSTR", endpoint},
        {"TCPIP0::127.0.4.8::5025::SOCKET", endpoint},
        {"USB0::0x0CE9::0x1009::SN1::INSTR", endpoint},
    });
    // The SOCKET resource does not end in INSTR, so only two of the three names match.
    EXPECT_EQ(Visa::findResources("?*INSTR"), (Names{"GPIB0::5::INSTR", "USB0::0x0CE9::0x1009::SN1::INSTR"}));
    EXPECT_EQ(standIn.calls("viFindRsrc"), Names{"?*INSTR count=2"});
    // The list is closed, and so is the temporary link's resource manager.
    EXPECT_EQ(standIn.calls("viClose"), (Names{"<findlist>", "<rm>"}));

    // A search with no match throws ovCommExcept, not ovConnectExcept, with the not-found status.
    expectThrow<ovCommExcept>([&] { Visa::findResources("VXI?*INSTR"); }, RSRC_NFOUND, NOT_FOUND_TEXT);

    // The resource list may change between two searches.
    standIn.setResources({{"ASRL4::INSTR", endpoint}});
    EXPECT_EQ(Visa::findResources("?*INSTR"), Names{"ASRL4::INSTR"});
}

// --- GPIB through VISA ---------------------------------------------------------------------------

TEST_F(LinkTest, GpibAgConnectsToBoardAndAddress)
{
    serve("127.0.4.10");
    standIn.setResources({{"GPIB0::12::INSTR", endpoint}});
    Port_ptr port = getPort("GPIB0:AG");
    ASSERT_TRUE(port->isGpib());
    port->setTimeOut(700);
    // Board GPIB0 and address "12" give the resource name GPIB0::12::INSTR.
    port->connect("12");
    // The open time-out is the port's time-out; the time-out reaches the new session.
    EXPECT_TRUE(logged("viOpen", "GPIB0::12::INSTR mode=0 timeout=700 -> GPIB0::12::INSTR"));
    EXPECT_EQ(callsStartingWith("viSetAttribute", "GPIB0::12::INSTR"),
              (Names{"GPIB0::12::INSTR 0x3FFF002A 1", "GPIB0::12::INSTR 0x3FFF001A 700"}));
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
    EXPECT_EQ(dynamic_cast<Gpib_ag*>(port->getLink())->getResourceName(), "GPIB0::12::INSTR");

    // A second connect closes the held session first.
    standIn.clearLog();
    port->connect("12");
    Names log = standIn.log();
    auto closed = std::find(log.begin(), log.end(), "agvisa32 viClose GPIB0::12::INSTR");
    // rfind with position 0 matches only at the start: a starts-with test.
    auto opened = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("agvisa32 viOpen ", 0) == 0;
    });
    ASSERT_NE(closed, log.end());
    EXPECT_LT(closed, opened);
    EXPECT_TRUE(server->waitPeerClosed(1, 2s));

    port->close();
    // Since clearLog: the close done by the second connect, the close of the new session, then the
    // resource manager.
    EXPECT_EQ(standIn.calls("viClose"), (Names{"GPIB0::12::INSTR", "GPIB0::12::INSTR", "<rm>"}));
    port->close();
    EXPECT_EQ(standIn.calls("viClose").size(), 3u) << "a closed link closes no resource manager";
}

TEST_F(LinkTest, GpibAgBoardWithWholeResourceName)
{
    serve("127.0.4.11");
    const std::string resource = "tcpip0::127.0.4.11::gpib0,5::INSTR";
    standIn.setResources({{resource, endpoint}});
    // The port name is the whole resource followed by ":ag", in lower case here.
    Port_ptr port = getPort((resource + ":ag").c_str());
    ASSERT_TRUE(port->isGpib());
    port->connect("3"); // not used: the board name is the resource
    EXPECT_TRUE(logged("viOpen", resource + " mode=0 timeout=1000 -> " + resource));
    // "tcp" in the board name also ends reads on the termination character.
    EXPECT_TRUE(logged("viSetAttribute", resource + " 0x3FFF0038 1"));
    port->write("syst:vers ?\n");
    EXPECT_STREQ(port->read(), "2.10\n");
}

TEST_F(LinkTest, GpibAgResourceNotFoundAndReadTimeOut)
{
    serve("127.0.4.12");
    standIn.setResources({{"GPIB1::4::INSTR", endpoint}});
    Port_ptr port = getPort("GPIB1:AG");
    // Board GPIB1 with address 5 gives GPIB1::5::INSTR, which is not listed.
    expectThrow<ovConnectExcept>([&] { port->connect("5"); }, RSRC_NFOUND, NOT_FOUND_TEXT);
    EXPECT_STREQ(port->read(), "") << "no session, no answer";

    port->connect("4");
    // Set after connect, the time-out goes to the session the read below uses.
    port->setTimeOut(150);
    expectThrow<ovTimeOutExcept>([&] { port->read(); }, TMO, TIMEOUT_TEXT);

    // A unit that is listed but gone is not found either.
    server.reset();
    expectThrow<ovConnectExcept>([&] { port->connect("4"); }, RSRC_NFOUND, NOT_FOUND_TEXT);
}

// --- USB -----------------------------------------------------------------------------------------

TEST_F(LinkTest, UsbConnectsToAModelByItsIdentifiers)
{
    serve("127.0.4.20");
    const std::string resource = "USB0::0x05E6::0x2100::4242::INSTR";
    standIn.setResources({{"GPIB0::1::INSTR", endpoint}, {resource, endpoint}});
    Port_ptr port = getPort("USB");
    ASSERT_TRUE(port->isUsb());
    // The model name becomes a search for its vendor and product ids in four-digit lower-case hex;
    // the GPIB resource does not match, so count is 1.
    port->connect("Keithley2100");
    EXPECT_EQ(standIn.calls("viFindRsrc"), Names{"USB[0-9]*::0x05e6::0x2100::?*INSTR count=1"});
    // A USB open uses time-out 0; the port's 1000 is set on the session afterwards.
    EXPECT_TRUE(logged("viOpen", resource + " mode=0 timeout=0 -> " + resource));
    EXPECT_TRUE(logged("viClose", "<findlist>")) << "the search list is closed";
    EXPECT_TRUE(logged("viSetAttribute", resource + " 0x3FFF001A 1000"));
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
    // A USB link has no baud rate to set.
    EXPECT_FALSE(port->setBaudRate(9600));
}

TEST_F(LinkTest, UsbFallsBackToDecimalIdentifiers)
{
    serve("127.0.4.21");
    const std::string resource = "USB0::1510::8448::4243::INSTR";
    standIn.setResources({{resource, endpoint}});
    Port_ptr port = getPort("USB");
    // The hex search finds nothing, so the same ids are searched in decimal: 0x05e6 is 1510 and
    // 0x2100 is 8448.
    port->connect("Keithley2100");
    EXPECT_EQ(standIn.calls("viFindRsrc"), (Names{"USB[0-9]*::0x05e6::0x2100::?*INSTR count=0",
                                                  "USB[0-9]*::1510::8448::?*INSTR count=1"}));
    port->write("syst:vers ?\n");
    EXPECT_STREQ(port->read(), "2.10\n");
}

TEST_F(LinkTest, UsbNotFoundInEitherNotation)
{
    serve("127.0.4.22");
    standIn.setResources({{"USB0::0x0CE9::0x1009::SN1::INSTR", endpoint}});
    Port_ptr port = getPort("USB");
    // "1,2" is read as vendor 1 and product 2: searched as 0x0001::0x0002, then as 1::2, both with
    // no match.
    expectThrow<ovConnectExcept>([&] { port->connect("1,2"); }, RSRC_NFOUND, NOT_FOUND_TEXT);
    EXPECT_EQ(standIn.calls("viFindRsrc"),
              (Names{"USB[0-9]*::0x0001::0x0002::?*INSTR count=0", "USB[0-9]*::1::2::?*INSTR count=0"}));
    EXPECT_STREQ(port->read(), "");
    // A lone number is refused with ovCommExcept and -1, unlike the not-found ovConnectExcept
    // above.
    expectThrow<ovCommExcept>([&] { port->connect("3305"); }, -1, "Invalid device Id");
}

TEST_F(LinkTest, UsbOpensTheFirstOfSeveralMatches)
{
    auto second = std::make_shared<vexosim::Unit>("718", "3.00");
    // A second unit at its own address; the first match listed is the unit at 127.0.4.23.
    vexosim::TcpServer secondServer(second, "127.0.4.24");
    serve("127.0.4.23");
    standIn.setResources({
        {"USB0::0x0CE9::0x1009::A1::INSTR", endpoint},
        {"USB1::0x0CE9::0x1009::B2::INSTR", "127.0.4.24:" + std::to_string(secondServer.port())},
    });
    Port_ptr port = getPort("USB");
    port->connect("PicoScope4262");
    EXPECT_EQ(standIn.calls("viFindRsrc"), Names{"USB[0-9]*::0x0ce9::0x1009::?*INSTR count=2"});
    // Only the first description returned by viFindRsrc is opened; viFindNext is never called.
    EXPECT_TRUE(callsStartingWith("viFindNext", "").empty()) << "the other matches are not visited";
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
}

TEST_F(LinkTest, UsbModuleRebootingIntoItsLoaderShowsUpUnderAnotherProduct)
{
    serve("127.0.4.25");
    standIn.setResources({{"USB0::0x0CE9::0x1009::SN7::INSTR", endpoint}});
    Port_ptr port = getPort("USB");
    // The ids may also be given as a pair of hex numbers.
    port->connect("0x0ce9,0x1009");
    port->write("syst:cpu ?\n");
    EXPECT_STREQ(port->read(), "712\n");
    port->disconnect();

    // The module restarts into its loader: the list of USB resources changes while the test runs.
    standIn.setResources({{"USB0::0x0CE9::0x7009::SN7::INSTR", endpoint}});
    // 3305 and 4105 are 0x0ce9 and 0x1009 in decimal, so both notations search the old product id,
    // which is no longer listed.
    expectThrow<ovConnectExcept>([&] { port->connect("3305,4105"); }, RSRC_NFOUND, NOT_FOUND_TEXT);
    port->connect("0x0ce9,0x7009");
    port->write("syst:vers ?\n");
    EXPECT_STREQ(port->read(), "2.10\n");
}

TEST_F(LinkTest, UsbReadTimeOutAndClosedLink)
{
    serve("127.0.4.26");
    standIn.setResources({{"USB0::0x0CE9::0x1009::SN8::INSTR", endpoint}});
    Port_ptr port = getPort("USB");
    expectThrow<ovCommExcept>([&] { port->write("x\n"); }, 1, "Port is not open");
    port->open();
    EXPECT_STREQ(port->read(), "") << "open, not connected";
    port->connect("PicoScope4262");
    port->setTimeOut(150);
    EXPECT_TRUE(logged("viSetAttribute", "USB0::0x0CE9::0x1009::SN8::INSTR 0x3FFF001A 150"));
    expectThrow<ovTimeOutExcept>([&] { port->read(); }, TMO, TIMEOUT_TEXT);

    // A second connect closes the held session first.
    port->connect("PicoScope4262");
    // Exactly one viClose of a USB0 session: the reconnect's close of the first; the second
    // session is still open here.
    EXPECT_EQ(callsStartingWith("viClose", "USB0").size(), 1u);
    port->close();
    // After close a read throws, where a read on an open port with no session returned empty text.
    expectThrow<ovCommExcept>([&] { port->read(); }, 1, "Port is not open");
    // Closing the port ends with closing the resource manager.
    EXPECT_EQ(standIn.calls("viClose").back(), "<rm>");
}
