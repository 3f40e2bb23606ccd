// No block devices in the Windows lab build: every device request fails.
#pragma once

#include <cerrno>

inline int ioctl(int, unsigned long, ...) {
    errno = ENOTTY;
    return -1;
}
