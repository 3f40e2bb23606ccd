// The system-wide lock that every change of the handoff or of the disk's layout takes: the
// schedule transaction, cancelling a staged resize and giving the data volume its space back.
#pragma once

#include <cstdint>

#include "platform/win/unique.h"

namespace velta {

// Owns the mutex from a successful TryTake until it goes out of scope.
class ResizeLock {
public:
    // Never waits: 0 when the lock is now owned, ERROR_BUSY (170) when another holds it (or
    // left it abandoned), CreateMutexW's error when the mutex cannot be had.
    std::uint32_t TryTake();
    bool owned() const { return owned_; }

    ResizeLock() = default;
    ResizeLock(const ResizeLock&) = delete;
    ResizeLock& operator=(const ResizeLock&) = delete;
    ~ResizeLock();

private:
    win::UniqueHandle mutex_;
    bool owned_ = false;
};

}  // namespace velta
