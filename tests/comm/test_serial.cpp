/*
 * Exercises the Serial link against pseudo-terminal lines whose master end plays the unit. Each
 * test builds a PtyLine for a COM number, then opens or connects a Serial on the same number. It
 * drives the master end directly, or from a Peer thread when the link blocks on it. The handshake
 * tests check that connect writes "> address\n" and accepts or rejects the reply. Others fix read
 * framing, error codes and texts for closed, missing, held and hung-up devices, baud rate mapping
 * and the COM device path rules.
 */
#include "exceptions.h"
#include "expectthrows.h"
#include "linkpeers.h"
#include "platform/serialdevice.h"
#include "port.h"
#include "portfactory.h"
#include "program.h"
#include "serial.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

using namespace ovelto;
using namespace linkpeers;

namespace {

// The program matters for a connect without address; every test sets it.
class SerialLink : public ::testing::Test {
protected:
    // Setting Vexoload before each test keeps a program left by another test from changing how
    // connect without address behaves; TearDown restores it because
    // EmptyAddressOnlyOpensInSlotloadAndVexodesk switches programs.
    void SetUp() override { setProgram(Program::Vexoload); }
    void TearDown() override { setProgram(Program::Vexoload); }
};

} // namespace

TEST_F(SerialLink, HandshakeThenQuery)
{
    // PtyLine(3) makes the COM3 entry that Serial(3) opens; its master end is the unit's side of
    // the line.
    PtyLine line(3);
    // The peer's readLine blocks until the link has written, so the order handshake, reply, query,
    // answer is enforced across the two threads.
    Peer unit([&] {
        EXPECT_EQ(line.master().readLine(), "> 0A\n");
        line.master().writeAll("A0A\n");
        EXPECT_EQ(line.master().readLine(), "syst:cpu ?\n");
        line.master().writeAll("712\n");
    });

    Serial link(3);
    link.connect("0A");
    link.write("syst:cpu ?\n");
    EXPECT_STREQ(link.read(), "712\n");
    // Joining before close makes sure every expectation in the peer ran while the line was still
    // open.
    unit.join();
    link.close();
}

// One reply to the handshake and whether connect must succeed with it.
struct HandshakeCase {
    const char* name;
    const char* address;
    std::optional<std::string> answer; // nullopt: the line stays silent
    bool reached;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Derives from SerialLink so the program reset also wraps each parameterised case.
class SerialHandshake : public SerialLink, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(SerialHandshake, AnswerDecides)
{
    const HandshakeCase& c = GetParam();
    PtyLine line(4);
    Peer unit([&] {
        EXPECT_EQ(line.master().readLine(), "> " + std::string(c.address) + "\n");
        // With no answer nothing is written, so connect has to give up on its time-out.
        if (c.answer) line.master().writeAll(*c.answer);
    });

    Serial link(4);
    // A 100 ms time-out keeps the silent and unfinished cases short.
    link.setTimeOut(100);
    if (c.reached) {
        EXPECT_NO_THROW(link.connect(c.address));
    } else {
        // Every rejected case fails the same way, with ovConnectExcept code -1 and "No listener
        // responded", whether the reply was wrong, short, unterminated or absent.
        auto e = expectThrows<ovConnectExcept>([&] { link.connect(c.address); });
        EXPECT_EQ(e.code, -1);
        EXPECT_STREQ(e.what(), "No listener responded");
    }
    unit.join();
}

// The cases fix the accepted replies: 'A' followed by the address passes even as "A00A" or
// "Aa\r\n" for "0A", while "B0A", "A0B" and the three-byte "AA\n" fail. With an empty address in
// Vexoload the link sends "> \n" and "A00\n" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Answers, SerialHandshake,
    ::testing::Values(HandshakeCase{"Reached", "0A", "A0A\n", true},             //
                      HandshakeCase{"ThreeDigits", "0A", "A00A\n", true},        // three digits
                      HandshakeCase{"LowerCaseDigit", "0A", "Aa\r\n", true},     // lower-case digit
                      HandshakeCase{"Address1F", "1F", "A1F\n", true},           //
                      HandshakeCase{"OtherLetter", "0A", "B0A\n", false},        // another letter
                      HandshakeCase{"OtherUnit", "0A", "A0B\n", false},          // another unit
                      HandshakeCase{"UnderFourCharacters", "0A", "AA\n", false}, // under four characters
                      HandshakeCase{"NoLineEndThenSilence", "0A", "A0A", false}, // no line end, then silence
                      HandshakeCase{"Silence", "0A", std::nullopt, false},       // silence
                      HandshakeCase{"EmptyAddressInVexoload", "", "A00\n", true}), // sends "> \n"
    [](const auto& info) { return std::string(info.param.name); });

