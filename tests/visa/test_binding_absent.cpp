// No VISA library at all: both mapped names point at files that do not exist.
#include "exceptions.h"
#include "expect_failure.h"
#include "gpib_ag.h"
#include "port.h"
#include "portfactory.h"
#include "usb.h"
#include "visa.h"

#include <gtest/gtest.h>

using namespace ovelto;
using ovelto::test::expectThrow;

namespace {

// The status each default table entry returns and the code the Gpib_ag and Usb failures carry in
// these tests, held as an int so it compares directly with those results and exception codes.
constexpr int LIBRARY_NFOUND = static_cast<int>(0xBFFF009Eu);

} // namespace

// With no library the Visa link still builds and names the missing library as its kind. Connect
// throws with code -1 and that text, write throws "Port is not open" with code 1, and reads and
// discovery come back empty. The settings calls succeed without a session.
TEST(VisaWithoutLibrary, LinkBuildsAndReportsTheMissingLibrary)
{
    Visa link;
    EXPECT_EQ(link.libraryKind(), "VISA library not found");
    EXPECT_EQ(link.statusText(visa::VI_ERROR_TMO), "VISA library not found");
    expectThrow<ovConnectExcept>([&] { link.connect("GPIB0::5::INSTR"); }, -1, "VISA library not found");
    // Writing without a library is a failure, not a silent success.
    expectThrow<ovCommExcept>([&] { link.write("*idn?\n"); }, 1, "Port is not open");
    EXPECT_STREQ(link.read(), "");
    // Seeded with 99 so that the check below proves do_read resets the count to 0 instead of
    // leaving it alone.
    unsigned count = 99;
    EXPECT_STREQ(link.do_read(&count), "");
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(link.findResourcesAs("?*INSTR").empty());
    EXPECT_TRUE(Visa::findResources("?*INSTR").empty());
    // The time-out is kept on the link itself, so 700 set is 700 read back even though no session
    // exists.
    EXPECT_TRUE(link.setTimeOut(700));
    EXPECT_EQ(link.getTimeOut(), 700);
    EXPECT_TRUE(link.setBaudRate(9600));
    EXPECT_NO_THROW(link.setAttribute(visa::VI_ATTR_TMO_VALUE, 5));
    EXPECT_NO_THROW(link.disconnect());
}

// The factory maps both "VISA" and "USBTMC" to a Visa link, so both fail connect with the kind
// text. After the failure the port reports an empty address.
TEST(VisaWithoutLibrary, VisaPortNamesConnectWithTheKindText)
{
    for (const char* name : {"VISA", "USBTMC"}) {
        Port_ptr port = getPort(name);
        EXPECT_TRUE(port->isVisa()) << name;
        ASSERT_NE(dynamic_cast<Visa*>(port->getLink()), nullptr) << name;
        expectThrow<ovConnectExcept>([&] { port->connect("TCPIP0::127.0.4.1::INSTR"); }, -1,
                                     "VISA library not found");
        EXPECT_STREQ(port->getAddress(), "");
    }
}

TEST(VisaWithoutLibrary, ProcessWideTablesAnswerLibraryNotFound)
{
    // Each process-wide table exists even without a library, with a null module and missingCount
    // -1. Each entry it holds answers LIBRARY_NFOUND.
    for (const SharedVisaLibrary& table : {gpibAgVisaLibrary(), usbVisaLibrary()}) {
        ASSERT_TRUE(table);
        EXPECT_EQ(table->module, nullptr);
        EXPECT_EQ(table->missingCount, -1);
        // Seeded with 1234 so the check proves the default viOpenDefaultRM writes nothing into its
        // out-argument.
        ViSession session = 1234;
        EXPECT_EQ(table->viOpenDefaultRM(&session), LIBRARY_NFOUND);
        EXPECT_EQ(session, 1234u) << "a default entry leaves its arguments alone";
        ViUInt32 count = 0;
        EXPECT_EQ(table->viWrite(1, reinterpret_cast<ViConstBuf>("x"), 1, &count), LIBRARY_NFOUND);
        // The variadic entries answer with the same status as the fixed-argument ones.
        EXPECT_EQ(table->viPrintf(1, "%d", 5), LIBRARY_NFOUND);
        EXPECT_EQ(table->viQueryf(1, "%s", "%s", "a", nullptr), LIBRARY_NFOUND);
        EXPECT_EQ(table->viUnmapTrigger(1, 0, 0), LIBRARY_NFOUND);
        // Preset text shows the default viStatusDesc leaves the description buffer unwritten.
        char text[16] = "untouched";
        EXPECT_EQ(table->viStatusDesc(0, visa::VI_ERROR_TMO, text), LIBRARY_NFOUND);
        EXPECT_STREQ(text, "untouched");
    }
}

// The default peek and poke entries return nothing to check, so the 0x5A patterns serve as the
// proof: any write through the pointers would change them.
TEST(VisaWithoutLibrary, DefaultPeekAndPokeLeaveTheirArgumentsAlone)
{
    VisaLibrary table;
    ViUInt8 value8 = 0x5A;
    ViUInt16 value16 = 0x5A5A;
    ViUInt32 value32 = 0x5A5A5A5A;
    table.viPeek8(1, &value8, &value8);
    table.viPeek16(1, &value16, &value16);
    table.viPeek32(1, &value32, &value32);
    table.viPoke8(1, &value8, 1);
    table.viPoke16(1, &value16, 1);
    table.viPoke32(1, &value32, 1);
    EXPECT_EQ(value8, 0x5A);
    EXPECT_EQ(value16, 0x5A5A);
    EXPECT_EQ(value32, 0x5A5A5A5Au);
}

