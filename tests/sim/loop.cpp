/*
 * Provides the helpers a transport's poll loop uses. Wakeup wraps an eventfd that other threads
 * bump to interrupt poll. Outbox holds answers as timed pieces and writes those that are due.
 * nextDue and wantsWritable tell the caller whether to wait on a time or on room to write, and
 * pollTimeout turns that time into poll's argument. takeLines cuts complete request lines off a
 * receive buffer.
 */
#include "loop.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vexosim::detail {

// Non-blocking, so drain with a zero counter returns at once instead of blocking.
Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup()
{
    ::close(fd_);
}

void Wakeup::notify()
{
    std::uint64_t one = 1;
    // Adds 1 to the counter; notifications before the next drain pile up in one counter and wake
    // poll once.
    [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);
}

void Wakeup::drain()
{
    std::uint64_t value;
    // One read returns and zeroes the whole counter, however many notify calls came before it.
    [[maybe_unused]] ssize_t got = ::read(fd_, &value, sizeof value);
}

void Outbox::schedule(const std::string& answer, const Faults& faults)
{
    scheduleRaw(faults.noLineEnd ? answer : answer + "\n", faults);
}

void Outbox::scheduleRaw(std::string bytes, const Faults& faults)
{
    Clock::time_point start = Clock::now() + faults.answerDelay;
    // A piece is never due before the last one queued, so an answer with a shorter delay cannot
    // overtake one already waiting.
    if (start < last_) start = last_;
    std::size_t pieces = faults.answerPieces > 1 ? static_cast<std::size_t>(faults.answerPieces) : 1;
    // There is at most one piece per byte, and a single empty piece for empty bytes. The last
    // piece takes the remainder: 10 bytes in 3 pieces are 3, 3 and 4 bytes, due at start, start +
    // pause and start + 2 × pause.
    if (pieces > bytes.size()) pieces = bytes.size() > 0 ? bytes.size() : 1;
    std::size_t size = bytes.size() / pieces;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        std::size_t length = i + 1 == pieces ? bytes.size() - offset : size;
        Clock::time_point due = start + faults.piecePause * static_cast<int>(i);
        pieces_.push_back({due, bytes.substr(offset, length)});
        offset += length;
        last_ = due;
    }
}

bool Outbox::flush(int fd)
{
    blocked_ = false;
    Clock::time_point now = Clock::now();
    while (!pieces_.empty() && pieces_.front().due <= now) {
        std::string& bytes = pieces_.front().bytes;
        if (bytes.empty()) {
            pieces_.pop_front();
            continue;
        }
        // send() on sockets: a peer that has gone must give EPIPE, not kill the process with SIGPIPE.
        ssize_t written = socket_ ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                  : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // A full socket or line is not a failure: the rest stays queued, and blocked_ tells
            // the caller to wait for room.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                blocked_ = true;
                return true;
            }
            return false;
        }
        // After a partial write the rest stays at the front, keeping its due time.
        bytes.erase(0, static_cast<std::size_t>(written));
        if (bytes.empty()) pieces_.pop_front();
    }
    return true;
}

std::optional<Clock::time_point> Outbox::nextDue() const
{
    // While blocked, the next wake must come from writability, not from a time.
    if (pieces_.empty() || blocked_) return std::nullopt;
    return pieces_.front().due;
}

void Outbox::clear()
{
    pieces_.clear();
    blocked_ = false;
    last_ = {};
}

int pollTimeout(std::optional<Clock::time_point> when)
{
    if (!when) return -1;
    Clock::time_point now = Clock::now();
    if (*when <= now) return 0;
    // Rounded up so poll never wakes before the piece is due (1.2 ms gives 2), and capped at 60000
    // ms.
    auto ms = std::chrono::ceil<Ms>(*when - now).count();
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

std::deque<std::string> takeLines(std::string& buffer)
{
    std::deque<std::string> lines;
    std::size_t start = 0;
    // Example: "a\nb\nc" gives "a" and "b" and leaves "c" in the buffer; a "\r" before the "\n"
    // stays in the line.
    for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
        lines.push_back(buffer.substr(start, end - start));
        start = end + 1;
    }
    buffer.erase(0, start);
    return lines;
}

} // namespace vexosim::detail
