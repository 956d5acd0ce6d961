/*
 * Simulates the CPU card's software load on the same Unit as a CpuCard. The registered handlers
 * drive a lock state: Locked, then Unlocked after an accepted "syst:sec:code", then Received after
 * the Intel-HEX end record. There are three ways to flash: records followed by "syst:crashflash",
 * a file in the SSH home folder named by "syst:sec:fname", or "upd:syst" followed by
 * "syst:reboot". Records come as quoted "syst:loadcode" queries, each answered, or, after a bare
 * "syst:loadcode", as raw lines that the CpuCard passes on. Every flash stores the image, counts
 * it, relocks and restarts the unit. One mutex guards all state.
 */
#include "simcpuloader.h"

#include "heximage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

namespace vexosim {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Compares case-insensitively by lowering both texts first.
bool contains(const std::string& text, const std::string& part)
{
    return lower(text).find(lower(part)) != std::string::npos;
}

// Trims only spaces and tabs; a blank or empty text gives "".
std::string trim(const std::string& text)
{
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

} // namespace

// RFC 1321.
std::string CpuLoader::md5Hex(const std::string& input)
{
    // The standard MD5 per-step constants, followed by the rotation amounts of the four rounds.
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    // Appends 0x80, then zeros until the length is 56 modulo 64, then the bit length as 8
    // little-endian bytes. A 3-byte input becomes one 64-byte block. A 56-byte input needs 57,
    // then 120, then 128 bytes: two blocks.
    std::string message = input;
    const uint64_t bits = uint64_t(input.size()) * 8;
    message.push_back(char(0x80));
    while (message.size() % 64 != 56)
        message.push_back('\0');
    for (int i = 0; i < 8; ++i)
        message.push_back(char((bits >> (8 * i)) & 0xff));

    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        uint32_t w[16];
        // Each block is read as sixteen little-endian 32-bit words.
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(message.data() + chunk + 4 * i);
            w[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        // Four rounds of 16 steps, each round with its own mixing function and its own order g for
        // the message words.
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Rotates the registers: a takes d, d takes c, c takes b, and b takes the rotated sum
            // added to the old b.
            const uint32_t next = d;
            d = c;
            c = b;
            const uint32_t sum = a + f + k[i] + w[g];
            b = b + ((sum << r[i]) | (sum >> (32 - r[i])));
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    // Writes each state word low byte first, giving 32 lowercase hex digits.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t word : h)
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (word >> (8 * i)) & 0xff;
            hex.push_back(digits[byte >> 4]);
            hex.push_back(digits[byte & 15]);
        }
    return hex;
}

CpuLoader::CpuLoader(std::shared_ptr<Unit> unit, CpuCard& card) : unit_(std::move(unit)), card_(card)
{
    unit_->onQuery("SYSTem:ERRor[:NEXT]", [this](Unit& unit, const Request&) {
        std::string error = unit.popError();
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the empty-queue answer is rewritten to the configured text; real errors pass
        // through unchanged.
        if (error == "0,\"No Error\"") return "0,\"" + noErrorText_ + "\"";
        return error;
    });
    // Every restart leaves the card locked, whatever was under way.
    restartListener_ = unit_->subscribe([this] {
        if (!unit_->isAway()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Locked;
        unlockedWith_.clear();
        rawMode_ = false;
    });
    unit_->onQuery("syst:sec:state", [this](Unit&, const Request&) -> std::string {
        std::lock_guard<std::mutex> lock(mutex_);
        // After at least one flash, a locked card answers the configured after-restart text
        // instead of "Protect state".
        if (state_ == State::Locked && stateAfterRestart_ && flashCount_ > 0) return *stateAfterRestart_;
        switch (state_) {
        case State::Locked:
            return "Protect state";
        case State::Unlocked:
            return "20";
        case State::Received:
            return "21";
        }
        return std::string();
    });
    unit_->onCommand("syst:sec:code", [this](Unit& unit, const Request& request) {
        // A code is accepted only when codes are not being refused, the card is Locked and the
        // code is in this CPU's list. A second code while Unlocked is refused. Success discards
        // earlier records and any partial image.
        const std::vector<std::string> codes = codesOf(unit.cpu());
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string code = trim(request.args);
        if (refuseCode_ || state_ != State::Locked ||
            std::find(codes.begin(), codes.end(), code) == codes.end()) {
            unit.pushError(-221, "Settings conflict");
            return;
        }
        state_ = State::Unlocked;
        unlockedWith_ = code;
        records_.clear();
        image_.clear();
        rawMode_ = false;
    });
    unit_->on("syst:loadcode", [this](Unit& unit, const Request& request) -> Answer {
        std::lock_guard<std::mutex> lock(mutex_);
        // The command form needs Unlocked and no arguments and only switches raw mode on. The
        // query form takes one record, with its surrounding quotes stripped.
        if (!request.query) {
            // 712: the records follow as lines of their own.
            if (state_ != State::Unlocked || !request.args.empty())
                unit.pushError(-221, "Settings conflict");
            else
                rawMode_ = true;
            return std::nullopt;
        }
        // A locked card answers "locked" rather than queuing an error.
        if (state_ != State::Unlocked) return std::string("locked");
        std::string record = trim(request.args);
        if (record.size() >= 2 && record.front() == '"' && record.back() == '"')
            record = record.substr(1, record.size() - 2);
        // The index counts every record since the unlock, failed ones included. A set answer for
        // that index replaces the normal answer even when the record failed, and the record still
        // counts.
        const int index = int(records_.size());
        std::string failure;
        const bool taken = takeRecord(record, &failure);
        auto knob = recordAnswers_.find(index);
        if (knob != recordAnswers_.end()) return knob->second;
        if (!taken) return failure;
        return std::string(state_ == State::Received ? "ok END" : "ok");
    });
    card.setRawLineHandler([this](Unit& unit, const Request& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only raw mode and lines starting with ':' are taken; other lines fall through to the
        // card as settings. A bad record queues -200 but is still consumed. The end record
        // switches raw mode off.
        if (!rawMode_ || request.line.empty() || request.line[0] != ':') return false;
        std::string failure;
        if (!takeRecord(request.line, &failure)) unit.pushError(-200, "Execution error;" + failure);
        if (state_ == State::Received) rawMode_ = false;
        return true;
    });
    unit_->onCommand("syst:crashflash", [this](Unit& unit, const Request& request) {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::string code = trim(request.args);
        // The code must be the one that unlocked the card. The two SSH codes need Unlocked and
        // flash the copied file; any other code needs Received and flashes the assembled records.
        if (code.empty() || code != unlockedWith_) {
            unit.pushError(-221, "Settings conflict");
            return;
        }
        const bool overSsh = code == "-2847" || code == "-9164";
        if (!overSsh) {
            if (state_ != State::Received) {
                unit.pushError(-221, "Settings conflict");
                return;
            }
            std::string image = assembledImage();
            // The lock is released before flash, because flash locks the same mutex itself.
            lock.unlock();
            flash(unit, std::move(image));
            return;
        }
        if (state_ != State::Unlocked) {
            unit.pushError(-221, "Settings conflict");
            return;
        }
        // The file name is the set fname answer, with quotes removed and trimmed. The lock is
        // released before readCopiedFile takes it again.
        std::string name = remoteFileAnswer_;
        name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
        name = trim(name);
        lock.unlock();
        std::string error;
        unsigned mode = 0;
        std::optional<std::string> content = readCopiedFile(name, &error, &mode);
        if (!content) {
            unit.pushError(-200, error);
            return;
        }
        {
            std::lock_guard<std::mutex> relock(mutex_);
            flashedFile_ = *content;
            flashedFileMode_ = mode;
            flashedFileMd5_ = md5Hex(*content);
        }
        flash(unit, std::move(*content));
    });
    unit_->onQuery("syst:sec:fname", [this](Unit& unit, const Request& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string code = trim(request.args);
        // Answers only when the card is Unlocked with one of the SSH codes, and the code given is
        // the one that unlocked it. Otherwise it queues -221 and answers an empty quoted name.
        if (state_ != State::Unlocked || code != unlockedWith_ || (code != "-2847" && code != "-9164")) {
            unit.pushError(-221, "Settings conflict");
            return std::string("\"\"");
        }
        return remoteFileAnswer_;
    });
    unit_->onQuery("upd:syst:load", [this](Unit&, const Request&) {
        std::lock_guard<std::mutex> lock(mutex_);
        return updateLoadAnswer_;
    });
    unit_->onCommand("upd:syst", [this](Unit& unit, const Request& request) {
        const std::string name = trim(request.args);
        std::string error;
        unsigned mode = 0;
        // Called without the lock, which readCopiedFile takes itself. The file is only kept as
        // pending; the flash waits for "syst:reboot".
        std::optional<std::string> content = readCopiedFile(name, &error, &mode);
        if (!content) {
            unit.pushError(-200, error);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        pendingUpdate_ = *content;
        flashedFile_ = *content;
        flashedFileMode_ = mode;
        flashedFileMd5_ = md5Hex(*content);
    });
    unit_->onCommand("syst:reboot", [this](Unit& unit, const Request&) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The pending update is moved out and cleared, so a second reboot only restarts.
        std::string update = std::move(pendingUpdate_);
        pendingUpdate_.clear();
        if (update.empty()) {
            Ms away = restartTime_;
            lock.unlock();
            unit.restart(away);
            return;
        }
        lock.unlock();
        flash(unit, std::move(update));
    });
}

CpuLoader::~CpuLoader()
{
    // Unsubscribing keeps the listener from running after this loader is gone.
    unit_->unsubscribe(restartListener_);
}

std::vector<std::string> CpuLoader::codesOf(const std::string& cpu) const
{
    // Checked in this order, so "KX7120 rev C" gets the 712 code. An unknown CPU gets no codes, so
    // every code is refused.
    if (contains(cpu, "712")) return {"7316"};
    if (contains(cpu, "718")) return {"5823"};
    if (contains(cpu, "719")) return {"6390", "-2847", "-9164"};
    return {};
}

bool CpuLoader::takeRecord(const std::string& record, std::string* failure)
{
    // The record is logged before its check, so records() includes failed ones. The caller must
    // hold the mutex.
    records_.push_back(record);
    if (!image_.take(record)) {
        *failure = "checksum error";
        return false;
    }
    if (isHexEndRecord(record)) state_ = State::Received;
    return true;
}

std::string CpuLoader::image() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return assembledImage();
}

std::string CpuLoader::assembledImage() const
{
    // The caller must hold the mutex.
    return image_.bytes();
}

void CpuLoader::flash(Unit& unit, std::string image)
{
    Ms away;
    std::string version;
    std::optional<std::vector<std::string>> settings;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // All values are copied under the lock. The after-flash settings are copied, not moved, so
        // every later flash applies them again. An empty new version keeps the current one.
        flashed_ = std::move(image);
        ++flashCount_;
        state_ = State::Locked;
        unlockedWith_.clear();
        rawMode_ = false;
        away = restartTime_;
        version = newVersion_;
        settings = settingsAfterFlash_;
    }
    if (!version.empty()) unit.setVersion(version);
    if (settings) card_.setSettings(std::move(*settings));
    unit.restart(away);
}

