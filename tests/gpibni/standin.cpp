// A stand-in for the NI-488.2 library, loaded by the binding through $OVELTO_GPIB32_LIB.
//
// Boards and the units on them are configured by the test (standin.h): a unit at a board and
// primary address is an SCPI server on a loopback TCP address (the simulated chassis). A device
// descriptor follows its primary address: after ibpad it talks to the unit at the new address.
// Status is kept per thread (ThreadIbsta, ...) and published after every call in the exported
// user_ibsta, user_iberr, user_ibcnt and user_ibcntl. Every call is logged.
//
// Built with hidden visibility and -Bsymbolic: only the interface's names and the standin_ control
// functions are exported, and the library's own calls bind inside it.

#include "ni488.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// Gives a function C linkage and default visibility, so it is exported under its plain name while
// the rest of the library stays hidden.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

using namespace ovelto::ni488;
using Clock = std::chrono::steady_clock;

// Data needs no extern "C" here because the four variables below are declared inside an extern "C"
// block.
#define STANDIN_EXPORT_DATA __attribute__((visibility("default")))

extern "C" {
// These hold the last status of whichever thread called last. Each field is a separate relaxed
// store, so a reader in another thread can see fields from two different calls.
STANDIN_EXPORT_DATA Status user_ibsta;
STANDIN_EXPORT_DATA ErrorNumber user_iberr;
STANDIN_EXPORT_DATA Count user_ibcnt;
STANDIN_EXPORT_DATA Count user_ibcntl;
}

namespace {

// Descriptors are handed out from 32 upward and never reused. Neither ibonl(ud,0) nor
// standin_reset lowers nextDescriptor.
constexpr int firstDescriptor = 32;

// cnt serves both ibcnt and ibcntl.
struct ThreadStatus {
    Status sta = 0;
    ErrorNumber err = 0;
    Count cnt = 0;
};
// Each thread keeps its own last status. The asynchronous reader thread never publishes. The
// notifier thread publishes just before each callback, so the callback sees that status in its own
// thread.
thread_local ThreadStatus threadStatus;

// Keeps the calling thread's status and publishes it as the process's last status.
Status publish(Status sta, ErrorNumber err, long count)
{
    threadStatus.sta = sta;
    if (sta & ERR) threadStatus.err = err;
    threadStatus.cnt = static_cast<Count>(count);
    __atomic_store_n(&user_ibsta, threadStatus.sta, __ATOMIC_RELAXED);
    __atomic_store_n(&user_iberr, threadStatus.err, __ATOMIC_RELAXED);
    __atomic_store_n(&user_ibcnt, threadStatus.cnt, __ATOMIC_RELAXED);
    __atomic_store_n(&user_ibcntl, threadStatus.cnt, __ATOMIC_RELAXED);
    return sta;
}

// A failure always also carries CMPL.
Status fail(ErrorNumber err, long count = 0)
{
    return publish(ERR | CMPL, err, count);
}
// Passes the thread's current err back in, so iberr is unchanged.
Status done(long count = 0, Status extra = 0)
{
    return publish(CMPL | extra, threadStatus.err, count);
}
// Success of a configuration call: iberr holds the former value, as the interface has it.
Status doneWithPrevious(int previous)
{
    threadStatus.err = previous;
    return publish(CMPL, previous, 0);
}

// A unit is looked up by board and primary address only. If listening is false, reachUnit fails
// with ENOL and ibln reports 0.
struct Unit {
    std::string host;
    int port = 0;
    bool listening = true;
    // -1 means no limit. Otherwise ibwrt sends at most this many bytes and still reports success.
    long writeLimit = -1;
    // Faults for the tests: the next asynchronous read fails with this error and a count that is
    // no length; and when an asynchronous read ends (standin_set_read_timing).
    ErrorNumber injectedReadError = -1;
    // Reported as ibcnt of the failed read exactly as given; no bytes reach the buffer.
    long injectedReadCount = 0;
    int readTiming = 0;
};

// Shared through shared_ptr by the descriptor table, the reader thread and the notifier thread.
// Erasing a descriptor therefore does not free it while a thread still holds a copy.
struct Device {
    int ud = 0;
    int board = 0;
    int pad = 0;
    int sad = 0;
    int tmo = T10s;
    int eot = 1;
    int eos = 0;

