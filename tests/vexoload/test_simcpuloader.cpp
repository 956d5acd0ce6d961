// The simulated CPU card's load commands, straight through Unit::process.
#include "heximage.h"
#include "simcpuloader.h"

#include <gtest/gtest.h>

using namespace vexosim;
using namespace std::chrono_literals;

namespace {

struct LoaderFixture : ::testing::Test {
    std::shared_ptr<Unit> unit = std::make_shared<Unit>("KX7180", "1.0");
    CpuCard card{unit};
    CpuLoader loader{unit, card};

    std::string state() { return unit->process("syst:sec:state ?").value_or("<none>"); }
};

// md5Hex is checked against standard MD5 digests, including the one for empty input.
TEST(SimMd5, KnownDigests)
{
    EXPECT_EQ(CpuLoader::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(CpuLoader::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CpuLoader::md5Hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

TEST_F(LoaderFixture, UnlockLoadFlashAndRestart)
{
    EXPECT_EQ(state(), "Protect state");
    unit->process("syst:sec:code 7316"); // another card's code
    EXPECT_EQ(unit->popError(), "-221,\"Settings conflict\"");
    // The right code unlocks the card: the error query reports "No Error", and the state becomes
    // "20".
    unit->process("syst:sec:code 5823");
    EXPECT_EQ(unit->process("syst:err ?"), "0,\"No Error\"");
    EXPECT_EQ(state(), "20");

    // The type 4 record with data 0x0001 sets the upper address to 0x10000, so the type 0 record
    // "AB" at offset 2 lands at 0x10002. The image is zero-filled below that: 0x10002 zero bytes,
    // then "AB".
    EXPECT_EQ(unit->process("syst:loadcode \"" + intelHexRecord(4, 0, std::string("\x00\x01", 2)) + "\" ?"),
              "ok");
    EXPECT_EQ(unit->process("syst:loadcode \"" + intelHexRecord(0, 2, "AB") + "\" ?"), "ok");
    // A bad checksum gets "checksum error", but the record still counts among the four in
    // records().
    EXPECT_EQ(unit->process("syst:loadcode \":0100000041FF\" ?"), "checksum error");
    // The end-of-file record answers "ok END" and moves the state to "21".
    EXPECT_EQ(unit->process("syst:loadcode \":00000001FF\" ?"), "ok END");
    EXPECT_EQ(state(), "21");
    EXPECT_EQ(loader.image(), std::string(0x10002, '\0') + "AB");
    EXPECT_EQ(loader.records().size(), 4u);

    // The crash flash makes the unit go away, copies the image into flashed(), and leaves the card
    // locked again in "Protect state".
    unit->process("syst:crashflash 5823");
    EXPECT_TRUE(unit->isAway());
    EXPECT_EQ(loader.flashCount(), 1);
    EXPECT_EQ(loader.flashed(), loader.image());
    EXPECT_EQ(state(), "Protect state");
}

TEST_F(LoaderFixture, RawRecordsOf712)
{
    // With CPU "712", loadcode takes bare records as separate lines with no query, and no error is
    // queued.
    unit->setCpu("712");
    unit->process("syst:sec:code 7316");
    unit->process("syst:loadcode");
    unit->process(intelHexRecord(0, 0, "xyz"));
    unit->process(":00000001FF");
    EXPECT_EQ(unit->errorCount(), 0u);
    EXPECT_EQ(state(), "21");
    EXPECT_EQ(loader.image(), "xyz");
    // After the end record, lines are settings again.
    unit->process(":TRIG:SOUR INT");
    // The end record switches the line handling back, so the next line is applied as a setting.
    EXPECT_EQ(card.applied().back(), ":TRIG:SOUR INT");
}

TEST_F(LoaderFixture, Knobs)
{
    // These knobs change the no-error text, the answer to record 0 and the state reported after
    // the restart.
    loader.setNoErrorText("No error");
    loader.setRecordAnswer(0, "busy");
    loader.setStateAfterRestart("Boot 7");
    unit->process("syst:sec:code 5823");
    EXPECT_EQ(unit->process("syst:err ?"), "0,\"No error\"");
    EXPECT_EQ(unit->process("syst:loadcode \":00000001FF\" ?"), "busy");
    unit->process("syst:crashflash 5823");
    EXPECT_EQ(state(), "Boot 7");

    // Once the code is refused, even the right code gets -221.
    loader.setRefuseCode(true);
    loader.setState(CpuLoader::State::Locked);
    unit->process("syst:sec:code 5823");
    EXPECT_EQ(unit->popError(), "-221,\"Settings conflict\"");
}

TEST_F(LoaderFixture, ARestartLocksTheCard)
{
    unit->process("syst:sec:code 5823");
    EXPECT_EQ(state(), "20");
    unit->process("*rst");
    EXPECT_TRUE(unit->isAway());
    EXPECT_EQ(state(), "Protect state");
}

TEST_F(LoaderFixture, CrashFlashNeedsTheReceivedState)
{
    // Flashing right after the unlock, in state "20" rather than "21", is refused with -221, and
    // the unit stays up.
    unit->process("syst:sec:code 5823");
    unit->process("syst:crashflash 5823");
    EXPECT_EQ(unit->popError(), "-221,\"Settings conflict\"");
    EXPECT_FALSE(unit->isAway());
}

TEST_F(LoaderFixture, SshPathReadsTheCopiedFile)
{
    TempDir home;
    loader.setSshHome(home.path());
    unit->setCpu("719");
    unit->process("syst:sec:code -9164");
    // On the SSH path the file-name answer is padded with spaces and quotes.
    EXPECT_EQ(unit->process("syst:sec:fname -9164 ?"), "  \"vexo719.bin\"  ");
    unit->process("syst:crashflash -9164");
    // The crash flash reads the copy from the SSH home, so with no file there it is refused.
    EXPECT_EQ(unit->popError(), "-200,\"File not found\"");

    const std::string path = home.path() + "/vexo719.bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("image", file);
    std::fclose(file);
    unit->process("syst:crashflash -9164");
    // The file exists but is not executable, so it is refused until the chmod to 0711.
    EXPECT_EQ(unit->popError(), "-200,\"File not executable\"");
    ::chmod(path.c_str(), 0711);
    loader.expectMd5(CpuLoader::md5Hex("other"));
    unit->process("syst:crashflash -9164");
    // The file's MD5 must equal the digest set with expectMd5.
    EXPECT_EQ(unit->popError(), "-200,\"Checksum mismatch\"");
    loader.expectMd5(CpuLoader::md5Hex("image"));
    unit->process("syst:crashflash -9164");
    // With the file present, executable and matching, the file's bytes are flashed, its mode is
    // recorded, and the unit goes away.
    EXPECT_EQ(loader.flashed(), "image");
    EXPECT_EQ(loader.flashedFileMode(), 0711u);
    EXPECT_TRUE(unit->isAway());
}

TEST_F(LoaderFixture, SystemUpdateOf720)
{
    TempDir home;
    loader.setSshHome(home.path());
    loader.setNewVersion("5.0");
    // "1,Ready" is the default update-load answer, the one the 720 load accepts.
    EXPECT_EQ(unit->process("upd:syst:load?"), "1,Ready");
    unit->process("upd:syst vexo720");
    // The update looks for a file named vexo720 in the SSH home, so it fails before the file is
    // written.
    EXPECT_EQ(unit->popError(), "-200,\"File not found\"");
    const std::string path = home.path() + "/vexo720";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("new system", file);
    std::fclose(file);
    ::chmod(path.c_str(), 0711);
    // With the file present and executable, the update command is accepted without error.
    unit->process("upd:syst vexo720");
    EXPECT_EQ(unit->errorCount(), 0u);
    // The flash, the digest and the new version only take effect at the reboot, which also takes
    // the unit away.
    unit->process("syst:reboot");
    EXPECT_EQ(loader.flashed(), "new system");
    EXPECT_EQ(loader.flashedFileMd5(), CpuLoader::md5Hex("new system"));
    EXPECT_EQ(unit->version(), "5.0");
    EXPECT_TRUE(unit->isAway());
}

} // namespace