std::optional<std::string> CpuLoader::readCopiedFile(const std::string& name, std::string* error,
                                                     unsigned* mode)
{
    std::string home, expected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        home = sshHome_;
        expected = expectedMd5_;
    }
    // A name with '/' is refused, so only files directly in the home folder can be read.
    if (name.empty() || name.find('/') != std::string::npos) {
        *error = "Bad file name";
        return std::nullopt;
    }
    const std::string path = home + "/" + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = "File not found";
        return std::nullopt;
    }
    *mode = info.st_mode & 07777;
    // The permission bits must be exactly 0711, so a 0755 file fails with "File not executable".
    if (*mode != 0711) {
        *error = "File not executable";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked only when an expected sum is set. The compare is exact, so the expected hex must be
    // lowercase.
    if (!expected.empty() && md5Hex(content) != expected) {
        *error = "Checksum mismatch";
        return std::nullopt;
    }
    return content;
}

void CpuLoader::setState(State state)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Forces the state without clearing the records or the unlock code.
    state_ = state;
}

void CpuLoader::setStateAfterRestart(std::string answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stateAfterRestart_ = std::move(answer);
}

void CpuLoader::setRefuseCode(bool refuse)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refuseCode_ = refuse;
}

void CpuLoader::setNoErrorText(std::string text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    noErrorText_ = std::move(text);
}

