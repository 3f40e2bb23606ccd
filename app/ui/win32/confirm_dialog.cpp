// Apply asks in a task dialog, centred on the window and kept on its monitor, before the
// resize is scheduled.
#include <string>

#include "app/ui/texts.h"
#include "app/ui/win32/main_window_state.h"
#include "platform/win/ui_constants.h"

namespace velta {

namespace {

// These ids come back through pressed. Escape and the close box report IDCANCEL, which is also 2,
// so either way only the first button counts as yes.
constexpr int kConfirmButton = 1;
constexpr int kCancelButton = 2;

Rect ToRect(const win::RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

}  // namespace

// The amount is read first, so the heading and the scheduled resize use the same value; the slider
// is not read again. Zero means there is nothing to add.
void ApplyAction(MainWindow& w) {
    const std::uint64_t amount = ChosenAmount(w);
    if (w.busy || amount == 0 || w.confirming) return;

    // These are kept in locals because config only points at their buffers, which must last until
    // TaskDialogIndirect returns.
    const std::u16string heading = ConfirmHeading(w.useChinese, amount);
    const std::u16string content = ConfirmContent(w.useChinese, w.snapshot);
    const win::TASKDIALOG_BUTTON buttons[] = {
        {kConfirmButton, Pick(dialog_text::kConfirm, w.useChinese)},
        {kCancelButton, Pick(dialog_text::kCancel, w.useChinese)},
    };
    win::TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = w.hwnd;
    config.dwFlags = win::TDF_ALLOW_DIALOG_CANCELLATION | win::TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = Pick(window_text::kTitle, w.useChinese);
    config.pszMainIcon = win::TD_WARNING_ICON;
    config.pszMainInstruction = heading.c_str();
    config.pszContent = content.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    // Enter confirms here, unlike in the resize-action dialog below, whose default is Cancel.
    config.nDefaultButton = kConfirmButton;
    config.pfCallback = CenterOnOwner;
    config.lpCallbackData = reinterpret_cast<win::LONG_PTR>(w.hwnd);

    // While confirming is set, WM_CLOSE leaves the window open and slider messages are ignored;
    // UpdateAmount then refreshes every enable state for the open dialog.
    w.confirming = true;
    UpdateAmount(w);
    int pressed = 0;
    const win::HRESULT hr = win::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    w.confirming = false;

    // A failed dialog (negative HRESULT) is treated as a refusal.
    if (hr >= 0 && pressed == kConfirmButton) {
        StartOperation(w, amount);
        return;
    }
    // On refusal the enable states come back and the focus returns to Apply.
    UpdateAmount(w);
    win::SetFocus(w.applyButton);
}

// Asks before starting the action the last read offered. The operation gets amount zero plus the
// action, so its thread runs PerformAction instead of a resize.
void ConfirmResizeAction(MainWindow& w) {
    const ResizeAction action = w.offered;
    if (w.busy || w.confirming || action == ResizeAction::None) return;
    const std::u16string question = ActionQuestion(w.useChinese, action);
    const std::u16string caption = ActionButtonText(w.useChinese, action);
    const win::TASKDIALOG_BUTTON buttons[] = {
        {kConfirmButton, caption.c_str()},
        {kCancelButton, Pick(dialog_text::kCancel, w.useChinese)},
    };
    win::TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = w.hwnd;
    config.dwFlags = win::TDF_ALLOW_DIALOG_CANCELLATION | win::TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = Pick(window_text::kTitle, w.useChinese);
    config.pszMainIcon = win::TD_WARNING_ICON;
    config.pszMainInstruction = question.c_str();
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = kCancelButton;
    config.pfCallback = CenterOnOwner;
    config.lpCallbackData = reinterpret_cast<win::LONG_PTR>(w.hwnd);

    w.confirming = true;
    UpdateAmount(w);
    int pressed = 0;
    const win::HRESULT hr = win::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    w.confirming = false;
    if (hr >= 0 && pressed == kConfirmButton) {
        StartOperation(w, 0, action);
        return;
    }
    UpdateAmount(w);
    win::SetFocus(w.actionButton);
}

// Task dialog callback. Only TDN_CREATED acts, by moving the new dialog; lpCallbackData carries
// the owner window's handle.
win::HRESULT CenterOnOwner(win::HWND dialog, win::UINT notification, win::WPARAM, win::LPARAM,
                           win::LONG_PTR ownerWindow) {
    if (notification != win::TDN_CREATED) return win::S_OK;
    auto owner = reinterpret_cast<win::HWND>(ownerWindow);
    win::RECT ownerRect{};
    win::RECT dialogRect{};
    win::MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // If any rectangle cannot be read, the dialog stays where TDF_POSITION_RELATIVE_TO_WINDOW put
    // it.
    if (!win::GetWindowRect(owner, &ownerRect) || !win::GetWindowRect(dialog, &dialogRect) ||
        !win::GetMonitorInfoW(win::MonitorFromWindow(owner, win::MONITOR_DEFAULTTONEAREST), &monitor))
        return win::S_OK;
    // The position is bounded by the work area of the owner's monitor, which leaves out the
    // taskbar.
    Point at = CentreOnOwnerPosition(ToRect(ownerRect), ToRect(dialogRect), ToRect(monitor.rcWork));
    win::SetWindowPos(dialog, nullptr, at.x, at.y, 0, 0, win::SWP_NOSIZE | win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    return win::S_OK;
}

}  // namespace velta
