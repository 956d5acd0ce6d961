/*
 * Test peers for the link code: an owning descriptor type with timed reads and writes, a TCP
 * listener and raw connect, a pseudo-terminal reached through a COM-named symlink in a temporary
 * folder, a helper that pushes new descriptor numbers above 1024, and a count of open descriptors.
 * Every timed step goes through poll with a per-call timeout, so a silent peer yields an empty
 * result or false instead of blocking.
 */
#include "linkpeers.h"

#include "platform/serialdevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linkpeers {

namespace {

// Waits for events on fd; the revents, or 0 on time-out.
short waitFor(int fd, short events, Ms timeout)
{
    pollfd entry{fd, events, 0};
    int ready;
    // poll is repeated when a signal interrupts it; a time-out or any other error gives 0.
    while ((ready = ::poll(&entry, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    return ready > 0 ? entry.revents : 0;
}

sockaddr_in socketAddress(const std::string& address, int port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
        throw std::runtime_error("bad address " + address);
    return peer;
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this check, reset would close the very descriptor about to be taken.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::string> Fd::readLine(Ms timeout)
{
    std::string line;
    for (;;) {
        // One byte is read at a time so that nothing past the newline is consumed; the timeout
        // applies to each byte. End of stream, an error or a time-out before the newline drops the
        // partial line.
        if (!(waitFor(fd_, POLLIN, timeout) & POLLIN)) return std::nullopt;
        char byte;
        ssize_t count = ::read(fd_, &byte, 1);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) return std::nullopt;
        line += byte;
        if (byte == '\n') return line;
    }
}

std::string Fd::readSome(std::size_t max, Ms timeout)
{
    std::string data(max, '\0');
    if (!(waitFor(fd_, POLLIN, timeout) & POLLIN)) return {};
    ssize_t count = ::read(fd_, data.data(), max);
    // An error or end of stream gives an empty string, the same as a time-out.
    data.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return data;
}

std::string Fd::readExactly(std::size_t count, Ms timeout)
{
    std::string data;
    while (data.size() < count) {
        std::string piece = readSome(count - data.size(), timeout);
        // Fewer than count bytes come back when a wait times out or the stream ends.
        if (piece.empty()) break;
        data += piece;
    }
    return data;
}

bool Fd::waitClosed(Ms timeout)
{
    for (;;) {
        short events = waitFor(fd_, POLLIN, timeout);
        if (events == 0) return false;
        char byte;
        ssize_t count = ::read(fd_, &byte, 1);
        // Incoming data is discarded until end of stream or a hard error; false only on a
        // time-out.
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

bool Fd::writeAll(const std::string& data, Ms timeout)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // A socket peer that has gone must fail the write, not end the test process with SIGPIPE.
        ssize_t count = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // A pseudo-terminal is no socket, so its data goes through write.
        if (count < 0 && errno == ENOTSOCK) count = ::write(fd_, data.data() + done, data.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN) return false;
        // On EAGAIN or a zero count, the loop waits until the descriptor can take more.
        if (!(waitFor(fd_, POLLOUT, timeout) & POLLOUT)) return false;
    }
    return true;
}

TcpListener::TcpListener(const std::string& address, int port, int backlog)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    // SO_REUSEADDR lets a test bind a port still held by an earlier connection.
    int on = 1;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in self = socketAddress(address, port);
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        ::listen(socket_.get(), backlog) != 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
}

Fd TcpListener::accept(Ms timeout)
{
    if (!(waitFor(socket_.get(), POLLIN, timeout) & POLLIN)) return Fd();
    return Fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
}

Fd connectRaw(const std::string& address, int port)
{
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in peer = socketAddress(address, port);
    ::connect(s.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    return s;
}

PtyLine::PtyLine(int comNumber) : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK))
{
    if (!master_.valid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_.get(), name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal name");
    slavePath_ = name;

    // mkdtemp replaces the XXXXXX. The link is named COM<n>, and OVELTO_COM_DIR is overwritten to
    // point at the folder.
    char pattern[] = "/tmp/ovelto-com-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    link_ = folder_ + "/COM" + std::to_string(comNumber);
    if (::symlink(slavePath_.c_str(), link_.c_str()) != 0) throw std::runtime_error("no symlink " + link_);
    ::setenv("OVELTO_COM_DIR", folder_.c_str(), 1);
}

PtyLine::~PtyLine()
{
    ::unlink(link_.c_str());
    ::rmdir(folder_.c_str());
}

int PtyLine::slaveSpeed() const
{
    // The slave is opened anew on each call; -1 when it cannot be opened.
    Fd slave(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    return slave.valid() ? ovelto::platform::serialGetSpeed(slave.get()) : -1;
}

HighDescriptors::HighDescriptors()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096) {
        rlimit raised = limit;
        raised.rlim_cur = 4096;
        // When raising the limit fails, the soft limit is set to the hard one.
        if (raised.rlim_max < 4096) raised.rlim_max = 4096; // allowed to root
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    // /dev/null is opened until a descriptor above 1030 is held, so later descriptors get numbers
    // above 1024. The constructor throws if the limit runs out first.
    for (;;) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot raise the descriptor numbers above 1024");
        held_.push_back(fd);
        if (fd > 1030) break;
    }
}

HighDescriptors::~HighDescriptors()
{
    for (int fd : held_)
        ::close(fd);
}

int openDescriptorCount()
{
    int count = 0;
    // "." and ".." are skipped by the first-character test.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        ::closedir(dir);
    }
    return count - 1; // the folder's own descriptor
}

} // namespace linkpeers
