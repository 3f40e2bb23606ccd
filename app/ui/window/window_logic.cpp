/*
 * The window's decisions, made without any window system and reached from the window as plain
 * calls. The slider maps trackbar positions to amounts in steps of kSliderStepBytes between a
 * floor and a ceiling. Row, dialog and status texts are built from a snapshot or result through
 * Pick. The Perform functions run one operation on a background thread and all end in PerformRead,
 * which inspects, clears finished resizes and derives what the window may offer. ClassifyOutcome,
 * ReadOffersNothing and ResultStatusText turn a delivered result into the window's next state, and
 * the placement helpers centre windows and scale 1/96-inch lengths.
 */
#include "app/ui/window/window_logic.h"

#include <algorithm>

#include "app/handoff/cancel_resize.h"
#include "app/handoff/finish_grow.h"
#include "app/handoff/pending_state.h"
#include "app/handoff/resize_cleanup.h"
#include "app/handoff/resize_facts.h"
#include "app/handoff/restore_data_size.h"
#include "app/handoff/retry_move.h"
#include "app/handoff/schedule_resize.h"
#include "app/inspect/amounts.h"
#include "app/inspect/inspect_layout.h"
#include "app/model/decimal.h"
#include "app/ui/cancel_texts.h"
#include "app/ui/resize_state_texts.h"
#include "app/ui/texts.h"