// In both programs an empty-address connect writes nothing, so the master reads the command as the
// first line; Vexoload is covered by the EmptyAddressInVexoload case instead.
TEST_F(SerialLink, EmptyAddressOnlyOpensInSlotloadAndVexodesk)
{
    for (Program p : {Program::Slotload, Program::Vexodesk}) {
        setProgram(p);
        PtyLine line(5);
        Serial link(5);
        link.connect("");
        link.write("*idn?\n");
        // The first thing on the line is the command: no handshake went before it.
        EXPECT_EQ(line.master().readLine(), "*idn?\n");
        link.close();
    }
}

// With no byte at all within the 50 ms time-out, read throws ovTimeOutExcept with code 1460 and
// the exact text checked below.
TEST_F(SerialLink, ReadWithoutAnyByteIsTimeOut1460)
{
    PtyLine line(6);
    Serial link(6);
    link.setTimeOut(50);
    link.open();
    auto e = expectThrows<ovTimeOutExcept>([&] { link.read(); });
    EXPECT_EQ(e.code, 1460);
    EXPECT_EQ(e.message, "This operation returned because the timeout period expired.\r\n");
}

// Bytes without a line end are not an error: once the time-out passes, read hands back "2.1" as it
// came.
TEST_F(SerialLink, PartialAnswerThenSilenceIsReturnedUnchanged)
{
    PtyLine line(7);
    Serial link(7);
    link.setTimeOut(50);
    link.open();
    line.master().writeAll("2.1");
    EXPECT_STREQ(link.read(), "2.1");
}

// Both lines reach the link in one write, yet the first read ends at the first '\n' and "second\n"
// waits for the next read.
TEST_F(SerialLink, ReadStopsAfterTheLineEnd)
{
    PtyLine line(8);
    Serial link(8);
    link.open();
    line.master().writeAll("first\nsecond\n");
    EXPECT_STREQ(link.read(), "first\n");
    EXPECT_STREQ(link.read(), "second\n");
}

// With an answer of RECEIVE_BUFFER_SIZE + 4 bytes, the first read returns RECEIVE_BUFFER_SIZE - 1
// of them. The second read returns the remaining 5, "dddd\n".
TEST_F(SerialLink, LongAnswerIsCutAtTheBufferAndTheRestWaits)
{
    PtyLine line(9);
    Serial link(9);
    link.open();
    std::string answer(RECEIVE_BUFFER_SIZE + 4, 'd');
    answer.back() = '\n';
    // The writer runs in a Peer so writeAll may wait while the link drains the line.
    Peer unit([&] { line.master().writeAll(answer); });
    const char* first = link.read();
    EXPECT_EQ(std::strlen(first), RECEIVE_BUFFER_SIZE - 1);
    EXPECT_STREQ(link.read(), "dddd\n"); // the five bytes behind the cut
}

// A link that was never opened, or was closed, makes read and write throw exactly ovCommExcept
// with code 1 and "Port is not open".
TEST_F(SerialLink, NeverOpenedOrClosedLinkIsNotOpen)
{
    Serial link(10);
    // The unary + turns each captureless lambda into a function pointer, so the initializer list
    // has one element type.
    for (auto call : {+[](Serial& l) { l.read(); }, +[](Serial& l) { l.write("x\n"); }}) {
        auto e = expectThrowsExactly<ovCommExcept>([&] { call(link); });
        EXPECT_EQ(e.code, 1);
        EXPECT_STREQ(e.what(), "Port is not open");
    }
    PtyLine line(10);
    link.open();
    link.close();
    EXPECT_EQ(expectThrowsExactly<ovCommExcept>([&] { link.read(); }).code, 1);
    // Closing twice, and disconnecting, never throw.
    EXPECT_NO_THROW(link.close());
    EXPECT_NO_THROW(link.disconnect());
}

// A second open of an open link leaves the descriptor count unchanged, still reads what the line
// sends, and keeps the port held, as the code 5 from another Serial shows.
TEST_F(SerialLink, OpenOfAnOpenLinkReopensTheDevice)
{
    // Port::reconnect with an empty address opens a serial link that never closed.
    PtyLine line(22);
    Serial link(22);
    link.setTimeOut(50);
    link.open();
    const int held = openDescriptorCount();
    link.open();
    EXPECT_EQ(openDescriptorCount(), held);
    line.master().writeAll("A22\n");
    EXPECT_STREQ(link.read(), "A22\n");
    Serial other(22);
    EXPECT_EQ(expectThrowsExactly<ovCommExcept>([&] { other.open(); }).code, 5);
}

