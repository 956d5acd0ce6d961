// The SCPI unit interface against the simulated chassis: over loopback TCP (127.0.3.x, one address
// per test) and over a pseudo-terminal multi-drop line with two units.

#include "scpitestkit.h"

#include "exceptions.h"
#include "ovinterface.h"
#include "program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>

using namespace ovelto;
using namespace scpitest;

namespace {

using Periph = Exposed<ScpiPeriph>;
using Chassis = Exposed<OvInterface>;

// Appends "\n" to each entry, so expectations can be written the way the unit sends them and still
// match what the periph returns. For example, {"1,a"} becomes {"1,a\n"}, and an empty list stays
// empty.
std::vector<std::string> withLineEnds(const std::vector<std::string>& lines)
{
    std::vector<std::string> result;
    for (const std::string& line : lines)
        result.push_back(line + "\n");
    return result;
}

// What the serial line sees when a chassis unit is connected at `address`, followed by `then`.
std::vector<std::string> addressedThen(const std::string& address, const std::vector<std::string>& then)
{
    // The serial traffic of a connect is, in order: the "> " selection of the unit, one drain
    // query that finds the queue empty, then verbose off. So addressedThen("02", {"syst:cpu ?"})
    // gives four lines.
    std::vector<std::string> lines{"> " + address, "syst:error?", "syst:verb 0"};
    lines.insert(lines.end(), then.begin(), then.end());
    return lines;
}

// Empties the unit's error queue and fills it with these answers, exactly as given.
void refillQueue(vexosim::Unit& unit, const std::vector<std::string>& answers)
{
    // Clearing first keeps entries from an earlier case out of this one. Raw pushes keep malformed
    // answers such as "garbage" unformatted, so they reach the periph as written.
    unit.clearErrors();
    for (const std::string& answer : answers)
        unit.pushRawError(answer);
}

// Runs `call`, which must fail with this ovScpiExcept.
void expectUnitError(const std::function<void()>& call, int code, const std::string& command,
                     const std::string& error)
{
    // A normal return records a non-fatal failure and goes on. Any other exception type leaves the
    // helper and fails the test. The what() check ties the message to command + " -> " + error,
    // e.g. "syst:error?\n -> garbage\n".
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const ovScpiExcept& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_EQ(e.command, command);
        EXPECT_EQ(e.error, error);
        EXPECT_EQ(std::string(e.what()), command + " -> " + error);
    }
}

// Connects a chassis unit and waits until its last command, which has no answer, has arrived.
std::vector<std::string> connectSettled(OvInterface& unit, vexosim::LineLog& log)
{
    // The log is cleared before connecting, so the wait sees only this connect's lines. Only use
    // this where verbose-off is sent, otherwise the wait runs the full settle time and the
    // expectation fails.
    log.clear();
    std::vector<std::string> pending = unit.connect();
    EXPECT_TRUE(log.waitForLine("syst:verb 0", settle));
    return pending;
}

// Tests change the program variant and the global time-out. Resetting both after each test keeps a
// Slotload run or a 300 ms time-out from leaking into the next one.
class ScpiTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        setProgram(Program::Vexoload);
        setTimeOutAll(1000);
    }
};

// A unit's own "syst:error?" answers: the first `silentCalls` get no answer, then the queue pops.
// Each call records whether the port mutex was free for others at that moment.
struct ErrorQueueWatch {
    // Only the query form is counted; a non-query request gets an empty answer. With silent = 1,
    // call 1 sends nothing (so the periph's read times out) and call 2 pops the first queued
    // entry. The mutex state is sampled on every counted call, so after several calls it reflects
    // the last one.
    void install(vexosim::Unit& unit, int silent)
    {
        silentCalls = silent;
        unit.on("SYSTem:ERRor[:NEXT]", [this](vexosim::Unit& self, const vexosim::Request& request) {
            vexosim::Answer answer;
            if (!request.query) return answer;
            const int call = ++calls;
            if (Port_ptr watched = port.lock()) mutexWasFree.store(freeForOthers(watched->getMutex()));
            if (call > silentCalls) answer = self.popError();
            return answer;
        });
    }

