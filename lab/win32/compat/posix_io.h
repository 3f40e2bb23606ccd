// The few POSIX file calls that the simulated PC's disk images and the machine-file loader
// use, over the C runtime of Windows. Forced into those files of the Windows lab build only.
#pragma once

#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <io.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef SEEK_DATA
#define SEEK_DATA 3
#define SEEK_HOLE 4
#endif

// The runtime knows no holes: a file is data from its start to its end.
inline long long VeltaLabSeek(int fd, long long offset, int whence) {
    if (whence == SEEK_DATA || whence == SEEK_HOLE) {
        long long end = _lseeki64(fd, 0, SEEK_END);
        if (end < 0) return -1;
        if (offset >= end) {
            errno = ENXIO;
            return -1;
        }
        return whence == SEEK_DATA ? offset : end;
    }
    return _lseeki64(fd, offset, whence);
}

inline long long VeltaLabTransfer(int fd, void* buffer, const void* source, std::size_t count, long long offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    long long done = 0;
    while (static_cast<std::size_t>(done) < count) {
        std::size_t left = count - static_cast<std::size_t>(done);
        unsigned part = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
        int n = buffer != nullptr ? _read(fd, static_cast<char*>(buffer) + done, part)
                                  : _write(fd, static_cast<const char*>(source) + done, part);
        if (n < 0) return done > 0 ? done : -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

inline ssize_t pread(int fd, void* buffer, std::size_t count, long long offset) {
    return static_cast<ssize_t>(VeltaLabTransfer(fd, buffer, nullptr, count, offset));
}
inline ssize_t pwrite(int fd, const void* source, std::size_t count, long long offset) {
    return static_cast<ssize_t>(VeltaLabTransfer(fd, nullptr, source, count, offset));
}
inline int fdatasync(int fd) { return _commit(fd); }

// Descriptors here never block, so their flags need no change.
#ifndef F_GETFL
#define F_GETFL 3
#define F_SETFL 4
#endif
inline int fcntl(int, int, ...) { return 0; }

#undef lseek
#define lseek VeltaLabSeek
