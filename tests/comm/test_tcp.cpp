/*
 * Tests the plain Tcp link against loopback TcpListeners whose Peer threads play the instrument.
 * They fix the error codes: refused connect 10061, expired connect wait 10060, a non-IPv4 address
 * 10049, peer close 10064 and peer reset 10054. Read has three outcomes: nothing within the
 * time-out throws ovTimeOutExcept code 0, a part followed by silence is returned, and a part
 * followed by the peer's close fails with 10064. Other tests cover time-out storage, partial
 * sends, reads bounded by the line end or the buffer, socket release on reconnect, high
 * descriptors and port choice.
 */
#include "exceptions.h"
#include "expectthrows.h"
#include "linkpeers.h"
#include "platform/errors.h"
#include "tcp.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace ovelto;
using namespace linkpeers;

namespace {

constexpr int instrumentPort = 5025;

} // namespace

TEST(Tcp, QueryAndAnswer)
{
    TcpListener listener("127.0.1.1", instrumentPort);
    Peer peer([&] {
        Fd unit = listener.accept();
        ASSERT_TRUE(unit.valid());
        EXPECT_EQ(unit.readLine(), "syst:cpu ?\n");
        unit.writeAll("712\n");
        // waitClosed reports true once the link's close reaches the instrument's side.
        EXPECT_TRUE(unit.waitClosed());
    });

    Tcp link(instrumentPort);
    link.connect("127.0.1.1");
    link.write("syst:cpu ?\n");
    EXPECT_STREQ(link.read(), "712\n");
    link.close();
}

// setTimeOut returns true both before connect, when it is only stored, and while connected;
// getTimeOut reads back the last value either way.
TEST(Tcp, SetTimeOutStoresBeforeOpenAndAppliesWhileConnected)
{
    Tcp link(instrumentPort);
    EXPECT_TRUE(link.setTimeOut(2500));
    EXPECT_EQ(link.getTimeOut(), 2500);
    EXPECT_TRUE(link.setTimeOut(20));
    EXPECT_EQ(link.getTimeOut(), 20);

    TcpListener listener("127.0.1.2", instrumentPort);
    Peer peer([&] { listener.accept().waitClosed(); });
    link.setTimeOut(1000);
    link.connect("127.0.1.2");
    EXPECT_TRUE(link.setTimeOut(300));
    EXPECT_EQ(link.getTimeOut(), 300);
    // A baud rate is accepted on a TCP link as well.
    EXPECT_TRUE(link.setBaudRate(9600));
    link.close();
}

// Open without connect leaves no socket, so setTimeOut returns false while getTimeOut still
// reports the stored 700.
TEST(Tcp, OpenedWithoutSocketRefusesTheSendTimeOut)
{
    Tcp link(instrumentPort);
    link.open();
    EXPECT_FALSE(link.setTimeOut(700));
    EXPECT_EQ(link.getTimeOut(), 700);
}

TEST(Tcp, ReadWaitExpiringWithoutErrorIsReadTimeOutCodeZero)
{
    TcpListener listener("127.0.1.3", instrumentPort);
    Peer peer([&] { listener.accept().waitClosed(); });

    Tcp link(instrumentPort);
    link.connect("127.0.1.3");
    link.setTimeOut(50);
    // The read must report code 0, not a stale code left from an earlier call.
    platform::setLastError(10054); // left over from an earlier call: must not show
    auto e = expectThrows<ovTimeOutExcept>([&] { link.read(); });
    EXPECT_EQ(e.code, 0);
    EXPECT_STREQ(e.what(), "Read time-out");
    link.close();
}

TEST(Tcp, PeerCloseMakesReadFailWith10064)
{
    TcpListener listener("127.0.1.4", instrumentPort);
    // The accepted Fd goes out of scope at once, closing the connection; joining first makes sure
    // the close happened before the read.
    Peer peer([&] { listener.accept(); });

    Tcp link(instrumentPort);
    link.connect("127.0.1.4");
    peer.join();
    auto e = expectThrowsExactly<ovCommExcept>([&] { link.read(); });
    EXPECT_EQ(e.code, 10064);
    EXPECT_EQ(e.message, windowsErrorText(10064));
}

TEST(Tcp, RefusedConnectIs10061)
{
    Tcp link(instrumentPort);
    link.setTimeOut(1000);
    auto e = expectThrows<ovConnectExcept>([&] { link.connect("127.0.1.5"); });
    EXPECT_EQ(e.code, 10061);
    EXPECT_EQ(e.message, "No connection could be made because the target machine actively refused it.\r\n");
}

