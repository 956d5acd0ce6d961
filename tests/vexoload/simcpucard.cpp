/*
 * Simulates a chassis CPU card's settings commands on a shared Unit. The constructor registers
 * handlers for the settings dump, "*RST", the SD-card save and its progress, and a fallback that
 * takes any other command line as a setting. A dump starts with "syst:set ?", which rewinds it,
 * and goes on with "syst:set:next ?". A setting command replaces the stored line with the same
 * header, so a later dump shows the new value. One mutex guards all state, which both the
 * registered handlers and the public setters and getters read and change.
 */
#include "simcpucard.h"

#include <algorithm>
#include <cctype>

namespace vexosim {

const std::string CpuCard::endLine = ":SYST:SET:END";

std::vector<std::string> CpuCard::defaultSettings()
{
    return {
        ":CHAS:NAME \"Bench 1\"",  ":CHAS:LOC \"Salle d'essai \xe9tage 2\"",
        ":TRIG:SOUR EXT",          ":TRIG:DEL 0.25",
        ":SLOT1:MODE 2",           ":SLOT2:MODE 0",
        ":SYST:COMM:LAN:DHCP OFF",
    };
}

CpuCard::CpuCard(std::shared_ptr<Unit> unit, std::vector<std::string> factorySettings)
    : unit_(std::move(unit)), factory_(std::move(factorySettings)), settings_(factory_)
{
    unit_->onQuery("syst:set", [this](Unit&, const Request&) { return dumpAnswer(true); });
    unit_->onQuery("syst:set:next", [this](Unit&, const Request&) { return dumpAnswer(false); });
    // The settings go back to the factory list and the restart time is copied under the lock, so
    // the unit restarts with the card's mutex already released.
    unit_->onCommand("*RST", [this](Unit& unit, const Request&) {
        Ms away;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            settings_ = factory_;
            away = restartTime_;
        }
        unit.restart(away);
    });
    unit_->onCommand("tckp:ggd:djaw", [this](Unit&, const Request&) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++relocks_;
    });
    unit_->onCommand("syst:sdb", [this](Unit&, const Request&) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each save starts from 0, and each status query adds the step, capped at 100. With step
        // 25 the answers are 25, 50, 75, 100, 100. Progress starts at 100, so a query before any
        // save answers 100.
        sdProgress_ = 0;
        ++sdSaves_;
    });
    unit_->onQuery("syst:sdb:stat", [this](Unit&, const Request&) {
        std::lock_guard<std::mutex> lock(mutex_);
        sdProgress_ = std::min(100, sdProgress_ + sdStep_);
        return std::to_string(sdProgress_);
    });
    // Every other command line is a setting: taken when the card has such a setting.
    unit_->setFallback([this](Unit& unit, const Request& request) -> Answer {
        // The handler is copied under the lock and called without it. A line it takes gets no
        // answer and is never treated as a setting.
        std::function<bool(Unit&, const Request&)> rawLine;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rawLine = rawLine_;
        }
        if (rawLine && rawLine(unit, request)) return std::nullopt;
        // Queries and bare lines that no registered command matched queue -113 and change nothing.
        if (request.query || request.header.empty()) {
            unit.pushError(-113, "Undefined header");
            return std::nullopt;
        }
        apply(request);
        return std::nullopt;
    });
}

// Only one leading colon is removed before uppercasing, so ":chas:name" and "CHAS:NAME" give the
// same key. Headers must otherwise match in full.
std::string CpuCard::key(const std::string& header)
{
    std::string k = header;
    if (!k.empty() && k[0] == ':') k.erase(0, 1);
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return k;
}

void CpuCard::apply(const Request& request)
{
    std::string wanted = key(request.header);
    std::lock_guard<std::mutex> lock(mutex_);
    // The end line is recorded as applied without touching any stored setting.
    if (wanted == key(endLine)) {
        applied_.push_back(request.line);
        return;
    }
    // A refused header queues its error, leaves the stored value unchanged and is not added to
    // applied.
    if (!refusedKey_.empty() && wanted == refusedKey_) {
        unit_->pushError(refusedCode_, refusedText_);
        return;
    }
    // The first stored setting whose parsed header has the same key gets the whole new line, so it
    // keeps its place in the dump.
    for (std::string& setting : settings_) {
        if (key(parseRequest(setting).header) == wanted) {
            setting = request.line;
            applied_.push_back(request.line);
            return;
        }
    }
    unit_->pushError(-113, "Undefined header");
}

// Each pending index gives one empty answer without advancing position. With empty answers at {0}
// and three settings, the answers are "", then the settings at positions 0 to 2, then the end line
// for every later call. With dump ends off, the last setting repeats instead, or "0" when there
// are no settings.
std::string CpuCard::dumpAnswer(bool first)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (first) {
        cursor_ = 0;
        position_ = 0;
        // The empty-answer list is copied afresh for each dump, so every dump gets the same empty
        // answers.
        pendingEmpty_ = emptyAt_;
    }
    int position = position_;
    auto empty = std::find(pendingEmpty_.begin(), pendingEmpty_.end(), position);
    if (empty != pendingEmpty_.end()) {
        pendingEmpty_.erase(empty);
        return std::string();
    }
    ++position_;
    if (cursor_ < settings_.size()) return settings_[cursor_++];
    if (!dumpEnds_) return settings_.empty() ? std::string("0") : settings_.back();
    return endLine;
}

std::vector<std::string> CpuCard::settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

// The factory list is left as it is, so "*RST" still restores the constructor's settings.
void CpuCard::setSettings(std::vector<std::string> settings)
{
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = std::move(settings);
}

std::vector<std::string> CpuCard::applied() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
}

void CpuCard::refuse(const std::string& header, int code, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusedKey_ = key(header);
    refusedCode_ = code;
    refusedText_ = text;
}

void CpuCard::setDumpEnds(bool ends)
{
    std::lock_guard<std::mutex> lock(mutex_);
    dumpEnds_ = ends;
}

void CpuCard::setEmptyAnswersAt(std::vector<int> positions)
{
    std::lock_guard<std::mutex> lock(mutex_);
    emptyAt_ = std::move(positions);
}

void CpuCard::setRestartTime(Ms away)
{
    std::lock_guard<std::mutex> lock(mutex_);
    restartTime_ = away;
}

void CpuCard::setSdCardStep(int step)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sdStep_ = step;
}

void CpuCard::setRawLineHandler(std::function<bool(Unit&, const Request&)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rawLine_ = std::move(handler);
}

int CpuCard::relockCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return relocks_;
}

int CpuCard::sdCardSaves() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sdSaves_;
}

} // namespace vexosim