    int silentCalls = 0;
    // Atomic, because the handler bumps the count while the test thread reads it.
    std::atomic<int> calls{0};
    std::atomic<bool> mutexWasFree{false};
    // A weak_ptr, so the watch does not keep the Port alive. Once the Port is gone, mutexWasFree
    // keeps whatever it last recorded.
    std::weak_ptr<Port> port;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Error-queue answers and limits.

TEST_F(ScpiTest, ClearErrorsReadsTheQueueWithinItsLimit)
{
    struct Case {
        const char* name;
        std::vector<std::string> queue; // answers as the unit sends them, without "\n"
        int max;
        std::vector<std::string> pending; // expected result, without "\n"
        std::optional<int> code;          // expected ovScpiExcept
        std::string command;
        std::string error;
        // The exact number of "syst:error?" lines the log must show for this case.
        std::size_t queries;
    };
    // Codes 101 to 160. That is more entries than the limit of 50, so the drain has to stop at the
    // limit, not at an empty queue.
    std::vector<std::string> sixty;
    for (int i = 1; i <= 60; ++i)
        sixty.push_back(std::to_string(100 + i) + ",\"Error " + std::to_string(i) + "\"");

    // Codes are read after leading blanks, with an optional sign and leading zeros, so "+0", "
    // 0" and "000" all end the drain after one query; text with no digits, or a bare sign, also
    // reads as 0. A nonzero entry is returned and the drain asks again, so one error costs two
    // queries. An answer without a comma throws, with the count of queries made so far as its code
    // and the error query as its command. Reaching the limit throws that limit as the code: 50
    // after 50 queries, 3 after 3. Limit 0 throws code 0 without asking, while a negative limit
    // returns empty without asking.
    const Case cases[] = {
        {"empty queue", {}, 50, {}, {}, "", "", 1},
        {"code 0 with a plus sign", {"+0,\"No error\"", "5,\"x\""}, 50, {}, {}, "", "", 1},
        {"code 0 after blanks", {"   0,\"No error\"", "5,\"x\""}, 50, {}, {}, "", "", 1},
        {"padded code 0", {"000,\"x\"", "5,\"x\""}, 50, {}, {}, "", "", 1},
        {"no digits reads as 0", {"abc,\"x\"", "5,\"x\""}, 50, {}, {}, "", "", 1},
        {"sign without digits", {"-,\"x\"", "5,\"x\""}, 50, {}, {}, "", "", 1},
        {"one error then 0", {"-113,\"Undefined header\""}, 50, {"-113,\"Undefined header\""}, {}, "", "", 2},
        {"signed and padded codes",
         {"+0042,\"a\"", "  -7,\"b\"", "12abc,\"c\""},
         50,
         {"+0042,\"a\"", "  -7,\"b\"", "12abc,\"c\""},
         {},
         "",
         "",
         4},
        {"text holds commas", {"-222,\"a,b\""}, 50, {"-222,\"a,b\""}, {}, "", "", 2},
        {"first answer without comma", {"garbage"}, 50, {}, 1, "syst:error?\n", "garbage\n", 1},
        {"third answer without comma",
         {"1,\"a\"", "2,\"b\"", "oops"},
         50,
         {},
         3,
         "syst:error?\n",
         "oops\n",
         3},
        {"fifty errors", sixty, 50, {}, 50, "Clear error failed", "Too much SCPI errors", 50},
        {"limit of three reached",
         {"1,a", "2,b", "3,c", "4,d"},
         3,
         {},
         3,
         "Clear error failed",
         "Too much SCPI errors",
         3},
        {"two below a limit of three", {"1,a", "2,b"}, 3, {"1,a", "2,b"}, {}, "", "", 3},
        {"limit 0 reads nothing", {"1,a"}, 0, {}, 0, "Clear error failed", "Too much SCPI errors", 0},
        {"negative limit reads nothing", {"1,a"}, -1, {}, {}, "", "", 0},
    };

    // One unit and one periph serve every case. The empty connect result proves the queue starts
    // empty.
    TcpUnit sim("127.0.3.1");
    Periph periph("TCP", "127.0.3.1");
    ASSERT_TRUE(periph.connect().empty());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refillQueue(*sim.unit, c.queue);
        // Cleared after refilling, so only the periph's queries of this case are counted.
        sim.log().clear();

        if (c.code) {
            expectUnitError([&] { periph.clearErrors(c.max); }, *c.code, c.command, c.error);
        } else {
            EXPECT_EQ(periph.clearErrors(c.max), withLineEnds(c.pending));
        }
        // Each query is logged without its line end, and no other line may appear.
        EXPECT_EQ(sim.log().lines(), std::vector<std::string>(c.queries, "syst:error?"));
    }
}

TEST_F(ScpiTest, CheckForScpiErrorsReadsOneEntry)
{
    struct Case {
        const char* name;
        std::vector<std::string> queue;
        std::string errorQuery;
        std::optional<int> code;
        std::string command;
        std::string error;
        std::string loggedQuery;
        // The number of entries that must still be queued after the single check.
        std::size_t left;
    };
    // The text after the first comma, plus "\n", becomes the error. So "+5,a,b" gives code 5 with
    // "a,b\n", and "  0007,x" gives 7. A code that reads as 0 throws nothing. A missing comma
    // throws code 1, naming the error query rather than the checked command. Only one entry is
    // popped, so "2,b" stays queued. A custom query string is sent as given and logged without its
    // line end.
    const Case cases[] = {
        {"empty queue", {}, "syst:error?\n", {}, "", "", "syst:error?", 0},
        {"unit error",
         {"-113,\"Undefined header\""},
         "syst:error?\n",
         -113,
         "conf:x 1",
         "\"Undefined header\"\n",
         "syst:error?",
         0},
        {"plus sign and commas in the text",
         {"+5,a,b"},
         "syst:error?\n",
         5,
         "conf:x 1",
         "a,b\n",
         "syst:error?",
         0},
        {"padded code after blanks", {"  0007,x"}, "syst:error?\n", 7, "conf:x 1", "x\n", "syst:error?", 0},
        {"no digits is no error", {"abc,x"}, "syst:error?\n", {}, "", "", "syst:error?", 0},
        {"explicit 0", {"+0,\"No error\""}, "syst:error?\n", {}, "", "", "syst:error?", 0},
        {"answer without comma",
         {"nocomma"},
         "syst:error?\n",
         1,
         "syst:error?\n",
         "nocomma\n",
         "syst:error?",
         0},
        {"only one entry read", {"1,a", "2,b"}, "syst:error?\n", 1, "conf:x 1", "a\n", "syst:error?", 1},
        {"own error query", {"-200,x"}, "syst:err ?\n", -200, "conf:x 1", "x\n", "syst:err ?", 0},
    };

    TcpUnit sim("127.0.3.2");
    Periph periph("TCP", "127.0.3.2");
    ASSERT_TRUE(periph.connect().empty());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refillQueue(*sim.unit, c.queue);
        // Set before the log is cleared, so the new query string is used for this case's single
        // check.
        periph.setErrorQuery(c.errorQuery);
        sim.log().clear();

        if (c.code) {
            expectUnitError([&] { periph.checkForScpiErrors("conf:x 1"); }, *c.code, c.command, c.error);
        } else {
            EXPECT_NO_THROW(periph.checkForScpiErrors("conf:x 1"));
        }
        // Whatever the outcome, exactly one error query is sent per check.
        EXPECT_EQ(sim.log().lines(), std::vector<std::string>{c.loggedQuery});
        EXPECT_EQ(sim.unit->errorCount(), c.left);
    }
}

TEST_F(ScpiTest, ConnectFailsOnFiftyPendingErrors)
{
    TcpUnit sim("127.0.3.3");
    // Fifty-five entries: five more than the connect limit of 50.
    for (int i = 0; i < 55; ++i)
        sim.unit->pushError(-300 - i, "Device-specific error");
    Chassis chassis("TCP", "127.0.3.3");
    // The drain gives up after 50 queries with code 50, leaving five entries queued. The chassis
    // still counts as connected, so the port is kept despite the failure.
    try {
        chassis.connect();
        FAIL() << "no exception";
    } catch (const ovScpiExcept& e) {
        EXPECT_EQ(e.code, 50);
        EXPECT_STREQ(e.what(), "Clear error failed -> Too much SCPI errors");
    }
    const auto lines = sim.log().lines();
    EXPECT_EQ(lines, std::vector<std::string>(50, "syst:error?"));
    EXPECT_TRUE(chassis.isConnected());
}

// ---------------------------------------------------------------------------------------------
// Connect.