void CpuLoader::setRecordAnswer(int index, std::string answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The index counts from 0 at the last accepted unlock code.
    recordAnswers_[index] = std::move(answer);
}

void CpuLoader::setRestartTime(Ms away)
{
    std::lock_guard<std::mutex> lock(mutex_);
    restartTime_ = away;
}

void CpuLoader::setNewVersion(std::string version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    newVersion_ = std::move(version);
}

void CpuLoader::setRemoteFileAnswer(std::string answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    remoteFileAnswer_ = std::move(answer);
}

void CpuLoader::setSshHome(std::string folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sshHome_ = std::move(folder);
}

void CpuLoader::setUpdateLoadAnswer(std::string answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    updateLoadAnswer_ = std::move(answer);
}

void CpuLoader::setSettingsAfterFlash(std::vector<std::string> settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settingsAfterFlash_ = std::move(settings);
}

void CpuLoader::expectMd5(std::string hex)
{
    std::lock_guard<std::mutex> lock(mutex_);
    expectedMd5_ = std::move(hex);
}

CpuLoader::State CpuLoader::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::vector<std::string> CpuLoader::records() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::string CpuLoader::flashed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The last image flashed, whichever way the flash came.
    return flashed_;
}

int CpuLoader::flashCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flashCount_;
}

std::string CpuLoader::flashedFile() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flashedFile_;
}

unsigned CpuLoader::flashedFileMode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flashedFileMode_;
}

std::string CpuLoader::flashedFileMd5() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return flashedFileMd5_;
}

} // namespace vexosim
