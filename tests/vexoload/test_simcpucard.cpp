// The CPU card commands of the simulated chassis, straight through Unit::process.
#include "simcpucard.h"

#include <gtest/gtest.h>

using namespace vexosim;
using namespace std::chrono_literals;

namespace {

// The card starts with three settings. One of them has a quoted value containing a space, which
// must survive the dump unchanged.
struct CardFixture : ::testing::Test {
    std::shared_ptr<Unit> unit = std::make_shared<Unit>("KX7120 rev C", "3.12");
    CpuCard card{unit, {":A 1", ":B \"x y\"", ":C 3"}};

    std::vector<std::string> dump()
    {
        std::vector<std::string> lines{unit->process("syst:set ?").value_or("<none>")};
        while (lines.back().find("END") == std::string::npos && lines.size() < 20)
            lines.push_back(unit->process("syst:set:next ?").value_or("<none>"));
        return lines;
    }
};

TEST_F(CardFixture, DumpListsTheSettingsThenTheEndLine)
{
    EXPECT_EQ(dump(), (std::vector<std::string>{":A 1", ":B \"x y\"", ":C 3", ":SYST:SET:END"}));
    // A new dump starts over.
    EXPECT_EQ(dump().front(), ":A 1");
}

TEST_F(CardFixture, EmptyAnswersAtChosenPositions)
{
    // Empty answers are inserted at positions 0 and 2 of the answer stream without losing a
    // setting, so each later setting arrives one call later.
    card.setEmptyAnswersAt({0, 2});
    EXPECT_EQ(unit->process("syst:set ?"), "");
    EXPECT_EQ(unit->process("syst:set:next ?"), ":A 1");
    EXPECT_EQ(unit->process("syst:set:next ?"), ":B \"x y\"");
    EXPECT_EQ(unit->process("syst:set:next ?"), "");
    EXPECT_EQ(unit->process("syst:set:next ?"), ":C 3");
}

TEST_F(CardFixture, EndlessDumpNeverSaysEnd)
{
    card.setDumpEnds(false);
    EXPECT_EQ(dump().size(), 20u);
}

TEST_F(CardFixture, SettingCommandsChangeTheDump)
{
    // The header matches case-insensitively, and ":b" replaces ":B" while keeping the case it was
    // sent in. ":SYST:SET:END" is recorded as applied but does not become a setting. An unknown
    // header, ":D", queues -113.
    unit->process(":b \"new\"");
    unit->process(":SYST:SET:END");
    EXPECT_EQ(unit->errorCount(), 0u);
    EXPECT_EQ(card.settings(), (std::vector<std::string>{":A 1", ":b \"new\"", ":C 3"}));
    EXPECT_EQ(card.applied(), (std::vector<std::string>{":b \"new\"", ":SYST:SET:END"}));
    unit->process(":D 4");
    EXPECT_EQ(unit->popError(), "-113,\"Undefined header\"");
}

TEST_F(CardFixture, RefusedSettingQueuesItsError)
{
    // A refused setting queues the given error and leaves the old value in place.
    card.refuse(":C", -222, "Data out of range");
    unit->process(":C 9");
    EXPECT_EQ(unit->popError(), "-222,\"Data out of range\"");
    EXPECT_EQ(card.settings().back(), ":C 3");
}

TEST_F(CardFixture, ResetRestoresFactorySettingsAndRestarts)
{
    // "*rst" counts one restart, brings the settings back to the factory list and leaves the unit
    // away for the 50 ms restart.
    card.setRestartTime(50ms);
    unit->process(":A 7");
    unit->process("*rst");
    EXPECT_EQ(unit->restartCount(), 1);
    EXPECT_EQ(card.settings().front(), ":A 1");
    EXPECT_TRUE(unit->isAway());
}

TEST_F(CardFixture, RelockAndSdCardSave)
{
    unit->process("tckp:ggd:djaw 2");
    EXPECT_EQ(card.relockCount(), 1);
    // Each SD-card status query advances by 25 until it reaches 100, then stays at 100. One save
    // is counted.
    unit->process("syst:sdb");
    EXPECT_EQ(unit->process("syst:sdb:stat?"), "25");
    EXPECT_EQ(unit->process("syst:sdb:stat?"), "50");
    EXPECT_EQ(unit->process("syst:sdb:stat?"), "75");
    EXPECT_EQ(unit->process("syst:sdb:stat?"), "100");
    EXPECT_EQ(unit->process("syst:sdb:stat?"), "100");
    EXPECT_EQ(card.sdCardSaves(), 1);
}

} // namespace
