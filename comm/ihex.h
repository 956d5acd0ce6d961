#pragma once

// Intel-HEX records: a writer that turns bytes at addresses into record lines, a reader that parses
// record text character by character, and the two conversions of the loader between binary files
// and the process-wide list of record lines `hexLines`.

#include <QByteArray>
#include <QList>

#include <cstdint>

struct HexRecordState;

constexpr unsigned HexRecordCutShort = 0x100;

// The reader's data callback: takes each ended record (its type; a non-zero checksumError for a
// record whose checksum does not match, HexRecordCutShort set in it when the record ended before
// its checksum) and returns true when the record is accepted.
using HexDataReader = bool (*)(HexRecordState& state, unsigned type, unsigned checksumError);
// Told of a record that the reader skips for its type above 7 (the type byte).
using HexUnknownTypeReader = void (*)(HexRecordState& state, unsigned type);

// The reader's data callback for ihexLinesToBinary: writes data records into the output file and
// closes it at the end-of-file record; a data record without data bytes is passed over unchecked.
// Returns true when the record is accepted; every refusal throws
// ovelto::ovScpiExcept(2, "IERR_HXNORECORD", "ihex_data_read").
bool ihex_data_read(HexRecordState& state, unsigned type, unsigned checksumError);

// One conversion's record state, used by the writer and by the reader (see the field comments).
struct HexRecordState {
    // Writer: address of the next byte. Reader: upper 16 bits from the last extended linear
    // address record, lower 16 bits the address field of the record being read.
    uint32_t address = 0;
    // Current extended segment address (both directions).
    uint16_t segment = 0;
    // Writer: bit 7 set when an extended linear address record is due before the next data line.
    // Reader: bits 0-2 the type of the record being read, bits 3-6 the parse state.
    uint8_t flags = 0;
    // Writer: data bytes per line (0 means 32). Reader: byte count declared by the record.
    uint8_t lineLength = 0;
    // Writer: data bytes buffered for the current line. Reader: data bytes received.
    uint8_t length = 0;
    // Writer: the buffered bytes. Reader: the received bytes; the byte after the last data byte
    // receives the record's checksum.
    uint8_t data[256] = {};
    // Reader: whom this conversion hands its records to: every ended record to dataRead (the
    // loader's binary writer unless the conversion chooses another), and each record skipped for
    // an unknown type to unknownTypeRead when it is set.
    HexDataReader dataRead = ihex_data_read;
    HexUnknownTypeReader unknownTypeRead = nullptr;
};

enum HexRecordType : unsigned {
    HexData = 0,
    HexEndOfFile = 1,
    HexExtendedSegmentAddress = 2,
    HexStartSegmentAddress = 3,
    HexExtendedLinearAddress = 4,
    HexStartLinearAddress = 5,
};

// Writer. Every finished record line is handed to storeHexLine.
void hexWriteInit(HexRecordState& state);
void hexWriteAtAddress(HexRecordState& state, uint32_t address);
void hexWriteAtSegment(HexRecordState& state, uint16_t segment, uint32_t address);
void hexSetLineLength(HexRecordState& state, uint8_t count);
void hexWriteByte(HexRecordState& state, uint8_t byte);
void hexWriteBytes(HexRecordState& state, const uint8_t* bytes, long count);
void hexFlushLine(HexRecordState& state);
void hexWriteEnd(HexRecordState& state);
void hexWriteExtendedAddress(HexRecordState& state, uint16_t value, unsigned type);

// Reader. Every ended record is handed to the state's dataRead (ihex_data_read unless chosen
// otherwise), a complete data record without data bytes included.
void hexReadBegin(HexRecordState& state);
void hexReadAtAddress(HexRecordState& state, uint32_t address);
void hexReadAtSegment(HexRecordState& state, uint16_t segment);
void hexReadByte(HexRecordState& state, char character);
void hexReadBytes(HexRecordState& state, const char* characters, long count);
void hexReadEnd(HexRecordState& state);

// The writer's output callback: appends the record text [start, end) to hexLines.
void storeHexLine(HexRecordState& state, const char* start, const char* end);

// Every Intel-HEX line of the last binary conversion, each ended by one line feed.
extern QList<QByteArray> hexLines;

// Highest end offset that ihexLinesToBinary writes: records whose data would end beyond it (an
// extended address far outside any program image) fail rather than fill the disk.
constexpr uint64_t maxHexImageSize = 256u * 1024u * 1024u;

// Replaces hexLines by the Intel-HEX lines of the binary file at path (32 data bytes per line,
// extended linear address records at every further 64 KiB block, the end-of-file record). A file
// that cannot be opened leaves hexLines empty.
QList<QByteArray>& ihexBinaryToLines(const QByteArray& path);

// Writes the binary image described by hexLines into the file at path (created or truncated; gaps
// read as zero bytes). Returns at once when the file cannot be created. A refused record throws
// ovelto::ovScpiExcept(2, "IERR_HXNORECORD", "ihex_data_read"); the file then keeps what was
// written before. The file is closed on every way out.
void ihexLinesToBinary(const QByteArray& path);
