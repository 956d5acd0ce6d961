#include "ihex.h"

#include "exceptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

QList<QByteArray> hexLines;

namespace {

constexpr uint8_t elaDueFlag = 0x80;
constexpr uint8_t typeMask = 0x07;
constexpr unsigned stateShift = 3;
constexpr uint8_t stateMask = 0x0F << stateShift;
constexpr uint8_t defaultLineLength = 32;

// ":" + count, address, type, 255 data bytes and checksum at two digits a byte + line feed.
constexpr size_t maxRecordText = 1 + 2 * (1 + 2 + 1 + 255 + 1) + 1;

const char hexDigits[] = "0123456789ABCDEF";

// Value of each character as a hex digit (either case), or -1.
struct DigitTable {
    int8_t value[256];
    constexpr DigitTable() : value()
    {
        for (unsigned c = 0; c < 256; ++c)
            value[c] = -1;
        for (unsigned c = 0; c < 10; ++c)
            value['0' + c] = int8_t(c);
        for (unsigned c = 0; c < 6; ++c) {
            value['A' + c] = int8_t(10 + c);
            value['a' + c] = int8_t(10 + c);
        }
    }
};
constexpr DigitTable digitTable;

// Builds one record line; every byte put also goes into the running checksum.
class RecordText {
public:
    explicit RecordText(uint8_t count) { putByte(count); }