    // Connected lazily by reachUnit on the first I/O and dropped by closeSocket.
    int socket = -1;
    std::string pending; // received after the end of the last answer

    // The asynchronous read and the status of the last I/O.
    std::thread reader;
    // Guarded by standIn().mutex. ibrda sets it before starting the reader, and the reader clears
    // it when the read ends.
    bool ioInProgress = false;
    // eventfd created by ibrda. stopRead writes to it to break the reader's poll, then closes it
    // after the join.
    int wakeFd = -1;
    // Stored without CMPL; currentStatus adds CMPL once no read runs.
    Status ioStatus = 0;
    ErrorNumber ioError = 0;
    long ioCount = 0;

    // ibnotify.
    std::thread notifier;
    // Guarded by the mutex. stopNotifier sets it; ibonl and ibnotify clear it again.
    bool notifyStop = false;
    // True from ibnotify starting a notifier until notifyLoop returns; standin_wait_notify_ended
    // waits on it.
    bool notifying = false;

    Device() = default;
    // Not copyable because it owns file descriptors and threads. The destructor closes the
    // descriptors.
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device()
    {
        if (socket != -1) ::close(socket);
        if (wakeFd != -1) ::close(wakeFd);
    }
};

// One mutex guards the tables, the log and every device's io and notify fields. changed is
// signalled when a read ends, when a notifier is asked to stop, and when one has finished.
struct StandIn {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> boards;
    // Keyed by (board, primary address).
    std::map<std::pair<int, int>, Unit> units;
    std::map<int, std::shared_ptr<Device>> devices;
    std::vector<std::string> log;
    int nextDescriptor = firstDescriptor;
};

StandIn& standIn()
{
    static StandIn* instance = new StandIn; // lives until the process ends, past any static destructor
    return *instance;
}

// Lets the compiler check each logCall's arguments against its format.
void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logCall(const char* format, ...)
{
    // Lines longer than 255 characters are cut off by vsnprintf.
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // Formatting happens before the lock is taken; only the append is serialised.
    std::lock_guard<std::mutex> guard(standIn().mutex);
    standIn().log.emplace_back(line);
}

// Returns a copy of the shared_ptr, so the device stays alive after the lock is released even if
// it is erased meanwhile. Returns null for an unknown descriptor.
std::shared_ptr<Device> deviceOf(int ud)
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    auto found = standIn().devices.find(ud);
    return found == standIn().devices.end() ? nullptr : found->second;
}

// Primary addresses 0 to 30; 31 is rejected.
bool validAddress(int pad)
{
    return pad >= 0 && pad <= 30;
}

// The caller must hold standIn().mutex, as ibln does.
const Unit* listenerAt(int board, int pad)
{
    auto found = standIn().units.find({board, pad});
    return found != standIn().units.end() && found->second.listening ? &found->second : nullptr;
}

// Buffered bytes belong to the old connection, so they go with it.
void closeSocket(Device& device)
{
    if (device.socket != -1) ::close(device.socket);
    device.socket = -1;
    device.pending.clear();
}

// Connects the descriptor to the unit at its current address; false when nobody listens there.
// settings, when given, receives the unit's settings; takeFault takes its one-shot read fault.
bool reachUnit(Device& device, Unit* settings = nullptr, bool takeFault = false)
{
    // The unit is copied under the lock. The connect and the returned settings then use one
    // snapshot, even if a test changes the unit meanwhile.
    Unit unit;
    {
        std::lock_guard<std::mutex> guard(standIn().mutex);
        auto found = standIn().units.find({device.board, device.pad});
        if (found == standIn().units.end() || !found->second.listening) return false;
        unit = found->second;
        // Clears the one-shot fault in the table while the snapshot keeps it, so exactly one
        // asynchronous read sees it.
        if (takeFault) found->second.injectedReadError = -1;
    }
    if (settings) *settings = unit;
    // An existing connection is reused as is. Only closeSocket, for example after ibpad moves the
    // address, forces a new connect.
    if (device.socket != -1) return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(unit.port));
    // The host must be a numeric IPv4 address for inet_pton. A failed socket, parse or connect all
    // yield false with nothing left open.
    if (fd == -1 || inet_pton(AF_INET, unit.host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd != -1) ::close(fd);
        return false;
    }
    device.socket = fd;
    return true;
}

