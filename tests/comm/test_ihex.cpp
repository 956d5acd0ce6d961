/*
 * Tests the Intel-HEX writer and reader, which meet in the shared hexLines buffer. The writer
 * turns a binary file, or bytes pushed through a HexRecordState, into record lines there, and
 * ihexLinesToBinary reads such lines back into a binary file. Expected lines are either spelled
 * out or built with the simulator's separate record generator, and images come from seeded random
 * bytes. Every refusal must be the same ovScpiExcept. Round trips, srec_cat in both directions and
 * descriptor counts from /proc/self/fd check that both sides agree and that the output file is
 * closed on each way out.
 */
#include "ihex.h"

#include "exceptions.h"
#include "heximage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// One record line built by the simulator's generator, independently of the writer.
std::string record(unsigned type, unsigned address, const Bytes& data)
{
    // The generator adds no line end, so callers append "\n" when comparing with the writer's
    // lines, while the reader is fed lines both with and without one.
    return vexosim::intelHexRecord(uint8_t(type), uint16_t(address), std::string(data.begin(), data.end()));
}

Bytes randomBytes(size_t count, unsigned seed)
{
    // A fixed seed gives the same image on every run, so a failing size or block can be
    // reproduced.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (uint8_t& b : bytes)
        b = uint8_t(byte(generator));
    return bytes;
}

