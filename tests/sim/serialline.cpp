/*
 * Simulates a multi-drop serial line on a pseudo-terminal. A background thread polls the master,
 * splits received bytes into lines (or edits them in terminal mode), and routes each address
 * handshake and each later line to the selected unit; answers leave through an outbox. Units call
 * unitChanged when they restart, which deselects them and removes the COM symlink; each loop pass
 * brings back the units whose time away has passed. The Impl's mutex guards the state the public
 * setters touch, while stateMutex and stateChanged report the end of the thread.
 */
#include "loop.h"
#include "ptyspeed.h"
#include "simchassis.h"
#include "terminal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace vexosim {

using detail::Outbox;
using detail::Wakeup;

namespace {

struct Member {
    std::shared_ptr<Unit> unit;
    int address;
    // The id from Unit::subscribe, kept so the destructor can unsubscribe the listener that points
    // at this line's Impl.
    int listenerId;
};

std::string hexAddress(int address)
{
    // Only the low byte is formatted, so 0x1A5 gives "A5" and 10 gives "0A"; the buffer holds the
    // two digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "%02X", address & 0xFF);
    return text;
}

} // namespace

struct SerialLine::Impl {
    int master = -1;
    // Atomic, and cleared with exchange in releaseSlave, so the descriptor is closed at most once
    // even when two threads release it.
    std::atomic<int> slave{-1}; // the line's own hold on the device
    std::string devicePath;
    Wakeup wakeup;
    std::thread thread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex; // members, selection, COM name, settings
    std::vector<Member> members;
    // -1 means no unit is addressed, so handleLine passes every non-handshake line to no unit.
    int selected = -1;
    bool answerGreeting = true;
    // 0 accepts bytes at any speed.
    int expectedSpeed = 0;
    std::unique_ptr<ComName> comName;
    bool removeComOnRestart = false;

    LineLog log;
    ByteLog rawLog;
    std::string input;
    Outbox output{false};
    detail::TerminalInput terminal;
    std::string pushed; // bytes a test pushes; under `mutex`

    mutable std::mutex stateMutex;
    mutable std::condition_variable stateChanged;
    // True from construction until run() leaves its loop.
    bool running = true;

    void run();
    void unitChanged();
    void handleLine(std::string line, bool understood);
    void handshake(const std::string& line);
    void receive(const std::string& bytes, bool understood);
    std::optional<Clock::time_point> followRestarts();
};

// Brings back the units whose time away has passed, and the COM name with the last of them. The units
// are looked at under the line's lock, the lock `unitChanged` takes too, so a restart that starts
// meanwhile cannot have its COM name put back.
std::optional<Clock::time_point> SerialLine::Impl::followRestarts()
{
    std::optional<Clock::time_point> wake;
    std::vector<std::shared_ptr<Unit>> comingBack;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Clock::time_point now = Clock::now();
        // Stays false only when no member is still away after now, so the COM name comes back only
        // with the last unit to return.
        bool anyAway = false;
        for (const Member& member : members) {
            if (!member.unit->isAway()) continue;
            Clock::time_point until = member.unit->awayUntil();
            if (until <= now) {
                comingBack.push_back(member.unit);
            } else {
                anyAway = true;
                // The earliest awayUntil among units still away, so run() wakes in time for the
                // next return; nullopt when none is away.
                if (!wake || until < *wake) wake = until;
            }
        }
        // When restore throws, the error goes to stderr and present() stays false, so the next
        // pass tries again.
        if (removeComOnRestart && comName && !anyAway && !comName->present()) {
            try {
                comName->restore();
            } catch (const std::system_error& error) {
                std::fprintf(stderr, "vexosim: %s\n", error.what());
            }
        }
    }
    // Called outside the lock: a change of restart state runs the unit's listeners on this thread,
    // and unitChanged takes the same mutex.
    for (const auto& unit : comingBack)
        unit->markBack();
    return wake;
}

// Runs on the thread that restarted a unit (maybe this line's own, from a handler): the COM name goes
// at once, so that the caller finds it gone when restart() returns.
void SerialLine::Impl::unitChanged()
{
    std::vector<std::shared_ptr<Unit>> away;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Member& member : members) {
            if (member.unit->isAway()) {
                away.push_back(member.unit);
                // An away unit loses its address, so after it comes back it answers only after a
                // new handshake.
                if (member.address == selected) selected = -1;
            }
        }
        if (!away.empty() && removeComOnRestart && comName && comName->present()) comName->remove();
    }
    // The line ignores a unit that is away from here on.
    for (const auto& unit : away)
        unit->markDropped();
    // Wakes the poll, which may be sleeping on an older time-out, so the next pass uses the new
    // awayUntil times.
    wakeup.notify();
}