TEST_F(ScpiTest, ConnectDrainsTheQueueThenTurnsVerboseOff)
{
    TcpUnit sim("127.0.3.4");
    // Two queued entries are returned by connect; the third query finds the queue empty.
    sim.unit->pushError(-113, "Undefined header");
    sim.unit->pushError(-222, "Data out of range");

    Chassis chassis("TCP", "127.0.3.4");
    EXPECT_EQ(chassis.connect(),
              (std::vector<std::string>{"-113,\"Undefined header\"\n", "-222,\"Data out of range\"\n"}));
    // The verbose-off command gets no answer, so connect may return before it is written; the test
    // waits for the fourth line.
    ASSERT_TRUE(sim.log().waitForCount(4, settle));
    EXPECT_EQ(sim.log().lines(),
              (std::vector<std::string>{"syst:error?", "syst:error?", "syst:error?", "syst:verb 0"}));
    EXPECT_STREQ(chassis.query("syst:verb ?"), "0\n"); // a query: it waits for the command before it
    EXPECT_TRUE(chassis.isConnected());
    EXPECT_TRUE(chassis.isConnectedToAddress());
    // Whatever the drain ran under, connect leaves the port at the global 1000 ms time-out.
    EXPECT_EQ(chassis.heldPort()->getTimeOut(), 1000);
}

TEST_F(ScpiTest, ConnectWithoutVerboseOffWritesNothingAfterTheDrain)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ScpiPeriph>()> make;
    };
    // Two ways to skip verbose-off: a plain SCPI unit, or a chassis with setVerboseOff(false).
    // Each case builds a fresh unit against the same simulator.
    const Case cases[] = {
        {"plain SCPI unit", [] { return std::make_unique<ScpiPeriph>("TCP", "127.0.3.5"); }},
        {"chassis unit with verbose kept",
         [] {
             auto chassis = std::make_unique<OvInterface>("TCP", "127.0.3.5");
             chassis->setVerboseOff(false);
             return std::unique_ptr<ScpiPeriph>(std::move(chassis));
         }},
    };
    TcpUnit sim("127.0.3.5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.log().clear();
        auto unit = c.make();
        EXPECT_TRUE(unit->connect().empty());
        EXPECT_STREQ(unit->query("syst:cpu ?"), "712\n");
        // Only one drain query and then the test's own query, with nothing in between. The unit is
        // still verbose because no "syst:verb 0" was ever sent.
        EXPECT_EQ(sim.log().lines(), (std::vector<std::string>{"syst:error?", "syst:cpu ?"}));
        EXPECT_TRUE(sim.unit->verbose());
    }
}

TEST_F(ScpiTest, FailedConnectRestoresTheTimeOutAndKeepsThePort)
{
    // Nothing listens on this address: the connect is refused.
    Periph periph("TCP", "127.0.3.6");
    // A refused connect throws but keeps the port, with its time-out back at 1000. isConnected()
    // is true because a port is held, while isConnectedToAddress() is false.
    EXPECT_THROW(periph.connect(), ovConnectExcept);
    ASSERT_TRUE(periph.heldPort());
    EXPECT_EQ(periph.heldPort()->getTimeOut(), 1000);
    EXPECT_TRUE(periph.isConnected());
    EXPECT_FALSE(periph.isConnectedToAddress());

    // After the second failure the port takes the global 700 ms, not the 200 ms connect time-out.
    setTimeOutAll(700);
    periph.setConnectTimeout(200);
    EXPECT_THROW(periph.connect(), ovConnectExcept);
    EXPECT_EQ(periph.heldPort()->getTimeOut(), 700);
}

TEST_F(ScpiTest, ConnectOnAPortWithoutLinkFailsAtOnceAndCountsAsConnected)
{
    // Port name "Unknown" fails with code 0 and "Invalid Port". The periph still counts as
    // connected, just as after a refused TCP connect.
    Periph periph("Unknown", "1");
    try {
        periph.connect();
        FAIL() << "no exception";
    } catch (const ovCommExcept& e) {
        EXPECT_EQ(e.code, 0);
        EXPECT_STREQ(e.what(), "Invalid Port");
    }
    EXPECT_TRUE(periph.isConnected());
    EXPECT_FALSE(periph.isConnectedToAddress());
}

TEST_F(ScpiTest, ConnectTimeOutRulesTheHandshakeOnly)
{
    // The unit answers after 350 ms: too late for a 200 ms connect time-out, in time for the
    // port's own time-out that the drain runs under.
    SerialBus bus;
    vexosim::Faults slow;
    // Unit 01 answers every request 350 ms late.
    slow.answerDelay = vexosim::Ms(350);
    bus.first->setFaults(slow);

    Chassis chassis(SerialBus::port, "01");
    chassis.setConnectTimeout(200);
    // The 200 ms handshake wait expires first. The time-out is then put back to the port's 1000.
    EXPECT_THROW(chassis.connect(), ovConnectExcept);
    EXPECT_EQ(chassis.heldPort()->getTimeOut(), 1000);
    // Without this, the next exchange would read the stale answer as its own.
    chassis.purgeRx(); // the late handshake answer

    chassis.setConnectTimeout(900);
    // With 900 ms the 350 ms delay fits. The connect then succeeds and leaves the port at 1000.
    EXPECT_TRUE(chassis.connect().empty());
    EXPECT_EQ(chassis.heldPort()->getTimeOut(), 1000);
    EXPECT_TRUE(chassis.isConnectedToAddress());
}

TEST_F(ScpiTest, ConnectOnTheSerialLineAddressesTheUnitFirst)
{
    SerialBus bus;
    // Only unit 02 has an error, so two drain queries go to it after "> 02".
    bus.second->pushError(-350, "Queue overflow");
    Chassis chassis(SerialBus::port, "02");
    EXPECT_EQ(chassis.connect(), std::vector<std::string>{"-350,\"Queue overflow\"\n"});
    ASSERT_TRUE(bus.log().waitForLine("syst:verb 0", settle));
    EXPECT_EQ(bus.log().lines(),
              (std::vector<std::string>{"> 02", "syst:error?", "syst:error?", "syst:verb 0"}));
    EXPECT_STREQ(chassis.query("syst:verb ?"), "0\n"); // a query: it waits for the command before it
    // Unit 01 was never selected, so it keeps its verbose setting; only 02 got verbose off.
    EXPECT_TRUE(bus.first->verbose());
}

