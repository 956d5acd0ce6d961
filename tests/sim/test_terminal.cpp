/*
 * Tests terminal-mode input, in which key presses edit a line before it is sent. A table feeds
 * TerminalInput one byte string per read and checks the bytes it answers, the complete lines it
 * hands on and the line left half typed. Over TCP and a serial line, a unit set to terminal mode
 * answers editing keys and handles finished lines; its raw log keeps every byte as received, while
 * the line log holds only the edited lines. A unit in line mode sends nothing back for keys.
 * Pushed bytes go out on every open connection.
 */
#include "client.h"
#include "simchassis.h"
#include "terminal.h"

#include <gtest/gtest.h>

using namespace vexosim;
using vexosim::detail::TerminalInput;
using vexosim::testing::Client;
using namespace std::chrono_literals;

namespace {

// What a session answers and hands to the unit for the bytes of each read, in turn.
struct TerminalCase {
    // Used as the test name suffix through the lambda at the end of the instantiation, and printed
    // by operator<<.
    const char* name;
    // Each string is passed to one feed call, so a case can cut a key sequence across reads.
    std::vector<std::string> reads;
    std::string replies;            // everything answered, all reads together
    std::vector<std::string> lines; // complete lines, all reads together
    std::string typed;              // the line being typed at the end
};

// googletest prints a parameter with this in failure messages, so a failure shows the case name.
std::ostream& operator<<(std::ostream& out, const TerminalCase& c)
{
    return out << c.name;
}

class TerminalInputTable : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalInputTable, Feeds)
{
    const TerminalCase& c = GetParam();
    TerminalInput input;
    std::string replies;
    std::vector<std::string> lines;
    // Replies and lines are gathered over all reads, so a case checks the totals, not which read
    // produced them.
    for (const std::string& bytes : c.reads) {
        TerminalInput::Result result = input.feed(bytes);
        replies += result.reply;
        lines.insert(lines.end(), result.lines.begin(), result.lines.end());
    }
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(input.typed(), c.typed);
}

// Some cases to note: "b\r" keeps its "\r" because only "\n" ends a line. The two bytes "\xc3\xa9"
// form one UTF-8 character and go with a single backspace. A third Up at the oldest entry answers
// "one" again. An empty line is handed on but not stored for recall.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TerminalInputTable,
    ::testing::Values(
        TerminalCase{"PrintableNotEchoed", {"syst:cpu ?"}, "", {}, "syst:cpu ?"},
        TerminalCase{"LineEnds", {"a\nb\r\n"}, "", {"a", "b\r"}, ""},
        TerminalCase{"BackspaceRemovesLastAndAnswers", {"abc\x08"}, "\x08", {}, "ab"},
        TerminalCase{"DeleteAsBackspace", {"abc\x7f\x7f"}, "\x08\x08", {}, "a"},
        TerminalCase{"BackspaceOnEmptyLineSaysNothing", {"\x08"}, "", {}, ""},
        TerminalCase{"BackspaceTakesAWholeUtf8Character", {"a\xc3\xa9\x08"}, "\x08", {}, "a"},
        TerminalCase{"UpWithoutHistorySaysNothing", {"\x1b[A"}, "", {}, ""},
        TerminalCase{"UpRecallsNewestThenOlder",
                     {"one\ntwo\n", "\x1b[A", "\x1b[A", "\x1b[A"},
                     "\x1b[2Ktwo\x1b[2Kone\x1b[2Kone",
                     {"one", "two"},
                     "one"},
        TerminalCase{"DownPastNewestEmptiesTheLine",
                     {"one\ntwo\n\x1b[A\x1b[A\x1b[B\x1b[B"},
                     "\x1b[2Ktwo\x1b[2Kone\x1b[2Ktwo\x1b[2K",
                     {"one", "two"},
                     ""},
        TerminalCase{"RecalledLineCanBeEditedAndSent",
                     {"syst:cpu ?\n\x1b[A\x08\x08!\n"},
                     "\x1b[2Ksyst:cpu ?\x08\x08",
                     {"syst:cpu ?", "syst:cpu!"},
                     ""},
        TerminalCase{
            "EscapeSequenceCutBetweenReads", {"one\n", "\x1b", "[", "A"}, "\x1b[2Kone", {"one"}, "one"},
        TerminalCase{"LeftAndLoneEscapeIgnored", {"ab\x1b[D\x1bz"}, "", {}, "abz"},
        TerminalCase{"EmptyLinesStayOutOfHistory", {"one\n\n\x1b[A"}, "\x1b[2Kone", {"one", ""}, "one"}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

TEST(TerminalTcp, KeysEditTheLineAndCompleteLinesAreAnswered)
{
    auto unit = std::make_shared<Unit>("712", "2.10");
    // Without terminal mode, the edit keys below would just be bytes of the line.
    unit->setTerminal(true);
    TcpServer server(unit, "127.0.14.200", 0);
    Client client = Client::tcp("127.0.14.200", server.port());
    ASSERT_TRUE(client.ok());
    client.send("syst:cpx");
    client.send("\x7f");
    // Delete removes the stray 'x' and is answered with one backspace.
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("\x08"));
    client.send("u ?\n");
    EXPECT_EQ(client.readLine(), std::optional<std::string>("712\n"));
    client.send("\x1b[A");
    // Up recalls the edited line, not the bytes as typed.
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("\x1b[2Ksyst:cpu ?"));
    // The raw log keeps the typo and the editing keys exactly as received.
    EXPECT_TRUE(unit->rawLog().waitForBytes("syst:cpx\x7fu ?\n\x1b[A", 2s));
    // The line log holds only the finished, edited line.
    EXPECT_EQ(unit->log().lines(), std::vector<std::string>{"syst:cpu ?"});
}