void SerialLine::Impl::handshake(const std::string& line)
{
    // Index 0 holds the ">" that handleLine checked.
    std::size_t start = 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    // Read as the units' firmware does: hexadecimal digits up to the first other character.
    int address = static_cast<int>(std::strtol(line.c_str() + start, nullptr, 16));

    std::shared_ptr<Unit> unit;
    std::shared_ptr<Unit> first;
    bool greeting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Every handshake first deselects, so one for an address no unit answers leaves no unit
        // addressed unless the greeting applies.
        selected = -1;
        for (const Member& member : members) {
            if (!first) first = member.unit;
            // With duplicate addresses, the member added first wins.
            if (member.address == address && !unit) unit = member.unit;
        }
        greeting = answerGreeting;
    }
    if (unit && !unit->isAway()) {
        Faults faults = unit->faults();
        // The unit is neither addressed nor logs the line, as if the bytes never reached it.
        if (faults.readNothing) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            selected = address;
        }
        unit->log().add(line);
        // With answerNothing the unit is still addressed and logs the line; only the answer is
        // dropped.
        if (faults.answerNothing) return;
        std::string answer =
            faults.handshakeAnswer ? *faults.handshakeAnswer : "A" + hexAddress(address) + "\n";
        if (faults.noLineEnd && !answer.empty() && answer.back() == '\n') answer.pop_back();
        output.scheduleRaw(answer, faults);
        return;
    }
    // The greeting applies only when no member has address FF at all; an away unit at FF gets no
    // greeting either.
    if (address == 0xFF && !unit && greeting) {
        output.scheduleRaw("AFF\n", Faults());
        std::lock_guard<std::mutex> lock(mutex);
        for (const Member& member : members) {
            // When the line has no members, first stays null, nothing matches, and no unit is
            // addressed.
            if (member.unit == first) {
                selected = member.address;
                break;
            }
        }
    }
}

void SerialLine::Impl::handleLine(std::string line, bool understood)
{
    // A CRLF line end arrives here as a trailing "\r", which is removed before logging.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    log.add(line);
    // Lines received at the wrong speed are logged on the line but never handled.
    if (!understood) return;
    if (!line.empty() && line[0] == '>') {
        handshake(line);
        return;
    }
    std::shared_ptr<Unit> unit;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Member& member : members) {
            if (member.address == selected) {
                unit = member.unit;
                break;
            }
        }
    }
    if (!unit || unit->isAway() || unit->faults().readNothing) return;
    Answer answer = unit->process(line);
    // Re-checked after process, because a handler may have restarted the unit.
    if (unit->isAway()) return; // restarted by its own handler: it says nothing, forgets its address
    Faults faults = unit->faults();
    // With answerNothing the line is still processed; only the answer is withheld.
    if (answer && !faults.answerNothing) output.schedule(*answer, faults);
}

void SerialLine::Impl::receive(const std::string& bytes, bool understood)
{
    // Recorded even when the speed is wrong, since rawLog keeps the bytes as they came.
    rawLog.add(bytes);
    bool terminalMode = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Member& member : members) {
            if (member.address == selected) member.unit->rawLog().add(bytes);
            // Any one member in terminal mode puts the whole line in terminal mode.
            if (member.unit->terminal()) terminalMode = true;
        }
    }
    std::deque<std::string> lines;
    // Bytes at the wrong speed bypass terminal editing, so they produce no reply.
    if (terminalMode && understood) {
        detail::TerminalInput::Result typed = terminal.feed(bytes);
        if (!typed.reply.empty()) output.scheduleRaw(typed.reply, Faults());
        lines = std::move(typed.lines);
    } else {
        input.append(bytes);
        lines = detail::takeLines(input);
    }
    for (std::string& line : lines)
        handleLine(std::move(line), understood);
}

void SerialLine::Impl::run()
{
    for (;;) {
        if (stopping) break;
        std::optional<Clock::time_point> wake = followRestarts();
        auto due = output.nextDue();
        // The loop sleeps until the earliest of the next unit return and the next scheduled
        // output.
        if (due && (!wake || *due < *wake)) wake = due;
        pollfd fds[2] = {{wakeup.fd(), POLLIN, 0},
                         {master, static_cast<short>(POLLIN | (output.wantsWritable() ? POLLOUT : 0)), 0}};
        int ready = ::poll(fds, 2, detail::pollTimeout(wake));
        // EINTR only repeats the pass; any other poll error ends the thread.
        if (ready < 0 && errno != EINTR) break;
        if (stopping) break;
        if (fds[0].revents) wakeup.drain();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The string is cleared after the move because a moved-from string's content is
            // unspecified.
            if (!pushed.empty()) output.scheduleRaw(std::move(pushed), Faults());
            pushed.clear();
        }
        if (fds[1].revents & POLLIN) {
            char chunk[4096];
            ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got < 0 && errno != EAGAIN && errno != EINTR) break; // EIO: the line hung up
            // A read of 0 is end of file on the master, which ends the thread.
            if (got == 0) break;
            if (got > 0) {
                int expected;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    expected = expectedSpeed;
                }
                // The speed is checked on each chunk, so a client that changes speed mid-stream
                // loses only the bytes sent at the wrong speed.
                bool understood = expected == 0 || detail::terminalSpeed(master) == expected;
                receive(std::string(chunk, static_cast<std::size_t>(got)), understood);
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            break; // hung up: end the loop instead of spinning on the event
        }
        // A failed write ends the thread like a hang-up.
        if (!output.flush(master)) break;
    }
    {
        // Set under stateMutex before notifying, so waitStopped cannot miss the change.
        std::lock_guard<std::mutex> lock(stateMutex);
        running = false;
    }
    stateChanged.notify_all();
}