// Unlike Visa, Gpib_ag fails open and connect with ovCommExcept carrying the LIBRARY_NFOUND
// status, not -1. Its write also reaches the default entry instead of stopping at a "Port is not
// open" check.
TEST(VisaWithoutLibrary, GpibThroughVisaFailsThroughItsErrorPaths)
{
    Port_ptr port = getPort("GPIB0:AG");
    EXPECT_TRUE(port->isGpib());
    auto* link = dynamic_cast<Gpib_ag*>(port->getLink());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->getBoardName(), "GPIB0");
    expectThrow<ovCommExcept>([&] { port->open(); }, LIBRARY_NFOUND, "VISA library not found");
    expectThrow<ovCommExcept>([&] { port->connect("5"); }, LIBRARY_NFOUND, "VISA library not found");
    // No session: the write reaches the default entry and fails with its status.
    expectThrow<ovCommExcept>([&] { port->write("*idn?\n"); }, LIBRARY_NFOUND, "VISA library not found");
    EXPECT_STREQ(port->read(), "");
    EXPECT_NO_THROW(port->disconnect());
    EXPECT_NO_THROW(port->close());
}

// Usb checks its open state first: write and read before open throw "Port is not open" with code
// 1. Open and connect then carry LIBRARY_NFOUND, and setBaudRate returns false, where Visa returns
// true.
TEST(VisaWithoutLibrary, UsbFailsThroughItsErrorPaths)
{
    Port_ptr port = getPort("USB");
    EXPECT_TRUE(port->isUsb());
    ASSERT_NE(dynamic_cast<Usb*>(port->getLink()), nullptr);
    expectThrow<ovCommExcept>([&] { port->write("*idn?\n"); }, 1, "Port is not open");
    expectThrow<ovCommExcept>([&] { port->read(); }, 1, "Port is not open");
    expectThrow<ovCommExcept>([&] { port->open(); }, LIBRARY_NFOUND, "VISA library not found");
    expectThrow<ovCommExcept>([&] { port->connect("Keithley2100"); }, LIBRARY_NFOUND,
                              "VISA library not found");
    EXPECT_FALSE(port->setBaudRate(9600));
    EXPECT_NO_THROW(port->close());
}

// When no description comes back, LIBRARY_NFOUND gets its own text. Any other status is printed as
// "VISA status 0x" and eight uppercase hex digits, as VI_ERROR_TMO gives "0xBFFF0015".
TEST(VisaWithoutLibrary, StatusTextsNameTheStatusWhenNoTextComesBack)
{
    Gpib_ag gpib("GPIB0");
    EXPECT_EQ(gpib.statusText(visa::VI_ERROR_LIBRARY_NFOUND, 0), "VISA library not found");
    EXPECT_EQ(gpib.statusText(visa::VI_ERROR_TMO, 0), "VISA status 0xBFFF0015");
    Usb usb;
    EXPECT_EQ(usb.statusText(visa::VI_ERROR_LIBRARY_NFOUND, 0), "VISA library not found");
    EXPECT_EQ(usb.statusText(visa::VI_ERROR_RSRC_NFOUND, 0), "VISA status 0xBFFF0011");
}

TEST(VisaWithoutLibrary, FactoryRowsBuildTheVisaLinks)
{
    struct Case {
        const char* name;
        const char* board; // for Gpib_ag
    } agilent[] = {{"GPIB0:AG", "GPIB0"},    {"GPIB0:ag", "GPIB0"},
                   {"GPIB2:AG:ag", "GPIB2"}, {"gpib1:ag:AG", "gpib1:ag"} /* ":AG" is looked for first */,
                   {"TCPAG", "TCPAG"},       {"GPIB0::7::INSTR:AG", "GPIB0::7::INSTR"}};
    for (const Case& c : agilent) {
        Port_ptr port = getPort(c.name);
        auto* link = dynamic_cast<Gpib_ag*>(port->getLink());
        ASSERT_NE(link, nullptr) << c.name;
        EXPECT_TRUE(port->isGpib()) << c.name;
        EXPECT_EQ(link->getBoardName(), c.board) << c.name;
        // Every Gpib_ag port the factory builds starts with a 1000 time-out.
        EXPECT_EQ(port->getTimeOut(), 1000) << "the factory's common time-out";
    }
    // "usbtmc" names build a Visa link, not a Usb one, so isUsb stays false for them.
    for (const char* name : {"visa", "VISA0", "usbtmc", "USBTMC"}) {
        Port_ptr port = getPort(name);
        EXPECT_NE(dynamic_cast<Visa*>(port->getLink()), nullptr) << name;
        EXPECT_TRUE(port->isVisa()) << name;
        EXPECT_FALSE(port->isUsb()) << name;
    }
    for (const char* name : {"USB", "usb2"}) {
        Port_ptr port = getPort(name);
        EXPECT_NE(dynamic_cast<Usb*>(port->getLink()), nullptr) << name;
        EXPECT_TRUE(port->isUsb()) << name;
    }
}