// end is set when a line feed is taken. At most one of timedOut, stopped and broken is set, naming
// why the loop left early.
struct ReadResult {
    long count = 0;
    bool end = false;
    bool timedOut = false;
    bool stopped = false;
    bool broken = false;
};

// Reads one answer (up to its line feed, sent with END) or count bytes, within the device's
// time-out; wakeFd, when given, stops the read.
ReadResult readAnswer(Device& device, char* buffer, long count, int wakeFd, bool stall = false)
{
    ReadResult result;
    // A limit of 0 means no deadline: poll then waits with -1 until data or the wake arrives. The
    // stalled reads of readTiming 1 and 2 use this.
    const std::int64_t limit = stall ? 0 : timeOutCodeMicroseconds(device.tmo);
    const auto deadline = Clock::now() + std::chrono::microseconds(limit);
    // Copies bytes until count is reached or a line feed is included, and returns how many were
    // consumed. For example, pending "A\nB" with count 10 copies "A\n", sets end, returns 2 and
    // leaves "B".
    auto take = [&](const char* data, std::size_t size) {
        std::size_t used = 0;
        while (used < size && result.count < count) {
            char byte = data[used++];
            buffer[result.count++] = byte;
            if (byte == '\n') {
                result.end = true;
                break;
            }
        }
        return used;
    };
    // Leftover bytes from earlier answers are served first; a full line there needs no socket
    // read.
    std::size_t used = take(device.pending.data(), device.pending.size());
    device.pending.erase(0, used);
    while (!result.end && result.count < count) {
        int waitMs = -1;
        if (limit > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result.timedOut = true;
                break;
            }
            waitMs = static_cast<int>(left);
        }
        pollfd fds[2] = {{device.socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, wakeFd == -1 ? 1 : 2, waitMs);
        // A failed poll, such as one interrupted by a signal, is retried with the deadline
        // recomputed.
        if (ready < 0) continue;
        if (ready == 0) {
            result.timedOut = true;
            break;
        }
        // A wake takes priority over data when both are ready.
        if (wakeFd != -1 && (fds[1].revents & POLLIN)) {
            result.stopped = true;
            break;
        }
        char chunk[4096];
        ssize_t got = ::recv(device.socket, chunk, sizeof chunk, 0);
        // Zero means the peer closed and negative means an error; both end the read as broken.
        if (got <= 0) {
            result.broken = true;
            break;
        }
        std::size_t taken = take(chunk, static_cast<std::size_t>(got));
        // Bytes after the answer's line feed, or beyond count, are kept for the next read.
        device.pending.append(chunk + taken, static_cast<std::size_t>(got) - taken);
    }
    return result;
}

// error is written only on failure. For example, a time-out after 3 bytes with no line feed gives
// CMPL|ERR|TIMO with EABO. A stop gives ERR and EABO without TIMO, and a closed connection gives
// ENOL.
Status statusOf(const ReadResult& result, ErrorNumber& error)
{
    Status sta = CMPL | (result.end ? END : 0);
    if (result.timedOut || result.stopped) {
        error = EABO;
        return sta | ERR | (result.timedOut ? TIMO : 0);
    }
    if (result.broken) {
        error = ENOL;
        return sta | ERR;
    }
    return sta;
}

// Ends the asynchronous read of the device, if one runs, and waits until its thread is gone.
// True when a read was still running.
bool stopRead(Device& device)
{
    // Sampled before the wake is sent.
    bool wasRunning;
    {
        std::lock_guard<std::mutex> guard(standIn().mutex);
        wasRunning = device.ioInProgress;
    }
    // Raises the eventfd counter, so the reader's poll sees POLLIN. With no reader running, the
    // write has no effect. The (void)! form discards the result of write without a warning.
    if (device.wakeFd != -1) {
        std::uint64_t one = 1;
        (void)!::write(device.wakeFd, &one, sizeof one);
    }
    // The join comes before the close, so the reader never polls a closed descriptor.
    if (device.reader.joinable()) device.reader.join();
    if (device.wakeFd != -1) ::close(device.wakeFd);
    device.wakeFd = -1;
    return wasRunning;
}