    void putByte(uint8_t byte)
    {
        *end++ = hexDigits[byte >> 4];
        *end++ = hexDigits[byte & 0x0F];
        sum = uint8_t(sum + byte);
    }
    void hexPutWord(uint16_t word)
    {
        putByte(uint8_t(word >> 8));
        putByte(uint8_t(word));
    }
    void finish(HexRecordState& state)
    {
        const uint8_t checksum = uint8_t(0x100 - sum);
        *end++ = hexDigits[checksum >> 4];
        *end++ = hexDigits[checksum & 0x0F];
        *end++ = '\n';
        storeHexLine(state, text, end);
    }

private:
    char text[maxRecordText + 1] = {':'};
    char* end = text + 1;
    uint8_t sum = 0;
};

uint8_t effectiveLineLength(const HexRecordState& state)
{
    return state.lineLength ? state.lineLength : defaultLineLength;
}

// Hands the ended record to the conversion's data callback and makes ready for the next one.
void handRecordOn(HexRecordState& state, bool cut);

[[noreturn]] void refuseRecord()
{
    throw ovelto::ovScpiExcept(2, "IERR_HXNORECORD", "ihex_data_read");
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Output of ihexLinesToBinary, used by ihex_data_read.
struct ReaderOutput {
    FilePtr file;
    uint64_t position = 0;
};
ReaderOutput readerOutput;

} // namespace

// ---------------------------------------------------------------------------------------------
// Writer

void hexWriteInit(HexRecordState& state)
{
    state.address = 0;
    state.segment = 0;
    state.flags = 0;
    state.lineLength = defaultLineLength;
    state.length = 0;
}

void hexWriteAtAddress(HexRecordState& state, uint32_t address)
{
    hexFlushLine(state);
    // A record that is due stays due while the writer moves within the same block: the block's
    // record has not been written yet, and without it the next line would land in another block.
    if ((address & 0xFFFF0000u) != (state.address & 0xFFFF0000u)) state.flags |= elaDueFlag;
    state.address = address;
    if (state.lineLength == 0) state.lineLength = defaultLineLength;
}

void hexWriteAtSegment(HexRecordState& state, uint16_t segment, uint32_t address)
{
    hexWriteAtAddress(state, address);
    if (segment != state.segment) {
        state.segment = segment;
        hexWriteExtendedAddress(state, segment, HexExtendedSegmentAddress);
    }
}

void hexSetLineLength(HexRecordState& state, uint8_t count)
{
    state.lineLength = count ? count : defaultLineLength;
}

void hexWriteByte(HexRecordState& state, uint8_t byte)
{
    if (state.length >= effectiveLineLength(state)) hexFlushLine(state);
    state.data[state.length++] = byte;
}

void hexWriteBytes(HexRecordState& state, const uint8_t* bytes, long count)
{
    const uint8_t lineLength = effectiveLineLength(state);
    while (count > 0) {
        if (state.length >= lineLength) hexFlushLine(state);
        const long room = lineLength - state.length;
        const long taken = count < room ? count : room;
        std::memcpy(state.data + state.length, bytes, size_t(taken));
        state.length = uint8_t(state.length + taken);
        bytes += taken;
        count -= taken;
    }
}

void hexFlushLine(HexRecordState& state)
{
    if (state.length == 0) return;
    if (state.flags & elaDueFlag) {
        hexWriteExtendedAddress(state, uint16_t(state.address >> 16), HexExtendedLinearAddress);
        state.flags &= uint8_t(~elaDueFlag);
    }

    const uint16_t lowAddress = uint16_t(state.address);
    RecordText record(state.length);
    record.hexPutWord(lowAddress);
    record.putByte(HexData);
    for (unsigned i = 0; i < state.length; ++i)
        record.putByte(state.data[i]);
    record.finish(state);

    state.address += state.length;
    if (state.length > 0xFFFFu - lowAddress) state.flags |= elaDueFlag;
    state.length = 0;
}

void hexWriteEnd(HexRecordState& state)
{
    hexFlushLine(state);
    static const char endRecord[] = ":00000001FF\n";
    storeHexLine(state, endRecord, endRecord + sizeof endRecord - 1);
}

void hexWriteExtendedAddress(HexRecordState& state, uint16_t value, unsigned type)
{
    RecordText record(2);
    record.hexPutWord(0);
    record.putByte(uint8_t(type));
    record.hexPutWord(value);
    record.finish(state);
}

void storeHexLine(HexRecordState&, const char* start, const char* end)
{
    hexLines.append(QByteArray(start, end - start));
}

// ---------------------------------------------------------------------------------------------
// Reader

void hexReadBegin(HexRecordState& state)
{
    state.address = 0;
    state.segment = 0;
    state.flags = 0;
    state.lineLength = 0;
    state.length = 0;
}

void hexReadAtAddress(HexRecordState& state, uint32_t address)
{
    hexReadBegin(state);
    state.address = address;
}

void hexReadAtSegment(HexRecordState& state, uint16_t segment)
{
    hexReadBegin(state);
    state.segment = segment;
}

void hexReadByte(HexRecordState& state, char character)
{
    unsigned parseState = (state.flags & stateMask) >> stateShift;

    if (character == ':') {
        hexReadEnd(state);
        state.flags = uint8_t(1u << stateShift);
        return;
    }
    const int digit = digitTable.value[uint8_t(character)];
    if (digit < 0 || parseState == 0) return;

    uint8_t& byte = state.data[state.length];
    if (parseState & 1) {
        byte = uint8_t(digit << 4);
        ++parseState;
    } else {
        byte = uint8_t(byte + digit);
        switch (parseState) {
        case 2:
            state.lineLength = byte;
            parseState = 3;
            break;
        case 4:
            state.address = (state.address & 0xFFFF0000u) | (uint32_t(byte) << 8);
            parseState = 5;
            break;
        case 6:
            state.address |= byte;
            parseState = 7;
            break;
        case 8:
            if (byte > 7) {
                if (state.unknownTypeRead) state.unknownTypeRead(state, byte);
                parseState = 0; // unknown record type: skipped up to the next ":"
            } else {
                state.flags = uint8_t((state.flags & ~typeMask) | byte);
                parseState = 9;
            }
            break;
        default: // 10
            if (state.length < state.lineLength) {
                ++state.length;
                parseState = 9;
            } else {
                // The checksum: the record is complete, with or without data bytes.
                handRecordOn(state, false);
                return;
            }
            break;
        }
    }
    state.flags = uint8_t((state.flags & ~stateMask) | (parseState << stateShift));
}

void hexReadBytes(HexRecordState& state, const char* characters, long count)
{
    for (long i = 0; i < count; ++i)
        hexReadByte(state, characters[i]);
}

void hexReadEnd(HexRecordState& state)
{
    const unsigned type = state.flags & typeMask;
    // A record that ends after some of its digits but before its checksum was cut short; it is
    // handed on as a checksum failure rather than dropped or checked against a byte never read.
    const unsigned parseState = (state.flags & stateMask) >> stateShift;
    const bool cut = parseState >= 2;
    if (!cut && type == HexData && state.length == 0) {
        state.flags = 0;
        return;
    }
    handRecordOn(state, cut);
}

namespace {

void handRecordOn(HexRecordState& state, bool cut)
{
    const unsigned type = state.flags & typeMask;
    unsigned sum = type + (state.address & 0xFF) + state.length + ((state.address >> 8) & 0xFF);
    for (unsigned i = 0; i < state.length; ++i)
        sum += state.data[i];
    unsigned checksumError = ((0x100 - (sum & 0xFF)) & 0xFF) ^ state.data[state.length];
    if (cut) checksumError |= HexRecordCutShort;

    if (state.dataRead(state, type, checksumError)) {
        const uint16_t word = uint16_t((state.data[0] << 8) | state.data[1]);
        if (type == HexExtendedLinearAddress)
            state.address = (uint32_t(word) << 16) | (state.address & 0xFFFF);
        else if (type == HexExtendedSegmentAddress)
            state.segment = word;
    }
    state.length = 0;
    state.flags = 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Conversions

bool ihex_data_read(HexRecordState& state, unsigned type, unsigned checksumError)
{
    // A data record without data bytes has nothing to write.
    if (type == HexData && state.lineLength == 0 && state.length == 0 && !(checksumError & HexRecordCutShort))
        return true;
    // No open output: no conversion runs, or the end-of-file record has closed the file already.
    if (!readerOutput.file) refuseRecord();
    if (checksumError != 0) refuseRecord();
    if (state.length < state.lineLength) refuseRecord();

    switch (type) {
    case HexData: {
        std::FILE* file = readerOutput.file.get();
        const uint64_t target = uint64_t(state.segment) * 16 + state.address;
        if (target + state.length > maxHexImageSize) refuseRecord();
        if (target != readerOutput.position) {
            if (std::fseek(file, long(target), SEEK_SET) != 0) {
                if (readerOutput.position > target) refuseRecord();
                static const uint8_t zeros[1024] = {};
                while (readerOutput.position < target) {
                    const size_t gap =
                        size_t(std::min<uint64_t>(target - readerOutput.position, sizeof zeros));
                    if (std::fwrite(zeros, 1, gap, file) != gap) refuseRecord();
                    readerOutput.position += gap;
                }
            }
            readerOutput.position = target;
        }
        if (std::fwrite(state.data, 1, state.length, file) != state.length) refuseRecord();
        readerOutput.position += state.length;
        break;
    }
    case HexEndOfFile:
        // Closing flushes what stdio still holds: a failure there is a failed write.
        if (std::fclose(readerOutput.file.release()) != 0) refuseRecord();
        break;
    case HexExtendedSegmentAddress:
    case HexExtendedLinearAddress:
        if (state.length < 2) refuseRecord();
        break;
    default:
        break;
    }
    return true;
}

QList<QByteArray>& ihexBinaryToLines(const QByteArray& path)
{
    hexLines.clear();
    FilePtr file(std::fopen(path.constData(), "rb"));
    if (!file) return hexLines;

    HexRecordState state;
    hexWriteInit(state);
    hexWriteAtAddress(state, 0);
    uint8_t chunk[1024];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        hexWriteBytes(state, chunk, long(count));
    // A file that breaks off while being read gives no lines, as one that cannot be opened: never
    // the lines of a part of it.
    if (std::ferror(file.get())) {
        hexLines.clear();
        return hexLines;
    }
    hexWriteEnd(state);
    return hexLines;
}

void ihexLinesToBinary(const QByteArray& path)
{
    FilePtr file(std::fopen(path.constData(), "wb"));
    if (!file) return;
    static char buffer[64 * 1024];
    std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);

    readerOutput.file = std::move(file);
    readerOutput.position = 0;
    struct CloseOnExit {
        ~CloseOnExit() { readerOutput.file.reset(); }
    } closeOnExit;

    HexRecordState state;
    hexReadBegin(state);
    hexReadAtAddress(state, 0);
    for (const QByteArray& line : std::as_const(hexLines))
        hexReadBytes(state, line.constData(), line.size());
    hexReadEnd(state);

    // Lines without an end-of-file record: close here, and a close that cannot write fails as the
    // end record's would.
    if (readerOutput.file && std::fclose(readerOutput.file.release()) != 0) refuseRecord();
}