TEST_F(ScpiTest, ConnectWithoutAddressOnlyOpensThePort)
{
    SerialBus bus;
    // The line already serves unit 01, so the chassis with an empty address writes no "> " line
    // and still counts as addressed.
    bus.line.select(0x01);
    Chassis chassis(SerialBus::port, "");
    EXPECT_TRUE(chassis.connect().empty());
    ASSERT_TRUE(bus.log().waitForLine("syst:verb 0", settle));
    EXPECT_EQ(bus.log().lines(), (std::vector<std::string>{"syst:error?", "syst:verb 0"}));
    EXPECT_TRUE(chassis.isConnectedToAddress());
    EXPECT_EQ(chassis.heldPort()->getTimeOut(), 1000);
}

// ---------------------------------------------------------------------------------------------
// Send and query.

TEST_F(ScpiTest, SendWritesOneLineAndChecksTheQueue)
{
    TcpUnit sim("127.0.3.7");
    // Any conf:volt command queues -222, so the check that follows send finds an error.
    sim.unit->onCommand("CONFigure:VOLTage", [](vexosim::Unit& unit, const vexosim::Request&) {
        unit.pushError(-222, "Data out of range");
    });
    Periph periph("TCP", "127.0.3.7");
    periph.connect();
    sim.log().clear();

    try {
        periph.send("conf:volt 99");
        FAIL() << "no exception";
    } catch (const ovScpiExcept& e) {
        // The command named is the one sent, not the error query, and the error text keeps its
        // quotes and line end.
        EXPECT_EQ(e.code, -222);
        EXPECT_EQ(e.command, "conf:volt 99");
        EXPECT_EQ(e.error, "\"Data out of range\"\n");
        EXPECT_STREQ(e.what(), "conf:volt 99 -> \"Data out of range\"\n");
    }
    EXPECT_EQ(sim.log().lines(), (std::vector<std::string>{"conf:volt 99", "syst:error?"}));

    sim.log().clear();
    // A send that leaves the queue empty still costs one error query.
    EXPECT_NO_THROW(periph.send("*cls"));
    EXPECT_EQ(sim.log().lines(), (std::vector<std::string>{"*cls", "syst:error?"}));
}

TEST_F(ScpiTest, SendWithoutCheckLeavesTheErrorQueued)
{
    TcpUnit sim("127.0.3.8");
    Periph periph("TCP", "127.0.3.8");
    periph.connect();
    // With checks off, send writes only the command.
    periph.setCheckErrors(false);
    sim.log().clear();

    EXPECT_NO_THROW(periph.send("conf:volt 99"));
    // A query right after shows that no error query was sent in between.
    EXPECT_STREQ(periph.query("syst:cpu ?"), "712\n");
    EXPECT_EQ(sim.log().lines(), (std::vector<std::string>{"conf:volt 99", "syst:cpu ?"}));
    EXPECT_EQ(sim.unit->errorCount(), 1u); // "conf" is no header of this unit
}

TEST_F(ScpiTest, QueryReturnsTheAnswerWithoutErrorCheck)
{
    TcpUnit sim("127.0.3.9");
    Periph periph("TCP", "127.0.3.9");
    periph.connect();
    sim.log().clear();
    // The log has the query alone, so query sends no error check of its own when it gets an
    // answer.
    EXPECT_STREQ(periph.query("syst:vers ?"), "2.10\n");
    EXPECT_EQ(sim.log().lines(), std::vector<std::string>{"syst:vers ?"});
}

TEST_F(ScpiTest, QueryTimeOutRunsTheErrorCheck)
{
    // Three combinations of the check switch and a queued error. They decide whether the caller
    // sees the unit's error or the plain read time-out.
    struct Case {
        const char* name;
        bool checkErrors;
        bool unitError; // the unit queues an error for the unanswered query
        std::vector<std::string> logged;
        bool scpiFailure;
    };
    const Case cases[] = {
        {"unit error replaces the time-out", true, true, {"meas:volt ?", "syst:error?"}, true},
        {"empty queue lets the time-out go on", true, false, {"meas:volt ?", "syst:error?"}, false},
        {"check off: the time-out at once", false, true, {"meas:volt ?"}, false},
    };
    TcpUnit sim("127.0.3.10");
    // Answers nothing; an error is queued when the test says so.
    bool queueError = false;
    // Guards the flag, which the simulator's handler reads while the test sets it.
    std::mutex flagMutex;
    sim.unit->on("MEASure:VOLTage", [&](vexosim::Unit& unit, const vexosim::Request&) {
        std::lock_guard<std::mutex> guard(flagMutex);
        if (queueError) unit.pushError(-410, "Query INTERRUPTED");
        return vexosim::Answer();
    });
    Periph periph("TCP", "127.0.3.10");
    periph.connect();
    // 300 ms keeps each unanswered query short.
    periph.heldPort()->setTimeOut(300);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> guard(flagMutex);
            queueError = c.unitError;
        }
        // Left-over -410 entries from the case before are dropped.
        sim.unit->clearErrors();
        periph.setCheckErrors(c.checkErrors);
        sim.log().clear();
        try {
            periph.query("meas:volt ?");
            ADD_FAILURE() << "no exception";
        } catch (const ovScpiExcept& e) {
            EXPECT_TRUE(c.scpiFailure);
            EXPECT_EQ(e.code, -410);
            EXPECT_EQ(e.command, "meas:volt ?");
            EXPECT_EQ(e.error, "\"Query INTERRUPTED\"\n");
        } catch (const ovTimeOutExcept& e) {
            EXPECT_FALSE(c.scpiFailure);
            EXPECT_EQ(e.code, 0);
            EXPECT_STREQ(e.what(), "Read time-out");
        }
        // With checks off, the -410 queued by the handler stays in the queue.
        if (!c.checkErrors) { // nothing after the query may reach the unit
            EXPECT_STREQ(periph.query("syst:cpu ?"), "712\n");
        }
        // The follow-up query appears in the log only in the check-off case.
        auto expected = c.logged;
        if (!c.checkErrors) expected.push_back("syst:cpu ?");
        EXPECT_EQ(sim.log().lines(), expected);
    }
}

