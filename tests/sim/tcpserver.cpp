/*
 * Serves one simulated unit over TCP. A background thread polls a non-blocking listening socket
 * and every accepted connection, and passes received bytes to the unit line by line, or through
 * the terminal line editor when the unit is in terminal mode. It then queues the unit's answers on
 * each connection's outbox for later flushing. While the unit is away, the listener and all
 * connections are closed, and the listener is reopened once the away time has passed. The test
 * thread reaches the loop only through the mutex-guarded counters, the push buffer and a wakeup
 * descriptor that interrupts poll.
 */
#include "loop.h"
#include "simchassis.h"
#include "terminal.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vexosim {

using detail::Outbox;
using detail::Wakeup;

namespace {

// Per-client state owned by the loop thread: the socket, received bytes not yet ending in a
// newline, pending output, and how many lines have arrived, which the closeAfterLines fault is
// compared against.
struct Connection {
    int fd = -1;
    std::string input;
    Outbox output{true};
    int lines = 0;
    detail::TerminalInput terminal;
};

} // namespace

struct TcpServer::Impl {
    std::shared_ptr<Unit> unit;
    std::string address;
    // Atomic because the loop thread rewrites it in openListener after a reopen while port() may
    // read it from the test thread.
    std::atomic<int> port{0};
    int listenFd = -1;
    // True while the listener is open; false while the unit is away or a reopen has failed and is
    // being retried.
    bool up = false;
    std::list<Connection> connections;
    Wakeup wakeup;
    std::atomic<bool> stopping{false};
    int listenerId = 0;
    std::thread thread;

    // Guards accepted, peerClosed and pushed; changed is signalled whenever a counter grows so
    // that waitAccepted and waitPeerClosed re-check.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::size_t accepted = 0;
    std::size_t peerClosed = 0;
    std::string pushed; // bytes a test pushes, for every connection

    void openListener();
    void closeListener();
    void closeConnection(std::list<Connection>::iterator& it, bool byPeer);
    void goDown();
    void acceptAll();
    void readFrom(std::list<Connection>::iterator& it);
    void run();
    // Increments under the lock and notifies after releasing it, so woken waiters can take the
    // mutex at once.
    void count(std::size_t& counter)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++counter;
        }
        changed.notify_all();
    }
};

void TcpServer::Impl::openListener()
{
    // Non-blocking so that acceptAll can keep calling accept until it fails instead of blocking
    // the loop.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 asks the kernel for any free port; getsockname below reads the one chosen and stores
    // it in port, so a reopen after the unit comes back binds the same port again.
    addr.sin_port = htons(static_cast<uint16_t>(port.load()));
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        throw std::system_error(EINVAL, std::generic_category(), "bad IPv4 address " + address);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        // errno is saved first because close may overwrite it before the exception is built.
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(),
                                "listen on " + address + ":" + std::to_string(port.load()));
    }
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    listenFd = fd;
    up = true;
}

void TcpServer::Impl::closeListener()
{
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
}

// Erase moves the iterator to the next connection, so callers must not advance it again. Only
// closes initiated by the peer or caused by a failed write bump peerClosed; closes made by the
// server do not.
void TcpServer::Impl::closeConnection(std::list<Connection>::iterator& it, bool byPeer)
{
    ::close(it->fd);
    it = connections.erase(it);
    if (byPeer) count(peerClosed);
}

void TcpServer::Impl::goDown()
{
    // The listener first: a client that sees its connection close finds nobody listening.
    closeListener();
    for (auto it = connections.begin(); it != connections.end();)
        closeConnection(it, false);
    up = false;
}

void TcpServer::Impl::acceptAll()
{
    for (;;) {
        // Drains the backlog. Because the listener is non-blocking, accept fails once nobody is
        // waiting, and any other error also ends the loop.
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Connection connection;
        connection.fd = fd;
        connections.push_back(std::move(connection));
        count(accepted);
    }
}

// Leaves it on the next connection on every path except the isAway return, where it is left
// unchanged and the caller breaks out of its loop.
void TcpServer::Impl::readFrom(std::list<Connection>::iterator& it)
{
    char chunk[4096];
    ssize_t got = ::read(it->fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        ++it;
        return;
    }
    // A read of 0 is end of file; any other error except EAGAIN and EINTR is also treated as the
    // peer closing.
    if (got <= 0) {
        closeConnection(it, true);
        return;
    }
    const std::string received(chunk, static_cast<std::size_t>(got));
    // The raw log records the bytes exactly as received, before the line editor or line splitting
    // touches them.
    unit->rawLog().add(received);
    std::deque<std::string> lines;
    if (unit->terminal()) {
        detail::TerminalInput::Result typed = it->terminal.feed(received);
        // Echoes from the line editor bypass the unit's faults, so they are queued even when
        // answerNothing is set.
        if (!typed.reply.empty()) it->output.scheduleRaw(typed.reply, Faults());
        lines = std::move(typed.lines);
    } else {
        it->input.append(received);
        lines = detail::takeLines(it->input);
    }
    for (std::string& line : lines) {
        // Faults are read again before each line and after processing, so a change made while a
        // line is handled applies to its answer.
        Faults faults = unit->faults();
        ++it->lines;
        // With closeAfterLines 3, the third line is logged but not processed, the connection is
        // closed by the server without counting as a peer close, and any later lines from this
        // read are dropped.
        if (faults.closeAfterLines > 0 && it->lines >= faults.closeAfterLines) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            unit->log().add(line);
            closeConnection(it, false);
            return;
        }
        Answer answer = unit->process(line);
        if (unit->isAway()) return; // the whole link drops in the loop
        faults = unit->faults();
        if (answer && !faults.answerNothing) it->output.schedule(*answer, faults);
    }
    ++it;
}