// COM300 has neither an override entry nor a kernel name (comDevicePath gives "" above 256), so
// open fails with code 2 and the link stays closed for read.
TEST_F(SerialLink, MissingDeviceFailsToOpenWith2)
{
    PtyLine line(11); // the override folder holds COM11 only
    Serial link(300); // beyond every kernel range
    auto e = expectThrowsExactly<ovCommExcept>([&] { link.open(); });
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.message, "The system cannot find the file specified.\r\n");
    EXPECT_THROW(link.read(), ovCommExcept);
}

// While one Serial holds COM12 another gets code 5 and "Access is denied.", and it may open once
// the first has closed.
TEST_F(SerialLink, SecondOpenOfAHeldPortIsDenied)
{
    PtyLine line(12);
    Serial first(12);
    first.open();
    Serial second(12);
    auto e = expectThrowsExactly<ovCommExcept>([&] { second.open(); });
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "Access is denied.\r\n");
    first.close();
    EXPECT_NO_THROW(second.open());
}

TEST_F(SerialLink, Com12ThroughTheFactoryReachesItsDevice)
{
    PtyLine line(12);
    // The factory name "COM12" yields a serial port on this line; connect with "01" runs the
    // handshake and getAddress then returns the address.
    Port_ptr port = getPort("COM12");
    ASSERT_TRUE(port->isSerial());
    Peer unit([&] {
        EXPECT_EQ(line.master().readLine(), "> 01\n");
        line.master().writeAll("A01\n");
    });
    port->connect("01");
    EXPECT_STREQ(port->getAddress(), "01");
}