TEST_F(ScpiTest, PurgeRxDropsOnePendingAnswer)
{
    TcpUnit sim("127.0.3.11");
    Periph periph("TCP", "127.0.3.11");
    periph.connect();
    periph.heldPort()->setTimeOut(300);
    // Written straight to the port, so an answer is pending with no reader.
    periph.heldPort()->write("syst:cpu ?\n");
    // purgeRx needs the answer on its way. The wait makes sure the unit has taken the query first.
    ASSERT_TRUE(sim.log().waitForLine("syst:cpu ?", settle));
    periph.purgeRx();
    // "2.10" is the version answer, not the stale "712", so the purge dropped exactly the pending
    // answer.
    EXPECT_STREQ(periph.query("syst:vers ?"), "2.10\n");

    DebugCapture debug;
    // With nothing pending, the read times out after 300 ms. purgeRx catches it and writes one
    // debug line.
    EXPECT_NO_THROW(periph.purgeRx()); // nothing pending: the time-out is swallowed
    EXPECT_EQ(debug.lines(), std::vector<std::string>{"ScpiPeriph::purgeRx, TIME OUT"});
}

TEST_F(ScpiTest, AnEmptyErrorQueryIsReportedAndStillSent)
{
    TcpUnit sim("127.0.3.20");
    Periph periph("TCP", "127.0.3.20");
    periph.connect();
    periph.heldPort()->setTimeOut(300);
    // With an empty query string, the check writes a debug line and still waits for an answer that
    // never comes.
    periph.setErrorQuery("");
    DebugCapture debug;
    EXPECT_THROW(periph.checkForScpiErrors("*cls"), ovTimeOutExcept); // nothing asked, nothing answered
    EXPECT_EQ(debug.lines(),
              std::vector<std::string>{"ScpiPeriph::checkForScpiErrors empty error string !!!!"});
}

// ---------------------------------------------------------------------------------------------
// The "is disconnected" failure.

TEST_F(ScpiTest, EveryExchangeFailsWithoutAPortAndWritesNothing)
{
    // Every exchange, and lock, is run on a unit that holds no port.
    struct Operation {
        const char* name;
        std::function<void(ScpiPeriph&)> run;
    };
    const Operation operations[] = {
        {"send", [](ScpiPeriph& p) { p.send("*cls"); }},
        {"query", [](ScpiPeriph& p) { p.query("syst:cpu ?"); }},
        {"clearErrors", [](ScpiPeriph& p) { p.clearErrors(50); }},
        {"clearErrors with a negative limit", [](ScpiPeriph& p) { p.clearErrors(-1); }},
        {"checkForScpiErrors", [](ScpiPeriph& p) { p.checkForScpiErrors("*cls"); }},
        {"purgeRx", [](ScpiPeriph& p) { p.purgeRx(); }},
        {"lock", [](ScpiPeriph& p) { p.lock(); }},
    };
    struct Unit {
        const char* address;
        const char* message;
        bool connectFirst;
    };
    // The message is "Unit <port>/<address> is disconnected", even with an empty address. The
    // third row connects and disconnects first, to prove disconnect drops the port.
    const Unit units[] = {
        {"127.0.3.12", "Unit TCP/127.0.3.12 is disconnected", false},
        {"", "Unit TCP/ is disconnected", false},
        {"127.0.3.12", "Unit TCP/127.0.3.12 is disconnected", true}, // connected, then disconnected
    };
    TcpUnit sim("127.0.3.12");

    // Both program variants are checked, so Slotload's locking path fails the same way.
    for (const Program variant : {Program::Vexoload, Program::Slotload}) {
        setProgram(variant);
        for (const Unit& u : units) {
            for (const Operation& op : operations) {
                SCOPED_TRACE(std::string(op.name) + " on \"" + u.address + "\"" +
                             (u.connectFirst ? " after disconnect" : "") +
                             (variant == Program::Slotload ? " (Slotload)" : ""));
                // A fresh chassis each time, so no state carries over between operations.
                OvInterface unit("TCP", u.address);
                if (u.connectFirst) {
                    connectSettled(unit, sim.log());
                    unit.disconnect();
                }
                EXPECT_FALSE(unit.isConnected());
                EXPECT_FALSE(unit.isConnectedToAddress());
                sim.log().clear();
                try {
                    op.run(unit);
                    ADD_FAILURE() << "no exception";
                } catch (const ovConnectExcept&) {
                    ADD_FAILURE() << "a connect failure";
                } catch (const ovCommExcept& e) {
                    EXPECT_EQ(e.code, -1);
                    EXPECT_STREQ(e.what(), u.message);
                }
                // Nothing may reach the simulator, not even for the rows that were connected
                // before.
                EXPECT_EQ(sim.log().size(), 0u);
            }
        }
    }
    // Only the connected rows ever reached the unit.
    EXPECT_EQ(sim.server->accepted(), 2u * std::size(operations));
}

