// The main window's decisions that need no window system: the slider's mapping to amounts,
// the texts of the rows, the amount and the status line, which controls are enabled, and
// where windows and the confirmation dialog are placed. The Win32 window applies them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/handoff/recovery_registration.h"
#include "app/handoff/resize_state.h"
#include "app/model/layout_model.h"

namespace velta {

// One slider step adds this much, taken from the neighbour.
inline constexpr std::uint64_t kSliderStepBytes = 1ull << 30;

struct SliderSetup {
    std::uint32_t steps = 0;     // usable steps above position 0; 0 disables the slider
    std::uint32_t rangeMax = 1;  // the trackbar's maximum (never below 1)
    std::uint32_t position = 0;  // where it starts: the right end when anything can be added
};

// The slider after a read, for the bounds the window keeps.
SliderSetup PlanSlider(std::uint64_t amountFloor, std::uint64_t amountCeiling);

// The amount a slider position chooses: the floor, one step more per position, at most the
// ceiling. A negative position (which the trackbar never reports) counts as 0.
std::uint64_t AmountAtPosition(std::uint64_t amountFloor, std::uint64_t amountCeiling, std::int64_t position);

bool IsSliderEnabled(bool busy, bool confirming, std::uint32_t sliderSteps);
bool IsApplyEnabled(bool busy, bool confirming, std::uint64_t amount);

// "C:    Total 80 GB    Free 35.8 GB"; "C:   Capacity unavailable" when total is 0.
std::u16string FormatVolumeRow(bool useChinese, std::u16string_view name, std::uint64_t total, std::uint64_t free);

// The Windows volume's name in the rows: its drive, or the generic name without one.
std::u16string WindowsVolumeName(bool useChinese, const LayoutSnapshot& snapshot);
std::u16string WindowsRowText(bool useChinese, const LayoutSnapshot& snapshot);
std::u16string DataRowText(bool useChinese, const LayoutSnapshot& snapshot);
std::u16string AmountText(bool useChinese, std::uint64_t amount);
// Empty when nothing is added or the partition's size is unknown.
std::u16string AfterResizeText(bool useChinese, const LayoutSnapshot& snapshot, std::uint64_t amount);
std::u16string ConfirmHeading(bool useChinese, std::uint64_t amount);
// The dialog's text, and after a blank line what else the plan does to the disk.
std::u16string ConfirmContent(bool useChinese, const LayoutSnapshot& snapshot);

// The way forward the window offers from a resize part way, each after the user confirms it.
enum class ResizeAction : std::uint8_t {
    None = 0,
    FinishNow = 1,  // the data moved, C: did not grow: grow it and its NTFS while Windows runs
    TryAgain = 2,   // the move stopped for good: resume it at the next restart
};

// What a background operation hands back to the window.
struct OperationResult {
    LayoutSnapshot snapshot;   // of a read; the default snapshot otherwise
    std::uint32_t code = 0;    // 0, a Windows error code, an HRESULT or a provider's value
    std::uint8_t kind = 0;     // 0 read, 1 schedule
    bool pending = false;      // a grow request is registered
    ResizeState resize;        // of a read: where the last staged resize stands
    // Of a read: a staged resize that no boot-time run has touched may be cancelled; a data
    // volume made smaller for a resize that did not happen may have its space back.
    bool cancelable = false;
    bool restorable = false;
    // Of a cancel or a restore (which read again afterwards): what it came to.
    std::uint32_t actionOutcome = 0;  // a CancelOutcome or a RestoreOutcome
    // A read after an action: which one ran, and 0 or the Windows error code it failed with.
    ResizeAction action = ResizeAction::None;
    std::uint32_t actionCode = 0;
    RecoveryRepair recovery = RecoveryRepair::NotNeeded;  // of the read that cleaned up a resize
};

inline constexpr std::uint8_t kOperationRead = 0;
inline constexpr std::uint8_t kOperationSchedule = 1;
inline constexpr std::uint8_t kOperationCancel = 2;
inline constexpr std::uint8_t kOperationRestore = 3;

// The work of one operation, on its own thread: amount 0 reads, any other amount schedules
// that amount against the snapshot the user saw. Nothing escapes: a failure that leaves the
// calls becomes code 31 with what the result already held.
void PerformOperation(const LayoutSnapshot& seen, std::uint64_t amount, bool useChinese, OperationResult& result);

// A cancel (kOperationCancel) or a restore (kOperationRestore), then a read, so that the
// window shows the disk as it is afterwards. Nothing escapes, as above.
void PerformHandoffAction(std::uint8_t kind, OperationResult& result);
// The action, then a read as amount 0 does; after a finish that succeeded the read clears the
// handoff away once the fresh inspection shows C: at the plan's length.
void PerformAction(ResizeAction action, OperationResult& result);

// What a read offers beside the slider: nothing, or one way forward.
ResizeAction OfferedAction(const OperationResult& result);
// The button's caption and the question the user confirms before the action.
std::u16string ActionButtonText(bool useChinese, ResizeAction action);
std::u16string ActionQuestion(bool useChinese, ResizeAction action);

// Hands a finished operation's result to the window: `post` is tried up to `attempts` times,
// with `pause` between tries, since a full message queue empties again. True once a post
// succeeded; false means the window will never hear of the operation.
inline constexpr int kPostAttempts = 20;
inline constexpr std::uint32_t kPostPauseMilliseconds = 100;
bool DeliverResult(const std::function<bool()>& post, const std::function<void()>& pause, int attempts);

// Set by an operation whose result could not be delivered, read by the window: a window busy
// with a lost operation may become idle again (on F5 or a close request) instead of staying
// busy for ever.
struct OperationLink {
    std::atomic<bool> lost{false};
};
bool IsBusyWithLostOperation(bool busy, const OperationLink* link);

// Which way the window goes when an operation's result arrives.
enum class OutcomePath {
    AwaitingRestart,  // the restart was requested: stay busy and disabled
    Scheduled,        // the schedule failed but a grow request is registered: stay disabled
    Read,             // take the new snapshot, configure the slider, enable again
    ScheduleFailed,   // enable again with the slider as it was
};
OutcomePath ClassifyOutcome(const OperationResult& result);

// After a read, whether the slider and Apply offer nothing: a grow request is registered, or
// the clean-up or the pending check failed after the inspection, so that whether one is
// registered is not known, or a resize is part way (moving, moved but not grown, stopped).
bool ReadOffersNothing(const OperationResult& result);

// The status line after a read or a failed schedule, once the slider's bounds are set.
std::u16string OperationStatusText(bool useChinese, std::uint8_t kind, std::uint32_t code, bool pending,
                                   std::uint64_t amountCeiling, ResizeStatus status);
// The same, where a read found a resize that did not finish: what happened to it instead.
std::u16string ResultStatusText(bool useChinese, const OperationResult& result, std::uint64_t amountCeiling,
                                ResizeStatus status);

// The status line after a cancel or a restore.
std::u16string ActionStatusText(bool useChinese, const OperationResult& result);

struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The main window's origin, centred in the work area (truncating division).
Point CentreInWorkArea(const Rect& work, std::int32_t width, std::int32_t height);

// The dialog's origin: centred on its owner, then pushed inside the work area so that its
// left and top edges never leave it.
Point CentreOnOwnerPosition(const Rect& owner, const Rect& dialog, const Rect& work);

// MulDiv's rounding (to nearest, halves away from zero), for lengths in 1/96 inch.
std::int32_t ScaleLength(std::int32_t units, std::uint32_t dpi);

// The client area and the controls, in 1/96 inch.
inline constexpr std::int32_t kClientWidth = 548;
inline constexpr std::int32_t kClientHeight = 276;
inline constexpr std::int32_t kFontHeight = 17;

// The controls in creation order (which is also the tab order).
enum class Control : std::uint32_t {
    WindowsIcon = 0,
    DataIcon,
    WindowsRow,
    DataRow,
    AmountText,
    Slider,
    AfterText,
    StatusText,
    ApplyButton,
    DiskMap,       // added after the nine, which keep their creation and tab order
    ActionButton,  // the way forward from a resize part way; hidden unless one is offered
    CancelButton,
    RestoreButton,
};
inline constexpr std::uint32_t kControlCount = 9;  // the nine laid out by kControlPlacements

struct ControlPlacement {
    Control control;
    std::int32_t x, y, width, height;
};

// The way forward's button sits at the right of the after-resize row, which is empty while a
// resize is part way (nothing can be chosen then).
inline constexpr ControlPlacement kActionButtonPlacement{Control::ActionButton, 304, 166, 220, 34};

// The cancel and restore buttons, created after the disk map and hidden unless they apply, in
// a row of their own below it; they never show together.
inline constexpr ControlPlacement kCancelButtonPlacement{Control::CancelButton, 380, 446, 144, 36};
inline constexpr ControlPlacement kRestoreButtonPlacement{Control::RestoreButton, 380, 446, 144, 36};
// The client area with that row.
inline constexpr std::int32_t kClientHeightWithActions = 500;

// The order in which the layout moves them.
inline constexpr ControlPlacement kControlPlacements[kControlCount] = {
    {Control::WindowsIcon, 24, 24, 20, 22}, {Control::WindowsRow, 53, 24, 471, 25},
    {Control::DataIcon, 24, 54, 20, 22},    {Control::DataRow, 53, 54, 471, 25},
    {Control::AmountText, 24, 94, 500, 25}, {Control::Slider, 17, 120, 507, 40},
    {Control::AfterText, 24, 168, 500, 30}, {Control::StatusText, 24, 213, 341, 48},
    {Control::ApplyButton, 380, 213, 144, 36},
};

}  // namespace velta
