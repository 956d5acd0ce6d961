/*
 * Tests the unit's command handling directly, without any transport. It covers matching headers
 * against patterns with long, short and optional parts, splitting a line into header, arguments
 * and a query mark, and the error queue. It also covers built-in and added handlers,
 * semicolon-separated commands, and the line log with its waits. Each test builds its own Unit, so
 * no state carries over between tests.
 */
#include "simchassis.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vexosim;
using namespace std::chrono_literals;

namespace {

struct MatchCase {
    const char* pattern;
    const char* header;
    bool matches;
};

// googletest calls this to name a case in failure output.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.pattern << " ~ " << c.header;
}

class HeaderMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(HeaderMatch, LongShortAndWholeForms)
{
    const MatchCase& c = GetParam();
    EXPECT_EQ(headerMatches(c.pattern, c.header), c.matches) << c.pattern << " vs " << c.header;
}

// Mixed-case nodes accept the leading capitals or the whole word: "erro" is neither, and "sys" is
// too short. "[:NEXT]" may be left out, but an extra node fails. All-lower "syst:set:next" has no
// short form, so "system" is rejected. "Z" is all capitals, so it too must be given whole, and
// case is ignored. An empty header never matches.
INSTANTIATE_TEST_SUITE_P(Table, HeaderMatch,
                         ::testing::Values(MatchCase{"SYSTem:ERRor[:NEXT]", "syst:err", true},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", "syst:error", true},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", "SYSTEM:ERROR", true},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", "SySt:ErR:NeXt", true},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", ":syst:err", true},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", "syst:erro", false},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", "sys:err", false},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", "syst", false},
                                           MatchCase{"SYSTem:ERRor[:NEXT]", "syst:err:next:x", false},
                                           MatchCase{"SYSTem:VERSion", "syst:vers", true},
                                           MatchCase{"SYSTem:VERSion", "syst:verb", false},
                                           MatchCase{"SYSTem:CPU", "syst:cpu", true},
                                           MatchCase{"syst:set:next", "SYST:SET:NEXT", true},
                                           MatchCase{"syst:set:next", "system:set:next", false},
                                           MatchCase{"syst:set", "syst:set:next", false},
                                           MatchCase{"*RST", "*rst", true}, MatchCase{"z", "Z", true},
                                           MatchCase{"i:l", "i:l", true},
                                           MatchCase{"SYSTem:CPU", "", false}));

struct ParseCase {
    const char* line;
    const char* header;
    const char* args;
    bool query;
};

// googletest calls this to name a parse case by its line.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.line;
}

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, HeaderArgumentsAndQueryMark)
{
    const ParseCase& c = GetParam();
    Request request = parseRequest(c.line);
    EXPECT_EQ(request.header, c.header);
    EXPECT_EQ(request.args, c.args);
    EXPECT_EQ(request.query, c.query);
}

// The '?' may touch the header or follow blanks, and blanks and a trailing "\r" are dropped.
// Arguments are what lies between header and '?', trimmed. A line starting with ':' and holding no
// blank is all header; an empty line is no query.
INSTANTIATE_TEST_SUITE_P(
    Table, Parse,
    ::testing::Values(ParseCase{"syst:err?", "syst:err", "", true},
                      ParseCase{"syst:err ?", "syst:err", "", true},
                      ParseCase{"  syst:cpu ?  \r", "syst:cpu", "", true},
                      ParseCase{"syst:verb 0", "syst:verb", "0", false},
                      ParseCase{"syst:loadcode \":00000001FF\" ?", "syst:loadcode", "\":00000001FF\"", true},
                      ParseCase{"bb 2a,2 ?", "bb", "2a,2", true}, ParseCase{"z?", "z", "", true},
                      ParseCase{"*idn ?", "*idn", "", true},
                      ParseCase{":00000001FF", ":00000001FF", "", false}, ParseCase{"", "", "", false}));

