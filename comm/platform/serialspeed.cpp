// Any line speed through termios2 and BOTHER. The kernel's termios header clashes with glibc's
// <termios.h>, so this file keeps to the kernel's.
#include "serialdevice.h"

#include "errors.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace ovelto::platform {

bool serialSetSpeed(int device, int baudRate)
{
    if (baudRate <= 0) {
        setLastError(winerr::InvalidParameter);
        return false;
    }
    termios2 settings{};
    if (::ioctl(device, TCGETS2, &settings) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ospeed = static_cast<speed_t>(baudRate);
    settings.c_ispeed = static_cast<speed_t>(baudRate);
    if (::ioctl(device, TCSETS2, &settings) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    setLastError(winerr::Success);
    return true;
}

int serialGetSpeed(int device)
{
    termios2 settings{};
    if (::ioctl(device, TCGETS2, &settings) != 0) {
        setLastErrorFromErrno(errno);
        return -1;
    }
    return static_cast<int>(settings.c_ospeed);
}

} // namespace ovelto::platform