void TcpServer::Impl::run()
{
    std::vector<pollfd> fds;
    // Each pass handles going down or coming back, builds the poll set, waits, delivers pushed
    // bytes, accepts, reads, and finally flushes every outbox.
    while (!stopping) {
        // markDropped comes after every socket is closed, so a test woken by it already finds
        // nothing listening.
        if (up && unit->isAway()) {
            goDown();
            unit->markDropped();
        }
        // A failed reopen is only reported; the 20 ms wake below retries it.
        if (!up && Clock::now() >= unit->awayUntil()) {
            try {
                openListener();
                unit->markBack();
            } catch (const std::system_error& error) {
                std::fprintf(stderr, "vexosim: %s\n", error.what());
            }
        }

        Faults faults = unit->faults();
        std::optional<Clock::time_point> wake;
        if (!up) {
            Clock::time_point until = unit->awayUntil();
            wake = until > Clock::now() ? until : Clock::now() + Ms(20); // retry a failed listen
        }
        fds.clear();
        // fds[0] is always the wakeup descriptor and fds[1] the listener only while up; the
        // connections follow in list order, which the matching loop below relies on.
        fds.push_back({wakeup.fd(), POLLIN, 0});
        if (up) fds.push_back({listenFd, POLLIN, 0});
        for (Connection& connection : connections) {
            // Under readNothing POLLIN is not requested, so bytes stay in the kernel buffer, but
            // POLLHUP and POLLERR are still reported.
            short events = faults.readNothing ? 0 : POLLIN;
            if (connection.output.wantsWritable()) events |= POLLOUT;
            fds.push_back({connection.fd, events, 0});
            auto due = connection.output.nextDue();
            // The poll timeout is the earliest of the reopen time and any outbox's next due time,
            // so delayed answer pieces go out on schedule.
            if (due && (!wake || *due < *wake)) wake = due;
        }
        int ready = ::poll(fds.data(), fds.size(), detail::pollTimeout(wake));
        if (ready < 0 && errno != EINTR) break;
        if (stopping) break;
        if (fds[0].revents) wakeup.drain();
        std::string push;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Swapping takes all pushed bytes and leaves the buffer empty in one step under the
            // lock.
            push.swap(pushed);
        }
        if (!push.empty())
            for (Connection& connection : connections)
                connection.output.scheduleRaw(push, Faults());
        std::size_t index = 1;
        if (up) {
            if (fds[index].revents & POLLIN) acceptAll();
            ++index;
        }
        // Connections accepted just now are past the end of `fds`; they are polled next time.
        auto it = connections.begin();
        // fds and the list are walked in parallel; closeConnection moves it to the element that
        // matches the next fds entry, so they stay aligned.
        for (; index < fds.size() && it != connections.end(); ++index) {
            short revents = fds[index].revents;
            if (!faults.readNothing && (revents & (POLLIN | POLLHUP | POLLERR))) {
                readFrom(it);
                // The remaining connections are left unread; the next pass takes the whole link
                // down.
                if (unit->isAway()) break;
            } else if (revents & (POLLHUP | POLLERR)) {
                // Reached under readNothing, or on a hangup without POLLIN: the connection is
                // closed without being read.
                closeConnection(it, true);
            } else {
                ++it;
            }
        }
        // Nothing is flushed to a link that is about to be torn down on the next pass.
        if (up && unit->isAway()) continue;
        for (auto out = connections.begin(); out != connections.end();) {
            // A false return from flush means the write failed; this counts as a peer close.
            if (!out->output.flush(out->fd))
                closeConnection(out, true);
            else
                ++out;
        }
    }
}

TcpServer::TcpServer(std::shared_ptr<Unit> unit, const std::string& address, int port)
    : impl_(std::make_unique<Impl>())
{
    impl_->unit = std::move(unit);
    impl_->address = address;
    impl_->port = port;
    // Opened before the thread starts, so a bad address or a bind error is thrown to the caller of
    // the constructor.
    impl_->openListener();
    // Each change the unit announces wakes poll, so a restart is seen without waiting for a
    // timeout. The raw pointer stays valid because the destructor unsubscribes before Impl is
    // destroyed.
    impl_->listenerId = impl_->unit->subscribe([impl = impl_.get()] { impl->wakeup.notify(); });
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

TcpServer::~TcpServer()
{
    // Unsubscribe first so that no callback touches Impl during teardown; then set stopping, wake
    // poll and join before closing descriptors the thread was using.
    impl_->unit->unsubscribe(impl_->listenerId);
    impl_->stopping = true;
    impl_->wakeup.notify();
    impl_->thread.join();
    for (Connection& connection : impl_->connections)
        ::close(connection.fd);
    impl_->closeListener();
}

const std::string& TcpServer::address() const
{
    return impl_->address;
}

int TcpServer::port() const
{
    return impl_->port;
}

bool TcpServer::waitAccepted(std::size_t count, Ms timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Returns the predicate's value at the end of the wait: true if the count was reached within
    // the timeout.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->accepted >= count; });
}

bool TcpServer::waitPeerClosed(std::size_t count, Ms timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->peerClosed >= count; });
}

std::size_t TcpServer::accepted() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->accepted;
}

void TcpServer::push(const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Appended rather than replaced, so several pushes before the loop wakes are delivered
        // together and in order.
        impl_->pushed += bytes;
    }
    impl_->wakeup.notify();
}

std::size_t TcpServer::peerClosed() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->peerClosed;
}

} // namespace vexosim
