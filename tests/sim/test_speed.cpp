// Speeds that only termios2 can set (as the serial link does) show on the line as set.

#include "simchassis.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

class AnySpeed : public ::testing::TestWithParam<int> {};

TEST_P(AnySpeed, LineReportsTheSpeedSetWithTermios2)
{
    vexosim::SerialLine line;
    int fd = ::open(line.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct termios2 settings {};
    ASSERT_EQ(ioctl(fd, TCGETS2, &settings), 0);
    settings.c_cflag &= ~CBAUD;
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = settings.c_ospeed = static_cast<speed_t>(GetParam());
    ASSERT_EQ(ioctl(fd, TCSETS2, &settings), 0);
    EXPECT_EQ(line.speed(), GetParam());
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Speeds, AnySpeed, ::testing::Values(9600, 56000, 57600, 128000, 256000));

} // namespace