TEST(Tcp, ConnectWaitExpiringIs10060)
{
    // A listener whose queue is full drops further connection requests unanswered.
    TcpListener listener("127.0.1.6", instrumentPort, 0);
    // These two connections fill the zero-length queue, so the link's request gets no answer.
    Fd first = connectRaw("127.0.1.6", instrumentPort);
    Fd second = connectRaw("127.0.1.6", instrumentPort);

    Tcp link(instrumentPort);
    link.setTimeOut(100);
    auto start = std::chrono::steady_clock::now();
    auto e = expectThrows<ovConnectExcept>([&] { link.connect("127.0.1.6"); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.code, 10060);
    EXPECT_EQ(e.message, windowsErrorText(10060));
    // Connect waits about its 100 ms time-out, well under 2 s, before failing with 10060.
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);
}

TEST(Tcp, AddressThatIsNotIpv4FailsToConnect)
{
    Tcp link(instrumentPort);
    // A host name is not looked up: anything but an IPv4 literal fails with 10049 and a non-empty
    // message.
    auto e = expectThrows<ovConnectExcept>([&] { link.connect("chassis.local"); });
    EXPECT_EQ(e.code, 10049);
    EXPECT_FALSE(e.message.empty());
}

// Disconnect and close are harmless without a connection, after open and when repeated.
TEST(Tcp, DisconnectWithoutConnectionThrowsNothing)
{
    Tcp link(instrumentPort);
    EXPECT_NO_THROW(link.disconnect());
    link.open();
    EXPECT_NO_THROW(link.disconnect());
    EXPECT_NO_THROW(link.close());
    EXPECT_NO_THROW(link.close());
}

TEST(Tcp, ReadAndWriteWithoutConnectionFail)
{
    Tcp link(instrumentPort);
    // Without a connection both calls throw ovCommExcept.
    EXPECT_THROW(link.read(), ovCommExcept);
    EXPECT_THROW(link.write("x\n"), ovCommExcept);
}