// Joining the notifier from its own thread, for example when a callback calls ibonl, would throw.
// In that case the thread is detached and left to finish its callback.
void stopNotifier(Device& device)
{
    {
        std::lock_guard<std::mutex> guard(standIn().mutex);
        device.notifyStop = true;
    }
    standIn().changed.notify_all();
    if (device.notifier.joinable() && device.notifier.get_id() != std::this_thread::get_id())
        device.notifier.join();
    else if (device.notifier.joinable())
        device.notifier.detach();
}

// The status a wait or a notification sees: the last I/O's status, CMPL when none runs.
Status currentStatus(const Device& device)
{
    return device.ioInProgress ? 0 : (device.ioStatus | CMPL);
}

// Holds the mutex except while publishing and calling back, so the callback may call the exported
// functions. tmo is re-read on each round, so ibtmo takes effect at the next arming. The
// callback's return value becomes the next mask.
void notifyLoop(std::shared_ptr<Device> device, int mask, GpibNotifyCallback_t callback, void* refData)
{
    std::unique_lock<std::mutex> lock(standIn().mutex);
    while (!device->notifyStop) {
        auto armed = Clock::now();
        const std::int64_t limit = timeOutCodeMicroseconds(device->tmo);
        // TIMO is dropped from the test because it can only come from the deadline, not from the
        // device's status.
        auto ready = [&] { return device->notifyStop || (currentStatus(*device) & mask & ~TIMO) != 0; };
        bool timedOut = false;
        // Without TIMO in the mask, or with a limit of 0, the wait has no deadline.
        if ((mask & TIMO) && limit > 0)
            timedOut = !standIn().changed.wait_until(lock, armed + std::chrono::microseconds(limit), ready);
        else
            standIn().changed.wait(lock, ready);
        if (device->notifyStop) break;
        Status sta = currentStatus(*device) | (timedOut ? TIMO : 0);
        ErrorNumber err = device->ioError;
        long count = device->ioCount;
        lock.unlock();
        publish(sta, err, count);
        int rearm = callback(device->ud, sta, err, count, refData);
        lock.lock();
        // A return of 0 or one with unknown bits ends notification. For example, returning CMPL
        // while the status still has CMPL fires the callback again at once.
        if (rearm == 0 || (rearm & ~(TIMO | END | CMPL | RQS)) != 0) break;
        mask = rearm;
    }
    // Cleared with the lock held. The notify wakes standin_wait_notify_ended.
    device->notifying = false;
    standIn().changed.notify_all();
}

// Logs the name and fails with ECAP. For a void function nothing is returned.
template <typename Result> Result unsupported(const char* name)
{
    logCall("%s", name);
    Status sta = fail(ECAP);
    if constexpr (!std::is_void_v<Result>) return sta;
}

} // namespace

// Per-thread status and its setter.

STANDIN_EXPORT int ThreadIbsta()
{
    // The calling thread's own copy, unaffected by calls in other threads, unlike user_ibsta.
    return threadStatus.sta;
}
STANDIN_EXPORT int ThreadIberr()
{
    return threadStatus.err;
}
STANDIN_EXPORT int ThreadIbcnt()
{
    return threadStatus.cnt;
}
STANDIN_EXPORT int ThreadIbcntl()
{
    return threadStatus.cnt;
}

// err is stored before publishing, so iberr takes it even when sta lacks ERR. The count is logged
// as its low 32 bits.
STANDIN_EXPORT void SetGpibStatusVariablesForThread(int sta, int err, long cntl)
{
    logCall("SetGpibStatusVariablesForThread(0x%x,%d,0x%lx)", static_cast<unsigned>(sta), err,
            static_cast<unsigned long>(static_cast<std::uint32_t>(cntl)));
    threadStatus.err = err;
    publish(sta, err, cntl);
}

// The functions the GPIB link and the tests use.

STANDIN_EXPORT int ibdev(int boardID, int pad, int sad, int tmo, int eot, int eos)
{
    // Checks the board, then pad and tmo; sad, eot and eos are taken unchecked. No connection is
    // made until the first I/O. Failures return -1 with the error published.
    logCall("ibdev(%d,%d,%d,%d,%d,%d)", boardID, pad, sad, tmo, eot, eos);
    std::lock_guard<std::mutex> guard(standIn().mutex);
    if (!standIn().boards.count(boardID)) {
        fail(ENEB);
        return -1;
    }
    if (!validAddress(pad) || tmo < TNONE || tmo > T1000s) {
        fail(EARG);
        return -1;
    }
    auto device = std::make_shared<Device>();
    device->ud = standIn().nextDescriptor++;
    device->board = boardID;
    device->pad = pad;
    device->sad = sad;
    device->tmo = tmo;
    device->eot = eot;
    device->eos = eos;
    standIn().devices[device->ud] = device;
    done();
    return device->ud;
}

