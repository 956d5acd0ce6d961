#pragma once

namespace vexosim::detail {

// The output speed set on a terminal device, in baud, read with termios2 so that any speed (56000,
// 128000, 256000) shows as set; -1 when it cannot be read. Kept apart: the kernel's termios2 header
// clashes with <termios.h>.
int terminalSpeed(int fd);

} // namespace vexosim::detail
