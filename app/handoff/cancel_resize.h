// A change of mind before the restart: the staged resize is taken out of the boot again, the
// boot-list element first, so that no later step can leave the executor armed.
#pragma once

#include <cstdint>
#include <functional>

#include "app/handoff/resize_cleanup.h"

namespace velta {

// The steps of a cancel, in the order they are done.
enum class CancelStep : std::uint32_t {
    RemovedBootEntry = 0,  // the executor will not start at the next boot
    KeptFormerSize = 1,    // the data volume's size before the schedule shrank it, for its return
    DeletedExecutor = 2,   // the executor image (and a claim file, were there one)
    DeletedPlan = 3,       // the plan, grow and language values
};

enum class CancelOutcome : std::uint32_t {
    Cancelled = 0,         // every step done: nothing is scheduled
    NothingScheduled = 1,  // there was nothing to cancel
    ClearedNotRun = 2,     // a resize that did not run (or a cancel cut short) was cleared away
    AlreadyCompleted = 3,  // the resize ran to its end: nothing left to cancel
    RunStarted = 4,        // the boot-time run has begun: only its own way forward may go on
    Unreadable = 5,        // the handoff cannot be read; nothing was touched
    Failed = 6,            // a call failed: `failedCall` and `code` say which
};

struct CancelResult {
    CancelOutcome outcome = CancelOutcome::Failed;
    const char16_t* failedCall = u"";
    std::uint32_t code = 0;
    bool keptFormerSize = false;
    FormerDataSize former;  // when keptFormerSize
};

// True for the outcomes that leave nothing scheduled.
bool LeavesNothingScheduled(CancelOutcome outcome);

// Called after each step that is done, before the next begins, with what is known so far
// (the former size once it is kept).
using CancelProgress = std::function<void(CancelStep, const CancelResult&)>;

// Under the system-wide resize lock: when a resize is staged and no boot-time run has started
// (no claim file, no result values), removes the boot-list element, keeps the data volume's
// former size when the plan had shrunk it, then deletes the executor image and the handoff
// values. A resize that did not run, with its element already gone, is cleared away as the
// window's read does. Nothing is undone on a failure: every state between two steps is one
// that a later read or cancel completes.
CancelResult CancelStagedResize(const CancelProgress& progress);

}  // namespace velta