TEST(Unit, ErrorQueuePopsInOrderThenNoError)
{
    Unit unit;
    // An empty queue answers no error rather than nothing.
    EXPECT_EQ(unit.process("syst:error?"), Answer("0,\"No Error\""));
    unit.pushError(-222, "Data out of range");
    // Raw errors are stored as given, padding included, and need not have the code-and-text form.
    unit.pushRawError("+5,  \"padded\"");
    unit.pushRawError("garbage without comma");
    EXPECT_EQ(unit.errorCount(), 3u);
    EXPECT_EQ(unit.process("syst:err ?"), Answer("-222,\"Data out of range\""));
    EXPECT_EQ(unit.process("SYSTem:ERRor?"), Answer("+5,  \"padded\""));
    // The optional NEXT node reaches the same handler.
    EXPECT_EQ(unit.process("syst:err:next?"), Answer("garbage without comma"));
    EXPECT_EQ(unit.process("SYST:ERR?"), Answer("0,\"No Error\""));
}

// Sixty queued errors come back in push order with none dropped.
TEST(Unit, ManyQueuedErrorsAllKept)
{
    Unit unit;
    for (int i = 1; i <= 60; ++i)
        unit.pushError(-100 - i, "Error " + std::to_string(i));
    for (int i = 1; i <= 60; ++i)
        EXPECT_EQ(unit.process("syst:error?"),
                  Answer(std::to_string(-100 - i) + ",\"Error " + std::to_string(i) + "\""));
    EXPECT_EQ(unit.process("syst:error?"), Answer("0,\"No Error\""));
}

TEST(Unit, UnknownHeaderQueuesUndefinedHeaderAndAnswersNothing)
{
    Unit unit;
    EXPECT_EQ(unit.process("bogus:thing ?"), std::nullopt);
    // An unknown header queues an error whether sent as query or command.
    EXPECT_EQ(unit.process("bogus:thing 5"), std::nullopt);
    EXPECT_EQ(unit.process("syst:err?"), Answer("-113,\"Undefined header\""));
    EXPECT_EQ(unit.process("syst:err?"), Answer("-113,\"Undefined header\""));
    // Each unknown line queued exactly one error, so the third read finds the queue empty.
    EXPECT_EQ(unit.process("syst:err?"), Answer("0,\"No Error\""));
}

TEST(Unit, IdentificationVerboseAndCommandsAnswerNothing)
{
    Unit unit("KX1234 rev B", "3.04");
    EXPECT_EQ(unit.process("syst:cpu ?"), Answer("KX1234 rev B"));
    EXPECT_EQ(unit.process("SYST:CPU?"), Answer("KX1234 rev B"));
    EXPECT_EQ(unit.process("syst:vers ?"), Answer("3.04"));
    EXPECT_EQ(unit.process("system:version?"), Answer("3.04"));
    // A new unit starts verbose.
    EXPECT_TRUE(unit.verbose());
    EXPECT_EQ(unit.process("syst:verb 0"), std::nullopt);
    EXPECT_FALSE(unit.verbose());
    EXPECT_EQ(unit.process("syst:verb?"), Answer("0"));
    unit.setCpu("719");
    EXPECT_EQ(unit.process("syst:cpu?"), Answer("719"));
    EXPECT_EQ(unit.errorCount(), 0u);
    // a query-only header used as a command is an error
    EXPECT_EQ(unit.process("syst:cpu"), std::nullopt);
    EXPECT_EQ(unit.process("syst:err?"), Answer("-113,\"Undefined header\""));
}

