#pragma once

// Small real peers for the link tests: a listening TCP socket and a pseudo-terminal line reachable
// as a COM port. Every wait is a poll on a descriptor with a time-out, so a failing test ends.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace linkpeers {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// An owned descriptor with line-oriented helpers.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

    // Bytes up to and including the next "\n"; nullopt on time-out, end of file or error. Reads
    // one byte at a time, so nothing behind the line end is consumed.
    std::optional<std::string> readLine(Ms timeout = 5s);
    // Whatever arrives within the wait (at most max bytes); empty on time-out or end of file.
    std::string readSome(std::size_t max, Ms timeout = 5s);
    // Exactly count bytes unless the wait between two pieces passes or the stream ends.
    std::string readExactly(std::size_t count, Ms timeout = 5s);
    // True when the other side has closed (end of file or hang-up) within the wait.
    bool waitClosed(Ms timeout = 5s);
    bool writeAll(const std::string& data, Ms timeout = 5s);

private:
    int fd_ = -1;
};

// A TCP socket listening on address:port.
class TcpListener {
public:
    TcpListener(const std::string& address, int port, int backlog = 8);
    int fd() const { return socket_.get(); }
    // One accepted connection; invalid when none arrives within the wait.
    Fd accept(Ms timeout = 5s);

private:
    Fd socket_;
};

// A connected TCP socket made without the link (to fill a listener's queue, for example).
Fd connectRaw(const std::string& address, int port);

// A pseudo-terminal whose slave is COM<comNumber> through the override folder OVELTO_COM_DIR (a
// temporary folder of its own, removed at destruction).
class PtyLine {
public:
    explicit PtyLine(int comNumber);
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    Fd& master() { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    const std::string& folder() const { return folder_; }
    // The line speed the slave is set to, read through a descriptor of our own.
    int slaveSpeed() const;
    void closeMaster() { master_.reset(); }

private:
    Fd master_;
    std::string slavePath_;
    std::string folder_;
    std::string link_;
};

// Runs body on a thread and joins it at destruction (or at join()).
class Peer {
public:
    explicit Peer(std::function<void()> body) : thread_(std::move(body)) {}
    ~Peer() { join(); }
    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// Raises the soft descriptor limit and occupies descriptors until the next one opened is above
// 1024; releases them at destruction.
class HighDescriptors {
public:
    HighDescriptors();
    ~HighDescriptors();

private:
    std::vector<int> held_;
};

// Number of descriptors this process holds now.
int openDescriptorCount();

} // namespace linkpeers
