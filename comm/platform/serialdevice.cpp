/*
 * Maps COM numbers to device files and wraps POSIX serial I/O so that failures become Windows
 * error numbers in the thread's last error. comDevicePath looks in the override folder first and
 * then in kernelRanges. presentComPorts scans that folder and /dev, and keeps a kernel device only
 * when comDevicePath resolves its COM number back to it, so the two functions never disagree.
 * serialOpen returns a non-blocking, flock-locked descriptor, and serialConfigure should follow to
 * set raw mode and speed. serialReadByte and serialWriteAll depend on O_NONBLOCK: they treat
 * EAGAIN as "wait with poll" rather than as a failure.
 */
#include "serialdevice.h"

#include "deadline.h"
#include "errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace ovelto::platform {

namespace {

// One kernel device family and the block of COM numbers it occupies: device number k maps to COM
// firstCom+k, for k below count.
struct KernelRange {
    const char* prefix; // device name before the number
    int firstCom;       // COM number of device number 0
    int count;
};

// Examples: ttyS3 gives COM4, ttyUSB0 gives COM101 and ttyACM55 gives COM256; the blocks do not
// overlap, so a COM number falls in at most one range.
constexpr KernelRange kernelRanges[] = {
    {"ttyS", 1, 100},
    {"ttyUSB", 101, 100},
    {"ttyACM", 201, 56},
};

// Each helper stores a failure code and returns the failure value its caller's signature uses,
// false or -1.
bool failedWith(unsigned long code)
{
    setLastError(code);
    return false;
}

int readFailed(unsigned long code)
{
    setLastError(code);
    return -1;
}

// errno is read here, so these helpers must run before any other call that could overwrite it.
int readFailedFromErrno()
{
    setLastErrorFromErrno(errno);
    return -1;
}

bool failedFromErrno()
{
    setLastErrorFromErrno(errno);
    return false;
}

// The number after prefix when name is exactly prefix and decimal digits; -1 otherwise.
int numberAfterPrefix(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
    int number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        // The cap is checked before the multiply, so a long digit run returns -1 instead of
        // overflowing int; "COM0123" gives 123, while a bare "COM" is rejected by the size check.
        if (name[i] < '0' || name[i] > '9' || number > 100000) return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

std::string overrideFolder()
{
    // An unset variable and an empty one both give an empty string, which callers take as "no
    // override".
    const char* folder = std::getenv("OVELTO_COM_DIR");
    return folder && *folder ? std::string(folder) : std::string();
}

std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened yields no names; entries such as "." and ".." come back too
    // and fail the later prefix checks.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

bool exists(const std::string& path)
{
    struct stat info {};
    // stat follows symlinks, so a symlink whose target is missing counts as absent.
    return ::stat(path.c_str(), &info) == 0;
}

// A ttyS node exists for every port the 8250 driver reserves; only those with a known UART type
// have hardware behind them.
bool uartPresent(const std::string& name)
{
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = 0;
    // A missing file or unreadable content fails the extraction and counts as absent, and a type
    // of 0 counts as absent too.
    return type >> value && value != 0;
}

} // namespace

std::string comDevicePath(int comNumber)
{
    // COM0 and negative numbers map to nothing.
    if (comNumber < 1) return {};
    std::string folder = overrideFolder();
    if (!folder.empty()) {
        std::string entry = folder + "/COM" + std::to_string(comNumber);
        struct stat info {};
        // lstat, not stat: the entry wins even when its symlink target is gone, so an override
        // shadows the kernel range for that number.
        if (::lstat(entry.c_str(), &info) == 0) return entry;
    }
    // Example: COM102 lies in the ttyUSB range 101..200 and gives /dev/ttyUSB1.
    for (const KernelRange& range : kernelRanges) {
        if (comNumber >= range.firstCom && comNumber < range.firstCom + range.count)
            return "/dev/" + std::string(range.prefix) + std::to_string(comNumber - range.firstCom);
    }
    return {};
}

std::vector<int> presentComPorts()
{
    // The set drops numbers found both in the folder and in /dev, and it keeps them ascending.
    std::set<int> present;
    std::string folder = overrideFolder();
    if (!folder.empty()) {
        for (const std::string& name : folderEntries(folder)) {
            int number = numberAfterPrefix(name, "COM");
            // Unlike comDevicePath, listing requires the entry's target to exist.
            if (number > 0 && exists(folder + "/" + name)) present.insert(number);
        }
    }
    for (const std::string& name : folderEntries("/dev")) {
        for (const KernelRange& range : kernelRanges) {
            int number = numberAfterPrefix(name, range.prefix);
            // Numbers past the range are skipped; ttyS150, for example, is beyond ttyS's count of
            // 100.
            if (number < 0 || number >= range.count) continue;
            if (std::string(range.prefix) == "ttyS" && !uartPresent(name)) continue;
            int com = range.firstCom + number;
            // A port that the override folder names is that folder's device, present or not.
            if (comDevicePath(com) == "/dev/" + name) present.insert(com);
        }
    }
    return {present.begin(), present.end()};
}

std::vector<std::string> presentComPortNames()
{
    std::vector<std::string> names;
    for (int number : presentComPorts())
        names.push_back("COM" + std::to_string(number));
    return names;
}

int serialOpen(int comNumber)
{
    std::string path = comDevicePath(comNumber);
    if (path.empty()) {
        setLastError(winerr::FileNotFound);
        return InvalidDevice;
    }
    // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK stops open from
    // waiting for carrier and makes later reads and writes return EAGAIN.
    int device = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0) {
        failedFromErrno();
        return InvalidDevice;
    }
    // Windows opens a COM port without sharing. TIOCEXCL would not keep root out; flock does.
    if (::flock(device, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close can change it; EWOULDBLOCK means another holder has the
        // lock, and it is reported as access denied.
        int err = errno;
        ::close(device);
        setLastErrorFromErrno(err == EWOULDBLOCK ? EACCES : err);
        return InvalidDevice;
    }
    setLastError(winerr::Success);
    return device;
}

bool serialClose(int device)
{
    // EINTR from close counts as closed, and the close is not repeated.
    if (::close(device) != 0 && errno != EINTR) return failedFromErrno();
    return true;
}

bool serialConfigure(int device, int baudRate)
{
    termios settings{};
    // The current settings are read first, so fields the following lines do not touch keep the
    // device's values.
    if (::tcgetattr(device, &settings) != 0) return failedFromErrno();
    ::cfmakeraw(&settings);
    // Clears input flow control and parity checking explicitly, whatever cfmakeraw left in place.
    settings.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    settings.c_iflag |= IGNBRK;
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem status lines, CREAD turns the receiver on, and a cleared CSTOPB
    // means one stop bit.
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    // One byte satisfies a read; with O_NONBLOCK an empty line answers EAGAIN, never end of file.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(device, TCSANOW, &settings) != 0) return failedFromErrno();
    // The speed is set after tcsetattr because serialSetSpeed rewrites the device's current
    // settings through termios2; in the reverse order, tcsetattr would restore the old speed held
    // in this struct.
    if (!serialSetSpeed(device, baudRate)) return false;
    int lines = TIOCM_DTR | TIOCM_RTS;
    // A pseudo-terminal has no modem lines.
    if (::ioctl(device, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
        return failedFromErrno();
    setLastError(winerr::Success);
    return true;
}

bool serialPurge(int device)
{
    if (::tcflush(device, TCIOFLUSH) != 0) return failedFromErrno();
    return true;
}

int serialReadByte(int device, char* byte, int ms)
{
    // The deadline is made once, so retries after EINTR share one budget of ms instead of
    // restarting it.
    Deadline deadline(ms);
    for (;;) {
        ssize_t count = ::read(device, byte, 1);
        if (count == 1) {
            setLastError(winerr::Success);
            return 1;
        }
        // On a non-blocking tty a zero-byte read means end of file, as on a hung-up line, so it is
        // reported like EIO.
        if (count == 0 || errno == EIO) return readFailed(winerr::DeviceNotConnected);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return readFailedFromErrno();

        pollfd entry{device, POLLIN, 0};
        int ready = ::poll(&entry, 1, deadline.remaining());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return readFailedFromErrno();
        }
        if (ready == 0) {
            setLastError(winerr::Timeout);
            return 0;
        }
        if (entry.revents & POLLNVAL) return readFailed(winerr::InvalidHandle);
        // POLLIN together with POLLHUP loops back to read the data still waiting; only a hang-up
        // with nothing to read fails.
        if (!(entry.revents & POLLIN) && (entry.revents & (POLLHUP | POLLERR)))
            return readFailed(winerr::DeviceNotConnected);
    }
}

bool serialWriteAll(int device, const char* data, std::size_t length, int ms)
{
    while (length > 0) {
        // A partial write advances the data pointer: 10 bytes with 4 accepted leave 6 for the next
        // write.
        ssize_t count = ::write(device, data, length);
        if (count > 0) {
            data += count;
            length -= static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EIO) return failedWith(winerr::DeviceNotConnected);
        if (count < 0 && errno != EAGAIN) return failedFromErrno();

        // Reached on EAGAIN or on a zero-byte write; waits for room before writing again.
        pollfd entry{device, POLLOUT, 0};
        // A fresh deadline for each wait means ms bounds each stall rather than the whole
        // transfer, so a slow but steady device may take longer than ms in total.
        Deadline deadline(ms);
        int ready;
        // EINTR repeats the poll with whatever time remains.
        while ((ready = ::poll(&entry, 1, deadline.remaining())) < 0 && errno == EINTR) {
        }
        if (ready < 0) return failedFromErrno();
        if (ready == 0) return failedWith(winerr::Timeout);
        if (entry.revents & POLLNVAL) return failedWith(winerr::InvalidHandle);
        if (!(entry.revents & POLLOUT) && (entry.revents & (POLLHUP | POLLERR)))
            return failedWith(winerr::DeviceNotConnected);
    }
    setLastError(winerr::Success);
    return true;
}

} // namespace ovelto::platform