namespace velta {

namespace {

// The largest step count, 2^31 − 1, which fits a signed 32-bit trackbar position; AmountAtPosition
// clamps to it too, so steps × 2^30 stays below 2^61.
constexpr std::uint32_t kMaxSteps = 0x7FFFFFFF;
// The code a result carries when an exception escapes a call, and the code the failure texts show
// when none was recorded.
constexpr std::uint32_t kErrorGenFailure = 31;

}  // namespace

SliderSetup PlanSlider(std::uint64_t amountFloor, std::uint64_t amountCeiling) {
    // A ceiling below the floor is no range at all; never let the span wrap around.
    std::uint64_t span = amountCeiling > amountFloor ? amountCeiling - amountFloor : 0;
    // Only whole steps count: a span of 5.5 × 2^30 bytes gives 5 steps, and position 5 then
    // chooses the floor plus 5 × 2^30.
    std::uint64_t steps = std::min<std::uint64_t>(span / kSliderStepBytes, kMaxSteps);
    // Less than one step in all, but something to add: one step reaches the ceiling.
    if (amountFloor == 0 && amountCeiling != 0 && span < kSliderStepBytes) steps = 1;
    SliderSetup s;
    s.steps = static_cast<std::uint32_t>(steps);
    // The trackbar keeps a nonempty range even with 0 steps, when IsSliderEnabled turns it off.
    s.rangeMax = std::max<std::uint32_t>(s.steps, 1);
    // Starts at the largest amount; with ceiling 0 it sits at 0, which AmountAtPosition maps to
    // the floor.
    s.position = amountCeiling != 0 ? s.rangeMax : 0;
    return s;
}

// Example: floor 2^30, ceiling 3.5 × 2^30, position 2 gives 2^30 + min(2.5, 2) × 2^30 = 3 × 2^30;
// position 4 is capped at the ceiling.
std::uint64_t AmountAtPosition(std::uint64_t amountFloor, std::uint64_t amountCeiling, std::int64_t position) {
    std::uint64_t span = amountCeiling > amountFloor ? amountCeiling - amountFloor : 0;
    std::uint64_t steps = position > 0 ? static_cast<std::uint64_t>(position) : 0;
    // Positions are at most 2^31, so steps × 2^30 stays far below 2^64.
    steps = std::min<std::uint64_t>(steps, kMaxSteps);
    return amountFloor + std::min(span, steps * kSliderStepBytes);
}

// Off while an operation runs or the confirmation is open, and when PlanSlider found no step to
// offer.
bool IsSliderEnabled(bool busy, bool confirming, std::uint32_t sliderSteps) {
    return !busy && !confirming && sliderSteps != 0;
}

// Amount 0 would make PerformOperation read rather than schedule, so Apply stays off for it.
bool IsApplyEnabled(bool busy, bool confirming, std::uint64_t amount) { return !busy && !confirming && amount != 0; }

// A total of 0 means the capacity was not read, so no free figure is shown beside it.
std::u16string FormatVolumeRow(bool useChinese, std::u16string_view name, std::uint64_t total, std::uint64_t free) {
    std::u16string row(name);
    if (total == 0) return row + Pick(window_text::kCapacityUnavailable, useChinese);
    row += Pick(window_text::kTotal, useChinese);
    row += FormatGigabytes(total);
    row += Pick(window_text::kFree, useChinese);
    row += FormatGigabytes(free);
    return row;
}

std::u16string WindowsVolumeName(bool useChinese, const LayoutSnapshot& snapshot) {
    if (!snapshot.windowsDrive.empty()) return snapshot.windowsDrive;
    return Pick(window_text::kWindowsVolume, useChinese);
}

// The total shown is the partition's length, while free comes from the volume's own byte counts.
std::u16string WindowsRowText(bool useChinese, const LayoutSnapshot& snapshot) {
    // An inspection never reports more used than the volume holds; should it, show no free
    // space rather than a wrapped-around number.
    std::uint64_t free = snapshot.windowsVolumeBytes > snapshot.windowsUsedBytes
                             ? snapshot.windowsVolumeBytes - snapshot.windowsUsedBytes
                             : 0;
    return FormatVolumeRow(useChinese, WindowsVolumeName(useChinese, snapshot), snapshot.windowsPartitionLength,
                           free);
}

std::u16string DataRowText(bool useChinese, const LayoutSnapshot& snapshot) {
    // Without a candidate volume name the row says there is no data volume; a candidate without a
    // drive gets the generic name.
    if (snapshot.candidateVolumeName.empty()) return Pick(window_text::kNoDataVolume, useChinese);
    std::u16string name = snapshot.candidateDrive.empty() ? std::u16string(Pick(window_text::kDataVolume, useChinese))
                                                          : snapshot.candidateDrive;
    return FormatVolumeRow(useChinese, name, snapshot.candidateTotalBytes, snapshot.candidateFreeBytes);
}

std::u16string AmountText(bool useChinese, std::uint64_t amount) {
    return Pick(window_text::kSpaceToAdd, useChinese) + FormatGigabytes(amount);
}

// The size after the resize is the partition's length plus the amount, formatted as
// FormatGigabytes does.
std::u16string AfterResizeText(bool useChinese, const LayoutSnapshot& snapshot, std::uint64_t amount) {
    if (amount == 0 || snapshot.windowsPartitionLength == 0) return {};
    return WindowsVolumeName(useChinese, snapshot) + Pick(window_text::kAfterResize, useChinese) +
           FormatGigabytes(snapshot.windowsPartitionLength + amount);
}

std::u16string ConfirmHeading(bool useChinese, std::uint64_t amount) {
    return Pick(dialog_text::kHeadingBefore, useChinese) + FormatGigabytes(amount) +
           Pick(dialog_text::kHeadingAfter, useChinese);
}

namespace {

// Declared early because PerformRead uses it; its body is further down.
bool IsPartWay(ResizeSituation situation);

// Clean-ups run on the fresh snapshot before pending is checked, so pending, cancelable and
// restorable describe the disk after them.
void PerformRead(OperationResult& result, bool finishedOnline) {
    result.snapshot = InspectForDisplay();
    if (finishedOnline) CleanUpFinishedOnline(result.snapshot);
    result.recovery = CleanUpFinishedGrow(result.snapshot);
    const ResizeFacts facts = ReadResizeFacts(result.snapshot.windowsPartitionLength, result.snapshot.windowsVolumeBytes);
    result.resize = ReadResizeState(facts);
    // A resize that changed nothing is said once, on the read that clears it away.
    CleanUpUnchangedResize(result.resize, facts, result.snapshot);
    result.pending = IsGrowPending();
    // Cancel is offered only for a staged resize whose grow request is still registered.
    result.cancelable = result.resize.situation == ResizeSituation::Staged && result.pending;
    FormerDataSize former;
    // Short-circuit order: ReadFormerDataSize runs only with nothing pending and nothing part way,
    // and only its success is used; the size read into former is dropped.
    result.restorable = !result.pending && !IsPartWay(result.resize.situation) && ReadFormerDataSize(&former);
}

}  // namespace

void PerformAction(ResizeAction action, OperationResult& result) {
    // The result is presented as a read, whatever the action was.
    result.kind = kOperationRead;
    result.action = action;
    // The action and the read each have their own try, so a throwing action becomes actionCode 31
    // and the read still runs; a failed read goes to code instead, which ResultStatusText tells
    // apart.
    try {
        if (action == ResizeAction::FinishNow)
            result.actionCode = FinishGrowNow();
        else if (action == ResizeAction::TryAgain)
            result.actionCode = RetryStoppedMove();
    } catch (...) {
        result.actionCode = kErrorGenFailure;
    }
    try {
        // The online clean-up runs only after a FinishNow that returned 0.
        PerformRead(result, action == ResizeAction::FinishNow && result.actionCode == 0);
    } catch (...) {
        result.code = kErrorGenFailure;
    }
}

ResizeAction OfferedAction(const OperationResult& result) {
    // Only a read that succeeded offers anything; part-way situations other than NotGrown and
    // MoveStopped, such as MoveInProgress, offer nothing.
    if (result.kind != kOperationRead || result.code != 0) return ResizeAction::None;
    switch (result.resize.situation) {
        case ResizeSituation::NotGrown:
            return ResizeAction::FinishNow;
        case ResizeSituation::MoveStopped:
            return ResizeAction::TryAgain;
        default:
            return ResizeAction::None;
    }
}

std::u16string ActionButtonText(bool useChinese, ResizeAction action) {
    if (action == ResizeAction::None) return {};
    return Pick(action == ResizeAction::FinishNow ? resize_text::kFinishButton : resize_text::kRetryButton, useChinese);
}

std::u16string ActionQuestion(bool useChinese, ResizeAction action) {
    if (action == ResizeAction::None) return {};
    return Pick(action == ResizeAction::FinishNow ? resize_text::kFinishQuestion : resize_text::kRetryQuestion,
                useChinese);
}

std::u16string ConfirmContent(bool useChinese, const LayoutSnapshot& snapshot) {
    std::u16string text = Pick(dialog_text::kBody, useChinese);
    // A plan that moves the recovery partition says so after a blank line.
    if (snapshot.planKind == PlanKind::MoveRecovery)
        text += std::u16string(u"\n\n") + Pick(dialog_text::kRecoveryMoves, useChinese);
    return text;
}

void PerformOperation(const LayoutSnapshot& seen, std::uint64_t amount, bool useChinese, OperationResult& result) {
    try {
        if (amount != 0) {
            result.kind = kOperationSchedule;
            result.code = ScheduleResize(seen, amount, useChinese);
            // A failed schedule checks pending again, so ClassifyOutcome can tell whether a grow
            // request was registered anyway; a successful one leaves pending as it was.
            if (result.code != 0) result.pending = IsGrowPending();
        } else {
            PerformRead(result, false);
        }
    } catch (...) {
        // Whatever escaped (an allocation failure, an unexpected exception type) must not
        // reach the window's thread; the result keeps what it already holds.
        result.code = kErrorGenFailure;
    }
}

void PerformHandoffAction(std::uint8_t kind, OperationResult& result) {
    result.kind = kind;
    try {
        if (kind == kOperationCancel) {
            const CancelResult r = CancelStagedResize(nullptr);
            result.actionOutcome = static_cast<std::uint32_t>(r.outcome);
            result.code = r.code;
        } else {
            const RestoreResult r = RestoreDataSize();
            result.actionOutcome = static_cast<std::uint32_t>(r.outcome);
            result.code = r.code;
        }
    } catch (...) {
        result.code = kErrorGenFailure;
        result.actionOutcome = kind == kOperationCancel ? static_cast<std::uint32_t>(CancelOutcome::Failed)
                                                        : static_cast<std::uint32_t>(RestoreOutcome::Failed);
    }
    // The disk as it is now, whatever the action came to; its failure is the action's code.
    try {
        PerformRead(result, false);
    } catch (...) {
        // A read failure replaces the code only when the action itself succeeded; otherwise the
        // action's code stays.
        if (result.code == 0) result.code = kErrorGenFailure;
    }
}

std::u16string ActionStatusText(bool useChinese, const OperationResult& result) {
    using namespace cancel_text;
    if (result.kind == kOperationCancel) {
        // Outcomes that leave nothing scheduled share one text, in its restorable form when the
        // read afterwards found restorable set.
        switch (static_cast<CancelOutcome>(result.actionOutcome)) {
            case CancelOutcome::Cancelled:
            case CancelOutcome::NothingScheduled:
            case CancelOutcome::ClearedNotRun:
            case CancelOutcome::AlreadyCompleted:
                return Pick(result.restorable ? kCancelledRestorable : kCancelledStatus, useChinese);
            case CancelOutcome::RunStarted:
                return Pick(kRunStartedStatus, useChinese);
            case CancelOutcome::Unreadable:
            case CancelOutcome::Failed:
                break;
        }
        // Unreadable with code 0, for example, shows the prefix followed by 31.
        return Pick(kCancelFailedCode, useChinese) + Decimal(result.code != 0 ? result.code : kErrorGenFailure);
    }
    // Restored and AlreadyAtSize read the same to the user; the last three cases fall through to
    // the failure line.
    switch (static_cast<RestoreOutcome>(result.actionOutcome)) {
        case RestoreOutcome::Restored:
        case RestoreOutcome::AlreadyAtSize:
            return Pick(kRestoredStatus, useChinese);
        case RestoreOutcome::DiskChanged:
            return Pick(kRestoreChangedStatus, useChinese);
        case RestoreOutcome::NoFormerSize:
        case RestoreOutcome::ResizeScheduled:
        case RestoreOutcome::Failed:
            break;
    }
    return Pick(kRestoreFailedCode, useChinese) + Decimal(result.code != 0 ? result.code : kErrorGenFailure);
}

// The pause comes only between tries, so 20 attempts make at most 19 pauses; attempts of 0 or less
// return false without posting.
bool DeliverResult(const std::function<bool()>& post, const std::function<void()>& pause, int attempts) {
    for (int i = 0; i < attempts; ++i) {
        if (i != 0) pause();
        if (post()) return true;
    }
    return false;
}

bool IsBusyWithLostOperation(bool busy, const OperationLink* link) {
    // A null link means no operation to look at, so the window is not treated as holding a lost
    // one.
    return busy && link != nullptr && link->lost.load();
}

OutcomePath ClassifyOutcome(const OperationResult& result) {
    // Cancels and restores read the disk afterwards, so they take the read path whatever they came
    // to.
    if (result.kind == kOperationCancel || result.kind == kOperationRestore) return OutcomePath::Read;
    if (result.kind == kOperationSchedule) {
        if (result.code == 0) return OutcomePath::AwaitingRestart;
        // A failed schedule keeps the window disabled only when the recheck found a grow request
        // registered.
        return result.pending ? OutcomePath::Scheduled : OutcomePath::ScheduleFailed;
    }
    return OutcomePath::Read;
}

namespace {

// A resize part way: only its own way forward may touch the disk.
bool IsPartWay(ResizeSituation situation) {
    return situation == ResizeSituation::MoveInProgress || situation == ResizeSituation::NotGrown ||
           situation == ResizeSituation::MoveStopped;
}

// Situations whose sentence replaces the status line of a read; staged and unreadable keep
// the pending sentence, which the pending check already gives.
bool HasOwnText(ResizeSituation situation) {
    return IsPartWay(situation) || situation == ResizeSituation::Refused || situation == ResizeSituation::NoTrace;
}

}  // namespace

bool ReadOffersNothing(const OperationResult& result) {
    const bool actionFailed = result.kind == kOperationCancel || result.kind == kOperationRestore;
    // A nonzero code blocks for a read or a schedule, where pending may be unknown; for a cancel
    // or restore it reports the action, and pending and the situation decide.
    return result.pending || (result.code != 0 && !actionFailed) || IsPartWay(result.resize.situation);
}

std::u16string OperationStatusText(bool useChinese, std::uint8_t kind, std::uint32_t code, bool pending,
                                   std::uint64_t amountCeiling, ResizeStatus status) {
    // Precedence: a failure code, then pending, then an empty line when something can be added,
    // then the no-space text for Ready or RestartRequired, else the status's own text.
    if (code != 0) {
        const TextPair& prefix =
            kind == kOperationSchedule ? operation_text::kScheduleFailedCode : operation_text::kReadFailedCode;
        return Pick(prefix, useChinese) + Decimal(code);
    }
    if (pending) return Pick(operation_text::kPending, useChinese);
    if (amountCeiling != 0) return {};
    if (status == ResizeStatus::Ready || status == ResizeStatus::RestartRequired)
        return Pick(operation_text::kNoSpace, useChinese);
    return StatusText(useChinese, status);
}

std::u16string ResultStatusText(bool useChinese, const OperationResult& result, std::uint64_t amountCeiling,
                                ResizeStatus status) {
    if (result.kind == kOperationCancel || result.kind == kOperationRestore) return ActionStatusText(useChinese, result);
    // An action that failed says so while the read shows the state it left.
    if (result.kind == kOperationRead && result.code == 0 && result.actionCode != 0 &&
        OfferedAction(result) != ResizeAction::None) {
        const TextPair& prefix = result.action == ResizeAction::FinishNow ? resize_text::kFinishFailedCode
                                                                          : resize_text::kRetryFailedCode;
        return Pick(prefix, useChinese) + Decimal(result.actionCode);
    }
    std::u16string text;
    // Part-way, refused and traceless situations replace the usual line with the resize state's
    // sentence.
    if (result.kind == kOperationRead && result.code == 0 && HasOwnText(result.resize.situation))
        text = ResizeStateText(useChinese, result.resize);
    else
        text = OperationStatusText(useChinese, result.kind, result.code, result.pending, amountCeiling, status);
    if (result.kind == kOperationRead && result.recovery == RecoveryRepair::Failed)
        text = (text.empty() ? u"" : text + u" ") + Pick(operation_text::kRecoveryNotRegistered, useChinese);
    return text;
}

Point CentreInWorkArea(const Rect& work, std::int32_t width, std::int32_t height) {
    // 64-bit intermediates: the differences of two 32-bit coordinates cannot overflow there.
    std::int64_t x = work.left + (static_cast<std::int64_t>(work.right) - work.left - width) / 2;
    std::int64_t y = work.top + (static_cast<std::int64_t>(work.bottom) - work.top - height) / 2;
    return Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

namespace {

std::int64_t KeepInside(std::int64_t at, std::int64_t size, std::int64_t low, std::int64_t high) {
    // Low wins over high: an item larger than the span is placed at low, so its left or top edge
    // stays inside. Example: low 0, high 1000, size 300, at 800 gives 700.
    if (at < low) return low;
    return std::min(at, std::max(high - size, low));
}

}  // namespace

Point CentreOnOwnerPosition(const Rect& owner, const Rect& dialog, const Rect& work) {
    // Widths in 64 bits, so extreme coordinates cannot overflow the differences.
    std::int64_t ownerWidth = static_cast<std::int64_t>(owner.right) - owner.left;
    std::int64_t ownerHeight = static_cast<std::int64_t>(owner.bottom) - owner.top;
    std::int64_t width = static_cast<std::int64_t>(dialog.right) - dialog.left;
    std::int64_t height = static_cast<std::int64_t>(dialog.bottom) - dialog.top;
    std::int64_t x = owner.left + (ownerWidth - width) / 2;
    std::int64_t y = owner.top + (ownerHeight - height) / 2;
    x = KeepInside(x, width, work.left, work.right);
    y = KeepInside(y, height, work.top, work.bottom);
    return Point{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

std::int32_t ScaleLength(std::int32_t units, std::uint32_t dpi) {
    std::int64_t product = static_cast<std::int64_t>(units) * dpi;
    std::int64_t half = 48;
    // Adding 48, half of 96, rounds to nearest: 17 units at 144 dpi give (2448 + 48) / 96 = 26,
    // and −17 gives −26.
    return static_cast<std::int32_t>(product >= 0 ? (product + half) / 96 : -((-product + half) / 96));
}

}  // namespace velta