// Closing the master is a hang-up: read fails at once with 1167 instead of waiting out the 2000 ms
// time-out, and write fails with 1167 too.
TEST_F(SerialLink, HungUpLineIsADeviceErrorNotATimeOut)
{
    PtyLine line(13);
    Serial link(13);
    link.setTimeOut(2000);
    link.open();
    line.closeMaster();
    auto start = std::chrono::steady_clock::now();
    auto e = expectThrowsExactly<ovCommExcept>([&] { link.read(); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(e.code, 1167);
    EXPECT_EQ(e.message, "The device is not connected.\r\n");
    auto w = expectThrowsExactly<ovCommExcept>([&] { link.write("x\n"); });
    EXPECT_EQ(w.code, 1167);
}

// A hang-up that happens while read is already waiting also ends it with 1167 rather than a
// time-out.
TEST_F(SerialLink, HangUpWhileWaitingForAnAnswerIsADeviceError)
{
    PtyLine line(14);
    Serial link(14);
    link.setTimeOut(5000);
    link.open();
    Peer unit([&] {
        EXPECT_EQ(line.master().readLine(), "syst:cpu ?\n");
        line.closeMaster();
    });
    link.write("syst:cpu ?\n");
    auto e = expectThrowsExactly<ovCommExcept>([&] { link.read(); });
    EXPECT_EQ(e.code, 1167);
}

TEST_F(SerialLink, WholeLargeTextIsWritten)
{
    PtyLine line(15);
    Serial link(15);
    link.open();
    // The cycling letters make a dropped or repeated block show as a mismatch; EXPECT_TRUE keeps
    // gtest from printing 512 KiB on failure.
    std::string text(512 * 1024, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('A' + i % 26);
    std::string received;
    Peer unit([&] { received = line.master().readExactly(text.size()); });
    link.write(text.c_str());
    unit.join();
    EXPECT_TRUE(received == text);
}

// Nobody drains the line, so the 4 MiB write stalls; after 100 ms without progress it throws
// ovTimeOutExcept 1460 with windowsErrorText(1460).
TEST_F(SerialLink, WriteWithoutProgressWithinTheTimeOutIs1460)
{
    PtyLine line(16); // nobody reads the line
    Serial link(16);
    link.setTimeOut(100);
    link.open();
    std::string text(4 * 1024 * 1024, 'x');
    auto e = expectThrows<ovTimeOutExcept>([&] { link.write(text.c_str()); });
    EXPECT_EQ(e.code, 1460);
    EXPECT_EQ(e.message, windowsErrorText(1460));
}

TEST_F(SerialLink, BaudRateMapping)
{
    struct Case {
        int requested;
        int used;
    };
    // Supported speeds stay as asked, 125000 and 208000 round up to 128000 and 256000, and 115200,
    // 0 and -5 all fall back to 57600.
    const Case cases[] = {{56000, 56000},   {9600, 9600},     {19200, 19200},  {38400, 38400}, {57600, 57600},
                          {125000, 128000}, {208000, 256000}, {115200, 57600}, {0, 57600},     {-5, 57600}};
    for (const Case& c : cases)
        EXPECT_EQ(Serial::mapBaudRate(c.requested), c.used) << c.requested;

    PtyLine line(17);
    Serial link(17);
    // Before open the rate is only stored; open applies the mapped 128000 to the line.
    EXPECT_TRUE(link.setBaudRate(125000)); // stored, mapped at open
    link.open();
    EXPECT_EQ(line.slaveSpeed(), 128000);
    // While open each setBaudRate is applied to the line at once, mapped the same way.
    for (const Case& c : cases) {
        EXPECT_TRUE(link.setBaudRate(c.requested));
        EXPECT_EQ(line.slaveSpeed(), c.used) << c.requested;
    }
    link.close();
    // The stored request survives close, so reopening applies the last one, -5, as 57600.
    link.open(); // the last request is kept
    EXPECT_EQ(line.slaveSpeed(), 57600);
}

TEST_F(SerialLink, DefaultSpeedIs56000)
{
    PtyLine line(18);
    Serial link(18);
    link.open();
    EXPECT_EQ(line.slaveSpeed(), 56000);
}

// Bytes waiting on the line when the link opens are dropped, so the read after reopening times out
// instead of returning "stale\n".
TEST_F(SerialLink, OpenDropsWhatWaitedOnTheLine)
{
    PtyLine line(19);
    Serial link(19);
    link.setTimeOut(50);
    link.open();
    line.master().writeAll("stale\n");
    link.close();
    link.open();
    EXPECT_THROW(link.read(), ovTimeOutExcept);
}

TEST_F(SerialLink, WorksWithDescriptorsAbove1024)
{
    // HighDescriptors pushes new descriptors past 1024; the assertion checks the master really
    // landed there.
    HighDescriptors high;
    PtyLine line(20);
    ASSERT_GT(line.master().get(), 1024);
    Serial link(20);
    link.setTimeOut(100);
    Peer unit([&] {
        EXPECT_EQ(line.master().readLine(), "> 0B\n");
        line.master().writeAll("A0B\n");
    });
    link.connect("0B");
    unit.join();
    // After the handshake nothing more arrives, so the read times out as on any line.
    EXPECT_THROW(link.read(), ovTimeOutExcept);
}

TEST(ComPorts, OverrideFolderAndKernelNames)
{
    PtyLine line(42);
    // An entry in the line's folder wins over the kernel names.
    EXPECT_EQ(platform::comDevicePath(42), line.folder() + "/COM42");
    ::setenv("OVELTO_COM_DIR", "/nonexistent-folder", 1);
    EXPECT_EQ(platform::comDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(platform::comDevicePath(100), "/dev/ttyS99");
    EXPECT_EQ(platform::comDevicePath(101), "/dev/ttyUSB0");
    EXPECT_EQ(platform::comDevicePath(200), "/dev/ttyUSB99");
    EXPECT_EQ(platform::comDevicePath(201), "/dev/ttyACM0");
    EXPECT_EQ(platform::comDevicePath(256), "/dev/ttyACM55");
    EXPECT_EQ(platform::comDevicePath(257), "");
    EXPECT_EQ(platform::comDevicePath(0), "");
    EXPECT_EQ(platform::comDevicePath(-3), "");
}

TEST(ComPorts, PresentPortsIncludeTheOverrideFolderSorted)
{
    // COM230 is made before COM7, so a sorted result shows sorting, not creation order.
    PtyLine high(230);
    PtyLine low(7);
    // Both lines have their own folder; list the second folder with a dangling entry beside it.
    std::string dangling = low.folder() + "/COM9";
    // A COM9 link to a device that does not exist must not count as present.
    ASSERT_EQ(::symlink("/dev/nonexistent-tty", dangling.c_str()), 0);
    std::vector<int> present = platform::presentComPorts();
    ::unlink(dangling.c_str());

    EXPECT_TRUE(std::is_sorted(present.begin(), present.end()));
    EXPECT_NE(std::find(present.begin(), present.end(), 7), present.end());
    EXPECT_EQ(std::find(present.begin(), present.end(), 9), present.end());
    std::vector<std::string> names = platform::presentComPortNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "COM7"), names.end());
    // The names follow the numbers one for one, so both lists have the same length.
    EXPECT_EQ(names.size(), present.size());
}
