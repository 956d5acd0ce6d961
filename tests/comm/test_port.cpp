/*
 * Checks how a port name picks its link and how the factory hands ports out. Names go through the
 * matching tests case-sensitively, the first match wins, and the kind is read back through the
 * port's flags. A name matching nothing gives a port without a link, whose link-needing calls fail
 * with "Invalid Port". getPort shares one Port per serial name while some holder keeps it, gives a
 * new Port for other names, and sets each port it hands out to the common time-out.
 */
#include "exceptions.h"
#include "port.h"
#include "portfactory.h"
#include "serial.h"
#include "serialovertcp.h"
#include "tcp.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ovelto;

namespace {

enum class Kind { None, SerialOverTcp, Tcp, Serial, GpibAg, Visa, GpibNi, Usb };

struct NameCase {
    const char* name;
    Kind kind;
};

// Which non-GPIB flag a name sets; the GPIB rows and their link classes are checked with those links.
Kind kindOf(const Port& port)
{
    if (port.isSerialOverTcp()) return Kind::SerialOverTcp;
    if (port.isTcp()) return Kind::Tcp;
    if (port.isSerial()) return Kind::Serial;
    if (port.isVisa()) return Kind::Visa;
    if (port.isUsb()) return Kind::Usb;
    return Kind::None;
}

} // namespace

TEST(PortNames, KindChosenByFirstMatchingTest)
{
    // Matching is case-sensitive and in order: "Tcp" matches nothing, "Serial over TCP" is taken
    // by the TCP test, while "Serial over tcp" and "COM tcp serial" reach serial-over-TCP.
    const NameCase cases[] = {
        {"TCP", Kind::Tcp},
        {"tcp", Kind::Tcp},
        {"Tcp", Kind::None},
        {"TCPAG", Kind::None}, // "AG" excludes TCP; the Agilent GPIB row takes it
        {"Serial over TCP", Kind::Tcp},
        {"Serial over tcp", Kind::SerialOverTcp},
        {"COM tcp serial", Kind::SerialOverTcp},
        {"COM1", Kind::Serial},
        {"COM12", Kind::Serial},
        {"/dev/ttyS0", Kind::Serial},
        {"VISA", Kind::Visa},
        {"USBTMC", Kind::Visa},
        {"USB", Kind::Usb},
        {"Unknown", Kind::None},
        {"", Kind::None},
    };
    for (const NameCase& c : cases) {
        Port port(c.name);
        EXPECT_EQ(kindOf(port), c.kind) << c.name;
    }
}

TEST(PortNames, LinkClassPerRow)
{
    EXPECT_NE(dynamic_cast<Tcp*>(Port("TCP").getLink()), nullptr);
    EXPECT_NE(dynamic_cast<SerialOverTcp*>(Port("Serial over tcp").getLink()), nullptr);
    EXPECT_NE(dynamic_cast<Serial*>(Port("COM3").getLink()), nullptr);
}

TEST(Port, WithoutLinkReportsInvalidPort)
{
    Port port("Unknown");
    auto expectInvalid = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ovCommExcept& e) {
            EXPECT_EQ(e.code, 0);
            EXPECT_STREQ(e.what(), "Invalid Port");
        }
    };
    expectInvalid([&] { port.write("x\n"); });
    expectInvalid([&] { port.read(); });
    expectInvalid([&] { port.getTimeOut(); });
    expectInvalid([&] { port.connect("1"); });
    expectInvalid([&] { port.open(); });
    // The setters return false rather than throw, and disconnect and close stay silent; only calls
    // needing the link throw.
    EXPECT_FALSE(port.setTimeOut(10));
    EXPECT_FALSE(port.setBaudRate(9600));
    EXPECT_FALSE(port.setPort(5025));
    port.disconnect();
    port.close();
    EXPECT_STREQ(port.getAddress(), "");
    EXPECT_STREQ(port.getName(), "Unknown");
}

TEST(PortFactory, SerialNamesShareOnePortWhileHeld)
{
    Port_ptr first = getPort("COM7");
    Port_ptr second = getPort("COM7");
    EXPECT_EQ(first, second);
    first.reset();
    second.reset();
    Port_ptr third = getPort("COM7");
    ASSERT_TRUE(third);
    // Only the factory's weak entry remained: the new Port has this one holder.
    EXPECT_EQ(third.use_count(), 1);
}

TEST(PortFactory, OtherNamesGiveNewPorts)
{
    Port_ptr a = getPort("TCP");
    Port_ptr b = getPort("TCP");
    EXPECT_NE(a, b);
    // TCP ports are not shared: each has its own link object.
    EXPECT_NE(a->getLink(), b->getLink());
}

TEST(PortFactory, EveryPortRunsAtTheCommonTimeOut)
{
    Port_ptr tcp = getPort("TCP");
    EXPECT_EQ(tcp->getTimeOut(), getTimeOutAll());
    Port_ptr com = getPort("COM9");
    com->setTimeOut(4000);
    Port_ptr again = getPort("COM9");
    // The 4000 set on the shared COM9 port is undone when the port is handed out again.
    EXPECT_EQ(again->getTimeOut(), getTimeOutAll());
}

TEST(PortFactory, SetTimeOutAllReachesLiveSerialPorts)
{
    int before = getTimeOutAll();
    Port_ptr com = getPort("COM21");
    setTimeOutAll(300);
    EXPECT_EQ(com->getTimeOut(), 300);
    EXPECT_EQ(getPort("TCP")->getTimeOut(), 300);
    // Restores the common time-out, since it stays in effect for later tests.
    setTimeOutAll(before);
}

// A holder of a Port mutex asking for a port must not deadlock against setTimeOutAll.
TEST(PortFactory, LockOrderWithPortHolders)
{
    Port_ptr com = getPort("COM22");
    std::atomic<bool> stop{false};
    std::thread holder([&] {
        // Each pass holds the port's mutex while asking the factory for that port, while the main
        // thread keeps calling setTimeOutAll; a deadlock between the two would hang the test here.
        for (int i = 0; i < 2000 && !stop; ++i) {
            std::lock_guard<std::recursive_mutex> guard(com->getMutex());
            Port_ptr same = getPort("COM22");
            EXPECT_EQ(same, com);
        }
    });
    for (int i = 0; i < 2000; ++i)
        setTimeOutAll(1000);
    stop = true;
    holder.join();
}