TEST_F(ScpiTest, NamesAndTestsWorkWithoutAPort)
{
    struct Case {
        const char* port;
        bool tcp;
        bool serial;
        bool gpib;
    };
    // Names that contain "tcp" in any case count as TCP, "COM" names as serial and "GPIB" names as
    // GPIB. VISA and USBTMC are none of the three.
    const Case cases[] = {
        {"TCP", true, false, false},
        {"tcp", true, false, false},
        {"Serial over tcp", true, false, false},
        {"COM3", false, true, false},
        {"GPIB0", false, false, true},
        {"GPIB0:AG", false, false, true},
        {"VISA", false, false, false},
        {"USBTMC", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // Built without connecting: names, type checks and the connect time-out (500 by default)
        // all work with no port held.
        ScpiPeriph unit(c.port, "0A");
        EXPECT_STREQ(unit.portName(), c.port);
        EXPECT_STREQ(unit.address(), "0A");
        EXPECT_FALSE(unit.isConnected());
        EXPECT_FALSE(unit.isConnectedToAddress());
        EXPECT_EQ(unit.isTcp(), c.tcp);
        EXPECT_EQ(unit.isSerial(), c.serial);
        EXPECT_EQ(unit.isGpib(), c.gpib);
        EXPECT_EQ(unit.connectTimeout(), 500);
        unit.setConnectTimeout(250);
        EXPECT_EQ(unit.connectTimeout(), 250);
    }
}

TEST_F(ScpiTest, SetAddressDisconnectsAndTheNextConnectUsesTheNewAddress)
{
    SerialBus bus;
    Chassis chassis(SerialBus::port, "01");
    connectSettled(chassis, bus.log());
    // Changing the address drops the port at once; the new address is used only from the next
    // connect.
    chassis.setAddress("02");
    EXPECT_FALSE(chassis.isConnected());
    EXPECT_STREQ(chassis.address(), "02");
    bus.log().clear();
    chassis.connect();
    // 718 is unit 02's answer, and the log shows the full connect sequence for 02 before the
    // query.
    EXPECT_STREQ(chassis.query("syst:cpu ?"), "718\n");
    EXPECT_EQ(bus.log().lines(), addressedThen("02", {"syst:cpu ?"}));
}

// ---------------------------------------------------------------------------------------------
// Lock and re-addressing.

TEST_F(ScpiTest, LockReaddressesTheSharedSerialPort)
{
    SerialBus bus;
    Chassis first(SerialBus::port, "01");
    Chassis second(SerialBus::port, "02");
    connectSettled(first, bus.log());
    connectSettled(second, bus.log());
    // Both chassis share one Port. After the second connect the line serves 02, so only the second
    // counts as addressed.
    ASSERT_EQ(first.heldPort(), second.heldPort());
    EXPECT_FALSE(first.isConnectedToAddress());
    EXPECT_TRUE(second.isConnectedToAddress());

    bus.log().clear();
    {
        // Locking the first chassis re-sends the whole address sequence for 01 and holds the
        // shared mutex. The query inside the lock therefore reaches unit 01 (712).
        PortLock held = first.lock();
        EXPECT_TRUE(held.ownsLock());
        EXPECT_EQ(held.port(), first.heldPort());
        EXPECT_FALSE(freeForOthers(first.heldPort()->getMutex()));
        EXPECT_STREQ(first.query("syst:cpu ?"), "712\n");
    }
    EXPECT_TRUE(freeForOthers(first.heldPort()->getMutex()));
    EXPECT_EQ(bus.log().lines(), addressedThen("01", {"syst:cpu ?"}));

    // Already addressed: no traffic.
    bus.log().clear();
    {
        // The line already serves 01, so locking again writes nothing.
        PortLock again = first.lock();
    }
    EXPECT_EQ(bus.log().size(), 0u);

    {
        PortLock held = second.lock();
        EXPECT_STREQ(second.query("syst:cpu ?"), "718\n");
    }
    EXPECT_EQ(bus.log().lines(), addressedThen("02", {"syst:cpu ?"}));
}

TEST_F(ScpiTest, LockTriesFiveTimesOnASerialPort)
{
    SerialBus bus;
    Chassis present(SerialBus::port, "01");
    present.connect();
    // No unit listens at 05. The failed connect keeps the shared port, so lock has a port to retry
    // on.
    Chassis missing(SerialBus::port, "05");
    missing.setConnectTimeout(100);
    EXPECT_THROW(missing.connect(), ovConnectExcept);
    ASSERT_TRUE(missing.isConnected());

    bus.log().clear();
    DebugCapture debug;
    try {
        PortLock held = missing.lock();
        FAIL() << "no exception";
    } catch (const ovConnectExcept& e) {
        EXPECT_EQ(e.code, -1);
        EXPECT_STREQ(e.what(), "No listener responded");
    }
    // Five selection attempts, each unanswered. The mutex is given back after the last one fails.
    EXPECT_EQ(bus.log().lines(), std::vector<std::string>(5, "> 05"));
    EXPECT_TRUE(freeForOthers(missing.heldPort()->getMutex()));

    const auto lines = debug.lines();
    ASSERT_EQ(lines.size(), 5u);
    // The count in each debug line runs from 2 to 6, one line per failed attempt.
    for (int i = 0; i < 5; ++i) {
        const std::string head =
            "ScpiPeriph::lock : fail reconnect : COM7/05, count = " + std::to_string(i + 2) + ", date = ";
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("\n, cause : No listener responded"), std::string::npos) << lines[i];
    }
}

TEST_F(ScpiTest, LockTriesOnceOnOtherPorts)
{
    auto sim = std::make_unique<TcpUnit>("127.0.3.13");
    Periph periph("TCP", "127.0.3.13");
    periph.connect();
    // Both the port and the unit are gone, so the reconnect inside lock is refused.
    periph.heldPort()->disconnect(); // the port no longer serves this unit
    sim->stop();                     // and the unit no longer listens

    DebugCapture debug;
    EXPECT_THROW(periph.lock(), ovConnectExcept);
    const auto lines = debug.lines();
    ASSERT_EQ(lines.size(), 1u);
    // A TCP port makes one attempt only, logged with count 2.
    EXPECT_EQ(lines[0].rfind("ScpiPeriph::lock : fail reconnect : TCP/127.0.3.13, count = 2, date = ", 0),
              0u);
    EXPECT_TRUE(freeForOthers(periph.heldPort()->getMutex()));
}

TEST_F(ScpiTest, LockPassesOtherFailuresOnUnlocked)
{
    struct Case {
        const char* name;
        const char* address;
        std::function<void(vexosim::Unit&)> prepare;
        bool timeOut;
    };
    // A time-out during the reconnect's drain is logged once as "error on" and passed on. A drain
    // answer without a comma throws ovScpiExcept with no debug line. Both cases give the mutex
    // back.
    const Case cases[] = {
        {"drain times out", "127.0.3.14",
         [](vexosim::Unit& unit) {
             vexosim::Faults silent;
             silent.answerNothing = true;
             unit.setFaults(silent);
         },
         true},
        {"drain answer without comma", "127.0.3.18",
         [](vexosim::Unit& unit) { unit.pushRawError("garbage"); }, false},
    };
    // Keeps the drain's time-out short.
    setTimeOutAll(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpUnit sim(c.address);
        Periph periph("TCP", c.address);
        periph.connect();
        periph.heldPort()->disconnect();
        // Faults are applied after the periph is connected, so only the reconnect inside lock
        // meets them.
        c.prepare(*sim.unit);

        DebugCapture debug;
        if (c.timeOut) {
            EXPECT_THROW(periph.lock(), ovTimeOutExcept);
            const auto lines = debug.lines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(
                lines[0].rfind("ScpiPeriph::lock : error on TCP/127.0.3.14 : Read time-out, date = ", 0), 0u)
                << lines[0];
        } else {
            EXPECT_THROW(periph.lock(), ovScpiExcept);
            EXPECT_TRUE(debug.lines().empty());
        }
        EXPECT_TRUE(freeForOthers(periph.heldPort()->getMutex()));
    }
}

