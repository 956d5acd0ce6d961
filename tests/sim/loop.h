#pragma once

// Pieces shared by the transports' threads: a wake-up descriptor and a queue of timed writes.

#include "simchassis.h"

#include <deque>
#include <optional>
#include <string>

namespace vexosim::detail {

// An eventfd that other threads signal to wake a poll loop.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    int fd() const { return fd_; }
    void notify();
    void drain();

private:
    int fd_;
};

// Answers waiting to be written, each piece with the time it is due.
class Outbox {
public:
    explicit Outbox(bool socket) : socket_(socket) {}
    // Queues an answer (with "\n" unless the faults say otherwise), after what is queued already.
    void schedule(const std::string& answer, const Faults& faults);
    // The bytes of the handshake or greeting, written as they are.
    void scheduleRaw(std::string bytes, const Faults& faults);
    // Writes every due piece; false when the descriptor failed (the peer is gone).
    bool flush(int fd);
    // When the next piece is due, if any; `wantsWritable` when a due piece waits for room.
    std::optional<Clock::time_point> nextDue() const;
    bool wantsWritable() const { return blocked_; }
    void clear();

private:
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    std::deque<Piece> pieces_;
    Clock::time_point last_{};
    bool blocked_ = false;
    bool socket_;
};

// Milliseconds from now until `when` for poll, rounded up; -1 without a time.
int pollTimeout(std::optional<Clock::time_point> when);

// Splits complete lines ("\n"-ended) off the front of `buffer`, without the "\n".
std::deque<std::string> takeLines(std::string& buffer);

} // namespace vexosim::detail