// The read is stopped before the socket closes, so the reader is not using it. Any v does the stop
// and close. v=0 also removes the descriptor, and later calls get EDVR. A nonzero v keeps it with
// a cleared status, so a wait then sees plain CMPL.
STANDIN_EXPORT int ibonl(int ud, int v)
{
    logCall("ibonl(%d,%d)", ud, v);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    stopRead(*device);
    stopNotifier(*device);
    closeSocket(*device);
    std::lock_guard<std::mutex> guard(standIn().mutex);
    device->ioStatus = 0;
    device->notifyStop = false;
    if (v == 0) standIn().devices.erase(ud);
    return done();
}

STANDIN_EXPORT int ibpad(int ud, int v)
{
    logCall("ibpad(%d,%d)", ud, v);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    if (!validAddress(v)) return fail(EARG);
    std::unique_lock<std::mutex> lock(standIn().mutex);
    // Refused while an asynchronous read runs, because that reader uses the current socket.
    if (device->ioInProgress) return fail(EOIP);
    lock.unlock();
    int previous = device->pad;
    if (previous != v) closeSocket(*device); // the descriptor now reaches the unit at the new address
    device->pad = v;
    return doneWithPrevious(previous);
}

// Accepts 0 or 0x60 to 0x7e. The value is only stored; unit lookup ignores it.
STANDIN_EXPORT int ibsad(int ud, int v)
{
    logCall("ibsad(%d,%d)", ud, v);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    if (v != 0 && (v < 0x60 || v > 0x7e)) return fail(EARG);
    int previous = device->sad;
    device->sad = v;
    return doneWithPrevious(previous);
}

STANDIN_EXPORT int ibtmo(int ud, int v)
{
    logCall("ibtmo(%d,%d)", ud, v);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    if (v < TNONE || v > T1000s) return fail(EARG);
    // Under the lock because ibwait and notifyLoop read tmo while holding it.
    std::lock_guard<std::mutex> guard(standIn().mutex);
    int previous = device->tmo;
    device->tmo = v;
    return doneWithPrevious(previous);
}

STANDIN_EXPORT int ibln(int ud, int pad, int sad, short* listen)
{
    logCall("ibln(%d,%d,%d)", ud, pad, sad);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    // Asks about any primary address on the descriptor's board; sad is ignored and nothing
    // connects.
    if (!validAddress(pad) || !listen) return fail(EARG);
    std::lock_guard<std::mutex> guard(standIn().mutex);
    *listen = listenerAt(device->board, pad) ? 1 : 0;
    return done();
}

STANDIN_EXPORT int ibclr(int ud)
{
    logCall("ibclr(%d)", ud);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    // Connects if needed and drops buffered input; nothing is sent to the unit.
    if (!reachUnit(*device)) return fail(ENOL);
    device->pending.clear();
    return done();
}

STANDIN_EXPORT int ibwrt(int ud, const void* buf, long cnt)
{
    logCall("ibwrt(%d,%ld)", ud, cnt);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    // cnt 0 with a null buffer is allowed and succeeds with count 0.
    if (cnt < 0 || (cnt > 0 && !buf)) return fail(EARG);
    Unit unit;
    if (!reachUnit(*device, &unit)) return fail(ENOL);
    long limit = unit.writeLimit;
    // For example, writeLimit 4 and cnt 10 send 4 bytes and report success with ibcnt 4.
    long toSend = limit >= 0 && limit < cnt ? limit : cnt;
    long sent = 0;
    while (sent < toSend) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A failed send drops the
        // connection and reports the bytes already sent, with ENOL.
        ssize_t n = ::send(device->socket, static_cast<const char*>(buf) + sent,
                           static_cast<size_t>(toSend - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            closeSocket(*device);
            return fail(ENOL, sent);
        }
        sent += n;
    }
    return done(sent);
}