TEST_F(ScpiTest, TheLockKeepsTheLockedPortAliveUntilReleased)
{
    for (const Program variant : {Program::Vexoload, Program::Slotload}) {
        SCOPED_TRACE(variant == Program::Slotload ? "Slotload" : "Vexoload");
        setProgram(variant);
        TcpUnit sim("127.0.3.15");
        Periph periph("TCP", "127.0.3.15");
        periph.connect();
        std::weak_ptr<Port> before = periph.heldPort();
        // The lock keeps locking the Port it took first, while the reconnect gives the periph a
        // fresh Port.
        periph.heldPort()->disconnect(); // forces a reconnect, which takes a new TCP port

        {
            PortLock held = periph.lock();
            ASSERT_NE(periph.heldPort(), before.lock());
            EXPECT_EQ(held.port(), before.lock());
            EXPECT_TRUE(periph.isConnectedToAddress());
            EXPECT_FALSE(before.expired()); // only the lock holds it now
            EXPECT_FALSE(freeForOthers(held.port()->getMutex()));
            EXPECT_EQ(held.port().use_count(), 1); // the lock is the Port's last holder
        }
        // Ending the lock drops the last hold on the old Port.
        EXPECT_TRUE(before.expired());

        // The same through release().
        periph.heldPort()->disconnect();
        before = periph.heldPort();
        PortLock held = periph.lock();
        EXPECT_EQ(held.port(), before.lock());
        // release() gives up the mutex and the Port together, so the old Port expires at once.
        held.release();
        EXPECT_FALSE(held.ownsLock());
        EXPECT_FALSE(held.port());
        EXPECT_TRUE(before.expired());
    }
}

TEST_F(ScpiTest, MovingALockReleasesTheOneItReplaces)
{
    TcpUnit a("127.0.3.16");
    Periph first("TCP", "127.0.3.16");
    Periph second("TCP", "127.0.3.16");
    first.connect();
    second.connect();
    std::weak_ptr<Port> firstPort = first.heldPort();

    // Both periphs reach one unit but hold separate Ports.
    PortLock held = first.lock();
    first.disconnect(); // the lock is now the first port's only holder
    // Move-assigning the new lock first releases the old one, so the first Port, held only by that
    // lock, expires.
    held = second.lock();
    EXPECT_TRUE(firstPort.expired());
    EXPECT_EQ(held.port(), second.heldPort());
    EXPECT_FALSE(freeForOthers(second.heldPort()->getMutex()));

    // Moving hands the ownership over: the source no longer owns the lock, while the mutex stays
    // held.
    PortLock moved(std::move(held));
    EXPECT_FALSE(held.ownsLock());
    EXPECT_TRUE(moved.ownsLock());
    EXPECT_FALSE(freeForOthers(second.heldPort()->getMutex()));
}

// ---------------------------------------------------------------------------------------------
// Slotload's locked exchanges.

