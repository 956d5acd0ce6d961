/*
 * Tests for the simulated module loader, driven through a unit's text command lines: boot, key,
 * fetch, erase, Intel Hex records, validate, noboot and lock, plus the loader's fault knobs, core
 * loading and float access. Each test builds a Bench holding a Unit, a ModuleChassis around it and
 * ModuleLoaders bound to that chassis, so all three act on one unit. Commands go in through
 * Bench::send. The loader's state is read back by polling "z:crash ?", and queued unit errors are
 * drained by Bench::errors.
 */
#include "simloader.h"

#include <gtest/gtest.h>

using namespace vexosim;
using Step = ModuleLoader::Step;

namespace {

// Members are initialised in declaration order, and that order matters: the chassis needs the unit
// and the loaders need the chassis.
struct Bench {
    std::shared_ptr<Unit> unit = std::make_shared<Unit>("712", "2.10");
    ModuleChassis chassis{unit};
    ModuleLoaders loaders{chassis};

    Answer send(const std::string& line) { return unit->process(line); }
    // A poll that gets no answer returns "(none)", so a silent poll can be told apart from every
    // real state string.
    std::string crash() { return send("z:crash ?").value_or("(none)"); }
    // Pops every queued error, each followed by a newline. It returns an empty string when the
    // queue is empty, and because it drains the queue, a later call sees only errors raised after
    // this one.
    std::string errors()
    {
        std::string all;
        while (unit->errorCount() > 0)
            all += unit->popError() + "\n";
        return all;
    }
};

// The explicit length keeps exactly 17 bytes of the literal, and 40 filler bytes follow, so the
// image is 57 bytes.
const std::string program = std::string("\x12\x34\x56\x78 application ", 17) + std::string(40, '\x5a');

TEST(ModuleLoader, TakesACpuProgramFromBootToLock)
{
    Bench bench;
    // Slot 4 holding a model 512; the model is what "i:l?" lists beside the slot.
    auto module = bench.chassis.insert(4, 512);
    module->update([](SimModule::State& s) {
        // CPU type "0" makes 0x6927 the flash key (see the key cases below), and loader version
        // 301 is what makes the first boot need an unlock.
        s.cpuType = "0";
        s.loaderVersion = "301";
    });
    auto loader = bench.loaders.loader(4);
    // After noboot, "bb 2a,2 ?" answers this version.
    loader->setNewAppVersion("0200");
    std::vector<bool> modes;
    // Records each change of loader mode; one boot and one noboot must give exactly {true, false}.
    loader->setModeListener([&modes](bool inLoader) { modes.push_back(inLoader); });

    bench.send("i4");
    bench.send("z:boot 7316"); // a loader above 300 boots only unlocked
    EXPECT_EQ(bench.errors(), "-221,\"Settings conflict\"\n");
    EXPECT_FALSE(module->state().inLoader);
    bench.send("z:unlock 7316");
    bench.send("z:boot 7316");
    EXPECT_TRUE(module->state().inLoader);
    // While in its loader the module lists as 300, whatever its model.
    EXPECT_EQ(bench.send("i:l?"), Answer("4,300"));
    // Before a key is given, the state is 9.
    EXPECT_EQ(bench.crash(), "9");
    bench.send("z:crash 0x6927");
    EXPECT_EQ(bench.crash(), "0");
    // Under 0x6927 the erase is preceded by a fetch of the address.
    bench.send("z:crash:fetch 0x10000");
    bench.send("z:crash:erase 0x5831");
    EXPECT_EQ(bench.crash(), "0");
    // Every record must leave the state at 0; the message names the record that did not.
    for (const std::string& line : intelHexLines(program)) {
        bench.send("z:crash:prg \"" + line + "\"");
        ASSERT_EQ(bench.crash(), "0") << line;
    }
    // Validation ends in 9, and only then does flashed() hold the whole image.
    bench.send("z:crash:valid 0x5831");
    EXPECT_EQ(bench.crash(), "9");
    EXPECT_EQ(loader->flashed(), program);
    bench.send("z:noboot");
    EXPECT_FALSE(module->state().inLoader);
    EXPECT_EQ(bench.send("bb 2a,2 ?"), Answer("0200"));
    EXPECT_EQ(bench.crash(), "9");
    // Lock keeps the state at 9 and withdraws the earlier unlock.
    bench.send("z:lock");
    EXPECT_EQ(bench.crash(), "9");
    EXPECT_FALSE(loader->unlockedForBoot());
    EXPECT_EQ(modes, (std::vector<bool>{true, false}));
    EXPECT_EQ(bench.errors(), "");
}

// One key case: a test-name suffix, the slot, the CPU type given to the module, and the one key
// expected to unlock it.
struct KeyCase {
    const char* name;
    int slot;
    const char* cpuType;
    const char* key;
};

// gtest uses this to print a parameter, so failure messages show only the case name.
void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModuleLoaderKeys : public ::testing::TestWithParam<KeyCase> {};

// The flash key follows the CPU type, and the CPU card at "i0" always takes 0x5831.
TEST_P(ModuleLoaderKeys, UnlockOnlyWithTheirKey)
{
    const KeyCase& c = GetParam();
    // Each key is tried on a fresh Bench, so a refused key cannot affect the next attempt.
    for (const char* key : {"0x6927", "0x5831"}) {
        Bench bench;
        auto module = bench.chassis.insert(c.slot, 512);
        module->update([&c](SimModule::State& s) {
            s.cpuType = c.cpuType;
            // The module starts in its loader, so no boot step is needed.
            s.inLoader = true;
        });
        bench.send("i" + std::to_string(c.slot));
        bench.send(std::string("z:crash ") + key);
        // A wrong key leaves the state at 9 and queues exactly one -221 error; the right key gives
        // 0 and no error.
        const bool right = std::string(key) == c.key;
        EXPECT_EQ(bench.crash(), right ? "0" : "9") << key;
        EXPECT_EQ(bench.errors(), right ? "" : "-221,\"Settings conflict\"\n");
    }
}

// Type "1" takes 0x6927 on slot 3, but the cpuCard case puts the same type on slot 0 and expects
// 0x5831.
INSTANTIATE_TEST_SUITE_P(Keys, ModuleLoaderKeys,
                         ::testing::Values(KeyCase{"cop", 3, "0", "0x6927"},
                                           KeyCase{"type8xx", 3, "1", "0x6927"},
                                           KeyCase{"z8", 3, "2", "0x5831"},
                                           KeyCase{"stm32", 11, "6", "0x5831"},
                                           KeyCase{"cpuCard", 0, "1", "0x5831"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Brings a module of CPU type 2 to an erased flash, ready for lines.
void eraseCpu(Bench& bench, int slot)
{
    bench.send("i" + std::to_string(slot));
    bench.send("z:boot 7316");
    bench.send("z:crash 0x5831");
    bench.send("z:crash:erase 0x5831");
}

TEST(ModuleLoader, RefusesWhatALoaderRefuses)
{
    {
        SCOPED_TRACE("erase under the key 0x6927 without the fetch");
        Bench bench;
        bench.chassis.insert(2, 512)->update([](SimModule::State& s) { s.cpuType = "1"; });
        // One line may carry several commands separated by ';'.
        bench.send("i2;z:boot 7316;z:crash 0x6927;z:crash:erase 0x5831");
        // Without the fetch the erase ends in 1, and a record sent after that failed erase ends in
        // 2.
        EXPECT_EQ(bench.crash(), "1");
        bench.send("z:crash:prg \":00000001FF\"");
        EXPECT_EQ(bench.crash(), "2");
    }
    {
        SCOPED_TRACE("a record with a wrong checksum");
        Bench bench;
        bench.chassis.insert(2, 512);
        eraseCpu(bench, 2);
        bench.send("z:crash:prg \":0100000043BD\"");
        EXPECT_EQ(bench.crash(), "2");
        // records() also keeps a record that was refused.
        EXPECT_EQ(bench.loaders.loader(2)->records(), std::vector<std::string>{":0100000043BD"});
    }
    {
        SCOPED_TRACE("validation before the end record");
        Bench bench;
        bench.chassis.insert(2, 512);
        eraseCpu(bench, 2);
        bench.send("z:crash:prg \":0100000043BC\"");
        EXPECT_EQ(bench.crash(), "0");
        bench.send("z:crash:valid 0x5831");
        // Validating before any end record gives 3 and leaves nothing flashed.
        EXPECT_EQ(bench.crash(), "3");
        EXPECT_EQ(bench.loaders.loader(2)->flashed(), "");
    }
    {
        SCOPED_TRACE("a key outside the loader");
        Bench bench;
        bench.chassis.insert(2, 512);
        // Without a boot the module is not in its loader, so the key is refused with 9 and a -221
        // error.
        bench.send("i2;z:crash 0x5831");
        EXPECT_EQ(bench.crash(), "9");
        EXPECT_EQ(bench.errors(), "-221,\"Settings conflict\"\n");
    }
}

TEST(ModuleLoader, FaultKnobsSetTheStateAStepEndsIn)
{
    Bench bench;
    bench.chassis.insert(2, 512);
    auto loader = bench.loaders.loader(2);
    // setOutcome forces the state a step ends in; here the erase ends in 1 even though the
    // sequence is valid.
    loader->setOutcome(Step::Erase, 1);
    eraseCpu(bench, 2);
    EXPECT_EQ(bench.crash(), "1");

    loader->setOutcome(Step::Erase, 0);
    // Makes the loader refuse a line; the record sent next below ends in 2.
    loader->refuseLine(1);
    bench.send("z:crash:erase 0x5831");
    EXPECT_EQ(bench.crash(), "0");
    bench.send("z:crash:prg \"\""); // an empty record is skipped
    EXPECT_EQ(bench.crash(), "0");
    bench.send("z:crash:prg \":0100000043BC\"");
    EXPECT_EQ(bench.crash(), "2");

    // A validate outcome of nullopt leaves that step busy, so the state stays at 5.
    loader->setOutcome(Step::Validate, std::nullopt);
    loader->setBusyTime(Step::Lock, Ms(60000));
    bench.send("z:crash:valid 0x5831");
    EXPECT_EQ(bench.crash(), "5");
    // Lock is sent while validation is still busy and does not change the 5.
    bench.send("z:lock");
    EXPECT_EQ(bench.crash(), "5");
    bench.send("z:crash 0"); // drops what is under way
    EXPECT_EQ(bench.crash(), "9");
}

TEST(ModuleLoader, ABusyStepEndsAfterItsTime)
{
    Bench bench;
    bench.chassis.insert(2, 512);
    // Boot stays busy for 30 ms, answering 5 until that time has passed.
    bench.loaders.loader(2)->setBusyTime(Step::Boot, Ms(30));
    const Clock::time_point sent = Clock::now();
    bench.send("i2;z:boot 7316");
    std::string state = bench.crash();
    EXPECT_EQ(state, "5");
    // The client's own poll, as the programs do it.
    while (state == "5" && Clock::now() - sent < Ms(5000))
        state = bench.crash();
    EXPECT_EQ(state, "9");
    // The 9 cannot arrive before the 30 ms of busy time.
    EXPECT_GE(Clock::now() - sent, Ms(30));
}

TEST(ModuleLoader, ScriptedCrashAnswersComeFirst)
{
    Bench bench;
    auto module = bench.chassis.insert(2, 512);
    eraseCpu(bench, 2);
    // Scripted answers are given first, in order; nullopt means no answer at all.
    module->update([](SimModule::State& s) { s.crashScript = {std::string("3"), std::nullopt}; });
    EXPECT_EQ(bench.crash(), "3");
    EXPECT_EQ(bench.crash(), "(none)");
    // Once the script is used up, the real state (0 after the erase) is answered again.
    EXPECT_EQ(bench.crash(), "0");
}

TEST(ModuleLoader, Takes832CoreOverTwoSectors)
{
    Bench bench;
    // A model 832 with a core, in slot 6.
    auto module = bench.chassis.insert(6, 832);
    module->update([](SimModule::State& s) {
        s.hasCore = true;
        s.coreVersion = "011";
    });
    auto loader = bench.loaders.loader(6);
    const std::string core(100, '\xc3');
    bench.send("i6");
    EXPECT_EQ(bench.send("outp ?"), Answer("0"));
    EXPECT_EQ(bench.send("power ?"), Answer("0"));
    bench.send("z:crash 0");
    // After "z:crash 0", rst gives 9.
    bench.send("rst");
    EXPECT_EQ(bench.crash(), "9");
    bench.send("z:crash 0x6927");
    EXPECT_EQ(bench.crash(), "0");
    bench.send("z:vc 0");
    EXPECT_EQ(bench.send("z:vc ?"), Answer("0"));
    bench.send("z:crash:fetch 0x20000");
    bench.send("z:crash:erase 0x5831");
    EXPECT_EQ(bench.crash(), "0");
    // Erasing only 0x20000 is not enough for the core; the record is refused with 2.
    bench.send("z:crash:prg \":0100000043BC\""); // one sector still to erase
    EXPECT_EQ(bench.crash(), "2");
    bench.send("z:crash:fetch 0x20000");
    bench.send("z:crash:erase 0x5831");
    bench.send("z:crash:fetch 0x30000");
    bench.send("z:crash:erase 0x5831");
    EXPECT_EQ(bench.crash(), "0");
    // Both sectors are erased, but 0x30000 was fetched last, so the record is refused.
    bench.send("z:crash:prg \":0100000043BC\""); // written from 0x20000 only
    EXPECT_EQ(bench.crash(), "2");
    // Fetching 0x20000 after the second erase of 0x30000 lets the records land from 0x20000.
    bench.send("z:crash:fetch 0x30000;z:crash:erase 0x5831;z:crash:fetch 0x20000");
    for (const std::string& line : intelHexLines(core)) {
        bench.send("z:crash:prg \"" + line + "\"");
        ASSERT_EQ(bench.crash(), "0") << line;
    }
    bench.send("z:crash:valid 0x5831");
    EXPECT_EQ(bench.crash(), "9");
    bench.send("z:vc 012");
    bench.send("bb 2");
    EXPECT_EQ(bench.crash(), "9");
    EXPECT_EQ(loader->core(), core);
    // One bb 2 after validation counts as one reload.
    EXPECT_EQ(loader->reloads(), 1);
    EXPECT_EQ(module->state().coreVersion, "012");
    // Every fetch is recorded in the order sent, including ones whose later steps failed.
    EXPECT_EQ(loader->fetches(),
              (std::vector<std::string>{"0x20000", "0x20000", "0x30000", "0x30000", "0x20000"}));
    EXPECT_FALSE(module->state().inLoader);
    EXPECT_EQ(bench.errors(), "");
}

TEST(ModuleLoader, TakesOtherCoresUnderTheirKey)
{
    Bench bench;
    bench.chassis.insert(3, 512)->update([](SimModule::State& s) { s.hasCore = true; });
    auto loader = bench.loaders.loader(3);
    // Makes "outp ?" answer 1 for this module.
    loader->setOutputsAnswer("1");
    const std::string core(40, '\x11');
    bench.send("i3");
    EXPECT_EQ(bench.send("outp ?"), Answer("1"));
    bench.send("z:crash 0x6927");
    // With this module, 0x6927 leaves the state at 9 while 0x3164 is taken.
    EXPECT_EQ(bench.crash(), "9");
    bench.send("z:crash 0x3164");
    bench.send("z:crash:erase 0x5831");
    // After 0x3164, the erase must name that key; under 0x5831 it ends in 1.
    EXPECT_EQ(bench.crash(), "1");
    bench.send("z:crash:erase 0x3164");
    EXPECT_EQ(bench.crash(), "0");
    for (const std::string& line : intelHexLines(core))
        bench.send("z:crash:prg \"" + line + "\"");
    bench.send("z:crash:valid 0x3164");
    bench.send("bb2");
    EXPECT_EQ(bench.crash(), "9");
    EXPECT_EQ(loader->core(), core);
    // The core goes to core(), and the program image stays empty.
    EXPECT_EQ(loader->flashed(), "");
}

TEST(ModuleLoader, WritesAndStoresFloatsOnlyUnlocked)
{
    Bench bench;
    bench.chassis.insert(5, 4281);
    auto loader = bench.loaders.loader(5);
    loader->setFloat("5A", "2.5E+1");
    bench.send("i5");
    // A value set under "5A" is found by the lower-case query "5a".
    EXPECT_EQ(bench.send("z:float 5a?"), Answer("2.5E+1"));
    // This register answers without any setFloat in this test.
    EXPECT_EQ(bench.send("z:float 5e?"), Answer("-3.5e-2"));
    bench.send("z:float 64,2.5E+1");
    // A write while locked queues a -221 error.
    EXPECT_EQ(bench.errors(), "-221,\"Settings conflict\"\n");
    bench.send("z:unlock 7316;z:float 64,2.5E+1;z:float 68,-3.5e-2;bb11");
    EXPECT_EQ(bench.send("z:float 64?"), Answer("2.5E+1"));
    // After the unlocked writes and the bb11 on the same line, storedFloats holds register 68.
    EXPECT_EQ(loader->storedFloats().at("68"), "-3.5e-2");
    EXPECT_EQ(bench.errors(), "");
}

} // namespace
