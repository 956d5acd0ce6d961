/*
 * Tests the simulated chassis on its own, with no loaders attached. They cover how the unit
 * answers the slot list, how module commands reach the slot picked by an "iN" line, and what an
 * empty slot reports. They also check how a 719 CPU card answers from slot 0 and how crash scripts
 * play out. Per-command faults, mutes, added handlers and a fallback handler are covered too.
 */
#include "simmodule.h"

#include <gtest/gtest.h>

using namespace vexosim;

namespace {

// The chassis is initialised after the unit it wraps; the declaration order guarantees this.
struct Bench {
    std::shared_ptr<Unit> unit = std::make_shared<Unit>("712", "2.10");
    ModuleChassis chassis{unit};
};

TEST(ModuleChassis, ListsItsSlotsAndALoaderAs300)
{
    Bench bench;
    // A chassis with no modules lists an empty string.
    EXPECT_EQ(bench.unit->process("i:l?"), Answer(""));
    bench.chassis.insert(5, 300);
    bench.chassis.insert(2, 512);
    auto loader = bench.chassis.insert(7, 832);
    loader->update([](SimModule::State& s) { s.inLoader = true; });
    // Slots are listed in ascending order, and the module in its loader at slot 7 lists as 300
    // instead of 832.
    EXPECT_EQ(bench.unit->process("i:l?"), Answer("2,512;5,300;7,300"));
    bench.chassis.remove(2);
    EXPECT_EQ(bench.unit->process("i:l ?"), Answer("5,300;7,300"));
    // setModuleList replaces the computed list and is answered verbatim, malformed entries
    // included.
    bench.chassis.setModuleList("3;4,832,x;;");
    EXPECT_EQ(bench.unit->process("i:l?"), Answer("3;4,832,x;;"));
}

TEST(ModuleChassis, ModuleCommandsGoToTheSelectedSlot)
{
    Bench bench;
    auto plain = bench.chassis.insert(2, 832);
    auto cored = bench.chassis.insert(4, 832);
    cored->update([](SimModule::State& s) {
        s.hasCore = true;
        s.cpuType = "5";
        s.appVersion = "0x1F4";
        s.coreVersion = "21";
    });
    // Selecting a slot gives no answer.
    EXPECT_EQ(bench.unit->process("i2"), std::nullopt);
    EXPECT_EQ(bench.unit->process("z?"), Answer("2"));
    // The plain module answers 01F6, and its "*idn ?" ends with the same value.
    EXPECT_EQ(bench.unit->process("bb 2a,2 ?"), Answer("01F6"));
    EXPECT_EQ(bench.unit->process("z:vl ?"), Answer("3.2"));
    EXPECT_EQ(bench.unit->process("*idn ?"), Answer("OVELTO,KX832,SN0001,01F6"));
    // The cored module adds " VC" to its model and shows appVersion exactly as set.
    EXPECT_EQ(bench.unit->process("i4;*idn ?"), Answer("OVELTO,KX832 VC,SN0001,0x1F4"));
    EXPECT_EQ(bench.unit->process("z?"), Answer("5"));
    EXPECT_EQ(bench.unit->process("z:vc ?"), Answer("21"));
    cored->update([](SimModule::State& s) { s.inLoader = true; });
    // In its loader the module identifies in a different form, led by 300 LOADER.
    EXPECT_EQ(bench.unit->process("*idn ?"), Answer("300 LOADER,OVELTO,KX832,3.2"));
    // Every "iN" line is recorded in order.
    EXPECT_EQ(bench.chassis.selections(), (std::vector<int>{2, 4}));
    EXPECT_EQ(bench.unit->errorCount(), 0u);
}

TEST(ModuleChassis, AnEmptySlotIsHardwareMissing)
{
    Bench bench;
    bench.chassis.setIdentity("OVELTO,VEXO 712,1,2.10");
    // Selecting an empty slot and querying it both stay silent; the -241 error is queued.
    EXPECT_EQ(bench.unit->process("i9"), std::nullopt);
    EXPECT_EQ(bench.unit->process("z?"), std::nullopt);
    EXPECT_EQ(bench.unit->process("syst:err?"), Answer("-241,\"Hardware missing\""));
    // With no module selected, "*idn ?" falls back to the chassis identity.
    EXPECT_EQ(bench.unit->process("*idn ?"), Answer("OVELTO,VEXO 712,1,2.10"));
    EXPECT_EQ(bench.unit->process(":0400000001020304F2"), std::nullopt);
    // A hex record with no module to take it is an undefined header.
    EXPECT_EQ(bench.unit->process("syst:err?"), Answer("-113,\"Undefined header\""));
}

TEST(ModuleChassis, A719AnswersFromSlotZeroWithoutSelection)
{
    auto unit = std::make_shared<Unit>("719", "3.1");
    ModuleChassis chassis(unit);
    auto card = chassis.insert(0, 719);
    card->update([](SimModule::State& s) {
        s.appVersion = "412";
        s.loaderVersion = "17";
    });
    EXPECT_EQ(unit->process("syst:cpu?"), Answer("719"));
    // Without any selection, slot 0 answers with its application and loader versions.
    EXPECT_EQ(unit->process("z:bb?"), Answer("412,17"));
    card->update([](SimModule::State& s) { s.inLoader = true; });
    // In the loader, 300 takes the place of the application version.
    EXPECT_EQ(unit->process("z:bb?"), Answer("300,17"));
    card->update([](SimModule::State& s) { s.bbAnswer = "412"; });
    // bbAnswer replaces the whole answer.
    EXPECT_EQ(unit->process("z:bb?"), Answer("412"));
    // The card in slot 0 is not listed in the slot list.
    EXPECT_EQ(unit->process("i:l?"), Answer(""));
}

TEST(ModuleChassis, CrashStateFollowsItsScriptThenStays)
{
    Bench bench;
    auto module = bench.chassis.insert(3, 832);
    module->update([](SimModule::State& s) {
        // Script entries are answered verbatim, even the non-numeric "busy", and nullopt gives no
        // answer.
        s.crashScript = {std::string("5"), std::nullopt, std::string("busy"), std::string("0")};
        s.crashState = 9;
    });
    bench.unit->process("i3");
    EXPECT_EQ(bench.unit->process("z:crash ?"), Answer("5"));
    EXPECT_EQ(bench.unit->process("z:crash ?"), std::nullopt);
    EXPECT_EQ(bench.unit->process("z:crash ?"), Answer("busy"));
    EXPECT_EQ(bench.unit->process("z:crash ?"), Answer("0"));
    // After the script, the set crashState is answered and keeps being answered.
    EXPECT_EQ(bench.unit->process("z:crash ?"), Answer("9"));
    // All five polls are counted, the scripted and silent ones included.
    EXPECT_EQ(module->state().crashPolls, 5);
}

TEST(ModuleChassis, RefusalsAndExtensions)
{
    Bench bench;
    auto module = bench.chassis.insert(1, 832);
    // fail makes the command silent and queues its error.
    module->fail("z:vl", -200, "Execution error");
    // mute makes the command silent without queueing an error, so a single error is found before
    // "No Error".
    module->mute("z:vc");
    std::vector<std::string> raw;
    // The fallback receives lines that no handler takes, such as this raw hex record.
    bench.chassis.setModuleFallback([&raw](SimModule&, Unit&, const Request& r) -> Answer {
        raw.push_back(r.line);
        return std::nullopt;
    });
    bench.chassis.onModule("z:crash:fetch", [](SimModule& m, Unit&, const Request& r) -> Answer {
        // The arguments are parsed with base 0, so "0x20000" reads as 131072, which is above zero
        // and gives state 0.
        m.update([&](SimModule::State& s) { s.crashState = std::stoi(r.args, nullptr, 0) > 0 ? 0 : 9; });
        return std::nullopt;
    });
    bench.unit->process("i1");
    EXPECT_EQ(bench.unit->process("z:vl ?"), std::nullopt);
    EXPECT_EQ(bench.unit->process("z:vc ?"), std::nullopt);
    EXPECT_EQ(bench.unit->process("syst:err?"), Answer("-200,\"Execution error\""));
    EXPECT_EQ(bench.unit->process("syst:err?"), Answer("0,\"No Error\""));
    bench.unit->process(":0400000001020304F2");
    EXPECT_EQ(raw, std::vector<std::string>{":0400000001020304F2"});
    bench.unit->process("z:crash:fetch 0x20000");
    EXPECT_EQ(bench.unit->process("z:crash ?"), Answer("0"));
    module->clearFaults();
    // clearFaults restores the normal answer.
    EXPECT_EQ(bench.unit->process("z:vl ?"), Answer("3.2"));
}

} // namespace
