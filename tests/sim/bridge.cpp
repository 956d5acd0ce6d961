/*
 * Runs socat as a child process that relays a TCP port to the serial device, and reads socat's
 * stderr log on a reader thread. The constructor spawns socat with stderr on a pipe, starts
 * drainOutput on that pipe and blocks until the log shows a listening socket or the pipe closes.
 * drainOutput keeps the full log in output_, along with the bound port and a count of ended client
 * sessions, all under mutex_, and signals changed_ after each chunk. waitSessionsEnded and
 * diagnostics read that state. stop, which the destructor also calls, signals socat's process
 * group, reaps socat and joins the reader.
 */
#include "simchassis.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vexosim {

SocatBridge::SocatBridge(const std::string& address, int port, const std::string& device) : port_(port)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of socat except the copy the file action below puts on
    // its stderr, so the reader sees end of file once socat and every forked child have closed
    // that copy.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("socat bridge: pipe failed");

    // "fork": each client in turn gets its own child on the device, so a client may reconnect.
    std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=" + address + ",reuseaddr,fork";
    std::string serial = "FILE:" + device + ",raw,echo=0,noctty";
    // "-t 0": a session ends as soon as its client has gone, so it stops reading the line at once.
    std::vector<std::string> args = {"socat", "-d", "-d", "-t", "0", listen, serial};
    // The pointers point into `args`, which outlives the posix_spawnp call.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0); // its own group, so stop() reaches the forked children
    // The caller may block signals (vexosim does); socat must see SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int result = ::posix_spawnp(&pid, "socat", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    // The parent's write end is closed just above whatever the result; while it stays open, read
    // in drainOutput can never reach end of file.
    if (result != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("socat bridge: cannot start socat (is the socat package installed?)");
    }
    pid_ = pid;
    errFd_ = pipeFds[0];
    // The thread gets the pid by value and touches only errFd_ and the fields guarded by mutex_.
    reader_ = std::thread([this, pid] { drainOutput(pid); });

    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most 5000 ms; `ended_` without `listening_` means socat's stderr closed before it
    // reported a listening socket.
    bool settled = changed_.wait_for(lock, Ms(5000), [this] { return listening_ || ended_; });
    if (!settled || !listening_) {
        // The log is copied under the lock, and the lock is dropped before stop, because stop
        // joins the reader, which takes mutex_ for every chunk.
        std::string output = output_;
        lock.unlock();
        stop();
        throw std::runtime_error("socat bridge did not start listening: " + output);
    }
}

SocatBridge::~SocatBridge()
{
    stop();
}

void SocatBridge::drainOutput(int socatPid)
{
    char chunk[1024];
    std::string pending;
    for (;;) {
        ssize_t got = ::read(errFd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(chunk, static_cast<std::size_t>(got));
        // scanned_ moves past each match, so one exit line is counted once although the log is
        // searched again after every chunk. It counts only when the nearest "socat[" tag before
        // the match is not the parent's pid, so only a forked child's exit adds to sessionsEnded_.
        for (std::size_t at = output_.find(" N exiting with status", scanned_); at != std::string::npos;
             at = output_.find(" N exiting with status", at + 1)) {
            if (output_.rfind("socat[" + std::to_string(socatPid) + "]", at) != output_.rfind("socat[", at))
                ++sessionsEnded_;
            scanned_ = at + 1;
        }
        changed_.notify_all();
        if (!listening_) {
            std::size_t at = output_.find("listening on AF=2 ");
            std::size_t end = at == std::string::npos ? at : output_.find('\n', at);
            if (end != std::string::npos) {
                std::size_t colon = output_.rfind(':', end);
                port_ = std::atoi(output_.c_str() + colon + 1);
                listening_ = true;
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after end of file, so the constructor's wait ends even when socat never listened.
    ended_ = true;
    changed_.notify_all();
}

void SocatBridge::stop()
{
    // A negative pid sends SIGTERM to the whole process group, which socat leads through the spawn
    // attributes, so forked session children stop too; only socat itself is reaped. pid_ and
    // errFd_ are reset, so a second call does nothing.
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (errFd_ >= 0) ::close(errFd_);
    errFd_ = -1;
}

bool SocatBridge::waitSessionsEnded(std::size_t count, Ms timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // `count` is a total since socat started, not since this call; the result is true if it is
    // reached within the time-out.
    return changed_.wait_for(lock, timeout, [&] { return sessionsEnded_ >= count; });
}

std::string SocatBridge::diagnostics() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

} // namespace vexosim
