#pragma once

// The simulated chassis: units that answer SCPI lines over real transports (TCP on loopback, a
// pseudo-terminal carrying a multi-drop serial line, a socat TCP-to-serial bridge), for tests and for
// `scripts/run sim`.
//
// Every transport runs in a thread of its own, so a test that blocks in a link's read never blocks
// the unit it talks to. Units log every line they receive; tests wait on the log instead of sleeping.
//
//   auto unit = std::make_shared<vexosim::Unit>("712", "2.10");
//   vexosim::TcpServer server(unit, "127.0.2.1");          // port 5025
//   ... connect a link to 127.0.2.1, query "syst:cpu ?" ...
//   EXPECT_TRUE(unit->log().waitForLine("syst:verb 0", 2s));
//
// Adding a command is one call:
//   unit->onQuery("SYSTem:SET:NEXT", [](vexosim::Unit&, const vexosim::Request&) { return "END"; });

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexosim {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// A thread-safe record of lines, with waits on what has arrived.
class LineLog {
public:
    void add(std::string line);
    void clear();
    std::vector<std::string> lines() const;
    // The lines from index `mark` on (a mark taken with size() earlier); none when no more arrived.
    std::vector<std::string> linesSince(std::size_t mark) const;
    std::size_t size() const;
    // Each wait returns true as soon as its condition holds (also when it held before the call), false
    // when the time-out passes first.
    bool waitForCount(std::size_t count, Ms timeout) const;
    bool waitForLine(const std::string& line, Ms timeout) const; // an exactly equal line, anywhere
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& condition, Ms timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// A thread-safe record of raw bytes as they arrived, with waits on it.
class ByteLog {
public:
    void add(const std::string& bytes);
    void clear();
    std::string bytes() const;
    // True as soon as the bytes received so far hold `wanted` (also when they did before the call).
    bool waitForBytes(const std::string& wanted, Ms timeout) const;
    bool waitFor(const std::function<bool(const std::string&)>& condition, Ms timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string bytes_;
};

// One received SCPI line, taken apart. A line whose last non-blank character is "?" is a query;
// the header is the text up to the first blank or "?"; the arguments are what lies between the header
// and the final "?" (or the line end), without outer blanks.
struct Request {
    std::string line;   // as received, without "\n" and a "\r" before it
    std::string header; // "syst:err" for "syst:err ?"
    std::string args;   // "\"x\"" for "syst:loadcode \"x\" ?"
    bool query = false;
};

// Parses one line as described at `Request`.
Request parseRequest(const std::string& line);

// Splits a line into its commands at each ";" outside double quotes ("i5;*idn ?" gives "i5" and
// "*idn ?"). A line without such a ";" gives itself.
std::vector<std::string> splitCommands(const std::string& line);

// Whether a received header matches a pattern. Patterns use the SCPI long and short forms: in each
// node the upper-case part is the short form ("SYSTem:ERRor" matches "syst:err", "system:error",
// "SYST:ERR"); a node written wholly in one case must be given whole ("syst:set:next", "*RST");
// "[:NODE]" marks an optional node ("SYSTem:ERRor[:NEXT]"). Received headers match regardless of
// case; a leading ":" is ignored.
bool headerMatches(const std::string& pattern, const std::string& header);

class Unit;

// A handler's answer to a query: the text of the answer line without "\n"; nullopt answers nothing.
// The value returned for a command is ignored.
using Answer = std::optional<std::string>;
using Handler = std::function<Answer(Unit&, const Request&)>;

// Faults that the transports apply to a unit. All off by default.
struct Faults {
    bool answerNothing = false; // lines are read, logged and handled; no answer leaves the unit
    bool readNothing = false;   // bytes stay unread (TCP) or are ignored (serial); nothing is logged
    int answerPieces = 1;       // each answer is written in this many pieces ...
    Ms piecePause{0};           // ... with this pause between two pieces
    Ms answerDelay{0};          // pause before the first byte of each answer
    bool noLineEnd = false;     // answers leave without their "\n"
    int closeAfterLines = 0;    // TCP: the n-th line of a connection is logged, not handled, and the
                                // connection is closed (0: never)
    std::optional<std::string> handshakeAnswer; // serial: sent instead of "A" + address + "\n"
};

// One simulated unit: an SCPI core with a table of handlers, an error queue, identification answers,
// a restart model, fault knobs and the log of every line it received.
//
// Built in: "SYSTem:ERRor[:NEXT]?" pops the error queue (`0,"No Error"` when it is empty),
// "SYSTem:VERBose <n>" and its query, "SYSTem:CPU?", "SYSTem:VERSion?", "*CLS". An unknown header
// queues `-113,"Undefined header"` and answers nothing. A blank line is logged and ignored.
class Unit {
public:
    explicit Unit(std::string cpu = "712", std::string version = "2.10");
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // The command table. A later registration of the same pattern replaces the earlier one; lookups
    // try the newest first. Handlers run on a transport's thread, without any lock of the unit held.
    void on(const std::string& pattern, Handler handler); // queries and commands alike
    void onQuery(const std::string& pattern, std::function<std::string(Unit&, const Request&)> handler);
    void onCommand(const std::string& pattern, std::function<void(Unit&, const Request&)> handler);
    void setAnswer(const std::string& pattern, std::string answer); // a fixed answer to a query
    // Runs for lines that match no pattern (for example Intel-HEX lines during a load); by default
    // none, and such a line queues -113.
    void setFallback(Handler handler);

    // Handles one received line: runs the handler of each of its commands (`splitCommands`), logs the
    // line as received and returns the answer (without "\n") when a query gets one; the answers of
    // several queries on one line are joined by ";". The transports call this; tests may too.
    Answer process(const std::string& line);

    std::string cpu() const;
    std::string version() const;
    void setCpu(std::string cpu);
    void setVersion(std::string version);
    bool verbose() const; // as last set by "syst:verb"; true at start

    // The error queue, oldest first.
    void pushError(int code, const std::string& text); // queues code + "," + "\"" + text + "\""
    void pushRawError(std::string answer);             // queues the answer line exactly as given
    std::string popError();                            // `0,"No Error"` when empty
    std::size_t errorCount() const;
    void clearErrors();

    Faults faults() const;
    void setFaults(const Faults& faults);

    // Restart model: the unit's transports drop its link at once (TCP closes its connections and stops
    // listening; a serial line stops answering for it) and reopen it when `away` has passed. May be
    // called from a handler: the answer of that line, if any, is dropped.
    void restart(Ms away);
    bool isAway() const;
    int restartCount() const;
    // True once the transports have dropped the link for the last restart (TCP: no longer listening).
    bool waitDropped(Ms timeout) const;
    // True once the unit is back from its last restart and its transports listen again.
    bool waitUntilBack(Ms timeout) const;

    LineLog& log() { return log_; }

    // Terminal mode, off by default: the unit's transports keep the line being typed, so a key-by-key
    // terminal can edit it and recall earlier lines (tests/sim/terminal.h). Printable bytes are not
    // echoed. Complete lines are handled as in line mode.
    void setTerminal(bool on);
    bool terminal() const;
    // Every byte the unit's transports received for it, as it came (TCP; on a serial line while the
    // unit is addressed).
    ByteLog& rawLog() { return rawLog_; }

    // For transports: `listener` runs (on the caller's thread) whenever faults or the restart state
    // change. Returns an id for `unsubscribe`.
    int subscribe(std::function<void()> listener);
    void unsubscribe(int id);
    Clock::time_point awayUntil() const;
    void markDropped(); // a transport dropped the link for the restart
    void markBack();    // a transport reopened after the restart

private:
    struct Entry {
        std::string pattern;
        Handler handler;
    };
    void notifyListeners();
    Answer dispatch(const Request& request);

    mutable std::mutex mutex_;
    mutable std::condition_variable backChanged_;
    std::vector<Entry> table_;
    Handler fallback_;
    std::string cpu_;
    std::string version_;
    bool verbose_ = true;
    std::deque<std::string> errors_;
    Faults faults_;
    Clock::time_point awayUntil_{};
    bool back_ = true;
    int restarts_ = 0;
    int droppedFor_ = 0; // the restart whose drop a transport reported
    LineLog log_;
    std::atomic<bool> terminal_{false};
    ByteLog rawLog_;

    std::mutex listenersMutex_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int nextListener_ = 1;
};

// Serves one unit over TCP: listens on `address`:`port` (port 0 picks a free one), accepts any number
// of clients, and writes each answer in one write. Throws std::system_error when it cannot listen.
class TcpServer {
public:
    TcpServer(std::shared_ptr<Unit> unit, const std::string& address, int port = 5025);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    const std::string& address() const;
    int port() const;
    // Connections accepted so far, and connections the peer closed so far.
    bool waitAccepted(std::size_t count, Ms timeout) const;
    bool waitPeerClosed(std::size_t count, Ms timeout) const;
    std::size_t accepted() const;
    std::size_t peerClosed() const;
    // Writes the bytes as they are to every connection, as if the unit had sent them.
    void push(const std::string& bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A pseudo-terminal that carries a multi-drop serial line. The client side is the slave device
// (`devicePath`); the line reads the master. A line ">" + optional blanks + hexadecimal address +
// "\n" is the address handshake: the unit at that address answers "A" + its address as two upper-case
// hexadecimal digits + "\n" and from then on handles the lines; every other unit stays silent.
// ">FF" with no unit at FF is the bridge greeting: the line answers "AFF\n" (unless switched off) and
// addresses the first unit added.
//
// The line holds the slave open itself, so clients may close and reopen the device. When the master
// hangs up (POLLHUP or EIO, which needs `releaseSlave` and the last client gone) the line's thread ends.
class SerialLine {
public:
    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    void add(std::shared_ptr<Unit> unit, int address);
    const std::string& devicePath() const;
    // The speed the client set on the device (termios2, so 56000, 128000, 256000 show as such).
    int speed() const;
    // When not 0, bytes that arrive while the device is set to another speed are lost, as on a real
    // line.
    void setExpectedSpeed(int baud);
    void setAnswerGreeting(bool answer);
    void select(int address); // addresses a unit without a handshake; -1 addresses none
    int selected() const;     // -1 when none

    // A symlink <dir>/COM<number> to the device, removed with the line (the platform layer's COM
    // override folder). With `removeOnRestart` it is taken away while any unit of the line restarts.
    void setComName(const std::string& dir, int number, bool removeOnRestart = false);
    std::string comPath() const; // empty when none

    // Every line received on the master, handshakes and lines for other units included.
    LineLog& log();
    // Every byte received on the master, as it came.
    ByteLog& rawLog();
    // Writes the bytes as they are to the line, as if a unit had sent them.
    void push(const std::string& bytes);

    // Hangs the line up as a device that goes away: the master closes, so a client's reads and writes
    // fail (EIO, POLLHUP); the line's thread ends. The device path is gone afterwards.
    void hangUp();
    void releaseSlave();
    bool running() const;
    bool waitStopped(Ms timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A symlink <dir>/COM<number> pointing at a device, removed when destroyed.
class ComName {
public:
    ComName(std::string dir, int number, std::string device);
    ~ComName();
    ComName(const ComName&) = delete;
    ComName& operator=(const ComName&) = delete;
    void remove();
    void restore(); // throws std::system_error when the link cannot be made
    bool present() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string device_;
};

// A private temporary folder (for example the COM override folder), removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Debian's socat as a TCP-to-serial bridge: listens on `address`:`port` and connects each client in
// turn to `device` (raw, no echo). The constructor returns once socat listens; throws
// std::runtime_error when it does not within a few seconds.
class SocatBridge {
public:
    SocatBridge(const std::string& address, int port, const std::string& device);
    ~SocatBridge();
    SocatBridge(const SocatBridge&) = delete;
    SocatBridge& operator=(const SocatBridge&) = delete;
    void stop(); // ends socat and its children and waits for them
    int port() const { return port_; }
    // Each client has a session of its own, which ends shortly after the client closed; until then it
    // may still take bytes from the line. A test that reconnects waits for the earlier session's end.
    bool waitSessionsEnded(std::size_t count, Ms timeout);
    std::string diagnostics() const; // what socat wrote on its standard error

private:
    void drainOutput(int socatPid);

    int port_;
    int pid_ = -1;
    int errFd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool listening_ = false;
    bool ended_ = false;
    std::size_t sessionsEnded_ = 0;
    std::size_t scanned_ = 0;
};

} // namespace vexosim
