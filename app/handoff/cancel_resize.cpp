#include "app/handoff/cancel_resize.h"

#include <vector>

#include "app/handoff/pending_state.h"
#include "app/handoff/resize_facts.h"
#include "app/handoff/resize_lock.h"
#include "app/handoff/staging.h"
#include "app/inspect/inspect_layout.h"
#include "common/entry_removal.h"
#include "common/handoff_names.h"
#include "platform/win/constants.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"

namespace velta {

namespace {

CancelResult Outcome(CancelOutcome outcome) {
    CancelResult r;
    r.outcome = outcome;
    return r;
}

CancelResult Failure(const char16_t* call, std::uint32_t code) {
    CancelResult r;
    r.outcome = CancelOutcome::Failed;
    r.failedCall = call;
    // A failed call must never read as success.
    r.code = code != 0 ? code : win::ERROR_GEN_FAILURE;
    return r;
}

bool RunHasStarted(const ResizeFacts& f) {
    return f.claim != ClaimFileState::Absent || f.moveResult != ValueState::Absent ||
           f.growResult != ValueState::Absent;
}

FormerDataSize FormerSizeOf(const BootPlan& plan) {
    FormerDataSize former;
    former.volumeId = plan.sourceVolumeId;
    former.start = plan.sourceStart;
    former.length = plan.sourceLength + plan.shift;
    return former;
}

// A size kept from an earlier resize that did not happen, of the same volume at the same
// place, is larger still: the space of both shrinks lies after D:, so the larger one wins.
FormerDataSize LargerKept(win::HKEY key, FormerDataSize former) {
    std::uint8_t image[kFormerSizeRecordSize] = {};
    win::DWORD size = sizeof(image);
    FormerDataSize kept;
    if (win::RegGetValueW(key, nullptr, kVeltamoorDataFormerSize, win::RRF_RT_REG_BINARY, nullptr, image, &size) ==
            win::ERROR_SUCCESS &&
        DecodeFormerDataSize(image, size, &kept) && kept.volumeId == former.volumeId && kept.start == former.start &&
        kept.length > former.length)
        return kept;
    return former;
}

// The list without our element, written back and flushed, so that no boot starts the executor.
CancelResult RemoveElement(win::HKEY key) {
    std::vector<char16_t> units;
    if (!ReadBootExecute(key, &units)) return Failure(u"RegQueryValueExW", win::ERROR_INVALID_DATA);
    std::uint32_t count = static_cast<std::uint32_t>(units.size());
    if (RemoveBootEntry(units.data(), &count) != EntryRemovalResult::Removed)
        return Failure(u"RegQueryValueExW", win::ERROR_INVALID_DATA);
    if (win::LSTATUS e = win::RegSetValueExW(key, kBootExecute, 0, win::REG_MULTI_SZ,
                                             reinterpret_cast<const win::BYTE*>(units.data()), count * 2);
        e != win::ERROR_SUCCESS)
        return Failure(u"RegSetValueExW", static_cast<std::uint32_t>(e));
    // Until the change is on the disk, a power cut could bring the element back after the
    // files it starts are gone.
    if (win::LSTATUS e = win::RegFlushKey(key); e != win::ERROR_SUCCESS)
        return Failure(u"RegFlushKey", static_cast<std::uint32_t>(e));
    return Outcome(CancelOutcome::Cancelled);
}

CancelResult CancelStaged(const ResizeFacts& facts, const ResizeState& state, const CancelProgress& progress) {
    win::UniqueHkey key;
    if (win::LSTATUS e = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0,
                                            win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, key.put());
        e != win::ERROR_SUCCESS)
        return Failure(u"RegOpenKeyExW", static_cast<std::uint32_t>(e));

    CancelResult result = RemoveElement(key.get());
    if (result.outcome != CancelOutcome::Cancelled) return result;
    if (progress) progress(CancelStep::RemovedBootEntry, result);