class IntelHex : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // Paths are handed over in the local 8-bit file name encoding, the form that ihexBinaryToLines
    // and ihexLinesToBinary take.
    QByteArray path(const char* name) const
    {
        return QFile::encodeName(dir.filePath(QString::fromLatin1(name)));
    }

    static void writeFile(const QByteArray& path, const Bytes& bytes)
    {
        QFile file(QFile::decodeName(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }

    static Bytes readFile(const QByteArray& path)
    {
        QFile file(QFile::decodeName(path));
        // A file that cannot be opened reads as no bytes, the same as an empty one, so a case
        // expecting {} holds either way.
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray content = file.readAll();
        return Bytes(content.begin(), content.end());
    }

    // The writer's lines for a binary image.
    Lines toLines(const Bytes& image)
    {
        // image.bin is rewritten on each call; the returned lines keep the writer's "\n".
        writeFile(path("image.bin"), image);
        Lines lines;
        for (const QByteArray& line : ihexBinaryToLines(path("image.bin")))
            lines.push_back(line.toStdString());
        return lines;
    }

    // The reader's binary image for some lines.
    Bytes toImage(const Lines& lines)
    {
        // hexLines is both the writer's output and the reader's input, so lines from an earlier
        // call must be dropped before these are loaded.
        hexLines.clear();
        for (const std::string& line : lines)
            hexLines.append(QByteArray::fromStdString(line));
        ihexLinesToBinary(path("out.bin"));
        return readFile(path("out.bin"));
    }

    static Lines readLines(const QByteArray& path)
    {
        QFile file(QFile::decodeName(path));
        Lines lines;
        if (!file.open(QIODevice::ReadOnly)) return lines;
        // QFile::readLine keeps each line's end, so the lines reach the reader exactly as the file
        // holds them.
        while (!file.atEnd())
            lines.push_back(file.readLine().toStdString());
        return lines;
    }

    static void writeLines(const QByteArray& path, const Lines& lines)
    {
        QFile file(QFile::decodeName(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const std::string& line : lines)
            file.write(line.data(), qint64(line.size()));
    }

    static int openDescriptors()
    {
        // Counts the entries of /proc/self/fd, which exists only on Linux; tests compare counts
        // before and after rather than absolute values.
        return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
    }
};

// Every refusal must carry code 2, command "IERR_HXNORECORD" and error "ihex_data_read". An
// exception of another type escapes this catch and fails the test on its own.
void expectRefused(const std::function<void()>& conversion)
{
    try {
        conversion();
        ADD_FAILURE() << "the conversion did not fail";
    } catch (const ovelto::ovScpiExcept& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.command, "IERR_HXNORECORD");
        EXPECT_EQ(e.error, "ihex_data_read");
        EXPECT_STREQ(e.what(), "IERR_HXNORECORD -> ihex_data_read");
    }
}

// ---------------------------------------------------------------------------------------------
// Records and checksums

struct RecordCase {
    const char* name;
    uint32_t address;
    Bytes data;
    const char* line;
};

// Names the case in failure output instead of dumping its bytes.
void PrintTo(const RecordCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordTable : public IntelHex, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTable, WriterProducesTheRecordAndReaderTakesItBack)
{
    const RecordCase& c = GetParam();

    // Drives the writer directly: one data line for the case, then the end record. Reading the
    // line back gives c.address zero bytes before the data, for example 16 zeros and then 1, 2, 3,
    // 4 for FourBytesAt0x10.
    hexLines.clear();
    HexRecordState state;
    hexWriteInit(state);
    hexWriteAtAddress(state, c.address);
    hexWriteBytes(state, c.data.data(), long(c.data.size()));
    hexWriteEnd(state);
    ASSERT_EQ(hexLines.size(), 2);
    EXPECT_EQ(hexLines[0].toStdString(), std::string(c.line) + "\n");
    EXPECT_EQ(hexLines[1].toStdString(), ":00000001FF\n");

    Bytes expected(c.address, 0);
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(toImage({c.line, ":00000001FF"}), expected);
}

// Each checksum is the two's complement of the byte sum. For ThreeBytes, 03+00+00+00+01+02+03 =
// 0x09, and 0x100-0x09 = 0xF7. For AllOnes the sum is 0x3FD; its low byte 0xFD gives 0x03. For
// ChecksumZero, 01+FF = 0x100 leaves 0x00, so the checksum is 0x00.
INSTANTIATE_TEST_SUITE_P(
    Examples, RecordTable,
    ::testing::Values(RecordCase{"ThreeBytes", 0, {1, 2, 3}, ":03000000010203F7"},
                      RecordCase{"FourBytesAt0x10", 0x10, {1, 2, 3, 4}, ":0400100001020304E2"},
                      RecordCase{"OneByteAt0x20", 0x20, {0xAB}, ":01002000AB34"},
                      // The format's published sample record.
                      RecordCase{"PublishedSample",
                                 0x100,
                                 {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE,
                                  0x09, 0xD2, 0x19, 0x01},
                                 ":10010000214601360121470136007EFE09D2190140"},
                      RecordCase{"ChecksumZero", 0, {0xFF}, ":01000000FF00"},
                      RecordCase{"AllOnes", 0xFFFE, {0xFF, 0xFF}, ":02FFFE00FFFF03"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(IntelHex, AddressRecordsCarryTheirChecksums)
{
    // Type-4 records carry a block number and type-2 records a segment. 02+04+00+01 = 0x07 gives
    // 0xF9, and 02+02+10+00 = 0x14 gives 0xEC.
    hexLines.clear();
    HexRecordState state;
    hexWriteInit(state);
    hexWriteExtendedAddress(state, 1, HexExtendedLinearAddress);
    hexWriteExtendedAddress(state, 2, HexExtendedLinearAddress);
    hexWriteAtSegment(state, 0x1000, 0);
    hexWriteAtSegment(state, 0x1000, 0); // same segment: no second record
    hexWriteEnd(state);
    const QList<QByteArray> expected = {":020000040001F9\n", ":020000040002F8\n", ":020000021000EC\n",
                                        ":00000001FF\n"};
    EXPECT_EQ(hexLines, expected);
}

TEST_F(IntelHex, ThirtyThreeBytesGiveTwoLines)
{
    // A default line holds 32 bytes. The 33rd byte, value 0x20 at address 0x20, gets a line of its
    // own: 01+00+20+00+20 = 0x41, so the checksum is 0xBF.
    Bytes image(33);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i);
    const Lines lines = toLines(image);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], record(0, 0, Bytes(image.begin(), image.begin() + 32)) + "\n");
    EXPECT_EQ(lines[1], ":0100200020BF\n");
    EXPECT_EQ(lines[2], ":00000001FF\n");
}

TEST_F(IntelHex, EmptyFileGivesTheEndRecordAlone)
{
    EXPECT_EQ(toLines({}), Lines{":00000001FF\n"});
}

TEST_F(IntelHex, MissingFileGivesNoLines)
{
    // The stale entry shows that hexLines is emptied too, not left holding earlier lines, when the
    // file cannot be opened.
    hexLines = {"stale\n"};
    EXPECT_TRUE(ihexBinaryToLines(path("missing.bin")).isEmpty());
    EXPECT_TRUE(hexLines.isEmpty());
}

TEST_F(IntelHex, UnreadableFileGivesNoLines)
{
    // A folder opens, but reading it fails: no lines, rather than those of an empty image.
    hexLines = {"stale\n"};
    EXPECT_TRUE(ihexBinaryToLines(QFile::encodeName(dir.path())).isEmpty());
}

TEST_F(IntelHex, LineLengthIsSettable)
{
    // With a line length of 2, lines break on byte count alone. Byte 3 from hexWriteBytes and byte
    // 4 from hexWriteByte share the second line, and hexWriteEnd writes the fifth byte as a
    // one-byte line before the end record.
    hexLines.clear();
    HexRecordState state;
    hexWriteInit(state);
    hexSetLineLength(state, 2);
    const Bytes data = {1, 2, 3};
    hexWriteBytes(state, data.data(), 3);
    hexWriteByte(state, 4);
    hexWriteByte(state, 5);
    hexWriteEnd(state);
    const QList<QByteArray> expected = {":020000000102FB\n", ":020002000304F5\n", ":0100040005F6\n",
                                        ":00000001FF\n"};
    EXPECT_EQ(hexLines, expected);
}

// ---------------------------------------------------------------------------------------------
// 64 KiB blocks

TEST_F(IntelHex, ExtendedAddressBeforeEachFurtherBlock)
{
    // 3 × 64 KiB + 100 bytes. Each full block takes 0x10000/32 = 2048 lines. The last 100 bytes
    // make three 32-byte lines and one 4-byte line at 0x60, and blocks 1 to 3 each get one type-4
    // record.
    const Bytes image = randomBytes(3 * 0x10000 + 100, 1);
    const Lines lines = toLines(image);

    const size_t linesPerBlock = 0x10000 / 32;
    ASSERT_EQ(lines.size(), 3 * linesPerBlock + 4 /* last block */ + 3 /* extended */ + 1 /* end */);
    for (unsigned block = 1; block <= 3; ++block) {
        // Block b's record follows b full blocks of lines plus the b-1 records before it; block 2,
        // for example, is at 2×2048+1 = 4097. The line before it ends the previous block at
        // 0xFFE0, and the line after it starts the new block at 0.
        const size_t at = block * linesPerBlock + (block - 1);
        EXPECT_EQ(lines[at], record(HexExtendedLinearAddress, 0, {0, uint8_t(block)}) + "\n") << block;
        EXPECT_EQ(lines[at + 1].substr(0, 9), ":20000000") << block;
        EXPECT_EQ(lines[at - 1].substr(0, 9), ":20FFE000") << block;
    }
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 9), ":04006000");
    EXPECT_EQ(lines.back(), ":00000001FF\n");
    // Spot checks at absolute indexes 2048 and 4097. The checksums differ by one because the block
    // number does: 0xF9 for block 1 and 0xF8 for block 2.
    EXPECT_EQ(lines[0x10000 / 32], ":020000040001F9\n");
    EXPECT_EQ(lines[2 * 0x10000 / 32 + 1], ":020000040002F8\n");
    for (const std::string& line : lines)
        EXPECT_EQ(line.back(), '\n');

    EXPECT_EQ(toImage(lines), image);
}

