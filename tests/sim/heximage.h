#pragma once

// Intel-HEX records as the tests write them and the simulated loaders take them: the record lines of
// an image, the check of one record (hexadecimal digits, length, checksum) and the image that a run
// of records assembles (data records placed at their address, extended segment and linear address
// records moving the base).
//
//   vexosim::HexImage image;
//   if (!image.take(":0400000001020304F2")) ... // refused: no well-formed record
//   image.bytes();                              // "\x01\x02\x03\x04"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexosim {

// The bytes of an Intel-HEX record (count, address, type, data, checksum), or nothing when it is no
// well-formed record with a right checksum.
std::optional<std::vector<uint8_t>> parseHexRecord(const std::string& record);

// A well-formed end-of-file record (type 01).
bool isHexEndRecord(const std::string& record);

// One Intel-HEX record line in capitals, without line end: ":", count, address, type, data, checksum.
std::string intelHexRecord(uint8_t type, uint16_t address, const std::string& data);

// Intel-HEX lines holding `bytes` from `base` on, `perLine` bytes a data record (an extended linear
// address record (type 04) first when the base is above 64 KiB and at each 64 KiB boundary), then the
// end record ":00000001FF".
std::vector<std::string> intelHexLines(const std::string& bytes, uint32_t base = 0, int perLine = 16);

// The lines as a file's text, each followed by `lineEnd`.
std::string intelHexText(const std::vector<std::string>& lines, const std::string& lineEnd = "\n");

// Not thread-safe: its owner locks.
class HexImage {
public:
    // Places a well-formed record; false (and nothing changes) for anything else.
    bool take(const std::string& record);
    void clear();
    bool empty() const { return memory_.empty(); }
    // The bytes from address 0 to the highest written, gaps 0.
    std::string bytes() const;

private:
    std::map<uint32_t, uint8_t> memory_;
    uint32_t base_ = 0;
};

} // namespace vexosim