TEST_F(ScpiTest, ExchangesReaddressOnlyInSlotload)
{
    struct Case {
        Program variant;
        const char* firstAnswer; // the unit at 01 asked while the line serves 02
        std::vector<std::string> logged;
        bool lockedDuringAnswer;
    };
    // The first chassis queries while the line serves 02. Vexoload sends the query straight away,
    // so unit 02 answers 718 with the mutex free. Slotload re-addresses to 01 first, so unit 01
    // answers 712 while the mutex is held.
    const Case cases[] = {
        {Program::Vexoload, "718\n", {"syst:cpu ?"}, false},
        {Program::Slotload, "712\n", addressedThen("01", {"syst:cpu ?"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant == Program::Slotload ? "Slotload" : "Vexoload");
        setProgram(c.variant);
        std::atomic<bool> lockedDuringAnswer{false};
        SerialBus bus;
        Chassis first(SerialBus::port, "01");
        Chassis second(SerialBus::port, "02");
        connectSettled(first, bus.log());
        connectSettled(second, bus.log());

        std::weak_ptr<Port> watched = first.heldPort();
        // Both units use this handler, so whichever unit answers records whether the shared mutex
        // was held at that moment.
        auto watch = [&](vexosim::Unit& unit, const vexosim::Request&) {
            if (Port_ptr port = watched.lock()) lockedDuringAnswer.store(!freeForOthers(port->getMutex()));
            return vexosim::Answer(unit.cpu());
        };
        bus.first->on("SYSTem:CPU", watch);
        bus.second->on("SYSTem:CPU", watch);

        bus.log().clear();
        EXPECT_STREQ(first.query("syst:cpu ?"), c.firstAnswer);
        EXPECT_EQ(bus.log().lines(), c.logged);
        EXPECT_EQ(lockedDuringAnswer.load(), c.lockedDuringAnswer);
        // Either way the exchange ends with the mutex free.
        EXPECT_TRUE(freeForOthers(first.heldPort()->getMutex()));

        // A send re-addresses the same way and holds the lock through its error check.
        bus.log().clear();
        second.send("*cls");
        const auto sent = bus.log().lines();
        if (c.variant == Program::Slotload)
            EXPECT_EQ(sent, addressedThen("02", {"*cls", "syst:error?"}));
        else
            EXPECT_EQ(sent, (std::vector<std::string>{"*cls", "syst:error?"}));
    }
}

TEST_F(ScpiTest, SlotloadReleasesTheLockBeforeTheErrorCheck)
{
    setProgram(Program::Slotload);
    setTimeOutAll(300);
    ErrorQueueWatch watch;
    TcpUnit sim("127.0.3.17");
    Periph periph("TCP", "127.0.3.17");
    periph.connect();

    // The watch gets the port before it is installed, so even its first call can sample the mutex.
    watch.port = periph.heldPort();
    watch.install(*sim.unit, 0);
    sim.log().clear();
    try {
        // The query gets no answer, so its read times out and the error check runs. That check's
        // one call saw the mutex free, meaning the query gave up the lock before checking.
        periph.query("meas:volt ?"); // no such header: no answer, -113 queued
        FAIL() << "no exception";
    } catch (const ovScpiExcept& e) {
        EXPECT_EQ(e.code, -113);
        EXPECT_EQ(e.command, "meas:volt ?");
        EXPECT_EQ(e.error, "\"Undefined header\"\n");
    }
    EXPECT_EQ(sim.log().lines(), (std::vector<std::string>{"meas:volt ?", "syst:error?"}));
    EXPECT_EQ(watch.calls.load(), 1);
    EXPECT_TRUE(watch.mutexWasFree.load());

    // A send keeps the lock through its error check.
    sim.log().clear();
    // A send's check runs with the mutex still held, so the watch records it as not free.
    EXPECT_THROW(periph.send("conf:x 1"), ovScpiExcept);
    EXPECT_EQ(watch.calls.load(), 2);
    EXPECT_FALSE(watch.mutexWasFree.load());
}

TEST_F(ScpiTest, SlotloadCountsATimeOutWhileLockingAsATimeOutOfTheExchange)
{
    setProgram(Program::Slotload);
    setTimeOutAll(300);
    ErrorQueueWatch watch;
    SerialBus bus;
    Chassis first(SerialBus::port, "01");
    Chassis second(SerialBus::port, "02");
    connectSettled(first, bus.log());
    // The line now serves 02, so the query on 01 has to re-address first.
    connectSettled(second, bus.log()); // the line now serves 02

    // Unit 01 leaves the re-addressing drain unanswered, then reports an error to the check.
    watch.port = first.heldPort();
    // One silent call: the drain inside the re-addressing lock times out, then the exchange's own
    // check pops -350.
    watch.install(*bus.first, 1);
    bus.first->pushError(-350, "Queue overflow");

    bus.log().clear();
    DebugCapture debug;
    try {
        first.query("syst:cpu ?");
        FAIL() << "no exception";
    } catch (const ovScpiExcept& e) {
        EXPECT_EQ(e.code, -350);
        EXPECT_EQ(e.command, "syst:cpu ?");
        EXPECT_EQ(e.error, "\"Queue overflow\"\n");
    }
    // After the drain's time-out, no verbose-off and no "syst:cpu ?" are written. The lock's
    // time-out stands for the exchange's, and the check follows it.
    EXPECT_EQ(bus.log().lines(), (std::vector<std::string>{"> 01", "syst:error?", "syst:error?"}));
    EXPECT_EQ(watch.calls.load(), 2);
    EXPECT_TRUE(watch.mutexWasFree.load());
    const auto lines = debug.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ScpiPeriph::lock : error on COM7/01 : ", 0), 0u) << lines[0];

    // With the check off the time-out itself goes on.
    first.setCheckErrors(false);
    // The line goes back to 02, and calls is reset, so the next drain query is again the silent
    // one.
    connectSettled(second, bus.log());
    watch.calls = 0;
    bus.log().clear();
    EXPECT_THROW(first.query("syst:cpu ?"), ovTimeOutExcept);
    // With checks off, the time-out from the drain reaches the caller, and only the one drain
    // query is logged.
    EXPECT_EQ(bus.log().lines(), (std::vector<std::string>{"> 01", "syst:error?"}));
}

TEST_F(ScpiTest, SlotloadChecksTheQueueAfterAWriteTimeOut)
{
    // The unit takes the first line of a long command, queues an error and stops reading, so the rest
    // of the command cannot leave: the write times out. Once the exchange's lock is free again, a
    // helper lets the unit read on, so the error check that follows gets through and finds the error.
    setProgram(Program::Slotload);
    TcpUnit sim("127.0.3.19");
    std::mutex stalledMutex;
    std::condition_variable stalledChanged;
    bool stalled = false;
    // The stall handler queues the error and stops the unit reading before it flags the stall
    // under the mutex. The helper therefore always sees the fault already set.
    sim.unit->onCommand("CONFigure:STALl", [&](vexosim::Unit& unit, const vexosim::Request&) {
        unit.pushError(-350, "Queue overflow");
        vexosim::Faults deaf;
        deaf.readNothing = true;
        unit.setFaults(deaf);
        std::lock_guard<std::mutex> guard(stalledMutex);
        stalled = true;
        stalledChanged.notify_all();
    });
    // The error query may arrive joined to the cut-off end of a padding line.
    sim.unit->on("CONFigure:PAD", [](vexosim::Unit& unit, const vexosim::Request& request) {
        // Only the query form pops. A plain padding command must not empty the queue before the
        // real check.
        return request.query ? vexosim::Answer(unit.popError()) : vexosim::Answer();
    });

    Periph periph("TCP", "127.0.3.19");
    periph.connect();
    Port_ptr port = periph.heldPort();
    sim.log().clear();

    std::atomic<bool> lockWasReleased{false};
    // If the stall never happens within settle, the helper returns without clearing the fault, and
    // the test fails on its checks.
    std::thread helper([&] {
        {
            std::unique_lock<std::mutex> guard(stalledMutex);
            if (!stalledChanged.wait_for(guard, settle, [&] { return stalled; })) return;
        }
        // The exchange holds the lock until its write has timed out.
        std::lock_guard<std::recursive_mutex> exchangeOver(port->getMutex());
        lockWasReleased = true;
        sim.unit->setFaults(vexosim::Faults());
    });

    // Each padding line is 64 KiB plus its header. The command grows past 24 MiB, about 384
    // padding lines, which is more than the stalled socket can take in.
    const std::string padding = "conf:pad " + std::string(64 * 1024, 'x') + "\n";
    std::string command = "conf:stall\n";
    while (command.size() < 24u * 1024 * 1024)
        command += padding;
    command.pop_back(); // the query adds the line end

    try {
        // The write times out mid-command. The check that follows is expected to report the unit's
        // -350 instead.
        periph.query(command.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const ovScpiExcept& e) {
        EXPECT_EQ(e.code, -350);
        EXPECT_EQ(e.error, "\"Queue overflow\"\n");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected failure: " << e.what();
    }
    // Joined before the checks, so lockWasReleased and the log are final.
    helper.join();
    EXPECT_TRUE(lockWasReleased.load());
    const auto lines = sim.log().lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "conf:stall");
    const std::string query = "syst:error?";
    ASSERT_GE(lines.back().size(), query.size());
    // Only the end of the last line is compared, because the error query may be joined to a
    // cut-off padding line.
    EXPECT_EQ(lines.back().substr(lines.back().size() - query.size()), query);
    // Fewer lines than padding lines were sent, so the command was indeed cut off.
    EXPECT_LT(lines.size(), command.size() / padding.size()); // the command did not get through whole
}