TEST_F(IntelHex, SixtyFiveThousandSixHundredBytes)
{
    // 65600 = 65536 + 64. Block 0 fills 2048 lines, followed by block 1's record, two 32-byte
    // lines at 0x00 and 0x20, and the end record.
    const Lines lines = toLines(randomBytes(65600, 2));
    ASSERT_EQ(lines.size(), 2048u + 1 + 2 + 1);
    EXPECT_EQ(lines[2048], ":020000040001F9\n");
    EXPECT_EQ(lines[2049].substr(0, 9), ":20000000");
    EXPECT_EQ(lines[2050].substr(0, 9), ":20002000");
}

TEST_F(IntelHex, LineCrossingABlockIsFollowedByTheNextBlocksRecord)
{
    hexLines.clear();
    HexRecordState state;
    hexWriteInit(state);
    // A 32-byte line from 0xFFF0 runs 16 bytes past the block end. The writer keeps it as one
    // record and puts block 1's record after it. The next line, at 0x10010, is then written as
    // offset 0x0010.
    hexWriteAtAddress(state, 0xFFF0);
    const Bytes data = randomBytes(64, 3);
    hexWriteBytes(state, data.data(), long(data.size()));
    hexWriteEnd(state);
    ASSERT_EQ(hexLines.size(), 4);
    EXPECT_TRUE(hexLines[0].startsWith(":20FFF000"));
    EXPECT_EQ(hexLines[1], ":020000040001F9\n");
    EXPECT_TRUE(hexLines[2].startsWith(":20001000"));

    Lines lines;
    for (const QByteArray& line : hexLines)
        lines.push_back(line.toStdString());
    // The reader must place that first line's tail at 0x10000 onward, not back at 0x0000, or the
    // image would not come out contiguous.
    Bytes expected(0xFFF0, 0);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(toImage(lines), expected);
}