    if (state.movesData) {
        result.former = LargerKept(key.get(), FormerSizeOf(facts.planRecord));
        std::uint8_t image[kFormerSizeRecordSize] = {};
        EncodeFormerDataSize(result.former, image);
        if (win::LSTATUS e = win::RegSetValueExW(key.get(), kVeltamoorDataFormerSize, 0, win::REG_BINARY, image,
                                                 sizeof(image));
            e != win::ERROR_SUCCESS)
            return Failure(u"RegSetValueExW", static_cast<std::uint32_t>(e));
        // Kept before the plan that holds it goes.
        if (win::LSTATUS e = win::RegFlushKey(key.get()); e != win::ERROR_SUCCESS)
            return Failure(u"RegFlushKey", static_cast<std::uint32_t>(e));
        result.keptFormerSize = true;
        if (progress) progress(CancelStep::KeptFormerSize, result);
    }

    if (!DeleteHandoffFiles()) return Failure(u"DeleteFileW", win::GetLastError());
    if (progress) progress(CancelStep::DeletedExecutor, result);

    DeleteHandoffValues(key.get());
    win::RegFlushKey(key.get());
    win::DWORD size = 0;
    if (win::LSTATUS e = win::RegQueryValueExW(key.get(), kVeltamoorMoveLabPlan, nullptr, nullptr, nullptr, &size);
        e != win::ERROR_FILE_NOT_FOUND)
        return Failure(u"RegDeleteValueW", e == win::ERROR_SUCCESS ? win::ERROR_ACCESS_DENIED
                                                                    : static_cast<std::uint32_t>(e));
    if (progress) progress(CancelStep::DeletedPlan, result);
    return result;
}

CancelResult CancelOwned(const CancelProgress& progress) {
    const LayoutSnapshot snapshot = InspectForDisplay();
    const ResizeFacts facts = ReadResizeFacts(snapshot.windowsPartitionLength, snapshot.windowsVolumeBytes);
    const ResizeState state = ReadResizeState(facts);
    // Without a list nothing starts at boot, and without a plan nothing of ours could run:
    // there is nothing to cancel, though the list itself cannot be read.
    if (!facts.listReadable && facts.plan == ValueState::Absent && !facts.growRequested && !RunHasStarted(facts) &&
        IsFileAbsent(InstalledImagePath()))
        return Outcome(CancelOutcome::NothingScheduled);
    switch (state.situation) {
        case ResizeSituation::Nothing:
            return Outcome(CancelOutcome::NothingScheduled);
        case ResizeSituation::Completed:
            return Outcome(CancelOutcome::AlreadyCompleted);
        case ResizeSituation::Staged:
        case ResizeSituation::NoTrace:
        case ResizeSituation::Refused:
            break;
        case ResizeSituation::Undetermined:
            return Outcome(RunHasStarted(facts) ? CancelOutcome::RunStarted : CancelOutcome::Unreadable);
        case ResizeSituation::MoveInProgress:
        case ResizeSituation::NotGrown:
        case ResizeSituation::MoveStopped:
            return Outcome(CancelOutcome::RunStarted);
    }
    if (RunHasStarted(facts) && facts.entryListed) return Outcome(CancelOutcome::RunStarted);
    if (facts.entryListed) return CancelStaged(facts, state, progress);
    // Element gone: a resize that never ran, or a cancel cut short. The window's read clears
    // such a resize away in the same way.
    if (!CleanUpUnchangedResize(state, facts, snapshot)) return Failure(u"DeleteFileW", win::GetLastError());
    return Outcome(CancelOutcome::ClearedNotRun);
}

}  // namespace

bool LeavesNothingScheduled(CancelOutcome outcome) {
    return outcome == CancelOutcome::Cancelled || outcome == CancelOutcome::NothingScheduled ||
           outcome == CancelOutcome::ClearedNotRun || outcome == CancelOutcome::AlreadyCompleted;
}

CancelResult CancelStagedResize(const CancelProgress& progress) {
    ResizeLock lock;
    if (std::uint32_t e = lock.TryTake(); e != 0) return Failure(u"CreateMutexW", e);
    return CancelOwned(progress);
}

}  // namespace velta
