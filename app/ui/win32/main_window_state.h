// The main window's state and the steps that act on it. The window's thread alone reads and
// writes it; background operations see only their own copy of the snapshot.
#pragma once

#include <cstdint>
#include <memory>

#include "app/model/layout_model.h"
#include "app/ui/window/win32/disk_map_control.h"
#include "app/ui/window/window_logic.h"
#include "platform/win/ui.h"
#include "platform/win/ui_unique.h"

namespace velta {

// Posted by a background operation; the long parameter owns an OperationResult.
inline constexpr win::UINT WM_OPERATION_DONE = 0x8000 + 1;  // WM_APP + 1

// Command ids of the buttons after Apply (IDOK); 2 is what Escape sends.
inline constexpr int kCancelButtonId = 3;
inline constexpr int kRestoreButtonId = 4;

struct MainWindow {
    bool useChinese = false;
    LayoutSnapshot snapshot;  // the default snapshot until the first read arrives
    bool busy = false;
    bool confirming = false;
    win::HWND hwnd = nullptr;

    win::HWND windowsIcon = nullptr;
    win::HWND dataIcon = nullptr;
    win::HWND windowsRow = nullptr;
    win::HWND dataRow = nullptr;
    win::HWND amountText = nullptr;
    win::HWND slider = nullptr;
    win::HWND afterText = nullptr;
    win::HWND statusText = nullptr;
    win::HWND applyButton = nullptr;
    DiskMapControl diskMap;  // created after the nine; hidden while there is no disk to show
    win::HWND actionButton = nullptr;  // after the map; shown only while a way forward is offered
    ResizeAction offered = ResizeAction::None;
    // Created after the map, hidden unless the last read offers them.
    win::HWND cancelButton = nullptr;
    win::HWND restoreButton = nullptr;
    bool cancelable = false;
    bool restorable = false;

    win::UniqueIcon driveIcon;
    win::UniqueFont font;

    // Shared with the running operation's thread, which marks it when its result is lost.
    std::shared_ptr<OperationLink> operationLink;

    std::uint32_t sliderSteps = 0;
    std::uint64_t amountFloor = 0;
    std::uint64_t amountCeiling = 0;
};

win::LRESULT MainWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

// Controls (window_controls.cpp).
void CreateControls(MainWindow& w);
win::HWND ControlHandle(const MainWindow& w, Control control);
void LayoutControls(MainWindow& w);
void UpdateTexts(MainWindow& w);
void UpdateAmount(MainWindow& w);
void ConfigureSlider(MainWindow& w, bool offerNothing);
std::uint64_t ChosenAmount(const MainWindow& w);
void SetStatus(MainWindow& w, const char16_t* text);

// Background operations (operations.cpp).
void StartOperation(MainWindow& w, std::uint64_t amount, ResizeAction action = ResizeAction::None);
// A cancel (kOperationCancel) or a restore (kOperationRestore), followed by a read.
void StartHandoffAction(MainWindow& w, std::uint8_t kind);
void FinishOperation(MainWindow& w, win::LPARAM resultPointer);
// A busy window whose operation's result was lost becomes idle again; false when it is not
// in that state.
bool RecoverFromLostOperation(MainWindow& w);

// Confirmation (confirm_dialog.cpp).
void ApplyAction(MainWindow& w);
// Cancel asks first; restore needs no question, since nothing of D: moves (cancel_actions.cpp).
void CancelAction(MainWindow& w);
void RestoreAction(MainWindow& w);
// Shows the two buttons as the last read offers them, enabled unless the window is busy.
void UpdateHandoffButtons(MainWindow& w);
// The offered way forward, once the user confirms it.
void ConfirmResizeAction(MainWindow& w);
inline constexpr int kResizeActionId = 1001;
// Shows the button for what the last read offers, with its caption.
void ShowOffer(MainWindow& w, ResizeAction offered);
win::HRESULT CenterOnOwner(win::HWND dialog, win::UINT notification, win::WPARAM wParam, win::LPARAM lParam,
                           win::LONG_PTR ownerWindow);

}  // namespace velta