TEST(TerminalTcp, LineModeUnitLeavesKeysAlone)
{
    auto unit = std::make_shared<Unit>("712", "2.10");
    TcpServer server(unit, "127.0.14.201", 0);
    Client client = Client::tcp("127.0.14.201", server.port());
    client.send("syst:cpx\x7f");
    // In line mode the delete byte is just part of an unfinished line, so nothing comes back
    // within 200ms.
    EXPECT_EQ(client.readChunk(200ms), std::nullopt);
    EXPECT_TRUE(unit->rawLog().waitForBytes("syst:cpx\x7f", 2s));
}

TEST(TerminalTcp, PushedBytesReachEveryConnection)
{
    auto unit = std::make_shared<Unit>("712", "2.10");
    TcpServer server(unit, "127.0.14.202", 0);
    Client a = Client::tcp("127.0.14.202", server.port());
    Client b = Client::tcp("127.0.14.202", server.port());
    // Both connections must be accepted before the push, or a late one would miss the bytes.
    ASSERT_TRUE(server.waitAccepted(2, 2s));
    server.push("\x1b[2Kprompt> ");
    EXPECT_EQ(a.readChunk(), std::optional<std::string>("\x1b[2Kprompt> "));
    EXPECT_EQ(b.readChunk(), std::optional<std::string>("\x1b[2Kprompt> "));
}

TEST(TerminalSerial, SelectedUnitInTerminalModeAndPushedBytes)
{
    auto unit = std::make_shared<Unit>("712", "2.10");
    unit->setTerminal(true);
    SerialLine line;
    // The unit sits at address 0x01 on the line and is then selected, so the line's bytes reach
    // it.
    line.add(unit, 0x01);
    line.select(0x01);
    Client client = Client::device(line.devicePath());
    ASSERT_TRUE(client.ok());
    client.send("syst:vers ?x\x08");
    // The backspace removes the 'x', so the finished line is "syst:vers ?".
    EXPECT_EQ(client.readChunk(), std::optional<std::string>("\x08"));
    client.send("\n");
    EXPECT_EQ(client.readLine(), std::optional<std::string>("2.10\n"));
    line.push("ready\r\n");
    EXPECT_EQ(client.readLine(), std::optional<std::string>("ready\r\n"));
    EXPECT_TRUE(unit->rawLog().waitForBytes("syst:vers ?x\x08\n", 2s));
    // The line and the selected unit each keep their own raw copy of the received bytes.
    EXPECT_TRUE(line.rawLog().waitForBytes("syst:vers ?x\x08\n", 2s));
}

} // namespace