SerialLine::SerialLine() : impl_(std::make_unique<Impl>())
{
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
    char name[128];
    // The slave can be opened only after grantpt and unlockpt; ptsname_r gives its path.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        int error = errno;
        ::close(master);
        throw std::system_error(error, std::generic_category(), "pseudo-terminal");
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    impl_->master = master;
    impl_->devicePath = name;
    // Keeping the slave open here lets clients close and reopen the device without the master
    // seeing a hang-up.
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) {
        int error = errno;
        ::close(master);
        throw std::system_error(error, std::generic_category(), "open " + impl_->devicePath);
    }
    // Raw mode at 9600 baud, with CLOCAL and CREAD, is the state a client finds on its first open.
    termios settings{};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&settings, B9600);
    ::tcsetattr(slave, TCSANOW, &settings);
    impl_->slave = slave;
    // Started last, once master and slave are set; the raw Impl pointer stays usable until hangUp
    // joins the thread.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

SerialLine::~SerialLine()
{
    // Listeners are removed first, so a restart during teardown cannot call into this Impl.
    for (const Member& member : impl_->members)
        member.unit->unsubscribe(member.listenerId);
    hangUp();
}

void SerialLine::add(std::shared_ptr<Unit> unit, int address)
{
    // Called before the line's mutex is taken, so the listener runs without it.
    int id = unit->subscribe([impl = impl_.get()] { impl->unitChanged(); });
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->members.push_back({std::move(unit), address, id});
}

const std::string& SerialLine::devicePath() const
{
    return impl_->devicePath;
}

int SerialLine::speed() const
{
    // The master's terminal settings are the device's: the kernel hands them to the other side.
    return detail::terminalSpeed(impl_->master);
}

void SerialLine::setExpectedSpeed(int baud)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->expectedSpeed = baud;
}

void SerialLine::setAnswerGreeting(bool answer)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answerGreeting = answer;
}

void SerialLine::select(int address)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->selected = address;
}

int SerialLine::selected() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->selected;
}

void SerialLine::setComName(const std::string& dir, int number, bool removeOnRestart)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The old link is destroyed first; it is removed on destruction, so a new link at the same
        // path is not deleted afterwards.
        impl_->comName.reset();
        impl_->comName = std::make_unique<ComName>(dir, number, impl_->devicePath);
        impl_->removeComOnRestart = removeOnRestart;
    }
    // The loop then sees the new name on its next followRestarts pass.
    impl_->wakeup.notify();
}

std::string SerialLine::comPath() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->comName ? impl_->comName->path() : std::string();
}

LineLog& SerialLine::log()
{
    return impl_->log;
}

ByteLog& SerialLine::rawLog()
{
    return impl_->rawLog;
}

void SerialLine::push(const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Bytes build up here until the loop moves them to the outbox.
        impl_->pushed += bytes;
    }
    impl_->wakeup.notify();
}

void SerialLine::hangUp()
{
    // Set before the wake-up, so the loop finds it set right after poll returns.
    impl_->stopping = true;
    impl_->wakeup.notify();
    // The joinable check lets a second call, such as the destructor's after an explicit hangUp,
    // skip the join.
    if (impl_->thread.joinable()) impl_->thread.join();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->comName.reset();
    }
    releaseSlave();
    if (impl_->master >= 0) ::close(impl_->master);
    // Set to -1 so a second hangUp does not close the descriptor again.
    impl_->master = -1;
}

void SerialLine::releaseSlave()
{
    int fd = impl_->slave.exchange(-1);
    if (fd >= 0) ::close(fd);
}

bool SerialLine::running() const
{
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->running;
}

bool SerialLine::waitStopped(Ms timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->stateMutex);
    // The predicate returns true at once when the thread had already stopped before the call.
    return impl_->stateChanged.wait_for(lock, timeout, [this] { return !impl_->running; });
}

} // namespace vexosim