TEST_F(IntelHex, WriteAtAddressStartsARecordOnlyWhenTheBlockChanges)
{
    hexLines.clear();
    HexRecordState state;
    hexWriteInit(state);
    // 0x20010 lies in block 2, so its record comes first. 0x20020 stays in block 2 but still
    // starts a new line at the new offset. Going back to 0x10 needs block 0's record: 02+04 =
    // 0x06, checksum 0xFA.
    hexWriteAtAddress(state, 0x20010);
    hexWriteByte(state, 1);
    hexWriteAtAddress(state, 0x20020); // same block: no new record
    hexWriteByte(state, 2);
    hexWriteAtAddress(state, 0x10);
    hexWriteByte(state, 3);
    hexWriteEnd(state);
    const QList<QByteArray> expected = {":020000040002F8\n", ":0100100001EE\n", ":0100200002DD\n",
                                        ":020000040000FA\n", ":0100100003EC\n", ":00000001FF\n"};
    EXPECT_EQ(hexLines, expected);
}

TEST_F(IntelHex, DueAddressRecordSurvivesAMoveWithinTheNewBlock)
{
    // The block's record is still due when the writer moves on inside that block before writing
    // anything there: without it the data would land in block 0.
    hexLines.clear();
    HexRecordState state;
    hexWriteInit(state);
    hexWriteAtAddress(state, 0x20010);
    hexWriteAtAddress(state, 0x20020);
    hexWriteByte(state, 2);
    // A 3-byte line straddles the end of block 2; block 3's record is due after it.
    hexSetLineLength(state, 3);
    hexWriteAtAddress(state, 0x2FFFE);
    const Bytes data = {7, 8, 9};
    hexWriteBytes(state, data.data(), 3);
    hexWriteAtAddress(state, 0x30010);
    hexWriteByte(state, 5);
    hexWriteEnd(state);
    const QList<QByteArray> expected = {":020000040002F8\n", ":0100200002DD\n", ":03FFFE00070809E8\n",
                                        ":020000040003F7\n", ":0100100005EA\n", ":00000001FF\n"};
    EXPECT_EQ(hexLines, expected);

    Lines lines;
    for (const QByteArray& line : hexLines)
        lines.push_back(line.toStdString());
    // The expected image ends with the byte at 0x30010. The straddling line's third byte, 9, lands
    // at 0x30000, the first byte of block 3.
    Bytes image(0x30011, 0);
    image[0x20020] = 2;
    image[0x2FFFE] = 7;
    image[0x2FFFF] = 8;
    image[0x30000] = 9;
    image[0x30010] = 5;
    EXPECT_EQ(toImage(lines), image);
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST_F(IntelHex, RecordAtOffsetLeavesZerosBefore)
{
    // The reader writes each record at its offset in the file, so the 16 bytes before a record at
    // 0x10 read as zeros.
    Bytes expected(16, 0);
    expected.insert(expected.end(), {1, 2, 3, 4});
    EXPECT_EQ(toImage({":0400100001020304E2\n", ":00000001FF\n"}), expected);
}

TEST_F(IntelHex, AddressRecordsPlaceTheData)
{
    // A type-2 record gives a base of segment × 16, so 0x1000 puts 0xAA at 0x10000. Segment 0 is
    // set back before the type-4 record selects block 3, and the record at offset 0x10 lands at
    // 0x30010.
    Bytes expected(0x30000 + 0x10 + 2, 0);
    expected[0x10000] = 0xAA;        // segment 0x1000
    expected[0x30000 + 0x10] = 0xBB; // linear block 3
    expected[0x30000 + 0x10 + 1] = 0xCC;
    EXPECT_EQ(toImage({record(2, 0, {0x10, 0x00}), record(0, 0, {0xAA}), record(2, 0, {0, 0}),
                       record(4, 0, {0, 3}), record(0, 0x10, {0xBB, 0xCC}), ":00000001FF"}),
              expected);
}

struct AcceptedCase {
    const char* name;
    Lines lines;
    Bytes image;
};

void PrintTo(const AcceptedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderAccepts : public IntelHex, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(ReaderAccepts, Text)
{
    EXPECT_EQ(toImage(GetParam().lines), GetParam().image);
}

// The reader finds ':' records anywhere in the text. Digit case, CR, blanks inside a record, words
// and digits outside records, and several records on one line make no difference. Unknown types,
// start-address types 3 and 5 and empty data records are skipped. The type-9 case should carry
// 0xEE (03+09+01+02+03 = 0x12) but carries 00 and is still skipped. A later record overwrites
// earlier bytes, and text without an end record keeps its data.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderAccepts,
    ::testing::Values(
        AcceptedCase{"LowerCaseDigits",
                     {":0400100001020304e2\n", ":00000001ff\n"},
                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
        AcceptedCase{"MixedCaseData", {":03000000aBcDeF96\n", ":00000001FF\n"}, {0xAB, 0xCD, 0xEF}},
        AcceptedCase{"CarriageReturns", {":03000000010203F7\r\n", ":00000001FF\r\n"}, {1, 2, 3}},
        AcceptedCase{"BlanksAndTextAround",
                     {"; program image\n", "  :03 0000 00 01 02 03 F7  trailing words\n", "\t:00000001FF\n"},
                     {1, 2, 3}},
        AcceptedCase{"TwoRecordsOnOneLine", {":03000000010203F7:00000001FF"}, {1, 2, 3}},
        AcceptedCase{
            "DigitsOutsideRecordsIgnored", {"1234\n", ":03000000010203F7 99\n", ":00000001FF\n"}, {1, 2, 3}},
        AcceptedCase{
            "UnknownTypeSkipped", {":03000008010203EF\n", ":03000000010203F7\n", ":00000001FF\n"}, {1, 2, 3}},
        AcceptedCase{"UnknownTypeWithBadChecksumSkipped",
                     {":0300000901020300\n", ":03000000010203F7\n", ":00000001FF\n"},
                     {1, 2, 3}},
        AcceptedCase{
            "StartAddressRecordsIgnored",
            {record(5, 0, {0, 0, 1, 0}), record(3, 0, {0, 0, 1, 0}), ":03000000010203F7", ":00000001FF"},
            {1, 2, 3}},
        AcceptedCase{
            "EmptyDataRecordIgnored", {":0000000000\n", ":03000000010203F7\n", ":00000001FF\n"}, {1, 2, 3}},
        AcceptedCase{"EmptyDataRecordWithBadChecksumIgnored",
                     {":00000000FF\n", ":03000000010203F7\n", ":00000001FF\n"},
                     {1, 2, 3}},
        AcceptedCase{"LoneColonIgnored", {":\n", ":03000000010203F7\n", ":00000001FF\n"}, {1, 2, 3}},
        AcceptedCase{"BackwardsRecordsOverwrite",
                     {":0400000001020304F2", record(0, 1, {9, 9}), ":00000001FF"},
                     {1, 9, 9, 4}},
        AcceptedCase{"NoEndRecordKeepsTheData", {":03000000010203F7\n"}, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    Lines lines;
    Bytes kept; // what the output file holds after the failure
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderRefuses : public IntelHex, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ReaderRefuses, WithTheLoadersFailure)
{
    // The output file keeps what was written before the refusal. In BadChecksum the first record
    // is valid (02+AA+AA = 0x156, low byte 0x56, checksum 0xAA), so its two bytes stay. Only the
    // record at 3 fails: it carries F8 where F4 is due.
    Bytes image;
    expectRefused([&] { image = toImage(GetParam().lines); });
    EXPECT_EQ(readFile(path("out.bin")), GetParam().kept);
}

// Refused cases: a checksum mismatch, a record cut anywhere (the end record and the very end of
// the text included), any record after the end record, address records with other than two bytes,
// and data in a linear block at or past the image bound. Block 0x1000, for example, would start at
// 0x10000000.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRefuses,
    ::testing::Values(
        RefusedCase{
            "BadChecksum", {":02000000AAAAAA\n", ":03000300010203F8\n", ":00000001FF\n"}, {0xAA, 0xAA}},
        RefusedCase{"ChecksumDigitChanged", {":0400100001020304E3\n", ":00000001FF\n"}, {}},
        RefusedCase{"CutInData", {":0300000001\n", ":00000001FF\n"}, {}},
        RefusedCase{"CutBeforeData", {":03000000\n", ":00000001FF\n"}, {}},
        RefusedCase{"CutBeforeChecksum", {":02000000AAAA\n", ":00000001FF\n"}, {}},
        RefusedCase{"CutInChecksum", {":01000000FC0\n", ":00000001FF\n"}, {}},
        RefusedCase{"CutEndRecord", {":01000000FC03\n", ":00000001F"}, {0xFC}},
        RefusedCase{"CutAtTheEnd", {":01000000FC03\n", ":01000100FD"}, {0xFC}},
        RefusedCase{"RecordAfterEnd", {":01000000FC03\n", ":00000001FF\n", ":0100010001FD\n"}, {0xFC}},
        RefusedCase{"SecondEndRecord", {":01000000FC03\n", ":00000001FF\n", ":00000001FF\n"}, {0xFC}},
        RefusedCase{
            "LinearAddressWithOneByte", {":01000000FC03\n", ":0100000400FB\n", ":00000001FF\n"}, {0xFC}},
        RefusedCase{"LinearAddressWithNoByte", {":00000004FC\n", ":00000001FF\n"}, {}},
        RefusedCase{"SegmentWithOneByte", {":0100000210ED\n", ":00000001FF\n"}, {}},
        RefusedCase{"SegmentWithNoByte", {":00000002FE\n", ":00000001FF\n"}, {}},
        RefusedCase{
            "AbsurdLinearAddress", {":01000000FC03\n", ":02000004FFFFFC\n", ":03000000010203F7\n"}, {0xFC}},
        RefusedCase{"JustBeyondTheBound", {":020000041000EA\n", ":03000000010203F7\n"}, {}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(IntelHex, DataEndingAtTheBoundIsWritten)
{
    // Block 0x0FFF ends exactly at the bound: the file becomes that large (sparse).
    hexLines = {QByteArray::fromStdString(record(4, 0, {0x0F, 0xFF})),
                QByteArray::fromStdString(record(0, 0xFFFF, {0x5A})), ":00000001FF"};
    ihexLinesToBinary(path("out.bin"));
    QFile file(QFile::decodeName(path("out.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Block 0x0FFF at offset 0xFFFF is byte 0x0FFFFFFF, so the file is 0x10000000 bytes, the size
    // that maxHexImageSize must equal. The byte before 0x5A is an unwritten zero.
    ASSERT_EQ(uint64_t(file.size()), maxHexImageSize);
    ASSERT_TRUE(file.seek(qint64(maxHexImageSize) - 2));
    EXPECT_EQ(file.read(2), QByteArray("\x00\x5A", 2));
    file.remove();
}

TEST_F(IntelHex, LongLinesAreReadWhole)
{
    // 255 is the most one record's length byte can hold. The line runs to over 11,000 characters,
    // and the second record, at offset 255, continues the first, so the image is 510 bytes.
    const Bytes data = randomBytes(255, 4);
    const std::string longLine = std::string(3000, ' ') + record(0, 0, data) + std::string(3000, '\t') +
                                 record(0, 255, data) + std::string(5000, 'x') + "\n";
    Bytes expected = data;
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(toImage({longLine, ":00000001FF"}), expected);
}

TEST_F(IntelHex, OutputFileClosedOnEveryWayOut)
{
    // Three ways out are checked: a normal end, text without an end record, and a refusal. The
    // refusal's second record has a bad checksum (F8 where F4 is due), and the first record's
    // three bytes stay in the file.
    const int before = openDescriptors();

    EXPECT_EQ(toImage({":03000000010203F7\n", ":00000001FF\n"}), (Bytes{1, 2, 3}));
    EXPECT_EQ(openDescriptors(), before);

    // Without an end record the data is flushed and the file closed all the same.
    toImage({":03000000010203F7\n"});
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(readFile(path("out.bin")), (Bytes{1, 2, 3}));

    expectRefused([&] { toImage({":03000000010203F7\n", ":03000300010203F8\n"}); });
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(readFile(path("out.bin")), (Bytes{1, 2, 3}));

    // With no conversion running, a record has nowhere to go.
    HexRecordState state;
    // After hexReadBegin alone no output file is open, so the first record handed over is refused
    // with the usual failure.
    hexReadBegin(state);
    const std::string line = ":03000000010203F7";
    expectRefused([&] { hexReadBytes(state, line.data(), long(line.size())); });
}

TEST_F(IntelHex, UncreatableOutputReturnsAtOnce)
{
    hexLines = {":03000000010203F7\n", ":00000001FF\n"};
    const int before = openDescriptors();
    // An output path inside a folder that does not exist throws nothing and leaves no descriptor
    // open.
    EXPECT_NO_THROW(ihexLinesToBinary(path("no/such/folder/out.bin")));
    EXPECT_EQ(openDescriptors(), before);
}

// A reader's client of its own, as a file check has: what the reader handed it.
struct RecordsSeen : HexRecordState {
    // One text per record handed to a handler, in reading order.
    Lines seen;
};

// Casts the state back to RecordsSeen, so it may only be installed on a RecordsSeen.
bool seeRecord(HexRecordState& state, unsigned type, unsigned checksumError)
{
    // A cut-short record is reported as "cut" whatever else the flags hold; otherwise the error
    // value is shown, 0 when the checksum matched. lineLength is the declared count, and length is
    // the number of bytes actually read.
    const std::string error =
        checksumError & HexRecordCutShort ? "cut" : "error " + std::to_string(checksumError);
    static_cast<RecordsSeen&>(state).seen.push_back("type " + std::to_string(type) + ", " +
                                                    std::to_string(state.lineLength) + " declared, " +
                                                    std::to_string(state.length) + " read, " + error);
    return true;
}

void seeUnknownType(HexRecordState& state, unsigned type)
{
    static_cast<RecordsSeen&>(state).seen.push_back("unknown type " + std::to_string(type));
}

TEST_F(IntelHex, AConversionChoosesWhomTheReaderHandsItsRecordsTo)
{
    // No output file is open: ihex_data_read would refuse every record handed to it.
    RecordsSeen state;
    hexReadBegin(state);
    state.dataRead = seeRecord;
    state.unknownTypeRead = seeUnknownType;
    const std::string text = ":0000000000\n:00000000FF\n:03000000010203F7\n:03000008010203EF\n"
                             ":0300000701020300\n:0200000001\n:00000001FF\n";
    hexReadBytes(state, text.data(), long(text.size()));
    hexReadEnd(state);
    // Bad records reach a handler too. The FF checksum on an empty record shows error 255. Type 7
    // with a wrong checksum goes to dataRead, while type 8 with a correct checksum goes to
    // unknownTypeRead. ":0200000001" declares 2 bytes but holds 1 before the line end, so it is
    // cut.
    EXPECT_EQ(state.seen,
              (Lines{"type 0, 0 declared, 0 read, error 0", "type 0, 0 declared, 0 read, error 255",
                     "type 0, 3 declared, 3 read, error 0", "unknown type 8",
                     "type 7, 3 declared, 3 read, error 240", "type 0, 2 declared, 1 read, cut",
                     "type 1, 0 declared, 0 read, error 0"}));
}

TEST_F(IntelHex, ReaderStartsAtAGivenAddressOrSegment)
{
    // Each start function resets the other coordinate: an address clears the segment, and a
    // segment sets the address to 0. Flags and length are 0 on this fresh state.
    HexRecordState state;
    hexReadAtAddress(state, 0x50000);
    EXPECT_EQ(state.address, 0x50000u);
    EXPECT_EQ(state.segment, 0);
    hexReadAtSegment(state, 0x1234);
    EXPECT_EQ(state.address, 0u);
    EXPECT_EQ(state.segment, 0x1234);
    EXPECT_EQ(state.flags, 0);
    EXPECT_EQ(state.length, 0);
}

// ---------------------------------------------------------------------------------------------
// Round trips, and an Intel-HEX tool written elsewhere

TEST_F(IntelHex, RoundTripOfRandomData)
{
    // 300 KiB + 17 spans five blocks, the last one partial. 0x10000 fills exactly one block, and 1
    // byte gives a single one-byte line. Each size is also its seed.
    for (size_t size : {size_t(300 * 1024 + 17), size_t(0x10000), size_t(1)}) {
        const Bytes image = randomBytes(size, unsigned(size));
        EXPECT_EQ(toImage(toLines(image)), image) << size;
    }
}

std::string shellQuoted(const QByteArray& path)
{
    // Single quotes keep any blanks in the temporary path within one shell word.
    return "'" + path.toStdString() + "'";
}

class SrecCat : public IntelHex {
protected:
    void SetUp() override
    {
        // A missing tool is a failure, not a skip, so a machine without it cannot pass these
        // cross-checks unnoticed.
        if (std::system("command -v srec_cat >/dev/null") != 0)
            GTEST_FAIL() << "srec_cat is missing: install Debian's srecord (scripts/packages.txt)";
    }
};

TEST_F(SrecCat, ReadsOurLinesAsTheSameImage)
{
    // Our lines must decode to the same image in another Intel-HEX reader, both for a size that
    // spans several blocks with a partial one and for exactly three full blocks.
    for (size_t size : {size_t(300 * 1024 + 5), size_t(3 * 0x10000)}) {
        const Bytes image = randomBytes(size, 7 + unsigned(size));
        writeLines(path("ours.hex"), toLines(image));
        const std::string command = "srec_cat " + shellQuoted(path("ours.hex")) + " -intel -o " +
                                    shellQuoted(path("theirs.bin")) + " -binary";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(readFile(path("theirs.bin")), image) << size;
    }
}

TEST_F(SrecCat, WeReadItsLinesAsTheSameImage)
{
    const Bytes image = randomBytes(300 * 1024 + 3, 11);
    writeFile(path("image.bin"), image);
    // Record sizes of 16, 32 and 255 bytes differ from or match the writer's 32, so the reader
    // must take records of any length.
    for (int blockSize : {16, 32, 255}) {
        const std::string command = "srec_cat " + shellQuoted(path("image.bin")) + " -binary -o " +
                                    shellQuoted(path("theirs.hex")) +
                                    " -intel -output_block_size=" + std::to_string(blockSize);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(toImage(readLines(path("theirs.hex"))), image) << blockSize;
    }
}

} // namespace
