/*
 * Takes the named resize mutex without waiting and holds it until the ResizeLock is destroyed;
 * calling TryTake again on a lock that already owns it returns 0 at once.
 */
#include "app/handoff/resize_lock.h"

#include "app/handoff/schedule_resize.h"
#include "platform/win/constants.h"
#include "platform/win/process.h"
#include "platform/win/sync.h"
#include "platform/win/sync_constants.h"

namespace velta {

std::uint32_t ResizeLock::TryTake() {
    if (owned_) return 0;
    mutex_.reset(win::CreateMutexW(nullptr, win::FALSE, kResizeMutexName));
    if (!mutex_) {
        const win::DWORD e = win::GetLastError();
        return e != 0 ? e : win::ERROR_GEN_FAILURE;
    }
    // A zero timeout makes this a poll, so a mutex held elsewhere returns WAIT_TIMEOUT and then
    // ERROR_BUSY.
    const win::DWORD wait = win::WaitForSingleObject(mutex_.get(), 0);
    if (wait != win::WAIT_OBJECT_0) {
        // An abandoned mutex is ours now: give it back, as the schedule transaction does.
        if (wait == win::WAIT_ABANDONED) win::ReleaseMutex(mutex_.get());
        mutex_.reset();
        return win::ERROR_BUSY;
    }
    owned_ = true;
    return 0;
}

ResizeLock::~ResizeLock() {
    if (owned_) win::ReleaseMutex(mutex_.get());
}

}  // namespace velta