STANDIN_EXPORT int ibrd(int ud, void* buf, long cnt)
{
    logCall("ibrd(%d,%ld)", ud, cnt);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    if (cnt < 0 || !buf) return fail(EARG);
    if (!reachUnit(*device)) return fail(ENOL);
    // Synchronous, with no wake descriptor: only an answer, the device's time-out or a closed
    // connection ends it.
    ReadResult result = readAnswer(*device, static_cast<char*>(buf), cnt, -1);
    ErrorNumber error = 0;
    Status sta = statusOf(result, error);
    return publish(sta, error, result.count);
}

// The steps run in order. Refuse a second read, connect and take the fault, join a reader that has
// already ended, and create the eventfd once. Then mark the read as running before its thread
// starts, so an immediate ibwait sees it.
STANDIN_EXPORT int ibrda(int ud, void* buf, long cnt)
{
    logCall("ibrda(%d,%ld)", ud, cnt);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    if (cnt < 0 || !buf) return fail(EARG);
    {
        std::lock_guard<std::mutex> guard(standIn().mutex);
        if (device->ioInProgress) return fail(EOIP);
    }
    Unit unit;
    if (!reachUnit(*device, &unit, true)) return fail(ENOL);
    if (device->reader.joinable()) device->reader.join();
    if (device->wakeFd == -1) device->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    {
        std::lock_guard<std::mutex> guard(standIn().mutex);
        device->ioInProgress = true;
        device->ioStatus = 0;
        device->ioCount = 0;
    }
    // The lambda holds its own shared_ptr to the device and the unit snapshot that carries the
    // one-shot fault.
    device->reader = std::thread([device, buf, cnt, unit] {
        ReadResult result;
        // Starts from the last I/O error, so a successful read leaves ioError unchanged.
        ErrorNumber error = device->ioError;
        Status sta;
        if (unit.injectedReadError >= 0) {
            result.count = unit.injectedReadCount;
            error = unit.injectedReadError;
            sta = ERR | CMPL;
        } else {
            result = readAnswer(*device, static_cast<char*>(buf), cnt, device->wakeFd, unit.readTiming != 0);
            sta = statusOf(result, error);
        }
        {
            std::lock_guard<std::mutex> guard(standIn().mutex);
            device->ioStatus = sta & ~CMPL;
            device->ioError = error;
            device->ioCount = result.count;
            device->ioInProgress = false;
        }
        standIn().changed.notify_all();
    });
    // Status 0, without CMPL, tells the caller the read is under way; iberr is kept.
    return publish(0, threadStatus.err, 0); // running: no CMPL yet
}

STANDIN_EXPORT int ibwait(int ud, int mask)
{
    logCall("ibwait(%d,0x%x)", ud, static_cast<unsigned>(mask));
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    // A mask of 0 returns the current status at once.
    if (mask & ~(TIMO | END | CMPL | RQS)) return fail(EARG);
    std::unique_lock<std::mutex> lock(standIn().mutex);
    auto ready = [&] { return mask == 0 || (currentStatus(*device) & mask & ~TIMO) != 0; };
    const std::int64_t limit = timeOutCodeMicroseconds(device->tmo);
    bool timedOut = false;
    // For example, with a read running and mask TIMO|CMPL, this returns CMPL when the reader ends,
    // or only TIMO at the device's time-out.
    if ((mask & TIMO) && limit > 0)
        timedOut =
            !standIn().changed.wait_until(lock, Clock::now() + std::chrono::microseconds(limit), ready);
    else
        standIn().changed.wait(lock, ready);
    if (timedOut && device->ioInProgress) {
        auto unit = standIn().units.find({device->board, device->pad});
        if (unit != standIn().units.end() && unit->second.readTiming == 2) {
            // The read ends with the wait's time-out, before the wait returns: TIMO alone, and
            // nothing left for ibstop to abort.
            lock.unlock();
            stopRead(*device);
            // CMPL without ERR; the stopped read's own result is not reported here.
            return publish(TIMO | CMPL, threadStatus.err, device->ioCount);
        }
    }
    Status sta = currentStatus(*device) | (timedOut ? TIMO : 0);
    ErrorNumber error = device->ioError;
    long count = device->ioCount;
    lock.unlock();
    return publish(sta, error, count);
}

