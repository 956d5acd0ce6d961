/*
 * Reads a terminal's output speed with the termios2 ioctl and turns the speed code in c_cflag into
 * baud. A known code gives its table value; BOTHER, or a code not in the table, gives c_ospeed as
 * stored.
 */
#include "ptyspeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace vexosim::detail {

namespace {

struct SpeedCode {
    unsigned code;
    int baud;
};

constexpr SpeedCode speedCodes[] = {
    {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},
    {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},         {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
};

} // namespace

int terminalSpeed(int fd)
{
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
    // CBAUD keeps only the speed bits, so other control flags in c_cflag do not affect the lookup.
    unsigned code = settings.c_cflag & CBAUD;
    if (code == BOTHER) return static_cast<int>(settings.c_ospeed);
    for (const SpeedCode& entry : speedCodes) {
        if (entry.code == code) return entry.baud;
    }
    return static_cast<int>(settings.c_ospeed);
}

} // namespace vexosim::detail