TEST(Tcp, WholeLargeTextArrivesDespitePartialSends)
{
    // The link's send buffer is as small as the system allows: a large text leaves in many pieces.
    std::string text(1024 * 1024, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    text.back() = '\n';

    TcpListener listener("127.0.1.7", instrumentPort);
    std::string received;
    Peer peer([&] {
        Fd unit = listener.accept();
        received = unit.readExactly(text.size());
    });

    Tcp link(instrumentPort);
    link.connect("127.0.1.7");
    // The 2000 ms time-out set after connect applies to the sends of the large text.
    link.setTimeOut(2000);
    link.write(text.c_str());
    peer.join();
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
    link.close();
}

TEST(Tcp, SendWithoutRoomWithinTheSendTimeOutIs10060)
{
    TcpListener listener("127.0.1.8", instrumentPort);
    Fd unit;
    // Keeping the accepted Fd in the outer variable holds the connection open while nobody reads
    // it.
    Peer peer([&] { unit = listener.accept(); }); // accepts, never reads

    Tcp link(instrumentPort);
    link.connect("127.0.1.8");
    peer.join();
    link.setTimeOut(100);
    // 16 MiB fills the send and receive buffers, so the send stalls and, after 100 ms, throws
    // ovTimeOutExcept 10060.
    std::string text(16 * 1024 * 1024, 'x');
    auto e = expectThrows<ovTimeOutExcept>([&] { link.write(text.c_str()); });
    EXPECT_EQ(e.code, 10060);
    EXPECT_EQ(e.message, windowsErrorText(10060));
    link.close();
}

// Writes to a connection the peer has reset fail with an exception of exactly type ovCommExcept
// and code 10054, and the test process survives them.
TEST(Tcp, WriteToAClosedConnectionFailsWithoutSignal)
{
    TcpListener listener("127.0.1.9", instrumentPort);
    Peer peer([&] { listener.accept(); });

    Tcp link(instrumentPort);
    link.connect("127.0.1.9");
    peer.join();
    EXPECT_THROW(link.read(), ovCommExcept); // the close has arrived
    // The first send may still be taken; the peer's reset makes a later one fail.
    int code = 0;
    // Up to 100 writes leave room for sends the system still takes before the reset arrives.
    for (int i = 0; i < 100 && code == 0; ++i) {
        try {
            link.write("syst:cpu ?\n");
        } catch (const ovCommExcept& e) {
            code = e.code;
            EXPECT_EQ(typeid(e), typeid(ovCommExcept));
        }
    }
    EXPECT_EQ(code, 10054);
}

// Long lines come in many segments. Each read returns one line, or RECEIVE_BUFFER_SIZE - 1 bytes of
// a longer one (the rest stays for the next read), and nothing is lost between reads.
struct LongLinesCase {
    const char* name;
    const char* address;
    std::vector<std::size_t> lineSizes; // line ends counted; sent back to back in one write
};

void PrintTo(const LongLinesCase& c, std::ostream* os)
{
    *os << c.name;
}

class TcpLongLines : public ::testing::TestWithParam<LongLinesCase> {};

// Each line continues the letter cycle from where the stream stands, so a misplaced chunk cannot
// match by chance.
TEST_P(TcpLongLines, ReadsStopAtTheLineEndOrAFullBuffer)
{
    const LongLinesCase& c = GetParam();
    const std::size_t most = RECEIVE_BUFFER_SIZE - 1;
    std::string stream;
    std::vector<std::string> expectedReads;
    for (std::size_t size : c.lineSizes) {
        std::string line(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            line[i] = static_cast<char>('a' + (stream.size() + i) % 26);
        line.back() = '\n';
        // A line splits into reads of at most most bytes: a line of 2 * most bytes gives two full
        // reads, the second ending with '\n'.
        for (std::size_t at = 0; at < size; at += most)
            expectedReads.push_back(line.substr(at, most));
        stream += line;
    }

    TcpListener listener(c.address, instrumentPort);
    Peer peer([&] {
        Fd unit = listener.accept();
        EXPECT_EQ(unit.readLine(), "dump?\n");
        unit.writeAll(stream, 10s);
        unit.waitClosed(10s);
    });

    Tcp link(instrumentPort);
    link.connect(c.address);
    link.setTimeOut(2000);
    link.write("dump?\n");
    for (std::size_t i = 0; i < expectedReads.size(); ++i) {
        std::string answer = link.read();
        ASSERT_EQ(answer.size(), expectedReads[i].size()) << "read " << i;
        EXPECT_TRUE(answer == expectedReads[i]) << "read " << i;
    }
    link.close();
}

// "ExactlyTheBuffer" fills one read, then the 5-byte line is a read of its own.
// RECEIVE_BUFFER_SIZE * 3 / 2 bytes give one full read and one shorter one. Two full buffers then
// 9 bytes give three reads.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TcpLongLines,
    ::testing::Values(
        LongLinesCase{"ExactlyTheBufferThenAShortLine", "127.0.16.40", {RECEIVE_BUFFER_SIZE - 1, 5}},
        LongLinesCase{"OneAndAHalfMebibytes", "127.0.16.41", {RECEIVE_BUFFER_SIZE * 3 / 2}},
        LongLinesCase{"TwoBuffersAndAShortLine", "127.0.16.42", {2 * (RECEIVE_BUFFER_SIZE - 1), 9}}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer that arrives in pieces is gathered up to its line end; a part followed by silence is
// what came; a part followed by the unit's close is no answer.
struct PiecesCase {
    const char* name;
    const char* address;
    std::vector<std::string> pieces;   // written by the unit, a short pause between two
    bool closeAfter;                   // the unit then closes the connection
    int timeOut;                       // the link's, in milliseconds
    std::optional<std::string> answer; // nullopt: the read fails with 10064
};

void PrintTo(const PiecesCase& c, std::ostream* os)
{
    *os << c.name;
}

class TcpPieces : public ::testing::TestWithParam<PiecesCase> {};

// Pieces arrive 20 ms apart and read gathers them until a line end, the time-out or the unit's
// close.
TEST_P(TcpPieces, ReadGathersAnAnswer)
{
    const PiecesCase& c = GetParam();
    TcpListener listener(c.address, instrumentPort);
    Peer peer([&] {
        Fd unit = listener.accept();
        EXPECT_EQ(unit.readLine(), "syst:cpu ?\n");
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i != 0) std::this_thread::sleep_for(20ms);
            unit.writeAll(c.pieces[i]);
        }
        // Returning drops the Fd and closes the connection after the pieces.
        if (c.closeAfter) return;
        // The link's next line comes only once its read has returned: a read that waited on after
        // a whole answer would never send it.
        EXPECT_EQ(unit.readLine(), "syst:vers ?\n");
        unit.writeAll("2.10\n");
        unit.waitClosed();
    });

    Tcp link(instrumentPort);
    link.setTimeOut(c.timeOut);
    link.connect(c.address);
    link.write("syst:cpu ?\n");
    if (c.answer) {
        EXPECT_EQ(std::string(link.read()), *c.answer);
        link.write("syst:vers ?\n");
        EXPECT_STREQ(link.read(), "2.10\n");
    } else {
        auto e = expectThrowsExactly<ovCommExcept>([&] { link.read(); });
        EXPECT_EQ(e.code, 10064);
        EXPECT_EQ(e.message, windowsErrorText(10064));
    }
    link.close();
}

namespace {
constexpr int longWait = 600000; // never reached: each of these answers ends without it
// shortWait is far above the 20 ms gaps, so only the silence after the last piece ends the read.
constexpr int shortWait = 300;
} // namespace

// "BytesBehindTheLineEndStay" returns "first\nsec" because "st\nsec" arrives in one read.
// "PartThenClose" fails with 10064 even though "71" had come.
INSTANTIATE_TEST_SUITE_P(
    Answers, TcpPieces,
    ::testing::Values(
        PiecesCase{"Whole", "127.0.16.30", {"712\n"}, false, longWait, "712\n"},
        PiecesCase{
            "FourPieces", "127.0.16.31", {"KX", "1234", " rev", " B\n"}, false, longWait, "KX1234 rev B\n"},
        PiecesCase{
            "BytesBehindTheLineEndStay", "127.0.16.32", {"fir", "st\nsec"}, false, longWait, "first\nsec"},
        PiecesCase{"PartThenSilence", "127.0.16.33", {"> "}, false, shortWait, "> "},
        PiecesCase{"PiecesThenSilence", "127.0.16.34", {"71", "2"}, false, shortWait, "712"},
        PiecesCase{"PartThenClose", "127.0.16.35", {"71"}, true, longWait, std::nullopt},
        PiecesCase{"PiecesThenClose", "127.0.16.36", {"KX", "12"}, true, longWait, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tcp, ReconnectReleasesTheSocketItHeld)
{
    TcpListener listener("127.0.1.11", instrumentPort);
    std::mutex mutex;
    std::condition_variable changed;
    int served = 0;
    bool done = false;
    // Waits up to 5 s for the peer to have finished count connections; false means it never did.
    auto waitServed = [&](int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return served >= count; });
    };
    Peer peer([&] {
        // Serves one connection after the other and closes each once the link has shut it down.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (done) return;
            }
            // The 50 ms accept limit lets the loop check done regularly instead of blocking
            // forever.
            Fd unit = listener.accept(50ms);
            if (!unit.valid()) continue;
            unit.waitClosed();
            // Releasing the descriptor before counting keeps the peer's side out of the counts the
            // test compares.
            unit.reset();
            std::lock_guard<std::mutex> lock(mutex);
            ++served;
            changed.notify_all();
        }
    });
    // Stop is declared after peer, so it is destroyed first and sets done before the peer is
    // waited for, even when an ASSERT returns early.
    struct Stop {
        std::mutex& mutex;
        bool& done;
        ~Stop()
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
    } stop{mutex, done};

    Tcp link(instrumentPort);
    link.connect("127.0.1.11");
    link.disconnect();
    ASSERT_TRUE(waitServed(1));
    const int held = openDescriptorCount(); // the link's shut-down socket among them
    // Twenty more connect–disconnect rounds must leave the count at held: each connect releases
    // the socket the last one left.
    for (int i = 2; i <= 21; ++i) {
        link.connect("127.0.1.11");
        link.disconnect();
        ASSERT_TRUE(waitServed(i));
        EXPECT_EQ(openDescriptorCount(), held);
    }
    // A failed connect leaves its socket held; the next connect lets it go too.
    link.setTimeOut(200);
    EXPECT_THROW(link.connect("127.0.1.12"), ovConnectExcept);
    EXPECT_EQ(openDescriptorCount(), held);
    link.connect("127.0.1.11");
    link.disconnect();
    ASSERT_TRUE(waitServed(22));
    EXPECT_EQ(openDescriptorCount(), held);
    link.close();
    // Close lets go of the last held socket, one descriptor fewer than held.
    EXPECT_EQ(openDescriptorCount(), held - 1);
}