STANDIN_EXPORT int ibstop(int ud)
{
    logCall("ibstop(%d)", ud);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    bool wasRunning = stopRead(*device);
    // With no read running, ibstop is a plain success. Otherwise it reports ERR with EABO and the
    // count so far. The reader also records its stop as ioStatus.
    if (!wasRunning) return done();
    std::lock_guard<std::mutex> guard(standIn().mutex);
    return publish(ERR | CMPL, EABO, device->ioCount);
}

STANDIN_EXPORT int ibnotify(int ud, int mask, GpibNotifyCallback_t callback, void* refData)
{
    logCall("ibnotify(%d,0x%x)", ud, static_cast<unsigned>(mask));
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    if (mask & ~(TIMO | END | CMPL | RQS)) return fail(EARG);
    // A callback cannot re-register; it changes its mask by what it returns.
    if (device->notifier.joinable() && device->notifier.get_id() == std::this_thread::get_id())
        return fail(ECAP); // not from inside the callback
    // Any earlier notifier is ended first, so at most one runs per descriptor. A null callback
    // with a nonzero mask fails only after that.
    stopNotifier(*device);
    std::lock_guard<std::mutex> guard(standIn().mutex);
    device->notifyStop = false;
    if (mask == 0) return done();
    if (!callback) return fail(EARG);
    device->notifying = true;
    device->notifier = std::thread(notifyLoop, device, mask, callback, refData);
    return done();
}

STANDIN_EXPORT int ibeos(int ud, int v)
{
    logCall("ibeos(%d,%d)", ud, v);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    int previous = device->eos;
    // EOS and EOT are stored only; reads always end at a line feed.
    device->eos = v;
    return doneWithPrevious(previous);
}

STANDIN_EXPORT int ibeot(int ud, int v)
{
    logCall("ibeot(%d,%d)", ud, v);
    auto device = deviceOf(ud);
    if (!device) return fail(EDVR);
    int previous = device->eot;
    device->eot = v;
    return doneWithPrevious(previous);
}

// Everything else answers "no capability". The preprocessor picks the names implemented above
// out of the binding's list.

#define STANDIN_SECOND(first, second, ...) second
// Picks the second argument. If STANDIN_HAS_name is defined, it expands to "~, 1," and the result
// is 1. Otherwise the pasted token stays a single argument and the 0 after it is second.
#define STANDIN_TEST(...) STANDIN_SECOND(__VA_ARGS__, 0, )
#define STANDIN_MARK ~, 1,
#define STANDIN_CONCAT(a, b) STANDIN_CONCAT_(a, b)
#define STANDIN_CONCAT_(a, b) a##b
#define STANDIN_IMPLEMENTED(name) STANDIN_TEST(STANDIN_CONCAT(STANDIN_HAS_, name))
#define STANDIN_HAS_ibdev STANDIN_MARK
#define STANDIN_HAS_ibonl STANDIN_MARK
#define STANDIN_HAS_ibpad STANDIN_MARK
#define STANDIN_HAS_ibsad STANDIN_MARK
#define STANDIN_HAS_ibtmo STANDIN_MARK
#define STANDIN_HAS_ibln STANDIN_MARK
#define STANDIN_HAS_ibclr STANDIN_MARK
#define STANDIN_HAS_ibwrt STANDIN_MARK
#define STANDIN_HAS_ibrd STANDIN_MARK
#define STANDIN_HAS_ibrda STANDIN_MARK
#define STANDIN_HAS_ibwait STANDIN_MARK
#define STANDIN_HAS_ibstop STANDIN_MARK
#define STANDIN_HAS_ibnotify STANDIN_MARK
#define STANDIN_HAS_ibeos STANDIN_MARK
#define STANDIN_HAS_ibeot STANDIN_MARK

