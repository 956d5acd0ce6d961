/*
 * Wraps one file descriptor, either a TCP connection or a raw serial device, with blocking writes
 * and poll-bounded reads for tests. The factories report a failed connect or open through an
 * object whose ok() is false, not by throwing. Bytes read past a line end wait in pending_, which
 * readChunk hands out before it polls again and readLine searches first, so mixing the two keeps
 * the stream in order. The object owns the descriptor: moves hand it over and the destructor
 * closes it.
 */
#pragma once

// Plain POSIX clients for the simulated chassis' own tests: a TCP socket or a serial device, with
// reads that wait on poll.

#include "simchassis.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace vexosim::testing {

class Client {
public:
    static Client tcp(const std::string& address, int port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            // The socket is closed here, so a failed client holds no descriptor.
            return Client(-1);
        }
        return Client(fd);
    }

    // Opens a serial device raw, at `baud` (a standard speed).
    static Client device(const std::string& path, speed_t baud = B57600)
    {
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return Client(-1);
        // cfmakeraw turns off echo, line editing and character translation on the current settings
        // before the speed is applied.
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, baud);
        ::tcsetattr(fd, TCSANOW, &tio);
        return Client(fd);
    }

    explicit Client(int fd) : fd_(fd) {}
    // The source is left with -1, so its destructor does not close the descriptor now owned here.
    Client(Client&& other) noexcept : fd_(other.fd_), pending_(std::move(other.pending_)) { other.fd_ = -1; }
    Client& operator=(Client&& other) noexcept
    {
        // Swapping hands the old descriptor to `other`, whose destructor or close() then releases
        // it.
        std::swap(fd_, other.fd_);
        std::swap(pending_, other.pending_);
        return *this;
    }
    ~Client() { close(); }

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void send(const std::string& text)
    {
        std::size_t done = 0;
        // Loops because write may accept only part of the text; any error, EINTR included, throws.
        while (done < text.size()) {
            ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0) throw std::runtime_error("write failed");
            done += static_cast<std::size_t>(n);
        }
    }

    // One read; nullopt when nothing arrives within the time-out; "" at end of file.
    std::optional<std::string> readChunk(Ms timeout = Ms(2000))
    {
        // Buffered bytes come back at once without a poll, even with a zero time-out.
        if (!pending_.empty()) {
            std::string out;
            std::swap(out, pending_);
            return out;
        }
        pollfd p{fd_, POLLIN, 0};
        // A poll error is reported the same way as a time-out.
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        // A read error also gives the empty string, the same as end of file.
        if (n <= 0) return std::string();
        return std::string(chunk, static_cast<std::size_t>(n));
    }

    // Everything up to and with the next "\n"; nullopt when it does not come within the time-out.
    std::optional<std::string> readLine(Ms timeout = Ms(2000))
    {
        Clock::time_point end = Clock::now() + timeout;
        std::string line;
        for (;;) {
            std::size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                line += pending_.substr(0, nl + 1);
                pending_.erase(0, nl + 1);
                return line;
            }
            // Bytes without a line end move into `line`; if a time-out or end of file comes next,
            // they are dropped with the nullopt rather than kept in pending_.
            line += pending_;
            pending_.clear();
            auto left = std::chrono::duration_cast<Ms>(end - Clock::now());
            // duration_cast truncates, so with under 1 ms left the read still gets one poll with a
            // time-out of 0.
            if (left.count() < 0) return std::nullopt;
            auto chunk = readChunk(left);
            if (!chunk || chunk->empty()) return std::nullopt;
            // Example: a chunk "A0A\nX" returns "A0A\n" on the next pass and leaves "X" in
            // pending_.
            pending_ = *chunk;
        }
    }

    std::optional<std::string> query(const std::string& line, Ms timeout = Ms(2000))
    {
        send(line + "\n");
        return readLine(timeout);
    }

    // True when the peer closes (end of file or a reset) within the time-out.
    bool waitClosed(Ms timeout = Ms(2000))
    {
        Clock::time_point end = Clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<Ms>(end - Clock::now());
            if (left.count() < 0) return false;
            pollfd p{fd_, POLLIN, 0};
            // Data that arrives is read and thrown away, never stored in pending_, and the wait
            // goes on with the time that remains; the result is true only when read returns 0 or
            // an error.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[256];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return true;
        }
    }

private:
    int fd_;
    std::string pending_;
};

} // namespace vexosim::testing