TEST(Tcp, WorksWithDescriptorsAbove1024)
{
    HighDescriptors high;
    TcpListener listener("127.0.1.13", instrumentPort);
    // The listener's own descriptor sits above 1024, and the link has to handle them as usual.
    ASSERT_GT(listener.fd(), 1024);
    Peer peer([&] {
        Fd unit = listener.accept();
        EXPECT_EQ(unit.readLine(), "syst:vers ?\n");
        unit.writeAll("2.10\n");
        unit.waitClosed();
    });

    Tcp link(instrumentPort);
    link.connect("127.0.1.13");
    link.write("syst:vers ?\n");
    EXPECT_STREQ(link.read(), "2.10\n");
    // After the answer nothing more arrives, so the 30 ms read times out with code 0.
    link.setTimeOut(30);
    auto e = expectThrows<ovTimeOutExcept>([&] { link.read(); });
    EXPECT_EQ(e.code, 0);
    link.close();
}

TEST(Tcp, SetPortChoosesTheTcpPort)
{
    TcpListener listener("127.0.1.14", 6001);
    Peer peer([&] {
        Fd unit = listener.accept();
        EXPECT_EQ(unit.readLine(), "*idn?\n");
    });
    Tcp link(instrumentPort);
    // setPort returns true and connect then uses 6001 instead of the constructor's port.
    EXPECT_TRUE(link.setPort(6001));
    link.connect("127.0.1.14");
    link.write("*idn?\n");
    // Joining makes sure the peer has read the command before the test ends.
    peer.join();
}
