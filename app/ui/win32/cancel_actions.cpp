// Cancel asks in a task dialog, centred on the window as Apply's is, before the staged resize
// is taken out of the next boot; restore starts at once.
#include "app/ui/cancel_texts.h"
#include "app/ui/texts.h"
#include "app/ui/win32/main_window_state.h"
#include "platform/win/ui_constants.h"

namespace velta {

namespace {

constexpr int kCancelResizeButton = 1;
constexpr int kKeepButton = 2;

}  // namespace

void CancelAction(MainWindow& w) {
    if (w.busy || w.confirming || !w.cancelable) return;
    const win::TASKDIALOG_BUTTON buttons[] = {
        {kCancelResizeButton, Pick(cancel_text::kConfirmCancelButton, w.useChinese)},
        {kKeepButton, Pick(cancel_text::kKeepButton, w.useChinese)},
    };
    win::TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = w.hwnd;
    config.dwFlags = win::TDF_ALLOW_DIALOG_CANCELLATION | win::TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = Pick(window_text::kTitle, w.useChinese);
    config.pszMainIcon = win::TD_WARNING_ICON;
    config.pszMainInstruction = Pick(cancel_text::kConfirmCancelHeading, w.useChinese);
    config.pszContent = Pick(cancel_text::kConfirmCancelBody, w.useChinese);
    config.cButtons = 2;
    config.pButtons = buttons;
    // Enter keeps the resize: only a deliberate choice takes it away.
    config.nDefaultButton = kKeepButton;
    config.pfCallback = CenterOnOwner;
    config.lpCallbackData = reinterpret_cast<win::LONG_PTR>(w.hwnd);

    w.confirming = true;
    UpdateAmount(w);
    int pressed = 0;
    const win::HRESULT hr = win::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    w.confirming = false;
    if (hr >= 0 && pressed == kCancelResizeButton) {
        StartHandoffAction(w, kOperationCancel);
        return;
    }
    UpdateAmount(w);
    win::SetFocus(w.cancelButton);
}

void RestoreAction(MainWindow& w) {
    if (w.busy || w.confirming || !w.restorable) return;
    StartHandoffAction(w, kOperationRestore);
}

}  // namespace velta
