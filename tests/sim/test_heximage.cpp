/*
 * Checks the Intel HEX support: which single records parse and which count as end records, and how
 * HexImage places data at the current segment or linear base and refuses bad records. It also
 * checks that intelHexRecord and intelHexLines write records that HexImage reads back to the same
 * bytes. The record table runs as a value-parameterized suite named after each case.
 */
#include "heximage.h"

#include <gtest/gtest.h>

namespace {

// wellFormed is the expected result of parseHexRecord, and endRecord is the expected result of
// isHexEndRecord.
struct RecordCase {
    const char* name;
    const char* record;
    bool wellFormed;
    bool endRecord;
};

// Lets gtest print the case name instead of the raw struct in failure messages.
void PrintTo(const RecordCase& c, std::ostream* out)
{
    *out << c.name;
}

class HexRecordCheck : public ::testing::TestWithParam<RecordCase> {};

TEST_P(HexRecordCheck, TellsWellFormedRecords)
{
    const RecordCase& c = GetParam();
    EXPECT_EQ(vexosim::parseHexRecord(c.record).has_value(), c.wellFormed);
    EXPECT_EQ(vexosim::isHexEndRecord(c.record), c.endRecord);
}

// The lambda turns each case's name into the test-name suffix, so names must be valid identifiers,
// for example Records/HexRecordCheck.TellsWellFormedRecords/badChecksum.
INSTANTIATE_TEST_SUITE_P(Records, HexRecordCheck,
                         ::testing::Values(RecordCase{"data", ":0400000001020304F2", true, false},
                                           RecordCase{"lowerCaseDigits", ":0200000212FFEB", true, false},
                                           RecordCase{"end", ":00000001FF", true, true},
                                           RecordCase{"badChecksum", ":0400000001020304F3", false, false},
                                           RecordCase{"countBeyondData", ":0500000001020304F1", false, false},
                                           RecordCase{"noColon", "0400000001020304F2", false, false},
                                           RecordCase{"oddLength", ":0400000001020304F", false, false},
                                           RecordCase{"notHex", ":04000000010203G4F2", false, false},
                                           RecordCase{"empty", "", false, false},
                                           RecordCase{"quoted", "\":00000001FF\"", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HexImage, PlacesDataAtSegmentAndLinearBases)
{
    vexosim::HexImage image;
    EXPECT_TRUE(image.empty());
    EXPECT_TRUE(image.take(":02000200414279")); // "AB" at 2
    EXPECT_TRUE(image.take(":020000020001FB")); // segment base 0x10
    EXPECT_TRUE(image.take(":0100000043BC"));   // 'C' at 0x10
    EXPECT_FALSE(image.take(":0100000044BC"));  // refused, nothing placed
    EXPECT_TRUE(image.take(":00000001FF"));
    // The image runs up to the highest byte written, with gaps zero-filled: 'C' at 0x10 makes it
    // 0x11 bytes long.
    std::string expected(0x11, '\0');
    expected[2] = 'A';
    expected[3] = 'B';
    expected[0x10] = 'C';
    EXPECT_EQ(image.bytes(), expected);

    EXPECT_TRUE(image.take(":020000040001F9")); // linear base 0x10000
    EXPECT_TRUE(image.take(":0100010044BA"));   // 'D' at 0x10001
    // 'D' at 0x10001 is the highest byte, so the size is 0x10001 + 1.
    EXPECT_EQ(image.bytes().size(), 0x10002u);
    EXPECT_EQ(image.bytes()[0x10001], 'D');

    image.clear();
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.bytes(), std::string());
    EXPECT_TRUE(image.take(":0100000043BC")); // the base starts at 0 again
    EXPECT_EQ(image.bytes(), "C");
}

TEST(IntelHexLines, AssembleBackToTheirBytes)
{
    // The explicit length of 17 keeps the string constructor from stopping early; the program is
    // 57 bytes in all.
    const std::string program = std::string("\x12\x34\x56\x78 application ", 17) + std::string(40, '\x5a');
    for (uint32_t base : {0u, 0x100u, 0x20000u}) {
        vexosim::HexImage image;
        const std::vector<std::string> lines = vexosim::intelHexLines(program, base);
        for (const std::string& line : lines)
            ASSERT_TRUE(image.take(line)) << line;
        EXPECT_EQ(lines.back(), ":00000001FF");
        // The image starts at address 0, so a base shows as leading zero bytes: 0x20000 of them
        // for the last base.
        EXPECT_EQ(image.bytes(), std::string(base, '\0') + program);
    }
}

TEST(IntelHexLines, WriteCapitalRecordsAndALinearAddressAtEach64KiB)
{
    EXPECT_EQ(vexosim::intelHexRecord(0, 0x0010, "address gap"), ":0B0010006164647265737320676170A7");
    const std::vector<std::string> lines = vexosim::intelHexLines(std::string(0x10010, '\xff'));
    // 0x10010 bytes at 16 per record make 0x1001 data records, plus one linear address record and
    // the end record.
    ASSERT_EQ(lines.size(), 0x1001u + 2);
    EXPECT_EQ(lines[0], ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00");
    // After 0x1000 records, which cover 0x10000 bytes, the base moves on before the next data.
    EXPECT_EQ(lines[0x1000], ":020000040001F9");
    // Offsets restart at 0000 relative to the new base.
    EXPECT_EQ(lines[0x1001], ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00");
    // Each record is followed by the given terminator, the last one included.
    EXPECT_EQ(vexosim::intelHexText({":00000001FF"}, "\r\n"), ":00000001FF\r\n");
}

} // namespace
