/*
 * Implements the byte log that tests wait on, the unit's terminal flag, and the line editor behind
 * terminal mode. ByteLog appends under a mutex and wakes waiters, which test their condition
 * against the whole accumulated text. TerminalInput::feed runs a small per-byte state machine that
 * keeps an unfinished escape sequence across calls and edits the current line. It collects
 * complete lines and the bytes to echo back.
 */
#include "terminal.h"

#include "simchassis.h"

namespace vexosim {

// ---- ByteLog ----

void ByteLog::add(const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ += bytes;
    }
    // Notified after the lock is released; a waiter that misses a notification still re-checks
    // when its wait ends.
    changed_.notify_all();
}

void ByteLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
}

std::string ByteLog::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

bool ByteLog::waitFor(const std::function<bool(const std::string&)>& condition, Ms timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(bytes_); });
}

bool ByteLog::waitForBytes(const std::string& wanted, Ms timeout) const
{
    return waitFor([&wanted](const std::string& bytes) { return bytes.find(wanted) != std::string::npos; },
                   timeout);
}

// ---- Unit's terminal mode ----

void Unit::setTerminal(bool on)
{
    terminal_ = on;
}

bool Unit::terminal() const
{
    return terminal_;
}

namespace detail {

namespace {
const char escape = '\x1b';
const std::string eraseLine = "\x1b[2K";
} // namespace

void TerminalInput::removeLastCharacter()
{
    // A UTF-8 character goes whole: its continuation bytes with its first byte.
    while (!line_.empty() && (static_cast<unsigned char>(line_.back()) & 0xC0) == 0x80)
        line_.pop_back();
    if (!line_.empty()) line_.pop_back();
}

void TerminalInput::recall(Result& result, int step)
{
    // An index equal to history_.size() means past the newest entry, an empty line. With history
    // {"a","b"} at index 2, up gives "b" then "a" and then stays on "a"; down then gives "b" and
    // then the empty line.
    if (history_.empty()) return;
    if (step < 0) {
        if (historyIndex_ > 0) --historyIndex_;
    } else if (historyIndex_ < history_.size()) {
        ++historyIndex_;
    }
    line_ = historyIndex_ < history_.size() ? history_[historyIndex_] : std::string();
    result.reply += eraseLine + line_;
}

TerminalInput::Result TerminalInput::feed(const std::string& bytes)
{
    Result result;
    for (char c : bytes) {
        if (!escape_.empty()) {
            escape_ += c;
            // The second byte must be '['; anything else ends the sequence.
            if (escape_.size() == 2 && c != '[') {
                // A lone ESC: dropped, and this byte is taken as it comes.
                escape_.clear();
            } else if (escape_.size() == 2) {
                continue;
            } else {
                // ESC [ and a final byte (ESC [ 2 K and the like carry digits before it).
                if (c >= '0' && c <= '9') continue;
                if (c == 'A') recall(result, -1);
                if (c == 'B') recall(result, +1);
                // Any non-digit byte ends the sequence; only A and B act, and the rest are
                // dropped.
                escape_.clear();
                continue;
            }
        }
        if (c == escape) {
            escape_ = std::string(1, c);
        } else if (c == '\x08' || c == '\x7f') {
            // Backspace on an empty line changes nothing and sends nothing back.
            if (!line_.empty()) {
                removeLastCharacter();
                result.reply += '\x08';
            }
        } else if (c == '\n') {
            std::string complete = line_;
            // The history stores the line without a trailing CR, while result.lines below keeps it
            // as typed; blank lines stay out of the history.
            if (!complete.empty() && complete.back() == '\r') complete.pop_back();
            if (!complete.empty()) history_.push_back(complete);
            // Completing a line sends history recall back to the empty slot past the newest entry.
            historyIndex_ = history_.size();
            result.lines.push_back(line_);
            line_.clear();
        } else {
            line_ += c;
        }
    }
    return result;
}

} // namespace detail
} // namespace vexosim