// Implemented names expand to nothing. The others get an exported body that logs and fails with
// ECAP.
#define STANDIN_STUB_1(result, name, parameters)
#define STANDIN_STUB_0(result, name, parameters)                                                             \
    STANDIN_EXPORT result name parameters                                                                    \
    {                                                                                                        \
        return unsupported<result>(#name);                                                                   \
    }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define NI488_ENTRY(result, name, parameters, arguments)                                                     \
    STANDIN_CONCAT(STANDIN_STUB_, STANDIN_IMPLEMENTED(name))(result, name, parameters)
#include "ni488entries.h"
#pragma GCC diagnostic pop

// Control of the stand-in by the tests (standin.h).

STANDIN_EXPORT void standin_reset()
{
    // The tables are emptied under the lock, and the threads are stopped afterwards outside it.
    // stopRead and stopNotifier take the mutex and join threads that need it.
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard<std::mutex> guard(standIn().mutex);
        for (auto& entry : standIn().devices)
            devices.push_back(entry.second);
        standIn().devices.clear();
        standIn().units.clear();
        standIn().boards.clear();
        standIn().log.clear();
    }
    for (auto& device : devices) {
        stopRead(*device);
        stopNotifier(*device);
        closeSocket(*device);
    }
}

STANDIN_EXPORT void standin_add_board(int board)
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    standIn().boards.insert(board);
}

// Also registers the board. Re-attaching keeps the unit's write limit, fault and timing, because
// operator[] keeps an existing entry. Existing connections keep their old endpoint.
STANDIN_EXPORT void standin_attach(int board, int pad, const char* host, int port)
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    standIn().boards.insert(board);
    Unit& unit = standIn().units[{board, pad}];
    unit.host = host;
    unit.port = port;
    unit.listening = true;
}

STANDIN_EXPORT void standin_set_listening(int board, int pad, int listening)
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    auto found = standIn().units.find({board, pad});
    // Unknown units are ignored here and in the setters below.
    if (found != standIn().units.end()) found->second.listening = listening != 0;
}

STANDIN_EXPORT void standin_set_write_limit(int board, int pad, long maxBytes)
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    auto found = standIn().units.find({board, pad});
    if (found != standIn().units.end()) found->second.writeLimit = maxBytes;
}

STANDIN_EXPORT void standin_inject_read_error(int board, int pad, int err, long count)
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    auto found = standIn().units.find({board, pad});
    if (found != standIn().units.end()) {
        // A negative err leaves no fault; a fault is taken by the next ibrda only.
        found->second.injectedReadError = err;
        found->second.injectedReadCount = count;
    }
}

// 0: a read ends with its answer or the device's time-out; 1: only ibstop ends it (the wait times
// out first); 2: it ends with the wait's time-out, just before the wait returns.
STANDIN_EXPORT void standin_set_read_timing(int board, int pad, int timing)
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    auto found = standIn().units.find({board, pad});
    if (found != standIn().units.end()) found->second.readTiming = timing;
}

STANDIN_EXPORT size_t standin_call_log(char* out, size_t size)
{
    std::string text;
    {
        std::lock_guard<std::mutex> guard(standIn().mutex);
        for (const std::string& line : standIn().log)
            text += line + "\n";
    }
    if (out && size > 0) {
        // Returns the full length even when truncated, so a call with a null buffer or a size of 0
        // gives the size needed. For example, 50 bytes of log with size 20 copies 19 bytes and a
        // NUL, and returns 50.
        size_t copied = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(out, text.data(), copied);
        out[copied] = '\0';
    }
    return text.size();
}

STANDIN_EXPORT void standin_clear_log()
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    standIn().log.clear();
}

STANDIN_EXPORT int standin_descriptors_online()
{
    std::lock_guard<std::mutex> guard(standIn().mutex);
    // Counts descriptors not removed by ibonl(ud,0) or standin_reset; offline descriptors with a
    // nonzero v still count.
    return static_cast<int>(standIn().devices.size());
}

STANDIN_EXPORT int standin_read_running(int ud)
{
    auto device = deviceOf(ud);
    std::lock_guard<std::mutex> guard(standIn().mutex);
    // 0 for an unknown descriptor.
    return device && device->ioInProgress ? 1 : 0;
}

// Waits until the notifications of a descriptor have ended (its callback returned 0); 1 when they
// did within the time.
STANDIN_EXPORT int standin_wait_notify_ended(int ud, int ms)
{
    auto device = deviceOf(ud);
    // An unknown descriptor counts as ended.
    if (!device) return 1;
    std::unique_lock<std::mutex> lock(standIn().mutex);
    bool ended =
        standIn().changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !device->notifying; });
    lock.unlock();
    // The join happens outside the lock, because the loop's last step needs the mutex before it
    // returns.
    if (ended && device->notifier.joinable()) device->notifier.join();
    return ended ? 1 : 0;
}
