/*
 * Converts between Intel-HEX text and bytes. parseHexRecord decodes and checks one record, and
 * HexImage::take uses it to place data records into a sparse address map. intelHexRecord and
 * intelHexLines produce records from bytes. The image keeps a base address set by type 02 or 04
 * records, which is added to the 16-bit address of every later data record until the next such
 * record or clear().
 */
#include "heximage.h"

#include <cctype>

namespace vexosim {

namespace {

// Gives 0 to 15 for a hexadecimal digit in either case and -1 for anything else.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::vector<uint8_t>> parseHexRecord(const std::string& record)
{
    // Eleven characters is the shortest record: a ':' and five bytes (count, two address bytes,
    // type, checksum) at two digits each. A ':' plus whole bytes always has odd length.
    if (record.size() < 11 || record[0] != ':' || record.size() % 2 == 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (std::size_t i = 1; i + 1 < record.size(); i += 2) {
        int high = hexDigit(record[i]), low = hexDigit(record[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(uint8_t(high * 16 + low));
    }
    // The count byte must match the data length; ":00000001FF" has five bytes and a count of 0.
    if (bytes.size() != std::size_t(bytes[0]) + 5) return std::nullopt;
    uint8_t sum = 0;
    // All bytes, checksum included, must add to 0 modulo 256: 00+00+00+01+FF = 0x100.
    for (uint8_t byte : bytes)
        sum = uint8_t(sum + byte);
    if (sum != 0) return std::nullopt;
    return bytes;
}

bool isHexEndRecord(const std::string& record)
{
    auto bytes = parseHexRecord(record);
    return bytes && (*bytes)[3] == 1;
}

std::string intelHexRecord(uint8_t type, uint16_t address, const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string raw;
    raw += char(data.size());
    raw += char(address >> 8);
    raw += char(address & 0xff);
    raw += char(type);
    raw += data;
    uint8_t sum = 0;
    for (char c : raw)
        sum = uint8_t(sum + uint8_t(c));
    // The checksum is the two's complement of the sum; for the end record the sum 01 gives FF.
    raw += char(uint8_t(-sum));
    std::string line = ":";
    for (char c : raw) {
        line += digits[uint8_t(c) >> 4];
        line += digits[uint8_t(c) & 15];
    }
    return line;
}

std::vector<std::string> intelHexLines(const std::string& bytes, uint32_t base, int perLine)
{
    std::vector<std::string> lines;
    uint32_t upper = 0;
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(perLine)) {
        const uint32_t address = base + uint32_t(at);
        // A type 04 record carrying the upper 16 bits comes first when the start address is
        // already above 0xFFFF, and again whenever a record starts in a new 64 KiB page; base
        // 0x10000 starts with ":020000040001F9".
        if ((address >> 16) != upper || (at == 0 && address >> 16)) {
            upper = address >> 16;
            lines.push_back(intelHexRecord(4, 0, std::string{char(upper >> 8), char(upper & 0xff)}));
        }
        lines.push_back(
            intelHexRecord(0, uint16_t(address & 0xffff), bytes.substr(at, std::size_t(perLine))));
    }
    lines.push_back(":00000001FF");
    return lines;
}

std::string intelHexText(const std::vector<std::string>& lines, const std::string& lineEnd)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + lineEnd;
    return text;
}

bool HexImage::take(const std::string& record)
{
    std::optional<std::vector<uint8_t>> parsed = parseHexRecord(record);
    if (!parsed) return false;
    const std::vector<uint8_t>& bytes = *parsed;
    const unsigned count = bytes[0];
    const unsigned address = unsigned(bytes[1]) << 8 | bytes[2];
    // The 16-bit value of type 02 and 04 records is their first two data bytes; shorter records
    // give 0.
    const unsigned value = count >= 2 ? (unsigned(bytes[4]) << 8 | bytes[5]) : 0;
    switch (bytes[3]) {
    case 0:
        for (unsigned i = 0; i < count; ++i)
            memory_[base_ + address + i] = bytes[4 + i];
        break;
    case 2:
        // Type 02 sets a segment base (value × 16) and type 04 a linear base (value × 65536);
        // other types, the end record included, are accepted and change nothing.
        base_ = value << 4;
        break;
    case 4:
        base_ = value << 16;
        break;
    default:
        break;
    }
    return true;
}

void HexImage::clear()
{
    memory_.clear();
    base_ = 0;
}

std::string HexImage::bytes() const
{
    if (memory_.empty()) return std::string();
    // The string runs from address 0 to the highest key, so a single byte at 0x10000 gives 65537
    // characters, with the gaps as '\0'.
    std::string bytes(std::size_t(memory_.rbegin()->first) + 1, '\0');
    for (const auto& [address, byte] : memory_)
        bytes[address] = char(byte);
    return bytes;
}

} // namespace vexosim