// on, onQuery and onCommand replace an entry with the same pattern string, and a fallback catches
// headers no pattern matches.
TEST(Unit, HandlersExtendAndReplaceTheTable)
{
    Unit unit;
    int next = 0;
    unit.onQuery("syst:set:next", [&next](Unit&, const Request&) {
        // The counter lives in the test, so each call answers the next value: SET1, SET2, then
        // END.
        return ++next < 3 ? "SET" + std::to_string(next) : std::string("END");
    });
    unit.onCommand("*RST", [](Unit& u, const Request&) { u.pushError(-1, "reset"); });
    // Same pattern string as the built-in CPU query, so this replaces it.
    unit.setAnswer("SYSTem:CPU", "720");
    EXPECT_EQ(unit.process("syst:set:next ?"), Answer("SET1"));
    EXPECT_EQ(unit.process("SYST:SET:NEXT?"), Answer("SET2"));
    EXPECT_EQ(unit.process("syst:set:next?"), Answer("END"));
    EXPECT_EQ(unit.process("*rst"), std::nullopt);
    EXPECT_EQ(unit.popError(), "-1,\"reset\"");
    EXPECT_EQ(unit.process("syst:cpu ?"), Answer("720"));

    // A handler added with on gets both forms and decides itself what to answer.
    unit.on("syst:loadcode", [](Unit&, const Request& r) -> Answer { return "got " + r.args; });
    EXPECT_EQ(unit.process("syst:loadcode \"abc\" ?"), Answer("got \"abc\""));

    std::vector<std::string> raw;
    unit.setFallback([&raw](Unit&, const Request& r) -> Answer {
        raw.push_back(r.line);
        return std::nullopt;
    });
    // No pattern matches this header, so the fallback gets it and no error is queued.
    EXPECT_EQ(unit.process(":00000001FF"), std::nullopt);
    EXPECT_EQ(raw, std::vector<std::string>{":00000001FF"});
    EXPECT_EQ(unit.errorCount(), 0u);
}

TEST(Unit, SplitsALineAtSemicolonsOutsideQuotes)
{
    EXPECT_EQ(splitCommands("i5;*idn ?"), (std::vector<std::string>{"i5", "*idn ?"}));
    EXPECT_EQ(splitCommands("syst:name \"a;b\";syst:cpu?"),
              (std::vector<std::string>{"syst:name \"a;b\"", "syst:cpu?"}));
    EXPECT_EQ(splitCommands("syst:cpu ?"), (std::vector<std::string>{"syst:cpu ?"}));

    Unit unit("719", "3.1");
    std::string selected;
    unit.on("i5", [&selected](Unit&, const Request& r) -> Answer {
        selected = r.line;
        return std::nullopt;
    });
    std::string named;
    unit.onCommand("syst:name", [&named](Unit&, const Request& r) { named = r.args; });
    // i5's handler returns nothing, so only the CPU answer is returned.
    EXPECT_EQ(unit.process("i5;syst:cpu ?"), Answer("719"));
    EXPECT_EQ(selected, "i5");
    // Answers of several queries in one line are joined with ';', and the line end is dropped.
    EXPECT_EQ(unit.process("syst:cpu?;syst:vers ?\r\n"), Answer("719;3.1"));
    // The empty part between ";;" is skipped without an error.
    EXPECT_EQ(unit.process("syst:name \"x;y\";;i5"), std::nullopt);
    EXPECT_EQ(named, "\"x;y\"");
    EXPECT_EQ(unit.errorCount(), 0u);
    // the log keeps each line as it came
    EXPECT_EQ(unit.log().lines(),
              (std::vector<std::string>{"i5;syst:cpu ?", "syst:cpu?;syst:vers ?", "syst:name \"x;y\";;i5"}));
}

TEST(Unit, LogsEveryLineAndWakesWaiters)
{
    Unit unit;
    // Lines come from another thread, so the waits below must be woken by each add.
    std::thread feeder([&unit] {
        unit.process("syst:verb 0\r");
        unit.process("");
        unit.process("syst:cpu ?");
    });
    EXPECT_TRUE(unit.log().waitForLine("syst:cpu ?", 2s));
    EXPECT_TRUE(unit.log().waitForCount(3, 2s));
    feeder.join();
    // The "\r" is stripped before logging, and an empty line is still logged.
    EXPECT_EQ(unit.log().lines(), (std::vector<std::string>{"syst:verb 0", "", "syst:cpu ?"}));
    EXPECT_EQ(unit.log().linesSince(1), (std::vector<std::string>{"", "syst:cpu ?"}));
    // A mark past the end gives an empty list, not an error.
    EXPECT_TRUE(unit.log().linesSince(5).empty());
    // The wait gives up after the timeout and reports false.
    EXPECT_FALSE(unit.log().waitForLine("never", 10ms));
    unit.log().clear();
    EXPECT_EQ(unit.log().size(), 0u);
}

} // namespace
